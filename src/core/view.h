// The record view: reading the current record and handing it, with its highlight, to the screen.
#pragma once

#include <cstdint>

// Highlight modes of the record view.
enum class HighlightMode { HL_NONE, HL_SECTION, HL_MATCH };
using enum HighlightMode;

// Reads record `record` of the main file and, when it holds bytes, makes it current and draws it in
// the given highlight mode; otherwise reports "No seek @..." or "No read @..." on the message line.
// The status fields are redrawn either way.
void show_record(std::int64_t record, HighlightMode mode);
// Shows a record of a file that the view has not shown before (a new main file, or the main file
// after a rebuild): the record buffer is forgotten first, so that when the record holds no bytes
// the view is blank and W writes nothing.
void show_new_record(std::int64_t record, HighlightMode mode);
// Shows the record that holds file offset `at` (the last record when `at` lies at or past the end)
// with the bytes litBegin..litEnd-1 highlighted: the bytes an undo or redo changed.
void show_change(std::int64_t at, std::int64_t litBegin, std::int64_t litEnd);
// Draws the record buffer as the current record in the given highlight mode.
void draw_record(HighlightMode mode);
// Whether the byte at file offset f is highlighted in the given mode.
bool is_highlighted(HighlightMode mode, std::int64_t f);
