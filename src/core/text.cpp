// Small text helpers shared by the editor's commands.
#include "core/text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

// Formats twice, first to measure and then to write; an empty result or a format error gives an
// empty string.
std::string strprintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the second needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // One more for the terminating null, which out leaves off.
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        out.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

std::string hex_offset(std::int64_t offset) {
    if (offset >= INT32_MIN && offset <= INT32_MAX)
        return strprintf("%" PRIX32, static_cast<std::uint32_t>(offset));
    return strprintf("%" PRIX64, static_cast<std::uint64_t>(offset));
}

int base_file_name(std::string &destination, const std::string &path) {
    std::size_t slash = path.find_last_of("/\\");
    destination = slash == std::string::npos ? path : path.substr(slash + 1);
    // Any colon in second place counts: C:a.txt gives a.txt, and a file named x:y gives y.
    if (destination.size() >= 2 && destination[1] == ':') destination.erase(0, 2);
    return static_cast<int>(destination.size());
}

int upcase_key(int key) {
    return (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key;
}
