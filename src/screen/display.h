// How text shows on the terminal: bytes that would control it escaped, and widths in cells.
#pragma once

#include <string>
#include <string_view>

// Takes the locale's character set from the environment (LC_ALL, LC_CTYPE, LANG). Called once at
// the start; until then, and in a locale that is not UTF-8, every byte above 0x7F is escaped.
void display_use_locale();
// The locale's characters are UTF-8: valid sequences of printable characters show as themselves.
bool display_is_utf8();

// The text as it may be shown: printable ASCII as itself; control bytes in caret form (^[ for
// Esc, ^J for a line feed, ^? for 0x7F); in a UTF-8 locale a valid sequence of a printable
// character one or two cells wide as itself; every other byte as \xHH.
std::string display_text(std::string_view raw);
// The shown form of the longest start of the raw text whose shown form fits in `cells`; whole
// characters and whole escapes only.
std::string display_fit(std::string_view raw, int cells);
// The cells a text made by display_text takes on the screen.
int display_cells(std::string_view shown);
// A text made by display_text cut to at most `cells` cells, at a character boundary.
std::string display_cut(std::string_view shown, int cells);
