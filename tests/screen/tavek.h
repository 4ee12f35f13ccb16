// The editor under test: a private directory, a clean environment and a started program.
#pragma once

#include "screen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace tavek_test {

// Screen rows of the panels on the 80 x 25 screen.
constexpr int ROW_HEADERS = 1;    // "OFFSET" and the column headers, inside the frame
constexpr int ROW_FIRST_LINE = 2; // first of the sixteen record lines
constexpr int ROW_STATUS = 20;    // first of the three status lines
constexpr int ROW_PROMPT = 23;
constexpr int ROW_MESSAGE = 24;
// Screen columns of the record columns.
constexpr int COL_OFFSET = 2;
constexpr int COL_HEX = 11;
constexpr int COL_ASCII = 61;

// The environment every run starts from: a fixed terminal, a PATH without the user's directories,
// HOME and the state directory of undo journals in the test's directory, and the leak checker told
// about the curses library's tables.
inline std::vector<std::string> base_env(const std::string &home) {
    return {"TERM=xterm", "PATH=/usr/bin:/bin", "HOME=" + home, "XDG_STATE_HOME=" + home + "/state",
            "LSAN_OPTIONS=suppressions=" TAVEK_LSAN_SUPP ":print_suppressions=0"};
}

// One run of the editor in its own directory.
struct Tavek {
    screen::TempDir dir;
    std::unique_ptr<screen::Terminal> term;

    // Starts the editor with these arguments, in the directory, with extra environment entries
    // ("NAME=value"; a later entry of the same name wins). Waits for the first complete screen
    // unless wait is false.
    screen::Terminal &start(const std::vector<std::string> &args,
                            const std::vector<std::string> &extraEnv = {}, bool wait = true,
                            int rows = 25, int cols = 80) {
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

    // Starts the editor through the shell, which runs `setup` first, so that a test can set the
    // process up (limits, signals, redirections); waits for the first complete screen.
    screen::Terminal &start_through_shell(const std::string &setup,
                                          const std::vector<std::string> &args,
                                          const std::vector<std::string> &extraEnv = {}) {
        screen::Options o;
        o.args = {"-c", setup + "; exec \"$0\" \"$@\"", TAVEK_BINARY};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.env = environment(extraEnv);
        o.cwd = dir.path();
        term = std::make_unique<screen::Terminal>("/bin/sh", o);
        EXPECT_TRUE(screen::shows_text(*term, ROW_PROMPT, 0, "tavek>"));
        return *term;
    }

    // Runs without a screen (stdout, stderr and exit code).
    screen::Result run_plain(const std::vector<std::string> &args,
                             const std::vector<std::string> &extraEnv = {},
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
            std::erase_if(env,
                          [&](const std::string &x) { return x.substr(0, x.find('=')) == name; });
            env.push_back(e);
        }
        return env;
    }
};

constexpr int COL_RECORD_VALUE = 37; // value of "@Record:" on the second status line

// The answers to keys without a command, in review mode and in edit mode.
constexpr const char *UNKNOWN_REVIEW = "Unkown command - press ? or F1 for review mode help";
constexpr const char *UNKNOWN_EDIT = "Unkown command - press F1 or Cntrl-H for edit mode help";

inline std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// A text expected at a place of the screen.
struct At {
    int row, col;
    std::string text;
};

inline std::vector<At> operator+(std::vector<At> a, const std::vector<At> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The message line showing exactly this text (blanks to the end of the line).
inline std::string message_row(const std::string &text) {
    return pad(text, 80);
}
inline At message_line(const std::string &text) {
    return {ROW_MESSAGE, 0, message_row(text)};
}
inline At status_value(const std::string &status) {
    return {ROW_STATUS + 2, 5, pad("Status:" + status, 75)};
}
inline At at_record(std::int64_t n) {
    return {ROW_STATUS + 1, 29, "@Record:" + std::to_string(n) + " "};
}
inline At records(std::int64_t n) {
    return {ROW_STATUS + 1, 44, "Records:" + std::to_string(n) + " "};
}

// The columns a UTF-8 text takes (one per character: the tests use no wide characters).
inline int columns_of(const std::string &text) {
    int n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Waits until every text stands at its place; otherwise names the first that does not.
inline ::testing::AssertionResult shows_all(screen::Terminal &term, const std::vector<At> &want,
                                            int ms = 4000) {
    auto first_wrong = [&]() -> const At * {
        for (const At &w : want)
            if (term.text(w.row, w.col, columns_of(w.text)) != w.text) return &w;
        return nullptr;
    };
    if (term.wait_until([&] { return first_wrong() == nullptr; }, ms))
        return ::testing::AssertionSuccess();
    const At *w = first_wrong();
    if (w == nullptr) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at row " << w->row << ", column " << w->col << "\n  wanted: \"" << w->text
           << "\"\n  shown:  \"" << term.text(w->row, w->col, columns_of(w->text)) << "\"\n"
           << term.snapshot();
}

// The record view: a line from screen column 2 reads the offset, up to sixteen bytes in hex from
// column 9 and as characters from column 59; it is all blank for a line without bytes. Offsets of
// seven and eight digits run on to column 9; longer ones show '+' and their seven lowest digits
// (their high digits stand in the frame's top line, see frame_top).
constexpr int VIEW_COL = 2;    // screen column of the offset column
constexpr int VIEW_WIDTH = 75; // offset, hex and character columns with the frame's gaps
constexpr int HEX_AT = 9;      // where the hex column starts within a view line
constexpr int ASCII_AT = 59;   // where the character column starts within a view line

inline std::string offset_text(std::int64_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "%06llX", static_cast<unsigned long long>(offset));
    return text;
}

inline std::string view_line(std::int64_t offset, std::string_view bytes) {
    std::string line(VIEW_WIDTH, ' ');
    if (bytes.empty()) return line;
    std::string off = offset_text(offset);
    if (off.size() > 8) {
        char low[16];
        std::snprintf(low, sizeof low, "+%07llX",
                      static_cast<unsigned long long>(offset) & 0xFFFFFFFULL);
        off = low;
    }
    line.replace(0, off.size(), off);
    for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        char text[4];
        std::snprintf(text, sizeof text, "%02X", b);
        line.replace(HEX_AT + 3 * i, 2, text);
        line[ASCII_AT + i] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    return line;
}

// The sixteen view lines of a record of `bytes` (at most 256) starting at file offset `first`,
// from screen column 0: the free column and the frame's edge, then the view line.
inline std::vector<At> record_view(std::int64_t first, std::string_view bytes) {
    std::vector<At> want;
    for (int line = 0; line < 16; ++line) {
        std::size_t from = static_cast<std::size_t>(line) * 16;
        std::string_view part = from < bytes.size() ? bytes.substr(from, 16) : std::string_view{};
        want.push_back({ROW_FIRST_LINE + line, 0, " \u2502" + view_line(first + line * 16, part)});
    }
    return want;
}

// The frame's top line from screen column 1, over the offset column: the high digits of offsets
// longer than eight digits, those after the seven that the lines show (none: the plain line).
inline At frame_top(const std::string &high = "") {
    return {0, 1, "\u250c" + high + "\u2500"};
}

// The record view of the 256-byte record of a file that holds file offset `at`.
inline std::vector<At> record_view_of(const std::string &file, std::int64_t at) {
    const std::size_t first = static_cast<std::size_t>(at / 256 * 256);
    return record_view(static_cast<std::int64_t>(first),
                       first < file.size() ? std::string_view(file).substr(first, 256)
                                           : std::string_view{});
}

// Edit-mode keys that set one mark ("<C-b>" or "<C-z>") at byte `at` of the record on the screen,
// moving on the character side, where each move is one byte.
inline std::string mark_at(const char *mark, int at) {
    std::string keys = "e<Enter>";
    for (int i = 0; i < at / 16; ++i)
        keys += "<Down>";
    for (int i = 0; i < at % 16; ++i)
        keys += "<Right>";
    return keys + mark + "<Esc>";
}

// The section start at byte s and its end at byte e of the record on the screen.
inline std::string mark_keys(int s, int e) {
    return mark_at("<C-b>", s) + mark_at("<C-z>", e);
}

inline char upcase(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

using testfiles::Device;
using testfiles::endless_file;
using testfiles::make_device;
using testfiles::make_sparse;
using testfiles::wait_for_clock;

// Replaces a file of the directory under its name, as editors and `sed -i` do: the new contents
// are written to a new file that is renamed over the name. Whoever has the old file open still
// reads and writes that one, now nameless. False when the rename fails.
inline bool replace_file(const screen::TempDir &dir, const std::string &name,
                         const std::string &bytes) {
    dir.write(name + ".new", bytes);
    return ::rename(dir.path(name + ".new").c_str(), dir.path(name).c_str()) == 0;
}

// The whole file open as fd, also one that has no name any more.
inline std::string read_fd(int fd) {
    std::string out(1 << 16, '\0');
    const ssize_t got = ::pread(fd, out.data(), out.size(), 0);
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
}

// n bytes of a file at offset `at`, fewer at its end.

inline std::string read_at(const std::string &path, std::int64_t at, std::size_t n) {
    std::string out(n, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t got = fd < 0 ? -1 : ::pread(fd, out.data(), n, at);
    if (fd >= 0) ::close(fd);
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
}

inline std::int64_t file_size(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits until `text` is drawn on the prompt line after the output position mark.
inline ::testing::AssertionResult prompt_after(screen::Terminal &t, std::size_t mark,
                                               const std::string &text, int ms = 4000) {
    if (t.wait_until(
            [&] {
                return t.raw_output().find(text, mark) != std::string::npos &&
                       t.text(ROW_PROMPT, 0, static_cast<int>(text.size())) == text;
            },
            ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" not shown after keys\n"
                                         << t.snapshot();
}

// Types keys at the review prompt and waits until the command is over: the review prompt is drawn
// again after the keys were sent.
inline ::testing::AssertionResult command(screen::Terminal &t, std::string_view keys,
                                          int ms = 4000) {
    std::size_t mark = t.bytes_received();
    t.type(keys);
    return prompt_after(t, mark, "tavek>", ms);
}

// The same with keys written as names (<Esc>, <C-b>, ...).
inline ::testing::AssertionResult key_command(screen::Terminal &t, std::string_view spec,
                                              int ms = 4000) {
    std::size_t mark = t.bytes_received();
    t.keys(spec);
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
        EXPECT_TRUE(hi == lo && lo == ch) << "byte " << i << " reversed only in part\n"
                                          << t.snapshot();
        if (hi) out.push_back(i);
    }
    return out;
}

// Waits until the "@Record:" field counts past a record, as it does while a scan runs.
inline ::testing::AssertionResult record_count_passes(screen::Terminal &t, long long record,
                                                      int ms = 20000) {
    if (t.wait_until(
            [&] {
                std::string v = trimmed(t.text(ROW_STATUS + 1, COL_RECORD_VALUE, 6));
                return !v.empty() && std::stoll(v) > record;
            },
            ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the record count never moved past " << record << "\n"
                                         << t.snapshot();
}

// The values of "@Record:" and "Records:", read from the status line wherever the fields stand;
// false when the line does not show both, each label behind a blank.
inline bool record_fields(const screen::Terminal &t, long long *record, long long *records) {
    static const std::regex fields(R"( @Record:(\d+) +Records:(\d+) )");
    std::smatch m;
    const std::string line = t.row(ROW_STATUS + 1);
    if (!std::regex_search(line, m, fields)) return false;
    *record = std::stoll(m[1]);
    *records = std::stoll(m[2]);
    return true;
}

// Watches "@Record:" while long work runs, until it has moved `moves` times: every value shown
// must be a record number, never above "Records:".
inline ::testing::AssertionResult count_within_records(screen::Terminal &t, int moves,
                                                       int ms = 20000) {
    long long last = -1, record = 0, records = 0;
    int moved = -1;
    std::string wrong; // the first status line that showed a count above "Records:"
    const bool done = t.wait_until(
        [&] {
            if (!record_fields(t, &record, &records)) return false;
            if (record > records && wrong.empty()) wrong = t.row(ROW_STATUS + 1);
            if (record != last) ++moved;
            last = record;
            return moved >= moves;
        },
        ms);
    if (!wrong.empty())
        return ::testing::AssertionFailure() << "the count passed the records: " << wrong;
    if (!done)
        return ::testing::AssertionFailure() << "the count moved only " << moved << " times\n"
                                             << t.snapshot();
    return ::testing::AssertionSuccess();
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
