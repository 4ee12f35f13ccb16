// Terminal output of edit mode per key: bytes the editor writes for one cursor move and for one
// typed hex digit, each key waited for on its own so that curses cannot merge the updates.
#include "tavek.h"

#include <cstdio>
#include <string>

using namespace tavek_test;

namespace {

constexpr int KEYS = 300;

// True when nibble p of a full record shows the hex-side cursor: the digit reversed (white
// background) and no other digit of the record so.
bool hex_cursor_at(const screen::Terminal &t, int p) {
    for (int q = 0; q < 512; ++q) {
        const screen::Cell c = t.cell(ROW_FIRST_LINE + q / 32, COL_HEX + (q + q / 2) % 48);
        if ((c.bg == 7) != (q == p)) return false;
    }
    return true;
}

// Sends `key` n times, one at a time, each after the screen showed the previous one; returns the
// bytes written to the terminal per key.
double bytes_per_key(screen::Terminal &t, const std::string &key, int n, int step) {
    int p = 0;
    const std::size_t before = t.bytes_received();
    for (int i = 0; i < n; ++i) {
        t.keys(key);
        p = (p + step) % 512;
        if (!t.wait_until([&] { return hex_cursor_at(t, p); })) {
            ADD_FAILURE() << "key " << i << " not shown\n" << t.snapshot();
            return -1;
        }
    }
    return static_cast<double>(t.bytes_received() - before) / n;
}

} // namespace

TEST(EditBytes, PerKey) {
    struct Case {
        const char *name;
        std::string key;
        int step; // nibbles the cursor moves
    };
    const Case cases[] = {
        {"cursor right", "<Right>", 1},
        {"cursor down", "<Down>", 32},
        {"typed hex digit", "7", 1},
    };
    for (const Case &c : cases) {
        Tavek t;
        auto &term = t.open(counting_bytes(256));
        term.keys("E");
        ASSERT_TRUE(term.wait_until([&] { return hex_cursor_at(term, 0); }));
        double bytes = bytes_per_key(term, c.key, KEYS, c.step);
        std::printf("%-16s %6.1f bytes per key (%d keys)\n", c.name, bytes, KEYS);
        RecordProperty(c.name, std::to_string(bytes));
    }
}
