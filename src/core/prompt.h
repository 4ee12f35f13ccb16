// Questions on the prompt line, the line editor, numeric answers and the commands A, N, H and F.
#pragma once

#include <cstdint>
#include <string>

struct TermWindow;

constexpr int ANSWER_LINE_WIDTH = 79;       // an answer holds at most 79 - prompt length characters
constexpr std::int64_t NUMBER_INVALID = -1; // parse_number of a text that holds no number
constexpr std::int64_t NUMBER_NOTHING = 32768; // parse_number of a text with nothing to scan

// Shows the prompt; with an answer, reads a line into it (at most room characters when room is
// above 0) and returns 0; without one, reads a single key and returns its code.
int prompt_input(const std::string &prompt, std::string *answer, int room = 0);

// Edits text on the window, keeping it at most limit characters (0: no limit); returns the key
// that ended the input.
int line_input(TermWindow *w, std::string &text, int limit);

// $hex, ^character or decimal; NUMBER_NOTHING for an empty text, NUMBER_INVALID for no number.
std::int64_t parse_number(const std::string &text);
// The decimal value of a text as atoi reads it: no digits give 0.
std::int64_t decimal_value(const std::string &text);

void ask_main_file_name();
int ask_record_size();
void jump_command(bool byAddress);
