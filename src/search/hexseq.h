// The hex byte sequence syntax: a typed line of blank-separated hex items turned into bytes.
#pragma once

#include <string>

// Fills seq with one byte per item of the line and returns the number of items, at most room.
//
// Items are split at single blanks (space characters): the item runs from the start of the line
// to the first blank or the end of the line, and that one blank is dropped with it. So "41 42"
// gives two items, a blank at the end adds no item, and a blank at the start or two blanks in a
// row give an empty item. An empty line gives 0.
//
// Each item is read the way the "%x" conversion of formatted input reads it: leading white space,
// an optional sign, an optional 0x prefix, then hex digits in either case up to the first other
// character; the item's byte is the low eight bits of the number ("7" gives 0x07, "1FF" 0xFF,
// "-1" 0xFF). An item from which no number can be read (empty, or "zz") takes the byte 0x00. A
// number too large for 64 bits saturates, as the standard conversion does, and so gives 0xFF.
// Items beyond room are dropped: seq never receives more than room bytes.
int parse_hex_sequence(const std::string &line, unsigned char *seq, int room);
