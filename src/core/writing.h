// The check every writing command makes first: the file it writes ready for writing, or one
// refusal.
#pragma once

// The refusal of a writing command on a file that cannot be written.
constexpr const char *READ_ONLY = "File is read-only";
// The refusals of a write to a file whose name now leads to another file.
constexpr const char *MAIN_REPLACED = "Main file was replaced by another program";
constexpr const char *COPY_REPLACED = "Copy file was replaced by another program";

// Opens the main file for writing when it is not yet; true then. Otherwise shows READ_ONLY, or
// MAIN_REPLACED when its name leads to another file now, on the message line and says false: the
// command must change nothing.
bool ready_to_write();
// The same for the open copy file: false after COPY_REPLACED when its name leads to another file
// now, or after READ_ONLY when it is the main file viewed only (option R).
bool copy_ready_to_write();
