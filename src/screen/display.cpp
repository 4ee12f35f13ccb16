// How text shows on the terminal: bytes that would control it escaped, and widths in cells.
#include "screen/display.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace {

bool utf8 = false;

// The length of the valid UTF-8 sequence of a printable character at the start of s, and its
// width in cells; 0 when there is none (then the first byte is escaped).
std::size_t utf8_char(std::string_view s, int &width) {
    if (!utf8 || s.empty()) return 0;
    std::mbstate_t state{};
    wchar_t wc = 0;
    const std::size_t n = std::mbrtowc(&wc, s.data(), s.size(), &state);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return 0;
    const int w = ::wcwidth(wc);
    // Zero-width and non-printing characters (combining marks, C1 controls, format characters)
    // are escaped: they would change what the cells around them show.
    if (w < 1 || w > 2) return 0;
    width = w;
    return n;
}

// The shown form of the character at the start of raw: its text, how many raw bytes it takes and
// how many cells it needs.
struct ShownChar {
    char text[8];
    std::size_t bytes;
    int cells;
};

ShownChar shown_char_at(std::string_view raw) {
    ShownChar p{};
    const unsigned char c = static_cast<unsigned char>(raw[0]);
    if (c >= 0x20 && c < 0x7F) {
        p.text[0] = static_cast<char>(c);
        p.bytes = 1;
        p.cells = 1;
    } else if (c < 0x20 || c == 0x7F) {
        p.text[0] = '^';
        p.text[1] = c == 0x7F ? '?' : static_cast<char>(c + 0x40);
        p.bytes = 1;
        p.cells = 2;
    } else if (int width = 0; std::size_t n = utf8_char(raw, width)) {
        std::memcpy(p.text, raw.data(), n);
        p.bytes = n;
        p.cells = width;
    } else {
        std::snprintf(p.text, sizeof p.text, "\\x%02X", c);
        p.bytes = 1;
        p.cells = 4;
    }
    return p;
}

} // namespace

void display_use_locale() {
    std::setlocale(LC_CTYPE, "");
    const char *codeset = ::nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool display_is_utf8() {
    return utf8;
}

std::string display_text(std::string_view raw) {
    return display_fit(raw, -1);
}

std::string display_fit(std::string_view raw, int cells) {
    std::string out;
    int used = 0;
    while (!raw.empty()) {
        const ShownChar p = shown_char_at(raw);
        if (cells >= 0 && used + p.cells > cells) break;
        out += p.text;
        used += p.cells;
        raw.remove_prefix(p.bytes);
    }
    return out;
}

int display_cells(std::string_view shown) {
    int cells = 0;
    while (!shown.empty()) {
        const ShownChar p = shown_char_at(shown);
        cells += p.cells;
        shown.remove_prefix(p.bytes);
    }
    return cells;
}

std::string display_cut(std::string_view shown, int cells) {
    std::size_t at = 0;
    int used = 0;
    while (at < shown.size()) {
        const ShownChar p = shown_char_at(shown.substr(at));
        if (used + p.cells > cells) break;
        used += p.cells;
        at += p.bytes;
    }
    return std::string(shown.substr(0, at));
}
