// Numbers typed at the prompts: addresses, record numbers and sizes, hex items, pad bytes and
// counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::int64_t NUMBER_INVALID = -1;    // parse_number of a text that holds no number
constexpr std::int64_t NUMBER_NOTHING = 32768; // parse_number of a text with nothing to scan

// An address (command A): "$" and a hex number, "^" and a character (its code; 0 for a bare "^"),
// a hex number written "0x1F0" or "0X1F0" (after blanks and a sign, as a decimal number may be),
// or a decimal number; characters after the number are ignored ("0x" without a hex digit reads as
// the decimal 0). NUMBER_NOTHING for an empty text or only blanks; NUMBER_INVALID for a text that
// starts with something that is no number, for one that reads as -1, and for a number too large
// for 64 bits.
std::int64_t parse_number(const std::string &text);

// A decimal number as atoi reads it (record numbers, record sizes, counts): leading blanks and
// tabs, an optional sign, digits up to the first other character; no digits give 0. Only decimal:
// "010" is ten, "0x10" is zero. A number too large for 64 bits gives the largest (or smallest)
// value, and sets *overflow when it is given.
std::int64_t decimal_value(const std::string &text, bool *overflow = nullptr);

// The value 0..15 of a hex digit ('0'-'9', 'A'-'F', 'a'-'f'; also a typed key), -1 for anything
// else.
int hex_digit_value(int c);

// A hex number as the "%x" conversion reads it: leading white space, an optional sign, an optional
// 0x, then hex digits in either case. False when no number can be read; otherwise the value (a
// minus sign negates it), or the largest value when it has too many digits.
bool scan_hex(std::string_view text, std::uint64_t &value);

constexpr int PAD_INVALID = -1; // parse_pad_byte of a "$" without a hex number

// A pad byte: "$" and a hex number, or "0x" / "0X" and hex digits, give the number's low eight
// bits, PAD_INVALID when no number follows the "$"; otherwise the first character ("0xZZ" is the
// character '0'), and 0x00 for an empty answer.
int parse_pad_byte(const std::string &text);

// A count of pad bytes: the decimal value taken modulo 65536 (so -1 is 65535).
unsigned pad_count(const std::string &text);
