// The editor under test: a private directory, a clean environment and a started program.
#pragma once

#include "screen.h"

#include <memory>
#include <string>
#include <vector>

namespace tavek_test {

// Screen rows of the panels on the 80 x 25 screen.
constexpr int ROW_HEADERS = 1;   // "OFFSET" and the column headers, inside the frame
constexpr int ROW_FIRST_LINE = 2; // first of the sixteen record lines
constexpr int ROW_STATUS = 20;   // first of the three status lines
constexpr int ROW_PROMPT = 23;
constexpr int ROW_MESSAGE = 24;
// Screen columns of the record columns.
constexpr int COL_OFFSET = 2;
constexpr int COL_HEX = 11;
constexpr int COL_ASCII = 61;

// The environment every run starts from: a fixed terminal, a PATH without the user's directories,
// HOME in the test's directory, and the leak checker told about the curses library's tables.
inline std::vector<std::string> base_env(const std::string &home) {
    return {"TERM=xterm", "PATH=/usr/bin:/bin", "HOME=" + home,
            "LSAN_OPTIONS=suppressions=" TAVEK_LSAN_SUPP ":print_suppressions=0"};
}

// One run of the editor in its own directory.
struct Tavek {
    screen::TempDir dir;
    std::unique_ptr<screen::Terminal> term;

    // Starts the editor with these arguments, in the directory, with extra environment entries
    // ("NAME=value"; a later entry of the same name wins). Waits for the first complete screen
    // unless wait is false.
    screen::Terminal &start(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv = {},
                            bool wait = true, int rows = 25, int cols = 80) {
        screen::Options o;
        o.args = args;
        o.env = environment(extraEnv);
        o.cwd = dir.path();
        o.rows = rows;
        o.cols = cols;
        term = std::make_unique<screen::Terminal>(TAVEK_BINARY, o);
        if (wait) {
            EXPECT_TRUE(screen::shows_text(*term, ROW_PROMPT, 0, "tavek>"));
        }
        return *term;
    }

    // Writes a file into the directory and starts the editor on it.
    screen::Terminal &open(const std::string &bytes, const std::vector<std::string> &extraArgs = {},
                           const std::vector<std::string> &extraEnv = {}) {
        dir.write("data.bin", bytes);
        std::vector<std::string> args = extraArgs;
        args.push_back("data.bin");
        return start(args, extraEnv);
    }

    // Runs without a screen (stdout, stderr and exit code).
    screen::Result run_plain(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv = {},
                             std::string_view input = {}) {
        screen::Options o;
        o.args = args;
        o.env = environment(extraEnv);
        o.cwd = dir.path();
        return screen::run_plain(TAVEK_BINARY, o, input);
    }

    std::vector<std::string> environment(const std::vector<std::string> &extra) const {
        std::vector<std::string> env = base_env(dir.path());
        for (const std::string &e : extra) {
            std::string name = e.substr(0, e.find('='));
            std::erase_if(env, [&](const std::string &x) { return x.substr(0, x.find('=')) == name; });
            env.push_back(e);
        }
        return env;
    }
};

constexpr int COL_RECORD_VALUE = 37; // value of "@Record:" on the second status line

// Waits until `text` is drawn on the prompt line after the output position mark.
inline ::testing::AssertionResult prompt_after(screen::Terminal &t, std::size_t mark, const std::string &text,
                                               int ms = 4000) {
    if (t.wait_until(
            [&] {
                return t.raw_output().find(text, mark) != std::string::npos &&
                       t.text(ROW_PROMPT, 0, static_cast<int>(text.size())) == text;
            },
            ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" not shown after keys\n" << t.snapshot();
}

// Types keys at the review prompt and waits until the command is over: the review prompt is drawn
// again after the keys were sent.
inline ::testing::AssertionResult command(screen::Terminal &t, std::string_view keys, int ms = 4000) {
    std::size_t mark = t.bytes_received();
    t.type(keys);
    return prompt_after(t, mark, "tavek>", ms);
}

inline std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Indexes of the bytes of a shown 256-byte record drawn reversed (monochrome mode); both hex digits
// and the character of a byte must agree.
inline std::vector<int> reversed_bytes(const screen::Terminal &t) {
    std::vector<int> out;
    for (int i = 0; i < 256; ++i) {
        int row = ROW_FIRST_LINE + i / 16;
        bool hi = t.cell(row, COL_HEX + (i % 16) * 3).reverse;
        bool lo = t.cell(row, COL_HEX + (i % 16) * 3 + 1).reverse;
        bool ch = t.cell(row, COL_ASCII + i % 16).reverse;
        EXPECT_TRUE(hi == lo && lo == ch) << "byte " << i << " reversed only in part\n" << t.snapshot();
        if (hi) out.push_back(i);
    }
    return out;
}

// Waits until the "@Record:" field counts past a record, as it does while a scan runs.
inline ::testing::AssertionResult record_count_passes(screen::Terminal &t, long long record, int ms = 20000) {
    if (t.wait_until(
            [&] {
                std::string v = trimmed(t.text(ROW_STATUS + 1, COL_RECORD_VALUE, 6));
                return !v.empty() && std::stoll(v) > record;
            },
            ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the record count never moved past " << record << "\n" << t.snapshot();
}

// File offset of the shown record's first byte, read from the offset column.
inline long long shown_offset(const screen::Terminal &t) {
    return std::stoll(t.text(ROW_FIRST_LINE, COL_OFFSET, 6), nullptr, 16);
}

// n bytes counting 0, 1, 2, ... modulo 256.
inline std::string counting_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i & 0xFF);
    return s;
}

} // namespace tavek_test
