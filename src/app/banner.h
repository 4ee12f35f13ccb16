// The boxed sign-on banner and exit notice printed when the program ends, and their text helpers.
#pragma once

#include <string>

constexpr int BANNER_WIDTH = 50;
constexpr const char *PRODUCT_TITLE = "TAVEK 1.5";
constexpr const char *PRODUCT_VERSION = "1.5";
constexpr unsigned REVISION = 33044;

// The sign-on lines in banner order, ended by a null entry: title, notice, product name.
extern const char *const SIGN_ON_LINES[];

// Sets `buffer` to `count` copies of `c` (none for a count below 1) and returns it.
std::string &fill_text(std::string &buffer, char c, int count);

// Centres `text` in place in a field of `width` characters: (width - length) / 2 blanks in
// front, blanks behind up to the width. A text as long as the width or longer is unchanged.
void centre_text(int width, std::string &text);

// One banner line: `text` centred in `width` with its first and last characters made '*'.
// A text longer than the width is cut to the width first.
std::string framed_line(int width, const std::string &text);

// The whole banner: the first of `lines` set into a row of asterisks, the revision line
// "Rev. <revision>", each further line framed, and a closing row of asterisks. Every line is
// `width` characters followed by "\r\n". `lines` is ended by a null entry.
std::string banner_text(int width, const char *const *lines, unsigned revision);

// The exit notice: a row of 50 asterisks, two framed lines about the project, a row of 50
// asterisks, each followed by "\r\n".
std::string exit_notice_text();

// Writes banner_text to standard output unbuffered, in one piece. 0, or -1 on a write error.
int print_banner(int width, const char *const *lines, unsigned revision);

// Writes exit_notice_text to the standard error stream. 0, or -1 on a write error.
int print_exit_notice();
