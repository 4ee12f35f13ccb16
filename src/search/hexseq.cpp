// The hex byte sequence syntax: a typed line of blank-separated hex items turned into bytes.
#include "search/hexseq.h"

#include "core/numbers.h"

#include <string_view>

int parse_hex_sequence(const std::string &line, unsigned char *seq, int room) {
    std::string_view rest(line);
    int count = 0;
    while (!rest.empty() && count < room) {
        const std::size_t blank = rest.find(' ');
        std::uint64_t value = 0;
        // An item from which no number can be read still takes its place, as the byte 0x00.
        seq[count++] = scan_hex(rest.substr(0, blank), value)
                           ? static_cast<unsigned char>(value & 0xFF)
                           : 0x00;
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return count;
}
