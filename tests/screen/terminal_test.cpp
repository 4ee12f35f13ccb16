// Screen tests of the editor in the terminals people have: 80 x 24, terminals that cannot address
// the cursor or go away, ending signals, UTF-8 input, and nothing from a file reaching the terminal
// raw.
#include "tavek.h"

#include <termios.h>

#include <csignal>
#include <string>
#include <vector>

using namespace tavek_test;
using screen::Terminal;

namespace {

constexpr const char *UTF8 = "LC_ALL=C.UTF-8";

} // namespace

// On 24 rows the blank row above the status panel is left out; everything else stands as on 25.
TEST(Terminal, StartedOnTwentyFourRowsLeavesOutOnlyTheBlankRow) {
    Tavek t;
    t.dir.write("data.bin", counting_bytes(300));
    Terminal &term = t.start({"data.bin"}, {}, false, 24, 80);
    ASSERT_TRUE(screen::shows_text(term, 22, 0, "tavek>"));
    EXPECT_TRUE(shows_all(term, {{ROW_FIRST_LINE, COL_OFFSET, "000000   00 01 02"},
                                 {18, 1, "\u2514"},
                                 {19, 7, "Open:data.bin"},
                                 {20, 29, "@Record:0"},
                                 {21, 5, "Status:TAVEK 1.5/33044"}}));
    term.keys("l");
    EXPECT_TRUE(shows_all(term, {{23, 0, UNKNOWN_REVIEW}, {22, 0, "tavek>"}}));
    term.keys("+");
    EXPECT_TRUE(shows_all(term, {{20, 29, "@Record:1"}, {23, 0, std::string(60, ' ')}}));
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
}

// A terminal type that cannot put the cursor anywhere is refused like an unknown one.
TEST(Terminal, NoCursorAddressingIsRefused) {
    Tavek t;
    t.dir.write("data.bin", "abc");
    Terminal &term = t.start({"-v", "data.bin"}, {"TERM=dumb"}, false);
    EXPECT_EXIT_CODE(term, 1);
    EXPECT_NE(term.raw_output().find(
                  "Cannot open window(s)\a\r\nThe terminal type dumb cannot move the cursor\r\n"),
              std::string::npos)
        << term.raw_output();
}

// A terminal that goes away ends every question: here the translate's, with SIGHUP ignored (as
// under nohup), where only the end of input tells.
TEST(Terminal, GoneKeyboardEndsTheReplaceQuestion) {
    Tavek t;
    t.dir.write("data.bin", "ab..ab..");
    Terminal &term = t.start_through_shell("trap '' HUP", {"-m", "data.bin"});
    term.type("jab\rxy\r");
    ASSERT_TRUE(shows_all(
        term, {{ROW_PROMPT, 0, "(R) replace, (I) ignore, (G) global replace, (Q) quit:"}}));
    term.hang_up();
    EXPECT_EQ(term.wait_exit(3000), 0) << "the editor did not end when its terminal went away";
    EXPECT_EQ(t.dir.read("data.bin"), "ab..ab..");
}

// The same at the quit question, with an edit not written: the editor ends at once without
// writing, instead of asking a keyboard that cannot answer.
TEST(Terminal, GoneKeyboardEndsTheQuitQuestion) {
    Tavek t;
    t.dir.write("data.bin", "abcd");
    Terminal &term = t.start_through_shell("trap '' HUP", {"data.bin"});
    term.keys("e41<Esc>q");
    ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "Record not written:"}}));
    term.hang_up();
    EXPECT_EQ(term.wait_exit(3000), 0) << "the editor did not end when its terminal went away";
    EXPECT_EQ(t.dir.read("data.bin"), "abcd");
}

// The modes that a shell needs back, named for failure messages.
std::string mode_names(const termios &m) {
    const struct {
        tcflag_t termios::*field;
        tcflag_t bit;
        const char *name;
    } bits[] = {
        {&termios::c_lflag, ECHO, "ECHO"},   {&termios::c_lflag, ICANON, "ICANON"},
        {&termios::c_lflag, ISIG, "ISIG"},   {&termios::c_iflag, IXON, "IXON"},
        {&termios::c_iflag, ICRNL, "ICRNL"}, {&termios::c_oflag, ONLCR, "ONLCR"},
        {&termios::c_oflag, OPOST, "OPOST"},
    };
    std::string names;
    for (const auto &b : bits)
        names += std::string((m.*b.field & b.bit) ? " " : " -") + b.name;
    return names;
}

// SIGHUP and SIGTERM end the editor with the terminal restored, as Q does: the alternate screen
// is left and the terminal has exactly the modes it had before the start.
TEST(Terminal, EndingSignalsRestoreTheTerminal) {
    struct Case {
        int sig; // 0: Q
        int code;
    } cases[] = {{SIGHUP, 128 + SIGHUP}, {SIGTERM, 128 + SIGTERM}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        Tavek t;
        Terminal &term = t.open("abc");
        const std::size_t mark = term.bytes_received();
        if (c.sig != 0) {
            ASSERT_EQ(::kill(term.pid(), c.sig), 0);
        } else {
            term.keys("q");
        }
        EXPECT_EQ(term.wait_exit(3000), c.code);
        EXPECT_NE(term.raw_output().find("\x1b[?1049l", mark), std::string::npos)
            << "the screen was not given back";
        termios now{};
        ASSERT_TRUE(term.modes(&now));
        const termios &before = term.modes_at_start();
        EXPECT_EQ(mode_names(now), mode_names(before));
        EXPECT_EQ(now.c_iflag, before.c_iflag);
        EXPECT_EQ(now.c_oflag, before.c_oflag);
        EXPECT_EQ(now.c_lflag, before.c_lflag);
        EXPECT_EQ(now.c_cflag, before.c_cflag);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(now.c_cc), NCCS),
                  std::string(reinterpret_cast<const char *>(before.c_cc), NCCS));
    }
}

// Bytes above 0x7F are part of what is typed at a question: in a UTF-8 terminal "é" is searched
// for, and never reaches review mode as a command.
TEST(Terminal, UnicodeTypedAtTheSearchPromptIsSearchedFor) {
    Tavek t;
    const std::string file = "xxcaf\xC3\xA9.";
    Terminal &term = t.open(file, {"-M"}, {UTF8});
    term.type("scaf\xC3\xA9");
    ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "Enter search string: caf\xC3\xA9"}}));
    ASSERT_TRUE(command(term, "\r"));
    EXPECT_TRUE(
        shows_all(term, {status_value("Searching (string): CAF\xC3\xA9"), message_line("")}));
    std::vector<int> want = {2, 3, 4, 5, 6};
    std::vector<int> got = reversed_bytes(term);
    got.resize(std::min<std::size_t>(got.size(), 5));
    EXPECT_EQ(got, want) << term.snapshot();
    // Backspace takes back the whole character.
    term.type("s\xC3\xA9\x7F"
              "e");
    EXPECT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "Enter search string: e "}}));
}

// Names and texts from files are shown with the bytes that would control the terminal escaped,
// in the status fields and in messages; valid UTF-8 shows as itself in a UTF-8 terminal.
TEST(Terminal, NamesAreShownEscaped) {
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> env;
        std::string shown; // in "Open:"
    } cases[] = {
        {"a line feed", "a\nb.bin", {}, "a^Jb.bin"},
        {"an escape sequence", "\x1b[2Jx", {}, "^[[2Jx"},
        {"invalid UTF-8", "\xFF.bin", {UTF8}, "\\xFF.bin"},
        {"UTF-8 in a UTF-8 terminal", "caf\xC3\xA9.bin", {UTF8}, "caf\xC3\xA9.bin"},
        {"UTF-8 in a terminal of bytes", "caf\xC3\xA9.bin", {}, "caf\\xC3\\xA9~"},
        {"cut at a character",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.bin",
         {UTF8},
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.b~"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        t.dir.write(c.file, "abc");
        Terminal &term = t.start({c.file}, c.env);
        EXPECT_TRUE(shows_all(term, {{ROW_STATUS, 7, "Open:" + c.shown + " "}}));
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
    }
    // A message quotes a name whole, escaped the same way.
    Tavek t;
    Terminal &term = t.start({"no\x1b]0;owned\x07.bin"}, {}, false);
    EXPECT_TRUE(shows_all(term, {message_line("Cannot open: no^[]0;owned^G.bin")}));
    EXPECT_EQ(term.raw_output().find("\x1b]0;owned"), std::string::npos);
}

// A configuration file in a directory someone else controls cannot retitle, clear or recolour the
// terminal through its error report.
TEST(Terminal, ConfigurationReportIsEscaped) {
    Tavek t;
    t.dir.write("TAVEK.CFG", "WIN,\x1b]0;owned\x07,RED,BLU\nWIN,PRO,\x1b[2J,BLU\n");
    t.dir.write("data.bin", "abc");
    Terminal &term = t.start({"data.bin"}, {}, false);
    ASSERT_TRUE(term.wait_until(
        [&] { return term.raw_output().find("press any key") != std::string::npos; }));
    const std::string raw = term.raw_output();
    EXPECT_NE(raw.find("Line 1 Field 2 unknown: ^[]0;owned^G"), std::string::npos) << raw;
    EXPECT_NE(raw.find("Line 2 Field 3 unknown: ^[[2J"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("\x1b]0;owned"), std::string::npos);
    term.type(" ");
    ASSERT_TRUE(screen::shows_text(term, ROW_PROMPT, 0, "tavek>"));
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
}

// The keys a terminal turns into signals (Ctrl-C, Ctrl-\, Ctrl-Z), typed while the editor ends:
// from the moment the terminal's modes are given back they would interrupt, quit or stop it while
// the screen is being freed. They do nothing, and the editor ends with exit code 0. Each key is
// typed again and again from Q until the editor has gone, so that some arrive in every phase of
// the end.
TEST(Terminal, SignalKeysTypedWhileTheEditorEnds) {
    for (const char *key : {"\x03", "\x1c", "\x1a"}) {
        for (int run = 0; run < 8; ++run) {
            SCOPED_TRACE(testing::Message() << "key " << int(key[0]) << ", run " << run);
            Tavek t;
            Terminal &term = t.open("abc");
            term.type("q");
            for (int i = 0; i < 5000 && term.running(); ++i) {
                term.type(key);
                ::usleep(50);
            }
            EXPECT_EQ(term.wait_exit(3000), 0);
        }
    }
}
