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

// n bytes counting 0, 1, 2, ... modulo 256.
inline std::string counting_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i & 0xFF);
    return s;
}

} // namespace tavek_test
