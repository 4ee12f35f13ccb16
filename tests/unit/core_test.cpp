// Command line, text helpers and the record reader, without a screen.
#include "app/cmdline.h"
#include "core/mainfile.h"
#include "core/state.h"
#include "core/text.h"
#include "core/view.h"

#include "files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct CmdCase {
    std::vector<std::string> args;
    int switchChar;
    CommandAction action;
    std::string file;
    bool mono, viewOnly, envTerm;
    std::string bad;
};

TEST(CommandLine, OptionsAndFileNames) {
    const CmdCase cases[] = {
        {{}, '-', CMD_USAGE, "", 0, 0, 0, ""},
        {{"file"}, '-', CMD_RUN, "file", 0, 0, 0, ""},
        {{"-m", "file"}, '-', CMD_RUN, "file", 1, 0, 0, ""},
        {{"-M", "file"}, '-', CMD_RUN, "file", 1, 0, 0, ""},
        {{"-Mxyz", "file"}, '-', CMD_RUN, "file", 1, 0, 0, ""},
        {{"-v", "file"}, '-', CMD_RUN, "file", 0, 0, 1, ""},
        {{"-r", "file"}, '-', CMD_RUN, "file", 0, 1, 0, ""},
        {{"-R", "-m", "file"}, '-', CMD_RUN, "file", 1, 1, 0, ""},
        {{"a", "b"}, '-', CMD_RUN, "b", 0, 0, 0, ""},
        {{"file", "-q", "-m"}, '-', CMD_BAD_OPTION, "file", 0, 0, 0, "q"},
        {{"-Q"}, '-', CMD_BAD_OPTION, "", 0, 0, 0, "Q"},
        // Nothing after the switch character: the argument is named, readably.
        {{"-"}, '-', CMD_BAD_OPTION, "", 0, 0, 0, "-"},
        {{"-\x1b[2J"}, '-', CMD_BAD_OPTION, "", 0, 0, 0, "^["},
        {{"--help", "-q"}, '-', CMD_HELP, "", 0, 0, 0, ""},
        {{"file", "--version"}, '-', CMD_VERSION, "file", 0, 0, 0, ""},
        {{"--helpme"}, '-', CMD_BAD_OPTION, "", 0, 0, 0, "-"},
        {{"//help"}, '/', CMD_BAD_OPTION, "", 0, 0, 0, "/"},
        {{"/tmp/data.bin"}, '-', CMD_RUN, "/tmp/data.bin", 0, 0, 0, ""},
        {{"/m", "x"}, '/', CMD_RUN, "x", 1, 0, 0, ""},
        {{"/v", "-v"}, '/', CMD_RUN, "-v", 0, 0, 1, ""},
        {{"-m"}, '-', CMD_RUN, "", 1, 0, 0, ""},
        {{"-m", ""}, NO_SWITCH_CHAR, CMD_RUN, "", 0, 0, 0, ""},
        {{"x", "-m"}, NO_SWITCH_CHAR, CMD_RUN, "-m", 0, 0, 0, ""},
    };
    for (const CmdCase &c : cases) {
        CommandLine cl = parse_command_line(c.args, c.switchChar);
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        EXPECT_EQ(cl.action, c.action);
        EXPECT_EQ(cl.fileName, c.file);
        EXPECT_EQ(cl.monoOption, c.mono);
        EXPECT_EQ(cl.viewOnlyOption, c.viewOnly);
        EXPECT_EQ(cl.envTermOption, c.envTerm);
        EXPECT_EQ(cl.badOption, c.bad);
    }
}

TEST(CommandLine, SwitchCharacterFromEnvironment) {
    EXPECT_EQ(switch_char_from(nullptr), '-');
    EXPECT_EQ(switch_char_from(""), NO_SWITCH_CHAR);
    EXPECT_EQ(switch_char_from("/x"), '/');
}

TEST(Text, BaseFileName) {
    const std::pair<const char *, const char *> cases[] = {
        {"C:\\DATA\\FILE.BIN", "FILE.BIN"},
        {"C:FILE.BIN", "FILE.BIN"},
        {"DATA/FILE.BIN", "FILE.BIN"},
        {"/tmp/a/b.bin", "b.bin"},
        {"plain", "plain"},
        {"", ""},
        {"dir/", ""},
        {"x/C:y", "y"},
    };
    for (auto [path, expected] : cases) {
        std::string out = "old";
        EXPECT_EQ(base_file_name(out, path), static_cast<int>(std::string(expected).size()))
            << path;
        EXPECT_EQ(out, expected) << path;
    }
}

TEST(Text, HexOffsetKeepsThirtyTwoBitFormInItsRange) {
    EXPECT_EQ(hex_offset(0), "0");
    EXPECT_EQ(hex_offset(512), "200");
    EXPECT_EQ(hex_offset(-256), "FFFFFF00");
    EXPECT_EQ(hex_offset(0x12C10), "12C10");
    EXPECT_EQ(hex_offset(0x200000010LL), "200000010");
    EXPECT_EQ(strprintf("%s-%d", std::string(300, 'x').c_str(), 7).size(), 302u);
}

// A main file made of the given bytes, opened as the editor's main file for the test's life.
struct MainFile {
    explicit MainFile(const std::string &bytes) {
        dir.write("main.bin", bytes);
        EXPECT_EQ(main_file_open(dir.path("main.bin")), 0);
    }
    ~MainFile() { main_file_close(); }
    testfiles::TempDir dir;
};

TEST(RecordReader, WholePartialAndMissingRecords) {
    EditorState &ed = editor();
    ed.recordSize = 256;
    MainFile file(std::string(300, 'a'));
    EXPECT_EQ(main_file_length(), 300);
    EXPECT_EQ(read_record(0), 0);
    EXPECT_EQ(ed.recordLength, 256);
    EXPECT_EQ(ed.recordOffset, 0);
    EXPECT_EQ(read_record(256), 0);
    EXPECT_EQ(ed.recordLength, 44);
    EXPECT_EQ(ed.recordOffset, 256);
    // A read that finds nothing changes nothing: the record on the screen stays the one W writes.
    ed.recordBuffer[0] = 'x';
    EXPECT_EQ(read_record(512), -1);
    EXPECT_EQ(ed.recordLength, 44);
    EXPECT_EQ(ed.recordOffset, 256);
    EXPECT_EQ(ed.recordBuffer[0], 'x');
    forget_record(512);
    EXPECT_EQ(ed.recordLength, 0);
    EXPECT_EQ(ed.recordOffset, 512);
}

TEST(RecordReader, EmptyFile) {
    EditorState &ed = editor();
    MainFile file("");
    EXPECT_EQ(read_record(0), -1);
    EXPECT_EQ(ed.recordLength, 0);
    EXPECT_EQ(main_file_length(), 0);
}

// Opening another file keeps the old one when the new one cannot be opened.
TEST(MainFile, FailedOpenKeepsTheOldFile) {
    MainFile file("abc");
    EXPECT_EQ(main_file_open("/nonexistent/tavek-test"), -1);
    EXPECT_TRUE(main_file_is_open());
    unsigned char b[4] = {};
    EXPECT_EQ(main_file_read(0, b, 4), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b), 3), "abc");
}

TEST(RecordView, HighlightRules) {
    EditorState &ed = editor();
    ed.sectionStart = 0x10;
    ed.sectionEnd = 0x1F;
    EXPECT_FALSE(is_highlighted(HL_SECTION, 0x0F));
    EXPECT_TRUE(is_highlighted(HL_SECTION, 0x10));
    EXPECT_TRUE(is_highlighted(HL_SECTION, 0x1F)) << "the end is inclusive";
    EXPECT_FALSE(is_highlighted(HL_SECTION, 0x20));
    EXPECT_FALSE(is_highlighted(HL_NONE, 0x10));
    ed.sectionEnd = 0x10;
    EXPECT_FALSE(is_highlighted(HL_SECTION, 0x10)) << "start equal to end highlights nothing";
    ed.sectionStart = 0x8000;
    ed.sectionEnd = 0x80FF;
    EXPECT_TRUE(is_highlighted(HL_SECTION, 128 * 256));
    ed.sectionStart = 0x300000000LL;
    ed.sectionEnd = 0x300000010LL;
    EXPECT_FALSE(is_highlighted(HL_SECTION, 0x10)) << "no wrap-around of large offsets";
    ed.matchOffset = 254;
    ed.searchLength = 3;
    EXPECT_TRUE(is_highlighted(HL_MATCH, 255));
    EXPECT_FALSE(is_highlighted(HL_MATCH, 257));
    ed.sectionStart = ed.sectionEnd = ed.matchOffset = 0;
    ed.searchLength = 0;
}

} // namespace
