// Questions on the prompt line: a line of text or a single key, and the small line editor.
#pragma once

#include <string>

struct TermWindow;

constexpr int ANSWER_LINE_WIDTH = 79; // an answer holds at most 79 - prompt length characters

// Shows the prompt; with an answer, reads a line into it (at most room characters when room is
// above 0) and returns 0; without one, reads a single key and returns its code. Then clears the
// message line, the prompt line and statusText (not redrawn).
int prompt_input(const std::string &prompt, std::string *answer, int room = 0);

// Edits text on the window from the cursor's column, keeping it at most limit bytes (0: no limit):
// printable characters and bytes above 0x7F are typed, Backspace takes back the last character,
// any other key ends the input and is returned.
int line_input(TermWindow *w, std::string &text, int limit);
