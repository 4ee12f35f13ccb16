// Popup text screens over the record view, and the lines of help screens.
#pragma once

#include "screen/screen.h"

#include <string>
#include <vector>

// The lines of a popup hold their text and two marker bytes, which no help text holds.
constexpr char POPUP_TOGGLE = 0x02; // switches between the normal and the highlighted attribute
constexpr char POPUP_NORMAL = 0x13; // returns to the normal attribute

// The popup lines of help rows in the layout: each key highlighted, its text at the layout's
// column; a row without a key stands alone on its line, after one blank.
std::vector<std::string> popup_help_lines(const std::vector<HelpRow> &rows, HelpLayout layout);

// Shows the lines in the popup panel with title and footer, waits for any key (consumed whole) and
// closes the popup, painting again what it covered. 0, or -1 when the window cannot be made (then
// nothing is waited for).
int popup_show(const char *title, const char *footer, const std::vector<std::string> &lines);
