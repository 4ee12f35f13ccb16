// Screen tests of the command line, the exit texts, the colour and monochrome attributes and the
// colour configuration file.
#include "tavek.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

using namespace tavek_test;
using screen::Cell;
using screen::Terminal;

namespace {

// The CR is part of the text, so the plain runs compare these bytes unchanged, while on a terminal
// each line ends in CR CR LF once the line feed has been expanded. Searches in terminal output
// therefore go through as_on_terminal first.
const std::string BANNER = "******************* TAVEK 1.5 ********************\r\n"
                           "*                   Rev. 33044                   *\r\n"
                           "*           Free software, no warranty           *\r\n"
                           "*               Binary File Editor               *\r\n"
                           "**************************************************\r\n";
constexpr const char *USAGE = "\nUsage: tavek <file>\n";
constexpr const char *PAUSE = "Configuration file errors, press any key to continue";
// The parentheses matter: with braces the initializer-list constructor would win and give the two
// characters "2*" instead of 50 asterisks.
const std::string STARS(50, '*');

// Text as the terminal receives it: output processing sends every line feed as CR LF.
std::string as_on_terminal(const std::string &s) {
    std::string out;
    for (char c : s) {
        // The CR is added even where one already stands before the line feed, as output processing
        // does: "a\r\n" becomes "a\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The exit notice: four lines of 50 characters, each ended by `eol`, framed in asterisks.
::testing::AssertionResult is_notice(const std::string &text, const std::string &eol) {
    std::vector<std::string> lines;
    // Stepping past each `eol` means a text that ends in one yields no empty last line. An empty
    // text yields no lines at all and fails the count below.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(eol, at);
        if (end == std::string::npos)
            return ::testing::AssertionFailure() << "unended line in \"" << text << "\"";
        lines.push_back(text.substr(at, end - at));
        at = end + eol.size();
    }
    // The count is tested first, so the indexing after it stays in range even for a short text.
    bool framed = lines.size() == 4 && lines[0] == STARS && lines[3] == STARS;
    // The loop stops as soon as `framed` is false, so the two inner lines are read just when four
    // lines exist. The size test comes before front() and back(), which must not be called on an
    // empty string.
    for (std::size_t i = 1; framed && i < 3; ++i)
        framed = lines[i].size() == 50 && lines[i].front() == '*' && lines[i].back() == '*';
    if (framed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the boxed exit notice: \"" << text << "\"";
}

// After the program has ended on the terminal: curses was left, then the banner and the notice
// came, and nothing after them.
void expect_exit_texts(const Terminal &term) {
    // The program must have ended before this is called, since the output is taken once and not
    // awaited. A failed ASSERT here leaves this helper but not the test that called it.
    const std::string raw = term.raw_output();
    const std::size_t banner = raw.rfind(as_on_terminal(BANNER));
    ASSERT_NE(banner, std::string::npos) << "no banner in the output";
    // This is the xterm sequence that leaves the alternate screen. Anything printed before it
    // would vanish with that screen, hence the order check against the banner.
    const std::size_t left = raw.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos) << "the alternate screen was never left";
    EXPECT_LT(left, banner);
    EXPECT_EQ(raw.find('\x1b', banner), std::string::npos) << "screen output after the banner";
    // The rest of the output, to its very end, is passed on, so any text after the notice breaks
    // the count of four lines. The notice's own CR LF has become CR CR LF on the terminal.
    EXPECT_TRUE(is_notice(raw.substr(banner + as_on_terminal(BANNER).size()), "\r\r\n"));
}

// Waits for the message of an unknown key and the prompt after it, so that both are drawn.
::testing::AssertionResult message_and_prompt(Terminal &term) {
    return screen::shows_rows(term, ROW_PROMPT, {"tavek>", UNKNOWN_REVIEW});
}

// ---------------------------------------------------------------------------------------------

struct PlainCase {
    const char *name;
    std::vector<std::string> args, env;
    // Both streams are compared whole, so an empty string demands that nothing was written there.
    std::string out, err;
    int code;
};

// None of these runs has a terminal, yet the option cases expect the option's message and not the
// terminal's: options are judged first. Having no arguments at all is the one case that ends with
// 0; it splits its answer, with the banner on standard output and the usage on standard error.
TEST(Options, NoFileABadOptionOrNoTerminalEndsBeforeTheScreen) {
    const PlainCase cases[] = {
        {"no arguments: banner and usage", {}, {}, BANNER, USAGE, 0},
        {"an unknown option after the file name",
         {"file", "-q"},
         {},
         "",
         "Unknown option: q\a\n",
         255},
        {"the letter as typed", {"-X", "file"}, {}, "", "Unknown option: X\a\n", 255},
        {"the first unknown option ends it",
         {"-m", "-q", "-Z", "file"},
         {},
         "",
         "Unknown option: q\a\n",
         255},
        {"another switch character",
         {"/x", "file"},
         {"SWITCHAR=/"},
         "",
         "Unknown option: x\a\n",
         255},
        {"a switch character alone is named readably",
         {"-", "file"},
         {},
         "",
         "Unknown option: -\a\n",
         255},
        {"a control character is shown escaped",
         {"-\x1b[2J", "file"},
         {},
         "",
         "Unknown option: ^[\a\n",
         255},
        {"no terminal: no escape sequences into a file",
         {"file"},
         {},
         "",
         "tavek: standard input and output must be a terminal\n",
         255},
    };
    for (const PlainCase &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        // A wrong configuration would print and wait for a key: neither path reads it.
        t.dir.write("TAVEK.CFG", "WIN,WIN,RED,BLU\n");
        // The named file exists, so a failure can't come from a missing file.
        t.dir.write("file", "abc");
        screen::Result r = t.run_plain(c.args, c.env);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Options, BannerGoesToStdoutAndNoticeToStderr) {
    Tavek t;
    t.dir.write("data.bin", "abc");
    // The editor on the terminal, its standard error stream into a file.
    Terminal &term = t.start_through_shell("exec 2>err.txt", {"data.bin"});
    ASSERT_TRUE(screen::shows_text(term, ROW_PROMPT, 0, "tavek>"));
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
    const std::string raw = term.raw_output();
    EXPECT_NE(raw.rfind(as_on_terminal(BANNER)), std::string::npos) << "no banner on the terminal";
    // The banner alone can't match: its first line holds the title, and its last line of 50
    // asterisks has no line after it. A notice following it would put an asterisk right there and
    // match.
    EXPECT_EQ(raw.find(STARS + "\r\r\n*"), std::string::npos) << "the notice went to the terminal";
    // In a file no output processing takes place, so the lines keep their plain CR LF, unlike in
    // expect_exit_texts.
    EXPECT_TRUE(is_notice(t.dir.read("err.txt"), "\r\n"));
}

// --help (and -h) and --version answer on standard output without a terminal; the help names
// every option.
TEST(Options, HelpAndVersionAnswerWithoutATerminal) {
    Tavek t;
    screen::Result help = t.run_plain({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    // With a start position of 0, rfind tests for a prefix: it gives 0 on a match at the very
    // beginning and npos otherwise.
    EXPECT_EQ(help.out.rfind("Usage: tavek [options] file\n", 0), 0u) << help.out;
    // The line feed and two spaces tie each option to the start of a help line, and the space
    // after it keeps a longer name from matching.
    for (const char *option :
         {"\n  -m ", "\n  -r ", "\n  -v ", "\n  -h, --help ", "\n  --version "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // The test writes no data.bin, so the answer has to come without opening the file named before
    // the option.
    for (const char *h : {"-h", "-H"}) {
        screen::Result shortHelp = t.run_plain({"data.bin", h});
        EXPECT_EQ(shortHelp.code, 0);
        EXPECT_EQ(shortHelp.out, help.out);
        EXPECT_EQ(shortHelp.err, "");
    }
    screen::Result version = t.run_plain({"data.bin", "--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "tavek 1.5 (revision 33044)\n");
    EXPECT_EQ(version.err, "");
}

TEST(Options, QuitKeysEndWithBannerThenNotice) {
    for (const char *key : {"q", "Q", "<Esc>"}) {
        SCOPED_TRACE(key);
        Tavek t;
        Terminal &term = t.open("abc");
        term.keys(key);
        // Esc acts at once, not after the terminal library's usual second of waiting for more.
        EXPECT_TRUE(screen::exits_with(term, 0, 800));
        expect_exit_texts(term);
    }
}

struct ArgsCase {
    const char *name;
    // `files` lists the names to create; each gets "file " plus its own name as content, so the
    // screen tells which one was really read.
    std::vector<std::string> args, env, files;
    // Just one of `opened` and `message` is set in a case, and `opened` also decides the expected
    // exit code: 0 if set, 1 if null.
    const char *opened;  // the name in "Open:", or null
    const char *message; // the message when nothing could be opened
};

// An empty SWITCHAR leaves no option character, so "-m" is an ordinary name. With '-' as the
// switch character, a command line of options alone leaves the file name empty, and the message
// then ends after the colon.
TEST(Options, LastFileNameIsOpenedOrTheReasonWaitsForAKey) {
    const ArgsCase cases[] = {
        {"the last name wins", {"a", "b"}, {}, {"a", "b"}, "b", nullptr},
        {"empty SWITCHAR: -m is a file name", {"-m"}, {"SWITCHAR="}, {"-m"}, "-m", nullptr},
        {"SWITCHAR=/: -m is a file name", {"-m"}, {"SWITCHAR=/"}, {"-m"}, "-m", nullptr},
        {"SWITCHAR=/: /m is the option", {"/m", "a"}, {"SWITCHAR=/"}, {"a"}, "a", nullptr},
        {"empty SWITCHAR: a missing -m", {"-m"}, {"SWITCHAR="}, {}, nullptr, "Cannot open: -m"},
        {"empty SWITCHAR: an empty name", {""}, {"SWITCHAR="}, {}, nullptr, "Cannot open: "},
        {"options only", {"-m", "-v"}, {}, {}, nullptr, "Cannot open: "},
    };
    for (const ArgsCase &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        for (const std::string &f : c.files)
            t.dir.write(f, "file " + f);
        Terminal &term = t.start(c.args, c.env, false);
        if (c.opened) {
            EXPECT_TRUE(
                screen::shows_text(term, ROW_STATUS, 7, "Open:" + std::string(c.opened) + " "));
            // The status field shows just the name; the file's text in the character column proves
            // that its content was loaded too.
            EXPECT_TRUE(screen::shows_text(term, ROW_FIRST_LINE, COL_ASCII,
                                           "file " + std::string(c.opened)));
            term.keys("q");
        } else {
            // The reason stays until a key; then the program ends as a failure.
            EXPECT_TRUE(screen::shows_rows(term, ROW_MESSAGE, {c.message}));
            // Still running after the message is drawn means the program is waiting for the key
            // sent next.
            EXPECT_TRUE(term.running());
            term.keys("x");
        }
        EXPECT_EXIT_CODE(term, c.opened ? 0 : 1);
        expect_exit_texts(term);
    }
}

struct ModeCase {
    const char *name;
    std::vector<std::string> args, env;
    bool mono;
};

// TERM counts just when -v is given: xterm-mono alone still gets colours, but with -v it turns
// monochrome. NO_COLOR has to be non-empty to count, and of "-Mxyz" the first letter decides.
TEST(Colour, ModeFollowsOptionsAndTerminal) {
    const ModeCase cases[] = {
        {"the program's own terminal type has colours", {}, {"TERM=xterm-mono"}, false},
        {"-v on a colour terminal", {"-v"}, {"TERM=xterm"}, false},
        {"-v on a terminal without colours", {"-v"}, {"TERM=xterm-mono"}, true},
        {"-m", {"-m"}, {}, true},
        {"NO_COLOR set", {}, {"NO_COLOR=1"}, true},
        {"NO_COLOR empty", {}, {"NO_COLOR="}, false},

        {"-M", {"-M"}, {}, true},
        {"-Mxyz is -M", {"-Mxyz"}, {}, true},
        {"/m with SWITCHAR=/", {"/m"}, {"SWITCHAR=/"}, true},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        Terminal &term = t.open("abc", c.args, c.env);
        // This key has no command, so it brings up the message that message_and_prompt waits for.
        term.keys("l");
        ASSERT_TRUE(message_and_prompt(term));
        // The second cell serves as the sample of ordinary, unpainted text that the monochrome
        // prompt is compared with.
        Cell prompt = term.cell(ROW_PROMPT, 0), plain = term.cell(19, 0);
        if (c.mono) {
            EXPECT_TRUE(prompt.reverse);
            EXPECT_EQ(prompt.fg, plain.fg);
            EXPECT_EQ(prompt.bg, plain.bg);
        } else {
            // Colour mode gets its reversed look from the pair black on white, so the terminal's
            // reverse attribute must stay off; monochrome does the opposite.
            EXPECT_FALSE(prompt.reverse);
            EXPECT_EQ(prompt.fg, 0);
            EXPECT_EQ(prompt.bg, 7);
        }
    }
}

struct CellCase {
    const char *what;
    int row, col;
    int fg, bg; // colour mode (palette: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6
                // cyan, 7 white)
    bool bold;  // colour mode: bright
    // Checked with -m in place of the three colour fields above.
    bool monoBold, monoUnderline, monoReverse;
};

// Columns are chosen to fall on one kind of text: "Open:" starts at column 7 and is five
// characters long, so its value starts at 12. The row below has no value there and must lack the
// brightness, just as the message line does at column 70, past its text.
const CellCase PANEL_CELLS[] = {
    {"prompt, reverse", ROW_PROMPT, 0, 0, 7, false, false, false, true},
    {"message, bright", ROW_MESSAGE, 0, 1, 0, true, true, false, false},
    {"message line beyond the message", ROW_MESSAGE, 70, 1, 0, false, false, false, false},
    {"offset column", ROW_FIRST_LINE, COL_OFFSET, 7, 5, false, false, false, false},
    {"hex column", ROW_FIRST_LINE, COL_HEX, 7, 2, false, false, false, false},
    {"character column", ROW_FIRST_LINE, COL_ASCII, 7, 1, false, false, false, false},
    {"frame corner", 0, 1, 7, 4, false, false, false, false},
    {"frame between offset and hex", ROW_FIRST_LINE, 9, 7, 4, false, false, false, false},
    {"OFFSET header", ROW_HEADERS, 2, 4, 7, false, false, true, false},
    {"hex header", ROW_HEADERS, COL_HEX, 4, 7, false, false, true, false},
    {"character header", ROW_HEADERS, COL_ASCII, 4, 7, false, false, true, false},
    {"status label", ROW_STATUS, 7, 3, 6, false, false, false, false},
    {"status value", ROW_STATUS, 12, 3, 6, true, true, false, false},
    {"status area without a value", ROW_STATUS + 1, 12, 3, 6, false, false, false, false},
};

TEST(Colour, EachPanelShowsItsColoursOrItsMonochromeAttributes) {
    for (bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "monochrome" : "colour");
        Tavek t;
        Terminal &term =
            t.open("abc", mono ? std::vector<std::string>{"-m"} : std::vector<std::string>{});
        term.keys("l");
        ASSERT_TRUE(message_and_prompt(term));
        const Cell plain = term.cell(19, 0);
        for (const CellCase &c : PANEL_CELLS) {
            SCOPED_TRACE(c.what);
            Cell cell = term.cell(c.row, c.col);
            if (mono) {
                EXPECT_EQ(cell.bold, c.monoBold);
                EXPECT_EQ(cell.underline, c.monoUnderline);
                EXPECT_EQ(cell.reverse, c.monoReverse);
            } else {
                EXPECT_EQ(cell.fg, c.fg);
                EXPECT_EQ(cell.bg, c.bg);
                EXPECT_EQ(cell.bold, c.bold);
                // Underline and reverse belong to monochrome, so here colours and brightness must
                // do all the work.
                EXPECT_FALSE(cell.underline || cell.reverse);
            }
        }
        // The table samples single cells; this sweep covers all 25 x 80 = 2000 of them, frames and
        // blanks included.
        if (mono) { // no colour anywhere
            for (int r = 0; r < 25; ++r)
                for (int col = 0; col < 80; ++col) {
                    Cell cell = term.cell(r, col);
                    // ASSERT ends the test at the first coloured cell, which avoids up to 2000
                    // failures with the same cause.
                    ASSERT_TRUE(cell.fg == plain.fg && cell.bg == plain.bg)
                        << "colour at " << r << ", " << col;
                }
        }
    }
}

struct ConfigCase {
    const char *name;
    std::string here, onPath; // TAVEK.CFG in the working directory and in a directory on PATH
    std::vector<std::string> args;
    // The one cell whose look shows which configuration line took effect.
    int row, col;
    int fg, bg;
    bool bold;
};

// A line gives window, panel, foreground and background, so "WIN,ERR,YEL,BLU" makes the message 3
// on 4. The prompt is reversed, so "WIN,PRO,GRE,MAG" shows there as 5 on 2. Brightness isn't
// configured: the message stays bold even when both its colours are black.
TEST(Config, FileHereOrAlongThePathSetsThePanelColours) {
    const ConfigCase cases[] = {
        {"in the working directory", "WIN,ERR,YEL,BLU\n", "", {}, ROW_MESSAGE, 0, 3, 4, true},
        {"found along PATH", "", "WIN,ERR,YEL,BLU\n", {}, ROW_MESSAGE, 0, 3, 4, true},
        {"the working directory before PATH",
         "WIN,ERR,YEL,BLU\n",
         "WIN,ERR,GRE,MAG\n",
         {},
         ROW_MESSAGE,
         0,
         3,
         4,
         true},
        {"first three letters in any case",
         "window,Error,yellow,BLUE,more\n",
         "",
         {},
         ROW_MESSAGE,
         0,
         3,
         4,
         true},
        {"later lines win; comments, empty lines and CR LF",
         "WIN,ERR,GRE,MAG\r\n# WIN,ERR,RED,RED\r\n\r\nWIN,ERR,YEL,BLU\r\n",
         "",
         {},
         ROW_MESSAGE,
         0,
         3,
         4,
         true},
        {"reverse takes both words", "WIN,PRO,GRE,MAG\n", "", {}, ROW_PROMPT, 0, 5, 2, false},
        {"attribute names act as black", "WIN,ERR,BOL,REV\n", "", {}, ROW_MESSAGE, 0, 0, 0, true},
        {"no effect in monochrome", "WIN,ERR,YEL,BLU\n", "", {"-m"}, ROW_MESSAGE, 0, 7, 0, true},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        // An empty string means no file at all, not an empty file.
        if (!c.here.empty()) t.dir.write("TAVEK.CFG", c.here);
        ::mkdir(t.dir.path("etc").c_str(), 0755);
        if (!c.onPath.empty()) t.dir.write("etc/TAVEK.CFG", c.onPath);
        // The test's directory comes last on PATH in every case, so the search has to pass over
        // the system directories to find it.
        Terminal &term = t.open("abc", c.args, {"PATH=/usr/bin:/bin:" + t.dir.path("etc")});
        term.keys("l");
        ASSERT_TRUE(message_and_prompt(term));
        Cell cell = term.cell(c.row, c.col);
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bg, c.bg);
        EXPECT_EQ(cell.bold, c.bold);
    }
}

struct BadConfigCase {
    std::string file;
    // Expected on consecutive screen rows from row 0, in the order of the wrong lines.
    std::vector<std::string> reports;
};

TEST(Config, WrongLinesAreReportedAndTheScreenWaitsForAKey) {
    const BadConfigCase cases[] = {
        {"WIN,WIN,RED,BLU\nWIN,ERR,YEL,BLU\n", {"Line 1 Field 2 unknown: WIN"}},
        {"# colours\n\nWIN, "
         "ERR,RED,RED\nPRO,ERR,RED,RED\nWIN,ERR,RED\nWIN,ERR,PUR,RED\nWIN,ERR,YEL,BLU\n",
         {"Line 3 Field 2 unknown:  ERR", "Line 4 Field 1 unknown: PRO",
          "Line 5 Field 4 unknown: ", "Line 6 Field 3 unknown: PUR"}},
    };
    for (const BadConfigCase &c : cases) {
        SCOPED_TRACE(c.file);
        Tavek t;
        t.dir.write("TAVEK.CFG", c.file);
        t.dir.write("data.bin", "abc");
        Terminal &term = t.start({"data.bin"}, {}, false);
        std::vector<std::string> rows = c.reports;
        // The pause text must follow directly below the last report.
        rows.push_back(PAUSE);
        ASSERT_TRUE(screen::shows_rows(term, 0, rows));
        term.settle(); // time enough to start the screen if it did not wait
        // This is the xterm sequence that enters the alternate screen; its absence shows that the
        // editor's screen hasn't been started.
        EXPECT_EQ(term.raw_output().find("\x1b[?1049h"), std::string::npos)
            << "the screen started before a key";
        for (int r = 0; r < 25; ++r)
            EXPECT_EQ(term.row(r).find("tavek>"), std::string::npos);
        term.keys(" ");
        ASSERT_TRUE(screen::shows_text(term, ROW_PROMPT, 0, "tavek>"));
        // The good line after the wrong ones took effect.
        term.keys("l");
        ASSERT_TRUE(message_and_prompt(term));
        Cell message = term.cell(ROW_MESSAGE, 0);
        // Yellow on blue comes from the last line of each file, so a wrong line costs just itself.
        EXPECT_EQ(message.fg, 3);
        EXPECT_EQ(message.bg, 4);
        term.keys("q");
        // Configuration errors don't make the run a failure; once past the pause it ends with 0 as
        // usual.
        EXPECT_EXIT_CODE(term, 0);
    }
}

} // namespace
