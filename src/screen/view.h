// The record view on the screen: the offset, hex and character columns of a record, and their
// headers.
#pragma once

#include "screen/screen.h"

constexpr int VIEW_FULL_RECORD = 256; // bytes that cover every cell of the three columns

// Draws the record into the offset, hex and character columns and refreshes them; a record of
// fewer bytes blanks the columns first.
void view_draw(const RecordImage &record);
// Makes and deletes the view's own window (the free column left of the frame, where offsets of
// ten digits begin), and paints it again after a resize.
int view_open();
void view_close();
void view_repaint();
// Draws the column headers in the frame in the given header mode; the caller refreshes the frame.
void draw_headers(HeaderMode mode);
