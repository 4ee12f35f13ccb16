// The copy file and section commands: O, U, X, M, V and I.
#pragma once

enum class PadTarget { PAD_COPY_FILE, PAD_MAIN_FILE };
using enum PadTarget;

// O: closes the copy file, if one is open, and opens the file the user names as the new one.
void specify_copy_file();
// U (PAD_COPY_FILE) and X (PAD_MAIN_FILE): appends a number of copies of one byte to the file.
void pad_or_extend(PadTarget target);
// M: appends the marked section to the copy file.
void move_section();
// V: removes the marked section from the main file.
void delete_section();
// I: inserts the whole copy file in front of the section start.
void insert_copy_file();
