// Tests of the configuration file: name matching, fields, line reading, the PATH search and the
// load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "config/config.h"
#include "files.h"
#include "screen/panels.h"

namespace fs = std::filesystem;

namespace {

using testfiles::TempDir;

// The fatal assertion needs a function returning void, and on failure it leaves only this helper:
// the calling test goes on with the failure recorded. The length comes from the string, so a zero
// byte in the text would not cut the file short.
void write_file(const fs::path &path, const std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Rewinding first makes it valid to read a stream that was just written, and starts at its first
// byte. The position is left at the end, so a later load through the same stream appends its
// messages.
std::string read_stream(std::FILE *f) {
    std::string out;
    std::rewind(f);
    for (int c; (c = std::getc(f)) != EOF;)
        out.push_back(static_cast<char>(c));
    return out;
}

// Results are indexes from 0, so -1 and not 0 means no match. Fewer than three characters never
// match, a leading blank counts as a character, and the digit in "PR0" is not taken for the letter
// O.
TEST(ConfigNames, KeywordsMatchOnTheirFirstThreeCharactersIgnoringCase) {
    struct Case {
        const char *field;
        int want;
    } cases[] = {
        {"PRO", 0},           {"dis", 1},
        {"Hexadecimal", 2},   {"ADD", 3},
        {"asc", 4},           {"STATUS", 5},
        {"ErR", 6},           {"SEA", 7},
        {"HEL", KEYWORD_HEL}, {"window", KEYWORD_WIN},
        {"WI", -1},           {"", -1},
        {" PRO", -1},         {"PR0", -1},
        {"XYZ", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keyword_index(c.field), c.want) << '"' << c.field << '"';
}

// The eight plain colours give 0 to 7, while the attribute names give a whole word made by
// Attr::of from two colours. Black, Blue and blink share their first two letters, which is why
// "BL" has to be refused.
TEST(ConfigNames, ColourNamesGiveTheirWords) {
    struct Case {
        const char *field;
        int want;
    } cases[] = {
        {"BLA", 0},
        {"Black", 0},
        {"red", 4},
        {"GREEN", 2},
        {"yel", 6},
        {"Blue", 1},
        {"MAGENTA", 5},
        {"cyan", 3},
        {"WHITE", 7},
        {"blink", Attr::of(BLA, PC_BRIGHT).word},
        {"BOLD", Attr::of(PC_BRIGHT, BLA).word},
        {"under", Attr::of(BLU, BLA).word},
        {"Reverse", Attr::of(BLA, WHI).word},
        {"BL", -1},
        {"", -1},
        {"PURPLE", -1},
        {" RED", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(colour_value(c.field), c.want) << '"' << c.field << '"';
}

// Fields count from 1. The return value tells an empty field from a missing one: in "a,b,,d" field
// 3 gives 1 and field 5 gives 0, though both leave the output empty. An empty line still has one
// field, and blanks around a name stay part of it.
TEST(ConfigFields, FieldsAreCopiedWholeAndMissingOnesAreEmpty) {
    struct Case {
        const char *line;
        int n;
        int want;
        const char *field;
    } cases[] = {
        {"a,b,,d", 1, 1, "a"}, {"a,b,,d", 2, 1, "b"}, {"a,b,,d", 3, 1, ""},
        {"a,b,,d", 4, 1, "d"}, {"a,b,,d", 5, 0, ""},  {"", 1, 1, ""},
        {"", 2, 0, ""},        {"a,", 2, 1, ""},      {"WIN, PRO ,x", 2, 1, " PRO "},
        {"a,b", 0, 0, ""},
    };
    for (const Case &c : cases) {
        // Starting with old text shows that the output is cleared even when the field does not
        // exist.
        std::string out = "left over";
        EXPECT_EQ(get_field(c.line, out, c.n, ','), c.want) << c.line << " #" << c.n;
        EXPECT_EQ(out, c.field) << c.line << " #" << c.n;
    }
}

// A piece holds at most 511 characters, so 600 come back as 511 and 89. When exactly 511 stand
// before the line feed, the piece is full before the line feed is read, and the line feed then
// gives an empty line of its own.
TEST(ConfigLines, LineEndsAreStrippedAndCtrlZEndsTheFile) {
    const std::string x511(511, 'x');
    // Some literals are split right after \x1A because a following b or d would be read as another
    // digit of the hex escape.
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> want;
    } cases[] = {
        {"CR LF and LF", "WIN,PRO\r\nnext\n", {"WIN,PRO", "next"}},
        {"no final line feed", "one\nlast", {"one", "last"}},
        {"empty lines", "\n\r\n", {"", ""}},
        {"mixed trailing", "a\r\x1A\n", {"a"}},
        {"inner Ctrl-Z kept",
         "mid\x1A"
         "dle\n",
         {"mid\x1A"
          "dle"}},
        {"Ctrl-Z line ends the file",
         "a\n\x1A"
         "b\nc\n",
         {"a"}},
        {"Ctrl-Z first in file", "\x1A\nWIN\n", {}},
        {"long line split",
         std::string(600, 'y') + "\nz\n",
         {std::string(511, 'y'), std::string(89, 'y'), "z"}},
        {"511 then line feed", x511 + "\nz\n", {x511, "", "z"}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        std::FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        // Going from writing to reading on one stream needs a reposition in between.
        std::rewind(f);
        std::vector<std::string> got;
        std::string line;
        while (read_config_line(line, f) == 1)
            got.push_back(line);
        std::fclose(f);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(ConfigPath, CurrentDirectoryFirstThenPathInOrder) {
    TempDir cwd, b, c;
    const std::string name = CONFIG_FILE_NAME;
    write_file(b / name, "");
    write_file(c / name, "");
    // Twenty entries of over 200 characters each make a PATH of about 4000 characters, with the
    // one useful entry at its end.
    const std::string longMissing = std::string(1, '/').append(200, 'q');
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += longMissing + std::to_string(i) + ":";

    // The directory given as current stays empty for all of these cases, so PATH alone decides.
    // When nothing is found, the result is the bare name and not the text it held before.
    struct Case {
        const char *what;
        std::string pathEnv;
        int want;
        std::string result;
    } cases[] = {
        {"first PATH entry that has it", b.path() + ":" + c.path(), 1, b.path() + "/" + name},
        {"order of PATH", c.path() + ":" + b.path(), 1, c.path() + "/" + name},
        {"trailing slash kept single", "/nonexistent:" + c.path() + "/", 1, c.path() + "/" + name},
        {"empty entries", "::" + b.path() + ":", 1, b.path() + "/" + name},
        {"many long entries", many + c.path(), 1, c.path() + "/" + name},
        {"nowhere", "/nonexistent:" + cwd.path() + "/sub", 0, name},
    };
    for (const Case &k : cases) {
        std::string result = "junk";
        EXPECT_EQ(find_on_path_in(name, cwd.path(), k.pathEnv.c_str(), result), k.want) << k.what;
        EXPECT_EQ(result, k.result) << k.what;
    }

    std::string result;
    EXPECT_EQ(find_on_path_in(name, cwd.path(), nullptr, result), 0);
    EXPECT_EQ(result, name);

    // A directory of that name is no file: the search goes on along PATH.
    fs::create_directory(cwd / name);
    EXPECT_EQ(find_on_path_in(name, cwd.path(), c.path().c_str(), result), 1);
    EXPECT_EQ(result, c.path() + "/" + name);
    // The directory has to go before a regular file can be written under the same name.
    fs::remove(cwd / name);

    // The current directory wins over PATH, with or without a slash at its end.
    write_file(cwd / name, "");
    EXPECT_EQ(find_on_path_in(name, cwd.path(), b.path().c_str(), result), 1);
    EXPECT_EQ(result, cwd.path() + "/" + name);
    EXPECT_EQ(find_on_path_in(name, cwd.path() + "/", b.path().c_str(), result), 1);
    EXPECT_EQ(result, cwd.path() + "/" + name);
}

// One row expected to be set in the scheme: a is its foreground word and b its background word.
struct Change {
    int row;
    int a;
    int b;
};

// Each bad line gives one message, for its first bad field: " PRO" is reported although " BLU" and
// " WHI" after it are unknown too. One such line makes the result -1, yet good lines still take
// effect.
TEST(ConfigLoad, LinesSetColoursOrAreReportedOneByOne) {
    const std::string longField(300, 'Z');
    struct Case {
        const char *what;
        std::string file;
        int want;
        std::string messages;
        std::vector<Change> changes;
    } cases[] = {
        {"comments and empty lines", "# colours\n\n#WIN,PRO,RED,RED\r\n", 0, "", {}},
        {"one good line", "WIN,ERR,YEL,BLU\n", 0, "", {{PANEL_ERR, 6, 1}}},
        {"long names, mixed case", "WINDOW,STATUS,Black,White\r\n", 0, "", {{PANEL_STA, 0, 7}}},
        {"attribute names and extra fields",
         "WIN,ASC,BLI,REV,ignored,x\n",
         0,
         "",
         {{PANEL_ASC, Attr::of(BLA, PC_BRIGHT).word, Attr::of(BLA, WHI).word}}},
        {"popup row", "win,sea,mag,gre\n", 0, "", {{PANEL_POPUP, 5, 2}}},
        {"keyword of no panel", "WIN,HEL,RED,BLU\n", 0, "", {}},
        {"field 1 not WIN", "PRO,DIS,RED,BLU\n", -1, "Line 1 Field 1 unknown: PRO\n", {}},
        {"blanks are kept", "WIN, PRO, BLU, WHI\n", -1, "Line 1 Field 2 unknown:  PRO\n", {}},
        {"WIN names no row", "WIN,WIN,RED,BLU\n", -1, "Line 1 Field 2 unknown: WIN\n", {}},
        {"unknown foreground", "WIN,PRO,PUR,WHI\n", -1, "Line 1 Field 3 unknown: PUR\n", {}},
        {"three fields", "WIN,PRO,BLU\n", -1, "Line 1 Field 4 unknown: \n", {}},
        {"long field quoted whole",
         "WIN,PRO," + longField + ",BLU\n",
         -1,
         "Line 1 Field 3 unknown: " + longField + "\n",
         {}},
        {"bad lines do not stop later ones",
         "X\n#c\nWIN,PRO,RED,BLU\nWIN,DIS,XX,BLU\n\nWIN,HEX,GRE,CYA\n",
         -1,
         "Line 1 Field 1 unknown: X\nLine 4 Field 3 unknown: XX\n",
         {{PANEL_PRO, 4, 1}, {PANEL_HEX, 2, 3}}},
        {"later lines override", "WIN,PRO,RED,BLU\nWIN,PRO,GRE,CYA\n", 0, "", {{PANEL_PRO, 2, 3}}},
        {"Ctrl-Z ends the file",
         "WIN,PRO,RED,BLU\n\x1AWIN,DIS,RED,BLU\nWIN,Q\n",
         0,
         "",
         {{PANEL_PRO, 4, 1}}},
        {"piece after 511 characters is a line of its own",
         "WIN,PRO,RED,BLU," + std::string(495, '.') + "WIN,DIS,GRE,GRE\n",
         0,
         "",
         {{PANEL_PRO, 4, 1}, {PANEL_DIS, 2, 2}}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        write_file(dir / CONFIG_FILE_NAME, c.file);
        ColourScheme scheme;
        std::FILE *err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        // The null PATH keeps the search to the case's own directory, so a configuration file
        // elsewhere on the machine cannot change the outcome.
        EXPECT_EQ(config_load_from(dir.path(), nullptr, err, scheme), c.want) << c.what;
        EXPECT_EQ(read_stream(err), c.messages) << c.what;
        std::fclose(err);

        ColourScheme want;
        for (const Change &ch : c.changes)
            want[static_cast<std::size_t>(ch.row)] = {true, static_cast<std::uint16_t>(ch.a),
                                                      static_cast<std::uint16_t>(ch.b)};
        // Comparing the whole scheme, not just the changed rows, also catches a line that colours
        // a row it does not name.
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(scheme[i].set, want[i].set) << c.what << " row " << i;
            EXPECT_EQ(scheme[i].fore, want[i].fore) << c.what << " row " << i;
            EXPECT_EQ(scheme[i].back, want[i].back) << c.what << " row " << i;
        }
    }
}

// Both loads return 0 and leave the scheme unset. They differ in the message: a missing file is
// passed over silently, one that is found but cannot be opened is named.
TEST(ConfigLoad, MissingOrUnreadableFileIsNoError) {
    TempDir dir;
    ColourScheme scheme;
    std::FILE *err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(config_load_from(dir.path(), nullptr, err, scheme), 0);
    EXPECT_EQ(read_stream(err), "");

    // A socket exists without being a directory, but no stream opens on it, whoever runs the test.
    const std::string path = dir / CONFIG_FILE_NAME;
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero, which the zeroed address already
    // holds.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    // Binding creates the socket's entry in the directory under the configuration file's name.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(config_load_from(dir.path(), nullptr, err, scheme), 0);
    EXPECT_EQ(read_stream(err), "Cannot open: " + path + "\n");
    for (const PanelColours &c : scheme)
        EXPECT_FALSE(c.set);
    ::close(sock);
    std::fclose(err);
}

// The scheme read from the real environment, applied by the screen, colours only the rows it sets.
TEST(ConfigLoad, SchemeFromTheRealEnvironmentColoursOnlyTheRowsItNames) {
    // The panel table is global and the screen code writes the colours into it, so it is copied
    // here and put back at the end for the tests that follow.
    PanelSpec saved[PANEL_ROWS];
    std::copy(panelTable, panelTable + PANEL_ROWS, saved);
    const char *oldPath = std::getenv("PATH");
    // The text is copied because setenv may invalidate the pointer from getenv. Afterwards that
    // pointer only tells whether PATH was set at all.
    const std::string keptPath = oldPath ? oldPath : "";
    const fs::path oldCwd = fs::current_path();

    // The first directory becomes the current one and stays empty, so the file in the second can
    // only be reached through PATH.
    TempDir dir, along;
    write_file(along / CONFIG_FILE_NAME, "WIN,ERR,YEL,BLU\n");
    fs::current_path(dir.path());
    ::setenv("PATH", along.path().c_str(), 1);
    ColourScheme scheme;
    EXPECT_EQ(config_load(scheme), 0);
    panels_apply_colours(scheme);
    EXPECT_EQ(panelTable[PANEL_ERR].colour_a, 6);
    EXPECT_EQ(panelTable[PANEL_ERR].colour_b, 1);
    EXPECT_EQ(panelTable[PANEL_PRO].colour_a, saved[PANEL_PRO].colour_a);
    EXPECT_EQ(panelTable[PANEL_PRO].colour_b, saved[PANEL_PRO].colour_b);

    // The process must leave the temporary directory before that directory is cleaned up at the
    // end of the test. The checks above are non-fatal, so a failed one still reaches this
    // restoring code.
    fs::current_path(oldCwd);
    if (oldPath)
        ::setenv("PATH", keptPath.c_str(), 1);
    else
        ::unsetenv("PATH");
    std::copy(saved, saved + PANEL_ROWS, panelTable);
}

} // namespace
