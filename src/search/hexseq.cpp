// The hex byte sequence syntax: a typed line of blank-separated hex items turned into bytes.
#include "search/hexseq.h"

#include <cstdint>
#include <string_view>

namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The byte of one item, read as "%x" reads it; 0x00 when it holds no number.
unsigned char hex_item_byte(std::string_view item) {
    std::size_t i = 0;
    while (i < item.size() && is_c_space(item[i])) ++i;
    bool negative = false;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) {
        negative = item[i] == '-';
        ++i;
    }
    bool sawDigit = false;
    if (i + 1 < item.size() && item[i] == '0' && (item[i + 1] == 'x' || item[i + 1] == 'X')) {
        sawDigit = true; // "0x" alone still reads as the number 0
        i += 2;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < item.size(); ++i) {
        int d = hex_digit_value(item[i]);
        if (d < 0) break;
        sawDigit = true;
        if (value > (UINT64_MAX >> 4)) overflow = true;
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    if (!sawDigit) return 0x00;
    if (overflow) return 0xFF; // the conversion saturates at the largest value
    if (negative) value = 0 - value;
    return static_cast<unsigned char>(value & 0xFF);
}

} // namespace

int parse_hex_sequence(const std::string &line, unsigned char *seq, int room) {
    std::string_view rest(line);
    int count = 0;
    while (!rest.empty() && count < room) {
        std::size_t blank = rest.find(' ');
        std::string_view item = rest.substr(0, blank);
        seq[count++] = hex_item_byte(item);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return count;
}
