// Questions on the prompt line: a line of text or a single key.
#pragma once

#include "core/state.h"
#include "screen/screen.h"

#include <string>

// Shows the prompt; with an answer, reads a line into it (at most room characters when room is
// above 0) and returns 0; without one, reads a single key and returns its code. Then clears the
// message line, the prompt line and statusText (not redrawn).
inline int prompt_input(const std::string &prompt, std::string *answer, int room = 0) {
    Screen &s = screen();
    const int result = answer ? (s.ask_line(prompt, *answer, room), 0) : s.ask_key(prompt);
    editor().statusText.clear();
    return result;
}
