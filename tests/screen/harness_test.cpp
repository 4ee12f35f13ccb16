// Self-test of the screen harness, driven by /bin/sh and printf instead of the editor.
#include "screen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>

using screen::Key;
using screen::Options;
using screen::Terminal;

namespace {

// Runs small shell scripts and plain programs through the screen harness and compares what it
// reports with results worked out beforehand. sh() packs a script and a fixed environment into
// Options, which go either to a Terminal, read as a screen of cells, or to run_plain, which
// returns the two output streams and the exit code. Scripts that wait for input first print a
// known text; the test checks for it before typing or resizing, because earlier input could meet
// the wrong terminal mode. ms_since() and open_fds() check time limits and cleanup from outside
// the harness.
Options sh(const std::string &script) {
    Options o;
    o.args = {"-c", script};
    o.env = {"TERM=xterm", "PATH=/usr/bin:/bin"};
    return o;
}

// The steady clock ignores changes of the system time. The cast rounds down, so 299.9 ms gives 299
// and a result of 300 proves the full wait.
long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

TEST(Harness, TextAttributesAndColoursLandInCells) {
    // Escape sequences count from 1, cells from 0: "3;5H" is row 2, column 4, so the six
    // characters of "plain " put B at column 10. The sleep keeps the program alive while its
    // screen is examined.
    Terminal t(
        "/bin/sh",
        sh("printf '\\033[2J\\033[3;5Hplain \\033[1mB\\033[0;4mU\\033[0;7mR\\033[0;5mK"
           "\\033[0;1;33;44mC\\033[0;93;101mH\\033[0m\\033[6;1H\\033(0lqk\\033(B'; sleep 5"));
    ASSERT_SCREEN_TEXT(t, 2, 4, "plain BURKCH ");
    EXPECT_SCREEN_TEXT(t, 5, 0, "┌─┐"); // DEC line drawing, as curses draws boxes
    EXPECT_EQ(t.row(2).size(), 80u);
    EXPECT_EQ(t.cursor().row, 5);
    // The box starts at column 0 and its three characters move the cursor to 3.
    EXPECT_EQ(t.cursor().col, 3);

    struct Want {
        int col;
        char32_t ch;
        bool bold, underline, reverse, blink;
        int fg, bg;
    };
    // -1 stands for the default colour. Codes 33 and 44 give palette indexes 3 and 4; the bright
    // codes start at index 8, so 93 gives 8 + 3 = 11 and 101 gives 8 + 1 = 9.
    const Want cells[] = {
        {4, U'p', false, false, false, false, -1, -1},
        {10, U'B', true, false, false, false, -1, -1},
        {11, U'U', false, true, false, false, -1, -1},
        {12, U'R', false, false, true, false, -1, -1},
        {13, U'K', false, false, false, true, -1, -1},
        {14, U'C', true, false, false, false, 3, 4},
        {15, U'H', false, false, false, false, 11, 9},
        {16, U' ', false, false, false, false, -1, -1},
    };
    for (const auto &w : cells) {
        SCOPED_TRACE(w.col);
        screen::Cell c = t.cell(2, w.col);
        EXPECT_EQ(c.ch, w.ch);
        EXPECT_EQ(c.bold, w.bold);
        EXPECT_EQ(c.underline, w.underline);
        EXPECT_EQ(c.reverse, w.reverse);
        EXPECT_EQ(c.blink, w.blink);
        EXPECT_EQ(c.fg, w.fg);
        EXPECT_EQ(c.bg, w.bg);
    }
}

// The program prints "ready", reads the bytes the keys produced and prints them in hex.
TEST(Harness, KeysArriveAsTheTerminalSendsThem) {
    struct Case {
        const char *setup; // printed before "ready"
        const char *keys;
        int downs; // then press(Key::Down, downs)
        const char *hex;
    };
    const Case cases[] = {
        {"", "<Up>", 0, "1b 5b 41"},
        {"\\033[?1h", "<Up>", 2, "1b 4f 41 1b 4f 42 1b 4f 42"}, // application cursor keys
        {"", "<F1><F5><Home>", 0, "1b 4f 50 1b 5b 31 35 7e 1b 5b 48"},
        {"", "<Enter><Esc><Tab><BS><PageDown><Delete>", 0, "0d 1b 09 7f 1b 5b 36 7e 1b 5b 33 7e"},
        {"", "a<lt><C-b><c-h><Space>>", 0, "61 3c 02 08 20 3e"},
        {"\\033[6n", "", 0, "1b 5b 31 3b 31 52"}, // the terminal's cursor report goes back
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        std::string hex = c.hex;
        // Each byte takes two digits and a space, except that the last has no space: "1b 5b 41"
        // has 8 characters, (8 + 1) / 3 = 3 bytes. A count too high would leave dd waiting for
        // more input.
        int count = static_cast<int>(hex.size() + 1) / 3;
        // Raw mode is set before "ready" appears, so the keys are neither echoed nor translated
        // nor held back until a line ends.
        Terminal t("/bin/sh", sh("stty raw -echo; printf '" + std::string(c.setup) +
                                 "ready'; dd bs=1 count=" + std::to_string(count) +
                                 " 2>/dev/null | od -An -tx1"));
        ASSERT_SCREEN_TEXT(t, 0, 0, "ready");
        t.keys(c.keys);
        if (c.downs) t.press(Key::Down, c.downs);
        // od puts a space before each byte, and its output follows "ready" directly, hence column
        // 5. It prints 16 bytes to a line, so a longer case would wrap.
        EXPECT_SCREEN_TEXT(t, 0, 5, " " + hex);
        EXPECT_EQ(t.wait_exit(), 0);
    }
}

// The program floods the screen while the test's input is more than the pty holds: neither side may
// wait for the other.
TEST(Harness, LargeInputAndOutputDoNotDeadlock) {
    // Without -icanon the terminal would hold the input back for a line end that never comes. dd
    // takes just the "!", which starts the flood and leaves exactly 20000 bytes for wc. Turning
    // newlines into carriage returns keeps the flood on row 0, where the count then overwrites it.
    Terminal t("/bin/sh",
               sh("stty -icanon -echo; printf ready; dd bs=1 count=1 2>/dev/null >/dev/null; "
                  "yes abcdefgh | head -c 299997 | tr '\\n' '\\r'; head -c 20000 | wc -c"));
    ASSERT_SCREEN_TEXT(t, 0, 0, "ready");
    t.type("!" + std::string(20000, 'a'));
    EXPECT_SCREEN_TEXT(t, 0, 0, "20000");
    EXPECT_EQ(t.wait_exit(), 0);
    // 5 bytes of "ready", 299997 of flood and 5 digits already make 300007.
    EXPECT_GT(t.bytes_received(), 300000u);
}

TEST(Harness, ResizeReachesTheProgram) {
    Terminal t(
        "/bin/sh",
        sh("stty -icanon -echo; stty size; dd bs=1 count=1 2>/dev/null >/dev/null; stty size"));
    ASSERT_SCREEN_TEXT(t, 0, 0, "25 80");
    // The program is blocked in dd until the "x" arrives, so its second stty runs after the
    // resize.
    t.resize(30, 100);
    t.type("x");
    EXPECT_SCREEN_TEXT(t, 1, 0, "30 100");
    EXPECT_EQ(t.row(29).size(), 100u);
}

TEST(Harness, EnvironmentIsExactlyTheGivenOne) {
    screen::TempDir dir;
    // env runs directly, not under a shell, which could add variables of its own.
    Terminal t("/usr/bin/env", screen::hermetic(dir));
    // The empty last row shows that no fourth variable follows.
    EXPECT_SCREEN_ROWS(t, 0, "TERM=xterm", "PATH=/usr/bin:/bin", "HOME=" + dir.path(), "");
    EXPECT_EXIT_CODE(t, 0);
}

// The exit code, and the screen as the program left it, stay readable after it ended.
TEST(Harness, ExitCodeAndLastScreenStayReadableAfterTheEnd) {
    struct Case {
        const char *program;
        const char *script;
        int code;
        const char *text; // at row 0
    };
    const Case cases[] = {
        {"/bin/sh", "printf bye; exit 3", 3, "bye"},
        {"/bin/sh", "kill -TERM $$", 128 + SIGTERM, ""},
        {"/bin/sh", "printf 'main\\033[?1049h\\033[Halt\\033[?1049l'", 0,
         "main"}, // back from the alternate screen
        {"/nonexistent/prog", "", 127, "screen harness: cannot run /nonexistent/prog"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Terminal t(c.program, sh(c.script));
        EXPECT_EXIT_CODE(t, c.code);
        EXPECT_FALSE(t.running());
        EXPECT_SCREEN_TEXT(t, 0, 0, c.text);
    }
}

// The iterator's own descriptor is counted too, but equally in each call, so two results can be
// compared.
int open_fds() {
    auto it = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<int>(std::distance(it, std::filesystem::directory_iterator()));
}

TEST(Harness, WaitsAreBoundedAndTheProgramIsEnded) {
    // Declared outside the block because it is needed after the Terminal is destroyed.
    pid_t pid;
    int fds = open_fds();
    auto t0 = std::chrono::steady_clock::now();
    {
        Terminal t("/bin/sh", sh("printf waiting; sleep 30"));
        pid = t.pid();
        ASSERT_SCREEN_TEXT(t, 0, 0, "waiting");
        auto w0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(t.wait_text(0, 0, "never", 300));
        // The lower limit catches a wait that gives up early, the upper one a wait that overruns
        // its 300 ms.
        EXPECT_GE(ms_since(w0), 300);
        EXPECT_LT(ms_since(w0), 1500);
        EXPECT_EQ(t.wait_exit(100), -1);
        EXPECT_TRUE(t.running());
    }
    // This includes the Terminal's destructor, which therefore has to end the 30-second sleep
    // instead of waiting for it.
    EXPECT_LT(ms_since(t0), 3000);
    // Cleared so that an ESRCH left by an earlier call cannot pass for this one's.
    errno = 0;
    // A negative pid addresses the whole process group, and signal 0 only tests whether it exists.
    EXPECT_EQ(kill(-pid, 0), -1); // neither the shell nor its sleep is left, not even as a zombie
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(open_fds(), fds);
}

TEST(Harness, PlainRunsGiveStreamsAndCode) {
    screen::TempDir dir;
    // The explicit length keeps the zero byte, at which a plain C string would end.
    dir.write("in/data", std::string("a\0b", 3));
    EXPECT_EQ(dir.read("in/data"), std::string("a\0b", 3));

    struct Case {
        std::string script, stdin_data;
        int code;
        std::string out, err;
    };
    // 1 << 20 bytes are more than a pipe holds by default, so the input has to be fed while the
    // program runs. With head the reader goes away early, and the broken pipe must not spoil the
    // result.
    const Case cases[] = {
        {"cat; echo oops >&2; exit 4", "hello\n", 4, "hello\n", "oops\n"},
        {"cat", "", 0, "", ""},
        {"wc -c", std::string(1 << 20, 'x'), 0, "1048576\n", ""},
        {"head -c 1 >/dev/null", std::string(1 << 20, 'x'), 0, "", ""}, // stops reading early
        {"cat in/data; pwd; echo $A", "", 0, std::string("a\0b", 3) + dir.path() + "\n1\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Options o = sh(c.script);
        // Replaces the environment from sh() completely; with no PATH, the shell finds cat and wc
        // through its built-in default.
        o.env = {"A=1"};
        o.cwd = dir.path();
        screen::Result r = screen::run_plain("/bin/sh", o, c.stdin_data);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }

    auto t0 = std::chrono::steady_clock::now();
    // A run that exceeds its 300 ms limit reports -1, a value no real exit code can have.
    EXPECT_EQ(screen::run_plain("/bin/sh", sh("sleep 30"), {}, 300).code, -1);
    EXPECT_LT(ms_since(t0), 2000);
}

TEST(Harness, TempDirIsRemoved) {
    std::string path;
    {
        screen::TempDir dir;
        path = dir.path();
        // A file in a subdirectory means that removal has to be recursive.
        dir.write("sub/file", "x");
        EXPECT_TRUE(dir.exists("sub/file"));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
