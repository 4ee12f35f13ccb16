// The status panel's nine labelled fields: their table, their values and drawing them.
#pragma once

#include <cstdint>
#include <string>

// Sets the value of "Open:" or "Copy file:" to the displayable base name of the path, cut to the
// room the field has; an empty path empties the field.
void status_set_open(const std::string &path);
void status_set_copy(const std::string &path);
const std::string &status_open_value();

// Recomputes the six computed values ("@Record:", "Records:", "Search case:", "Sect. start:",
// "Sect. end:", "Record size:") and draws every field.
void update_status();
// Shows a record number in "@Record:" (long work counting records) and draws every field.
void status_show_record(std::int64_t record);
