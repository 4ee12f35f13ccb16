// The review commands of the editor itself: moving through the file, A, N, H, F, W and C.
#pragma once

// Opens mainFileName as the main file and shows its name in "Open:" (and in "Status:" when it is
// read-only); 0, or -1 after showing "Cannot open: %s" (the name and "Open:" are emptied then).
int open_main_file();

void show_next_record();     // +
void show_previous_record(); // -
void show_first_record();    // B
void show_last_record();     // Z
void toggle_search_case();   // C
int write_record();          // W: 0, or -1 after a message

// A (by address) or N (by record number).
void jump_command(bool byAddress);
// H: asks for a record size and shows record 0.
void set_record_size();
// F: asks for a new main file name and opens it; when that fails the old file stays.
void new_main_file();
// Says on the message line when the main file has the complete new contents of a write-back that
// was cut short beside it (NAME.tavek-new), which only the user may remove.
void note_unfinished_rebuild();
