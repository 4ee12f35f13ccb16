// The prompt line and its answers: line editing, answer limits, and the commands A, N, H and F.
#include "tavek.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

using namespace tavek_test;

namespace {

constexpr const char *ADDRESS_PROMPT = "Enter address (precede with '$' if hex):";

// A status field: its label's screen place and the columns its value may use before a later
// field's label covers them.
struct FieldPlace {
    const char *label;
    int row, col, width;
};
constexpr FieldPlace FIELDS[] = {
    {"Sect. start:", ROW_STATUS, 25, 5},
    {"@Record:", ROW_STATUS + 1, 29, 6},
    {"Record size:", ROW_STATUS + 1, 58, 6},
    {"Status:", ROW_STATUS + 2, 5, 60},
};

// Waits until the field shows exactly this value.
::testing::AssertionResult shows_field(screen::Terminal &t, const std::string &label,
                                       std::string value) {
    for (const FieldPlace &f : FIELDS)
        if (label == f.label) {
            if (static_cast<int>(value.size()) < f.width)
                value.resize(static_cast<std::size_t>(f.width), ' ');
            return screen::shows_text(t, f.row, f.col, label + value);
        }
    return ::testing::AssertionFailure() << "no field " << label;
}

} // namespace

// The prompt stands at the start of the prompt line in the prompt panel's reverse kind, and the
// answer is echoed after it in the same kind; the rest of the line stays normal.
TEST(Prompt, PromptAndEchoInReverse) {
    struct Case {
        std::vector<std::string> args;
        bool mono;
    };
    for (const Case &c : {Case{{}, false}, Case{{"-M"}, true}}) {
        SCOPED_TRACE(c.mono ? "monochrome" : "colour");
        Tavek t;
        auto &term = t.open(counting_bytes(300), c.args);
        term.keys("A12");
        ASSERT_SCREEN_TEXT(term, ROW_PROMPT, 0, std::string(ADDRESS_PROMPT) + "12 ");
        EXPECT_EQ(term.cursor().col, 42);
        for (int col = 0; col < 43; ++col) {
            screen::Cell cell = term.cell(ROW_PROMPT, col);
            bool reversed = c.mono ? cell.reverse : (cell.fg == 0 && cell.bg == 7);
            EXPECT_EQ(reversed, col < 42) << "column " << col;
        }
    }
}

// Typing past an answer's room (79 less the prompt's length) drops the extra characters silently:
// the echo stops and the answer acts without them.
TEST(Prompt, CharactersPastTheAnswersRoomAreDropped) {
    struct Case {
        std::string command, prompt;
        int limit;
        std::string kept, dropped; // kept is exactly limit characters
        int row, col;
        std::string shows; // the effect of the kept answer
    };
    const std::string longName(63, 'a');
    const Case cases[] = {
        {"N", "Enter block number:", 60, std::string(59, ' ') + "1", "2222", ROW_STATUS + 1, 29,
         "@Record:1     "},
        {"A", ADDRESS_PROMPT, 39, std::string(36, ' ') + "256", "000", ROW_STATUS + 1, 29,
         "@Record:1     "},
        {"H", "Enter Record size:", 61, std::string(60, ' ') + "1", "6", ROW_STATUS + 1, 58,
         "Record size:1     "},
        {"F", "Enter file name:", 63, longName, "bbbb", ROW_FIRST_LINE, COL_HEX, "11 22   "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prompt);
        ASSERT_EQ(static_cast<int>(c.kept.size()), c.limit);
        ASSERT_EQ(static_cast<int>(c.prompt.size()) + c.limit, 79);
        Tavek t;
        t.dir.write(longName, "\x11\x22");
        auto &term = t.open(counting_bytes(40000));
        term.keys(c.command + c.kept + c.dropped);
        EXPECT_SCREEN_ROWS(term, ROW_PROMPT, c.prompt + c.kept);
        EXPECT_EQ(term.cursor().col, 79);
        term.keys("<Enter>");
        EXPECT_SCREEN_TEXT(term, c.row, c.col, c.shows);
        EXPECT_SCREEN_ROWS(term, ROW_PROMPT, "tavek>");
    }
}

// Backspace (0x7F from the Backspace key, or Ctrl-H) takes back the last typed character; on an
// empty answer it does nothing, and above all it does not eat into the prompt.
TEST(Prompt, BackspaceOnEmptyAnswerDoesNothing) {
    for (const char *bs : {"<BS>", "<C-h>"}) {
        SCOPED_TRACE(bs);
        Tavek t;
        auto &term = t.open(counting_bytes(1024));
        term.keys(std::string("N") + bs + bs);
        ASSERT_SCREEN_ROWS(term, ROW_PROMPT, "Enter block number:");
        term.keys(std::string("1") + "2" + bs);
        ASSERT_SCREEN_ROWS(term, ROW_PROMPT, "Enter block number:1");
        EXPECT_EQ(term.cursor().col, 20);
        term.keys("<Enter>");
        EXPECT_TRUE(shows_field(term, "@Record:", "1"));
        EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000100");
    }
}

// Esc ends an answer like Enter does, keeping what was typed; the prompt line is cleared and the
// message of the last command is gone.
TEST(Prompt, EscKeepsTheTypedAnswer) {
    Tavek t;
    auto &term = t.open(counting_bytes(1024));
    term.keys("Axyz<Enter>");
    ASSERT_SCREEN_TEXT(term, ROW_MESSAGE, 0, "Invalid numeric input");
    term.keys("N2");
    ASSERT_SCREEN_TEXT(term, ROW_PROMPT, 0, "Enter block number:2");
    term.keys("<Esc>");
    EXPECT_TRUE(shows_field(term, "@Record:", "2"));
    EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000200");
    EXPECT_SCREEN_ROWS(term, ROW_PROMPT, "tavek>", "");
    EXPECT_TRUE(term.running());
}

// What A, N and H do with their answers, one case per outcome; how the answers are read is tested
// with the numbers, and the ranges of the answers with the commands. Each case runs its keys on a
// fresh editor, after an optional first step whose result is awaited, so that the case's result
// differs from the start.
TEST(Prompt, NumericAnswersMoveOrResizeOrSayWhyNot) {
    struct Case {
        const char *name;
        std::size_t fileSize;
        std::string firstKeys, firstLabel, firstValue; // optional first step
        std::string keys;
        int row, col;
        std::string shows;
    };
    const Case cases[] = {
        // An empty address reads as 32768.
        {"A empty", 40000, "", "", "", "A<Enter>", ROW_FIRST_LINE, COL_OFFSET, "008000"},
        {"A hex", 1024, "", "", "", "A$1F0<Enter>", ROW_FIRST_LINE, COL_OFFSET, "000100"},
        {"A 0x hex", 1024, "", "", "", "A0x2F0<Enter>", ROW_FIRST_LINE, COL_OFFSET, "000200"},
        {"A xyz", 1024, "", "", "", "Axyz<Enter>", ROW_MESSAGE, 0,
         message_row("Invalid numeric input")},
        // Four all-ones bytes are an address like any other, the last byte below 4 GiB.
        {"A 4 GiB - 1", 1024, "", "", "", "A$FFFFFFFF<Enter>", ROW_MESSAGE, 0,
         message_row("No read @FFFFFF00")},
        // No record number beyond 64 bits can be meant.
        {"N beyond 64 bits", 1024, "", "", "", "N99999999999999999999<Enter>", ROW_MESSAGE, 0,
         message_row("Invalid numeric input")},
        {"N empty", 1024, "++", "@Record:", "2", "N<Enter>", ROW_FIRST_LINE, COL_OFFSET, "000000"},
        {"N 3", 1024, "", "", "", "N3<Enter>", ROW_FIRST_LINE, COL_OFFSET, "000300"},
        {"N -1", 1024, "", "", "", "N-1<Enter>", ROW_MESSAGE, 0, message_row("No seek @FFFFFF00")},
        {"N past the end", 1024, "", "", "", "N4<Enter>", ROW_MESSAGE, 0,
         message_row("No read @400")},
        {"H 16", 1024, "", "", "", "H16<Enter>", ROW_STATUS + 1, 58, "Record size:16    "},
        {"H 300", 1024, "H16<Enter>", "Record size:", "16", "H300<Enter>", ROW_STATUS + 1, 58,
         "Record size:256   "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        auto &term = t.open(counting_bytes(c.fileSize));
        if (!c.firstKeys.empty()) {
            term.keys(c.firstKeys);
            ASSERT_TRUE(shows_field(term, c.firstLabel, c.firstValue));
        }
        term.keys(c.keys);
        EXPECT_SCREEN_TEXT(term, c.row, c.col, c.shows);
        EXPECT_SCREEN_ROWS(term, ROW_PROMPT, "tavek>");
    }
}

// A record size of 16 shows one line per record, and N counts in those records.
TEST(Prompt, SixteenByteRecordsShowOneLineAndNCountsThem) {
    Tavek t;
    auto &term = t.open(counting_bytes(1024));
    term.keys("H16<Enter>");
    ASSERT_TRUE(shows_field(term, "Record size:", "16"));
    EXPECT_SCREEN_ROWS(
        term, ROW_FIRST_LINE,
        " │000000   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F   ................│",
        " │                                                                           │");
    term.keys("N3<Enter>");
    EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000030   30 31 32");
    EXPECT_TRUE(shows_field(term, "@Record:", "3"));
}

// Addresses beyond 32 bits reach the records of a large (sparse) file.
TEST(Prompt, AddressBeyondFourGiBReachesItsRecord) {
    Tavek t;
    const std::string name = t.dir.path("big.bin");
    ASSERT_TRUE(make_sparse(name, 16LL << 30, 0x200000010LL, "\xAB\xCD"));
    auto &term = t.start({"big.bin"});
    term.keys("A$200000010<Enter>");
    EXPECT_TRUE(shows_field(term, "@Record:", "33554432"));
    EXPECT_TRUE(shows_all(term, {frame_top("20"), {ROW_FIRST_LINE, 1, "\u2502+0000000 00"}}));
    EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE + 1, COL_HEX, "AB CD 00");
}

// F replaces the main file: the new one's record 0 is shown and the "Open:" field changes.
TEST(Prompt, FShowsRecordZeroOfTheNewFile) {
    Tavek t;
    t.dir.write("other.bin", "\x41\x42\x43");
    auto &term = t.open(counting_bytes(300));
    term.keys("+");
    ASSERT_TRUE(shows_field(term, "@Record:", "1"));
    term.keys("Fother.bin<Enter>");
    EXPECT_SCREEN_TEXT(term, ROW_STATUS, 7, "Open:other.bin ");
    EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000000   41 42 43    ");
    EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_ASCII, "ABC ");
    EXPECT_TRUE(shows_field(term, "@Record:", "0"));
}

// F opens the new file before it lets the old one go: a name that cannot be opened, or an empty
// answer, leaves the old file on the screen and in use.
TEST(Prompt, UnopenableMainFileKeepsTheOldOne) {
    for (const char *name : {"no/such.bin", ""}) {
        SCOPED_TRACE(name);
        Tavek t;
        auto &term = t.open(counting_bytes(300));
        term.keys("+");
        ASSERT_TRUE(shows_field(term, "@Record:", "1"));
        term.keys(std::string("F") + name + "<Enter>");
        ASSERT_SCREEN_TEXT(term, ROW_MESSAGE, 0, message_row(std::string("Cannot open: ") + name));
        EXPECT_SCREEN_TEXT(term, ROW_STATUS, 7, "Open:data.bin ");
        term.keys("-");
        EXPECT_TRUE(shows_field(term, "@Record:", "0"));
        EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000000   00 01 02");
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
    }
}
