// The record view on the screen: the offset, hex and character columns of a record, and their
// headers.
#pragma once

#include "screen/screen.h"

constexpr int VIEW_FULL_RECORD = 256; // bytes that cover every cell of the three columns

// Draws the record into the offset, hex and character columns and refreshes them; a record of
// fewer bytes blanks the columns first.
void view_draw(const RecordImage &record);
// Forgets what the view drew into the frame (the panels are deleted).
void view_close();
// Draws the column headers in the frame in the given header mode; the caller refreshes the frame.
void draw_headers(HeaderMode mode);
