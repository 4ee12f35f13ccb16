// Questions on the prompt line: a line of text or a single key, and the small line editor.
#pragma once

#include <string>

struct TermWindow;

constexpr int ANSWER_LINE_WIDTH = 79; // an answer holds at most 79 - prompt length characters

// Shows the prompt and reads a line into answer, at most room characters when room is above 0,
// else what the line leaves after the prompt; returns the key that ended it. Then clears the
// message line and the prompt line.
int prompt_ask_line(const std::string &prompt, std::string &answer, int room);
// Shows the prompt and reads a single key, returned as its code; then clears as prompt_ask_line.
int prompt_ask_key(const std::string &prompt);
