// The record view: the offset, hex and character columns of the current record, and their headers.
#pragma once

#include <cstdint>

// Highlight modes of the record view.
enum HighlightMode { HL_NONE = 0, HL_SECTION = 1, HL_MATCH = 2 };

// Header modes of the column headers above the record view.
enum HeaderMode { HEAD_PLAIN = 0, HEAD_HEX = 1, HEAD_ASCII = 2 };

// Reads record `record` of the main file and, when it holds bytes, makes it current and draws it in
// the given highlight mode; otherwise reports "No seek @..." or "No read @..." on the message line.
// The status fields are redrawn either way.
void show_record(std::int64_t record, int mode);
// Shows a record of a file that the view has not shown before (a new main file, or the main file
// after a rebuild): the record buffer is forgotten first, so that when the record holds no bytes
// the view is blank and W writes nothing.
void show_new_record(std::int64_t record, int mode);
// Draws the record buffer as the current record in the given highlight mode and refreshes the three
// columns.
void draw_record(int mode);
// Makes and deletes the view's own window (the free column left of the frame, where offsets of
// ten digits begin), and paints it again after a resize.
int view_open();
void view_close();
void view_repaint();
// Draws the column headers in the frame in the given header mode; the caller refreshes the frame.
void draw_headers(int mode);
// Whether the byte at file offset f is highlighted in the given mode.
bool is_highlighted(int mode, std::int64_t f);
