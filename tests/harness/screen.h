// End-to-end screen tests: a program in a pseudo-terminal, its screen read through libvterm.
#pragma once

#include "files.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace screen {

// How a program is started. The child gets exactly `env` ("NAME=value" entries) and nothing else,
// `cwd` as its working directory (empty: the test's own) and a terminal of rows x cols.
struct Options {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string cwd;
    int rows = 25;
    int cols = 80;
};

// Named keys, encoded the way the terminal would send them at that moment, so the cursor keys
// follow the program's cursor-key mode: Up is "\x1b[A" normally and "\x1bOA" once curses turned
// keypad on. Backspace sends 0x7F; <C-h> in keys() sends 0x08.
// clang-format off
enum class Key {
    Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Enter, Esc, Tab, Backspace,
};
// clang-format on

// Colour values of a Cell besides palette indexes 0..255.
constexpr int DEFAULT_COLOUR = -1; // the terminal's default foreground or background
constexpr int RGB_COLOUR = -2; // a direct (24-bit) colour, which curses on TERM=xterm never sends

// One character cell. Colours are ANSI palette indexes (0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white; 8..15 the bright ones), or DEFAULT_COLOUR.
struct Cell {
    char32_t ch = U' ';
    bool bold = false, underline = false, reverse = false, blink = false;
    int fg = DEFAULT_COLOUR, bg = DEFAULT_COLOUR;
};

struct Pos {
    int row = 0, col = 0;
};

// A running program and its screen. Rows and columns count from 0. The screen stays readable after
// the program has ended (a curses program that ends has switched back to the normal screen by
// then). All waits keep reading the pty; none sleeps blindly.
class Terminal {
  public:
    // Starts `program` (a path; PATH is not searched) with forkpty and execve. A program that
    // cannot be started exits with 127 and says why on the screen.
    Terminal(const std::string &program, const Options &opts);
    // Ends the program (SIGTERM, then SIGKILL, to its process group) and reaps it and whatever it
    // left in its group: the test process adopts such orphans (PR_SET_CHILD_SUBREAPER).
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    void type(std::string_view bytes); // raw bytes, as typed: "q", "\x1b", "\r", "\x02"
    void press(Key k, int times = 1);
    // Readable key strings: plain characters as themselves, and <Enter> <Esc> <Tab> <BS> <Space>
    // <Up> <Down> <Left> <Right> <Home> <End> <PageUp> <PageDown> <Insert> <Delete> <F1>..<F12>,
    // <C-x> for Ctrl-x, <lt> for '<' (names are case-insensitive). An unknown <...> fails the test.
    // Everything is written at once: the program may read an <Esc> together with what follows it.
    void keys(std::string_view spec);

    // Waits until `text` stands at (row, col); true when it does within `ms`.
    bool wait_text(int row, int col, std::string_view text, int ms = 4000);
    bool wait_until(const std::function<bool()> &pred, int ms = 4000);
    // Reads until the program has written nothing for `quiet_ms` (bounded by about 3 s in all).
    void settle(int quiet_ms = 150);

    std::string row(int r) const;                  // exactly cols characters, UTF-8, blanks kept
    std::string text(int r, int c, int len) const; // len columns from (r, c), cut at the right edge
    Cell cell(int r, int c) const;
    Pos cursor() const;
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // The whole screen, one "NN|text|" line per row, for failure messages and for writing tests.
    std::string snapshot() const;

    // Sets the terminal's size (TIOCSWINSZ on the master side): the kernel sends the program
    // SIGWINCH. The screen read keeps its cells, cut to the new size.
    void resize(int rows, int cols);
    // Writes bytes on the terminal as another program would (a background job, say): through the
    // terminal's own device, past the program. False when the device cannot be written.
    bool other_program_writes(std::string_view bytes);
    // Closes the terminal's master side, as when the terminal window is closed: the program's
    // reads end and the kernel sends it SIGHUP. The screen stays as it was last read.
    void hang_up();

    int wait_exit(int ms = 4000); // exit code, 128 + signal, or -1 on timeout
    bool running();
    // The terminal's modes as the program found them at its start, and as they are now (also
    // after the program has ended, until hang_up); false when they cannot be read.
    const termios &modes_at_start() const { return start_modes_; }
    bool modes(termios *now) const;
    std::size_t bytes_received() const { return raw_.size(); }
    std::string raw_output() const { return raw_; }
    pid_t pid() const { return pid_; }

  private:
    struct VTermHandle;
    void send(std::string_view bytes);
    void pump(int timeout_ms);
    void read_available();
    void flush_pending();
    bool check_exit();
    static void on_output(const char *s, std::size_t len, void *user);

    int rows_, cols_;
    pid_t pid_ = -1;
    int master_ = -1;       // pty master, non-blocking
    termios start_modes_{}; // the pty's modes before the program started
    bool eof_ = false;      // the master reported the end: no program holds the terminal open
    int pidfd_ = -1;        // becomes readable when the child exits; -1 if the kernel has none
    bool exited_ = false;
    int status_ = -1;     // exit code or 128 + signal, valid once exited_
    std::string raw_;     // everything the program wrote
    std::string pending_; // bytes on their way to the program (keys, terminal replies)
    std::unique_ptr<VTermHandle> vt_;
};

// The outcome of a run without a terminal. code is the exit code, 128 + signal, or -1 when the
// program had to be killed after the time limit.
struct Result {
    int code = -1;
    std::string out, err;
};

// Runs the program on pipes: stdin_data, then end of file, on its standard input; no controlling
// terminal. Killed after timeout_ms.
Result run_plain(const std::string &program, const Options &opts, std::string_view stdin_data = {},
                 int timeout_ms = 10000);

// Scratch directories are the shared test kit's.
using TempDir = testfiles::TempDir;

// The usual hermetic start in `dir`: env TERM=xterm, PATH=/usr/bin:/bin and HOME=dir (in that
// order, nothing else), dir as the working directory, 25 x 80.
Options hermetic(const TempDir &dir, std::vector<std::string> args = {});

// Gtest predicates behind the macros below; on failure they explain and show the screen.
::testing::AssertionResult shows_text(Terminal &t, int row, int col, std::string_view text,
                                      int ms = 4000);
// Waits until rows first_row, first_row + 1, ... read `lines` (trailing blanks ignored on both
// sides); on failure shows expected and actual rows side by side, the wrong ones marked.
::testing::AssertionResult shows_rows(Terminal &t, int first_row,
                                      const std::vector<std::string> &lines, int ms = 4000);
::testing::AssertionResult exits_with(Terminal &t, int code, int ms = 4000);

} // namespace screen

#define EXPECT_SCREEN_TEXT(term, row, col, text)                                                   \
    EXPECT_TRUE(::screen::shows_text((term), (row), (col), (text)))
#define ASSERT_SCREEN_TEXT(term, row, col, text)                                                   \
    ASSERT_TRUE(::screen::shows_text((term), (row), (col), (text)))
#define EXPECT_SCREEN_ROWS(term, first_row, ...)                                                   \
    EXPECT_TRUE(::screen::shows_rows((term), (first_row), std::vector<std::string>{__VA_ARGS__}))
#define ASSERT_SCREEN_ROWS(term, first_row, ...)                                                   \
    ASSERT_TRUE(::screen::shows_rows((term), (first_row), std::vector<std::string>{__VA_ARGS__}))
#define EXPECT_EXIT_CODE(term, code) EXPECT_TRUE(::screen::exits_with((term), (code)))
