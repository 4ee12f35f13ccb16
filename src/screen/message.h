// The message line: one bright line for errors and refusals, with a beep, until the next key.
#pragma once

#include <string>

// Writes the text at the start of the message line (the rest of the line is left as it is), with
// bytes that would control the terminal escaped and cut to the line, beeps and remembers that a
// message stands there.
void message_line_show(const std::string &text);
// Clears the message line when a message stands there; otherwise touches nothing.
void message_line_clear();
bool message_line_shown();
