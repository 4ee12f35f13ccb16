// The check every writing command makes first: the main file opened for writing, or one refusal.
#pragma once

// The refusal of a writing command on a file that cannot be written.
constexpr const char *READ_ONLY = "File is read-only";

// Opens the main file for writing when it is not yet; true then. Otherwise shows READ_ONLY on the
// message line and says false: the command must change nothing.
bool ready_to_write();
