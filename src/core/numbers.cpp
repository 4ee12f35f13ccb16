// Numbers typed at the prompts: addresses, record numbers and sizes, hex items, pad bytes and
// counts.
#include "core/numbers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a number as strtoll does, telling apart "nothing to scan" and "no number here".
std::int64_t scan_number(const char *s, int base) {
    while (is_c_space(*s))
        ++s;
    if (*s == '\0') return NUMBER_NOTHING;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, base);
    if (end == s) return NUMBER_INVALID;
    if (errno == ERANGE && base == 16) {
        // Beyond 63 bits: read as the unsigned number would be, so that all F's still mean -1.
        errno = 0;
        unsigned long long u = std::strtoull(s, nullptr, base);
        v = static_cast<long long>(u);
    }
    if (errno == ERANGE) return NUMBER_INVALID; // more than 64 bits: no address can be meant
    return v;
}

// Whether the text begins with "0x" or "0X" and a hex digit: a hex number as people write it.
bool has_hex_prefix(const char *s) {
    return s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit_value(s[2]) >= 0;
}

} // namespace

int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::int64_t parse_number(const std::string &text) {
    if (!text.empty() && text[0] == '$') return scan_number(text.c_str() + 1, 16);
    if (!text.empty() && text[0] == '^')
        return text.size() > 1 ? static_cast<unsigned char>(text[1]) : 0;
    // Where a decimal number may stand (after blanks and a sign), "0x" and a hex digit begin a
    // hex number, which the hex scan reads prefix and all.
    const char *s = text.c_str();
    while (is_c_space(*s))
        ++s;
    if (*s == '+' || *s == '-') ++s;
    return scan_number(text.c_str(), has_hex_prefix(s) ? 16 : 10);
}

std::int64_t decimal_value(const std::string &text, bool *overflow) {
    const char *s = text.c_str();
    while (*s == ' ' || *s == '\t')
        ++s;
    if (overflow) *overflow = false;
    if (*s != '+' && *s != '-' && !std::isdigit(static_cast<unsigned char>(*s))) return 0;
    errno = 0;
    const long long v = std::strtoll(s, nullptr, 10);
    if (overflow) *overflow = errno == ERANGE;
    return v;
}

bool scan_hex(std::string_view text, std::uint64_t &value) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool sawDigit = false;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        sawDigit = true; // "0x" alone still reads as the number 0
        i += 2;
    }
    std::uint64_t v = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = hex_digit_value(text[i]);
        if (d < 0) break;
        sawDigit = true;
        if (v > (UINT64_MAX >> 4)) overflow = true;
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    if (!sawDigit) return false;
    // Too many digits saturate at the largest value, whatever the sign, as the conversion does.
    value = overflow ? UINT64_MAX : (negative ? 0 - v : v);
    return true;
}

int parse_pad_byte(const std::string &text) {
    if (text.empty()) return 0x00;
    std::uint64_t v = 0;
    if (has_hex_prefix(text.c_str())) {
        scan_hex(text, v); // cannot fail: a hex digit follows the prefix
        return static_cast<int>(v & 0xFF);
    }
    if (text[0] != '$') return static_cast<unsigned char>(text[0]);
    if (!scan_hex(std::string_view(text).substr(1), v)) return PAD_INVALID;
    return static_cast<int>(v & 0xFF);
}

unsigned pad_count(const std::string &text) {
    return static_cast<unsigned>(static_cast<std::uint64_t>(decimal_value(text)) & 0xFFFF);
}
