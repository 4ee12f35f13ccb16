// The message line: one bright line for errors and refusals, with a beep, until the next key.
#pragma once

#include "core/state.h"
#include "screen/screen.h"

#include <string>

// Texts that several commands show on the message line.
constexpr const char *CANNOT_OPEN = "Cannot open: "; // followed by the file's name
constexpr const char *CANNOT_OPEN_WINDOWS = "Cannot open window(s)";
constexpr const char *WRITE_FAILED = "Write failed"; // a write to the main file failed
constexpr const char *BAD_SECTION = "Start/end block error";
constexpr const char *MAIN_SEEK_FAILED = "Seek error in main file";
constexpr const char *MAIN_READ_FAILED = "Read error in main file";

// Puts the text on the message line with a beep (bytes that would control the terminal escaped,
// cut to the line); the rest of the line is left as it is.
inline void show_message(const std::string &text) {
    screen().show_message(text);
}
// Clears the message line when a message stands there; otherwise touches nothing.
inline void clear_message() {
    screen().clear_message();
}
inline int message_is_shown() {
    return screen().message_shown() ? 1 : 0;
}
