// Text insertion into a string at a position, used to build padded and centred texts.
#pragma once

#include <cstddef>
#include <string>

// Inserts `insert` into `dest` before position `pos`; the part of `dest` from `pos` on
// moves behind the inserted text. A position at or past the end of `dest` appends.
void sinsert(const std::string &insert, std::string &dest, std::size_t pos);
