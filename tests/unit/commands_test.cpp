// Commands driven through a fake screen: what they report, and what they hand the screen to show.
#include "app/commands.h"
#include "core/copyfile.h"
#include "core/mainfile.h"
#include "core/state.h"
#include "core/view.h"
#include "engine/rebuild.h"
#include "fake_screen.h"
#include "files.h"
#include "search/search.h"
#include "sections/sections.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using testfiles::TempDir;

// A fresh editor state with a main file of 300 bytes open and the fake screen in place.
struct CommandTest : testing::Test {
    TempDir dir;
    FakeScreen fake;
    std::string mainPath = dir / "main.bin";

    void SetUp() override {
        editor() = EditorState{};
        ASSERT_TRUE(testfiles::write_file(mainPath, testfiles::pattern_bytes(300, 7)));
        ASSERT_EQ(main_file_open(mainPath), 0);
    }
    void TearDown() override {
        main_file_close();
        copy_file_close();
        editor() = EditorState{};
    }
};

// Each refusal is one message and nothing else: no notice in "Status:", no file touched.
TEST_F(CommandTest, RefusalsShowOneMessage) {
    struct Case {
        const char *what;
        std::function<void()> setup;
        std::function<void()> command;
        const char *message;
        const char *prompt; // the question asked first, or null
    };
    const Case cases[] = {
        {"M without a section", [] {}, move_section, "Start/end block error", nullptr},
        {"M with the end before the start",
         [] {
             editor().sectionStart = 0x20;
             editor().sectionEnd = 0x10;
         },
         move_section, "Start/end block error", nullptr},
        {"M without a copy file",
         [] {
             editor().sectionStart = 0x10;
             editor().sectionEnd = 0x1F;
         },
         move_section, "No copy file open", nullptr},
        {"I without a copy file", [] {}, insert_copy_file, "No copy file open", nullptr},
        {"R before any search", [] {}, [] { search_file(SEARCH_NEXT); },
         "No search string specified", nullptr},
        {"S answered with nothing", [] {}, [] { search_file(SEARCH_STRING); },
         "No search string specified", "Enter search string: "},
    };
    const std::string before = testfiles::read_file(mainPath);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        editor() = EditorState{};
        editor().mainFileName = mainPath;
        fake.messages.clear();
        fake.prompts.clear();
        c.setup();
        c.command();
        EXPECT_EQ(fake.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(fake.prompts,
                  c.prompt ? std::vector<std::string>{c.prompt} : std::vector<std::string>{});
        EXPECT_EQ(editor().statusText, "");
    }
    EXPECT_EQ(testfiles::read_file(mainPath), before);
}

// V that replaced a file another program wrote to in the instant before the rename says where
// that file is kept, besides its notice.
TEST_F(CommandTest, DeleteNamesTheOldFileAnotherProgramWroteTo) {
    editor().mainFileName = mainPath;
    editor().sectionStart = 0x10;
    editor().sectionEnd = 0x1F;
    rebuild_before_rename = [](const char *path) {
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(::write(fd, "late", 4), 4);
        ::close(fd);
    };
    delete_section();
    rebuild_before_rename = nullptr;
    const std::string old = mainPath + REBUILD_OLD_SUFFIX;
    EXPECT_EQ(fake.messages,
              std::vector<std::string>{"Main file changed by another program: kept as " + old});
    EXPECT_EQ(fake.status[SF_STATUS], "Section deleted");
    EXPECT_EQ(testfiles::read_file(old), testfiles::pattern_bytes(300, 7) + "late");
    EXPECT_EQ(testfiles::read_file(mainPath).size(), 284u);
}

// W writes the record on the screen (a short last record) and reports its length in "Status:"
// along with the record's place in the other fields.
TEST_F(CommandTest, WriteReportsTheBytesWritten) {
    show_record(1, HL_SECTION);
    editor().recordBuffer[0] ^= 0xFF;
    ASSERT_EQ(write_record(), 0);
    EXPECT_TRUE(fake.messages.empty());
    EXPECT_EQ(fake.status[SF_STATUS], "44 bytes written");
    EXPECT_EQ(fake.status[SF_RECORD], "1");
    EXPECT_EQ(fake.status[SF_RECORDS], "1");
    std::string expected = testfiles::pattern_bytes(300, 7);
    expected[256] = static_cast<char>(expected[256] ^ 0xFF);
    EXPECT_TRUE(testfiles::same_bytes(testfiles::read_file(mainPath), expected));
}

// The screen gets the record's bytes at its file offset and the highlighted range, computed from
// the section or the match; a failed read shows the message and draws nothing.
TEST_F(CommandTest, RecordAndHighlightHandedToTheScreen) {
    struct Case {
        const char *what;
        std::int64_t start, end, match;
        int searchLength;
        HighlightMode mode;
        std::int64_t litBegin, litEnd; // an empty range when litBegin >= litEnd
    };
    const Case cases[] = {
        {"section, end inclusive", 0x110, 0x11F, 0, 0, HL_SECTION, 0x110, 0x120},
        {"section of start equal to end", 0x110, 0x110, 0, 0, HL_SECTION, 0, 0},
        {"section in review, match ignored", 0, 0, 0x120, 3, HL_SECTION, 0, 0},
        {"match", 0x110, 0x11F, 0x12A, 3, HL_MATCH, 0x12A, 0x12D},
        {"no highlight", 0x110, 0x11F, 0x12A, 3, HL_NONE, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.records.clear();
        EditorState &ed = editor();
        ed.sectionStart = c.start;
        ed.sectionEnd = c.end;
        ed.matchOffset = c.match;
        ed.searchLength = c.searchLength;
        show_record(1, c.mode);
        ASSERT_EQ(fake.records.size(), 1u);
        const RecordImage &r = fake.records[0];
        EXPECT_EQ(r.offset, 256);
        EXPECT_EQ(r.length, 44);
        EXPECT_EQ(r.bytes, ed.recordBuffer);
        if (c.litBegin < c.litEnd) {
            EXPECT_EQ(r.litBegin, c.litBegin);
            EXPECT_EQ(r.litEnd, c.litEnd);
        } else {
            EXPECT_GE(r.litBegin, r.litEnd) << "nothing is highlighted";
        }
    }
    fake.records.clear();
    show_record(2, HL_SECTION);
    EXPECT_TRUE(fake.records.empty());
    EXPECT_EQ(fake.messages, std::vector<std::string>{"No read @200"});
    EXPECT_EQ(fake.status[SF_RECORD], "1") << "the record shown stays current";
}

// A refuses every address below 0 and N a record number beyond 64 bits, with one message and no
// record read; H takes a size of 1 to 256 and 256 for anything else.
TEST_F(CommandTest, OutOfRangeJumpsAreRefusedAndOutOfRangeSizesAre256) {
    struct Jump {
        bool byAddress;
        const char *answer;
    };
    for (const Jump &j : {Jump{true, "-2"}, Jump{true, "-256"}, Jump{true, "$8000000000000000"},
                          Jump{false, "99999999999999999999"}}) {
        SCOPED_TRACE(j.answer);
        fake.messages.clear();
        fake.records.clear();
        fake.lines = {j.answer};
        jump_command(j.byAddress);
        EXPECT_EQ(fake.messages, std::vector<std::string>{"Invalid numeric input"});
        EXPECT_TRUE(fake.records.empty());
    }
    const std::pair<const char *, int> sizes[] = {
        {"16", 16},  {"1", 1},     {"256", 256}, {"", 256},   {"0", 256},
        {"-5", 256}, {"257", 256}, {"300", 256}, {"010", 10}, {"0x10", 256},
    };
    for (auto [answer, want] : sizes) {
        SCOPED_TRACE(answer);
        editor().recordSize = 7;
        fake.lines = {answer};
        set_record_size();
        EXPECT_EQ(editor().recordSize, want);
    }
}

} // namespace
