// The print-image commands of review mode: D dumps the main file, P the current record.
#pragma once

// Appends the whole main file (D) or the current record with its unwritten edits (P) to the
// print-image file. The first dump of the run asks for the file's name; later dumps append to the
// same file without asking, until it cannot be opened. Reports one message or notice.
void dump_to_print_image(bool wholeFile);
