// Popup text screens over the record view: the two help screens.
#pragma once

#include <string>
#include <vector>

constexpr char POPUP_TOGGLE = 0x02; // switches between the normal and the highlighted attribute
constexpr char POPUP_NORMAL = 0x13; // returns to the normal attribute

// Opens the popup row's window sized to the lines, with title and footer (either may be null).
// 0, or -1 when the window cannot be made.
int popup_open(int row, const char *title, const char *footer, const std::vector<std::string> &lines);
// Deletes the popup row's window, if there is one, and paints the panels it covered again.
void popup_close(int row);
// Characters 0x20..0x7E of the text.
int visible_length(const std::string &text);
// Paints again every panel whose rectangle meets (or touches) that of the row at index.
void panels_repaint_overlapping(int index);

// The help lines of review mode and of edit mode, as the popup shows them.
const std::vector<std::string> &review_help_lines();
const std::vector<std::string> &edit_help_lines();

// Shows the help that fits the current mode, waits for a key and closes it.
void help_screen();
