// Popup text screens over the record view, and the lines of help screens.
#pragma once

#include <string>
#include <vector>

constexpr char POPUP_TOGGLE = 0x02; // switches between the normal and the highlighted attribute
constexpr char POPUP_NORMAL = 0x13; // returns to the normal attribute

// A help line: a blank, the key name highlighted, and its text from visible column textCol.
std::string popup_key_line(const char *key, const char *text, int textCol);
// A help line of two keys: the first key's text from column 6, the second key at column 35 and
// its text from column 40.
std::string popup_key_pair_line(const char *key, const char *text, const char *key2,
                                const char *text2);

// Shows the lines in the popup panel with title and footer, waits for any key (consumed whole) and
// closes the popup, painting again what it covered. 0, or -1 when the window cannot be made (then
// nothing is waited for).
int popup_show(const char *title, const char *footer, const std::vector<std::string> &lines);
