// Small text helpers shared by the editor's commands.
#pragma once

#include <cstdint>
#include <string>

// printf into a std::string, of any length.
std::string strprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// An offset in upper-case hex without a fixed width. Offsets inside the signed 32-bit range print
// as 32-bit numbers (-256 gives FFFFFF00); larger ones print in full.
std::string hex_offset(std::int64_t offset);

// A key code with 'a'..'z' turned into 'A'..'Z'; every other code unchanged.
int upcase_key(int key);

// The displayable base name of a path: the directory before the last '/' or '\' is dropped, then a
// drive prefix such as C: in front of the name. Returns the length of the result.
int base_file_name(std::string &destination, const std::string &path);
