// Edit mode through the screen: each key reaches the cursor that is drawn, hex and character entry,
// the record's length reaching the wraps, marks, writing back, and a random key sequence in
// batches drawn as edit mode's own key handling leaves the record. The cursor arithmetic itself
// is tested on its own in the unit tests.
#include "tavek.h"

#include "edit/edit_logic.h"
#include "screen/keys.h"

#include <cctype>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace tavek_test;

namespace {

// A cell of the HEX or ASC panel is reversed when it has the panel's colours swapped: both panels
// are white on a dark colour, so a white background is the reverse kind.
constexpr int WHITE = 7;
bool reversed(const screen::Cell &c) {
    return c.bg == WHITE;
}

std::string where(int row, int col) {
    return "line " + std::to_string(row) + ", column " + std::to_string(col);
}

// Empty when the edit cursor shows at nibble p of a record of `length` bytes: on the hex side its
// digit reversed and its byte's character bright, on the ASCII side the character reversed and
// both digits bright; no other cell of the record is reversed or bright. Else what differs.
std::string cursor_mismatch(const screen::Terminal &t, bool asciiSide, int p, int length) {
    for (int i = 0; i < length; ++i) {
        const int row = ROW_FIRST_LINE + i / 16;
        const bool here = i == p / 2;
        for (int d = 0; d < 2; ++d) {
            const int col = COL_HEX + 3 * (i % 16) + d;
            const screen::Cell c = t.cell(row, col);
            const bool wantReversed = here && !asciiSide && d == p % 2;
            const bool wantBold = here && asciiSide;
            if (reversed(c) != wantReversed || c.bold != wantBold)
                return "hex digit at " + where(row, col);
        }
        const int col = COL_ASCII + i % 16;
        const screen::Cell c = t.cell(row, col);
        if (reversed(c) != (here && asciiSide) || c.bold != (here && !asciiSide))
            return "character at " + where(row, col);
    }
    return {};
}

// The text the record's lines show for these bytes, from the hex column to the end of the
// character column.
std::string record_line(const std::vector<unsigned char> &bytes, int line) {
    const std::size_t from = static_cast<std::size_t>(line) * 16;
    std::string part;
    for (std::size_t k = from; k < bytes.size() && k < from + 16; ++k)
        part += static_cast<char>(bytes[k]);
    return view_line(0, part).substr(HEX_AT);
}

// Empty when the record's lines show these bytes, else the first wrong line.
std::string bytes_mismatch(const screen::Terminal &t, const std::vector<unsigned char> &bytes) {
    for (int line = 0; line < 16; ++line)
        if (t.text(ROW_FIRST_LINE + line, COL_HEX, 66) != record_line(bytes, line))
            return "record line " + std::to_string(line) + " should read \"" +
                   record_line(bytes, line) + "\"";
    return {};
}

::testing::AssertionResult shows_cursor(screen::Terminal &t, bool asciiSide, int p, int length) {
    if (t.wait_until([&] { return cursor_mismatch(t, asciiSide, p, length).empty(); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "cursor not shown at nibble " << p << (asciiSide ? " (ASCII side)" : "") << ": wrong "
           << cursor_mismatch(t, asciiSide, p, length) << "\n"
           << t.snapshot();
}

::testing::AssertionResult shows_bytes(screen::Terminal &t,
                                       const std::vector<unsigned char> &bytes) {
    if (t.wait_until([&] { return bytes_mismatch(t, bytes).empty(); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bytes_mismatch(t, bytes) << "\n" << t.snapshot();
}

std::vector<unsigned char> counting(std::size_t first, std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((first + i) & 0xFF);
    return v;
}

constexpr const char *NOT_HEX = "Hex digits must be input in this mode";

bool header_bold(const screen::Terminal &t, int col, int len) {
    for (int c = col; c < col + len; ++c)
        if (!t.cell(ROW_HEADERS, c).bold) return false;
    return true;
}

bool header_plain(const screen::Terminal &t, int col, int len) {
    for (int c = col; c < col + len; ++c)
        if (t.cell(ROW_HEADERS, c).bold) return false;
    return true;
}

} // namespace

// Entering shows the cursor on the high-order digit of byte 0, the hex header bright and the
// entry notice; a section highlighted in review mode is not shown while editing, and a second
// entry starts afresh at byte 0.
TEST(EditMode, EveryEntryStartsOnTheHighDigitOfByteZero) {
    Tavek t;
    auto &term = t.open(counting_bytes(300));
    term.keys("E");
    ASSERT_TRUE(shows_cursor(term, false, 0, 256));
    EXPECT_TRUE(header_bold(term, COL_HEX, 47));
    EXPECT_TRUE(header_plain(term, COL_ASCII, 16));
    EXPECT_TRUE(header_plain(term, COL_OFFSET, 6));
    EXPECT_SCREEN_TEXT(term, ROW_STATUS + 2, 5,
                       "Status:Entering edit mode, use F1 or Cntrl-H for help");

    term.keys("<Down><C-b><Down><C-z><Esc>"); // section 0x10..0x20, highlighted once edit mode ends
    ASSERT_SCREEN_TEXT(term, ROW_PROMPT, 0, "tavek>");
    EXPECT_TRUE(reversed(term.cell(ROW_FIRST_LINE + 1, COL_HEX)));
    EXPECT_TRUE(header_plain(term, COL_HEX, 47));
    EXPECT_SCREEN_TEXT(term, ROW_STATUS + 2, 5, "Status:" + std::string(60, ' '));
    term.keys("E");
    EXPECT_TRUE(shows_cursor(term, false, 0, 256));
}

// Hex digits in either case replace the nibble under the cursor and move it one nibble right; a
// printable key that is no hex digit is refused with a message and changes nothing.
TEST(EditMode, HexDigitReplacesTheNibbleAndOtherCharactersAreRefused) {
    struct Case {
        std::string keys;
        std::string hex, chars; // the first two bytes (of 00 01) as shown
        int cursor;
        std::string message;
    };
    const Case cases[] = {
        {"41", "41 01", "A.", 2, ""},
        {"<Right>7", "07 01", "..", 2, ""},
        {"4g", "40 01", "@.", 1, NOT_HEX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        Tavek t;
        auto &term = t.open(counting_bytes(300));
        term.keys("E" + c.keys);
        EXPECT_TRUE(shows_cursor(term, false, c.cursor, 256));
        EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_HEX, c.hex);
        EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_ASCII, c.chars);
        EXPECT_SCREEN_TEXT(term, ROW_MESSAGE, 0, message_row(c.message));
    }
}

// The length of the record on the screen reaches the moves, which wrap modulo the record: a full
// record, a 100-byte last record on both sides and a 7-byte record.
TEST(EditMode, MovesWrapAtTheLengthOfTheRecordShown) {
    struct Case {
        const char *name;
        std::size_t fileSize;
        std::string review, edit; // keys before E and after it
        int length;               // bytes in the record
        bool asciiSide;
        int cursor;
    };
    const Case cases[] = {
        {"full, left from 0", 300, "", "<Left>", 256, false, 511},
        {"100, up from byte 0", 356, "+", "<Up>", 100, false, 168},
        {"100, ASCII right from the last byte", 356, "+", "<Enter><Left><Right>", 100, true, 0},
        {"7, down", 40, "H7<Enter>", "<Down>", 7, false, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        auto &term = t.open(counting_bytes(c.fileSize));
        if (!c.review.empty()) {
            term.keys(c.review);
            ASSERT_TRUE(term.wait_until(
                [&] { return term.text(ROW_FIRST_LINE + 15, COL_HEX, 2) == "  "; }));
        }
        term.keys("E" + c.edit);
        EXPECT_TRUE(shows_cursor(term, c.asciiSide, c.cursor, c.length));
    }
}

// The digit typed on the last nibble of a short record lands in its last byte.
TEST(EditMode, DigitOnTheLastNibbleLandsInTheLastByte) {
    Tavek t;
    auto &term = t.open(counting_bytes(356));
    term.keys("+");
    ASSERT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000100");
    term.keys("E<Left>5");
    std::vector<unsigned char> bytes = counting(256, 100);
    bytes[99] = 0x65;
    EXPECT_TRUE(shows_bytes(term, bytes));
    EXPECT_TRUE(shows_cursor(term, false, 0, 100));
}

// Each move key of the table, the alternatives included, reaches the cursor drawn, from byte 17
// (line 1, column 1); on the ASCII side the cursor is drawn there too.
TEST(EditMode, EachMoveKeyReachesTheCursorDrawn) {
    struct Case {
        const char *key;
        bool asciiSide;
        int cursor;
    };
    const Case cases[] = {
        {"<Right>", false, 35}, {"<C-d>", false, 35},  {"<C-l>", false, 35}, {"<Left>", false, 33},
        {"<C-s>", false, 33},   {"<C-j>", false, 33},  {"<Up>", false, 2},   {"<C-e>", false, 2},
        {"<Tab>", false, 2},    {"<Down>", false, 66}, {"<C-x>", false, 66}, {"<C-k>", false, 66},
        {"<Right>", true, 36},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.asciiSide ? " on the ASCII side" : ""));
        Tavek t;
        auto &term = t.open(counting_bytes(300));
        term.keys(c.asciiSide ? "E<Enter><Down><Right>" : "E<Down><Right><Right>");
        ASSERT_TRUE(shows_cursor(term, c.asciiSide, 34, 256));
        term.keys(c.key);
        EXPECT_TRUE(shows_cursor(term, c.asciiSide, c.cursor, 256));
        EXPECT_SCREEN_ROWS(term, ROW_MESSAGE, "");
    }
}

// The marks take the file offset of the byte under the cursor, in full width, in either order.
TEST(EditMode, MarksTakeTheFileOffsetUnderTheCursor) {
    struct Case {
        std::string review, edit;
        std::string start, end; // as the status fields show them
        int endCol = 42;        // where "Sect. end:" stands
    };
    const Case cases[] = {
        {"N3<Enter>", "<Down><C-b>", "310", "0"},
        // Five digits reach up to the next label, six would run into it: it moves right,
        // behind one blank.
        {"N300<Enter>", "<Down><C-b>", "12C10", "0", 43},
        {"N5000<Enter>", "<Down><C-b>", "138810", "0", 44},
        {"H16<Enter>N3<Enter>", "<C-b>", "30", "0"}, // the record size scales the mark
        {"", "<Down><Right><Right><Home>", "11", "0"},
        {"", "<Down><Right><Right><Right><End>", "0", "11"},
        {"", "<Down><C-b><Up><C-z>", "10", "0"},
        {"", "<Enter><Right><C-z><Right><C-b>", "2", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.review + c.edit);
        Tavek t;
        auto &term = t.open(counting_bytes(1300000));
        if (!c.review.empty()) {
            term.keys(c.review);
            ASSERT_TRUE(term.wait_until(
                [&] { return term.text(ROW_FIRST_LINE, COL_OFFSET, 6) != "000000"; }));
        }
        term.keys("E" + c.edit);
        EXPECT_TRUE(shows_all(term, {{ROW_STATUS, 25, "Sect. start:" + c.start},
                                     {ROW_STATUS, c.endCol, "Sect. end:" + c.end + " "}}));
    }
}

// Marks on bytes 2 and 5 highlight bytes 2 to 5 once edit mode ends; W writes exactly the edited
// record; edits that were not written and dropped at the question are gone once another record
// was read.
TEST(EditMode, MarksLightTheSectionAndOnlyWrittenEditsReachTheFile) {
    Tavek t;
    const std::string original = counting_bytes(300);
    auto &term = t.open(original);
    term.keys("EAB<Right><Right><C-b><Right><Right><Right><Right><Right><Right><C-z>");
    ASSERT_SCREEN_TEXT(term, ROW_STATUS, 25, "Sect. start:2    Sect. end:5 ");
    term.keys("<Esc>");
    ASSERT_SCREEN_TEXT(term, ROW_PROMPT, 0, "tavek>"); // the prompt line is blank while editing
    for (int i = 0; i < 8; ++i) {
        bool lit = i >= 2 && i <= 5;
        EXPECT_EQ(reversed(term.cell(ROW_FIRST_LINE, COL_HEX + 3 * i)), lit) << "byte " << i;
        EXPECT_EQ(reversed(term.cell(ROW_FIRST_LINE, COL_HEX + 3 * i + 1)), lit) << "byte " << i;
        EXPECT_EQ(reversed(term.cell(ROW_FIRST_LINE, COL_ASCII + i)), lit) << "byte " << i;
    }
    EXPECT_EQ(t.dir.read("data.bin"), original); // nothing is written before W

    term.keys("W");
    ASSERT_SCREEN_TEXT(term, ROW_STATUS + 2, 5, "Status:256 bytes written ");
    std::string written = original;
    written[0] = '\xAB';
    EXPECT_EQ(t.dir.read("data.bin"), written);

    term.keys("ECD<Esc>");
    ASSERT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_HEX, "CD 01");
    ASSERT_SCREEN_TEXT(term, ROW_PROMPT, 0, "tavek>");
    term.keys("+d"); // + asks about the edit; D drops it
    ASSERT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000100");
    term.keys("-");
    EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000000   AB 01");
    EXPECT_EQ(t.dir.read("data.bin"), written);
}

// Enter switches sides: the character header turns bright, the cursor settles on the high-order
// digit of its byte; a character typed on the last byte goes there and the cursor wraps to 0.
TEST(EditMode, EnterSwitchesSidesAndACharacterOnTheLastByteWrapsToZero) {
    Tavek t;
    auto &term = t.open(counting_bytes(356));
    term.keys("+");
    ASSERT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000100");
    term.keys("E<Right><Right><Right><Enter>");
    ASSERT_TRUE(shows_cursor(term, true, 2, 100));
    EXPECT_TRUE(header_bold(term, COL_ASCII, 16));
    EXPECT_TRUE(header_plain(term, COL_HEX, 47));
    term.keys("<Enter>");
    ASSERT_TRUE(shows_cursor(term, false, 2, 100));
    EXPECT_TRUE(header_bold(term, COL_HEX, 47));
    EXPECT_TRUE(header_plain(term, COL_ASCII, 16));
    term.keys("<Enter><Left><Left>z");
    std::vector<unsigned char> bytes = counting(256, 100);
    bytes[99] = 'z';
    EXPECT_TRUE(shows_bytes(term, bytes));
    EXPECT_TRUE(shows_cursor(term, true, 0, 100));
    term.keys("<Esc>");
    ASSERT_SCREEN_TEXT(term, ROW_PROMPT, 0, "tavek>");
    term.keys("W");
    ASSERT_SCREEN_TEXT(term, ROW_STATUS + 2, 5, "Status:100 bytes written ");
    std::string file = counting_bytes(356);
    file[355] = 'z';
    EXPECT_EQ(t.dir.read("data.bin"), file);
}

// Keys outside the table are refused with a message that goes at the next key; nothing moves.
TEST(EditMode, KeysOutsideTheTableAreRefusedUntilTheNextKey) {
    for (const char *key : {"<PageDown>", "<PageUp>", "<F2>", "<Insert>", "<Delete>", "<C-a>"}) {
        SCOPED_TRACE(key);
        Tavek t;
        auto &term = t.open(counting_bytes(300));
        term.keys(std::string("E<Right>") + key);
        EXPECT_SCREEN_TEXT(term, ROW_MESSAGE, 0, message_row(UNKNOWN_EDIT));
        EXPECT_TRUE(shows_cursor(term, false, 1, 256));
        EXPECT_TRUE(shows_bytes(term, counting(0, 256)));
        term.keys("<Right>");
        EXPECT_TRUE(shows_cursor(term, false, 2, 256));
        EXPECT_SCREEN_ROWS(term, ROW_MESSAGE, "");
    }
}

// A record without bytes (an empty file, or a read past the end) cannot be edited.
TEST(EditMode, RecordWithoutBytesIsRefused) {
    struct Case {
        const char *name;
        std::size_t fileSize;
        std::string review, reviewShows;
    };
    const Case cases[] = {
        {"empty file", 0, "", ""},
        // The old file's bytes no longer belong to the file on the screen.
        {"an empty file opened with F", 256, "Fempty.bin<Enter>", "No read @0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        t.dir.write("empty.bin", "");
        auto &term = t.open(counting_bytes(c.fileSize));
        if (!c.review.empty()) {
            term.keys(c.review);
            ASSERT_SCREEN_TEXT(term, ROW_MESSAGE, 0, c.reviewShows);
        }
        term.keys("E");
        EXPECT_SCREEN_TEXT(term, ROW_MESSAGE, 0, message_row("No bytes to edit in this record"));
        EXPECT_TRUE(header_plain(term, COL_HEX, 47));
        term.keys("q"); // still review mode: q quits
        EXPECT_EXIT_CODE(term, 0);
    }
}

// A seeded random sequence of moves, sides and typed keys, sent in batches that arrive ahead of
// the drawing, must leave the screen and, after Esc and W, the file as edit mode's key handling
// leaves a copy of the record given the same keys.
TEST(EditMode, RandomKeysDrawnAsHandled) {
    struct Case {
        const char *name;
        std::size_t fileSize;
        std::string review;
        std::int64_t offset; // of the record
        int length;
        unsigned seed;
    };
    const Case cases[] = {
        {"full record", 300, "", 0, 256, 1},
        {"100-byte last record", 356, "+", 256, 100, 2},
        {"7-byte records", 40, "H7<Enter>", 0, 7, 3},
    };
    constexpr int CTRL_D = 4, CTRL_E = 5, TAB = 9, CTRL_J = 10, CTRL_K = 11, CTRL_L = 12;
    constexpr int CTRL_S = 19, CTRL_X = 24;
    struct KeyOf {
        const char *keys; // as typed
        int code;         // as the editor reads it
    };
    const KeyOf moves[] = {
        {"<Right>", TK_RIGHT}, {"<C-d>", CTRL_D},   {"<C-l>", CTRL_L}, {"<Left>", TK_LEFT},
        {"<C-s>", CTRL_S},     {"<C-j>", CTRL_J},   {"<Up>", TK_UP},   {"<C-e>", CTRL_E},
        {"<Tab>", TAB},        {"<Down>", TK_DOWN}, {"<C-x>", CTRL_X}, {"<C-k>", CTRL_K},
        {"<Enter>", TK_ENTER},
    };
    const std::string hexDigits = "0123456789abcdefABCDEF";
    constexpr int KEYS = 300, BATCH = 25;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        const std::string original = counting_bytes(c.fileSize);
        auto &term = t.open(original);
        if (!c.review.empty()) {
            term.keys(c.review);
            ASSERT_TRUE(term.wait_until(
                [&] { return term.text(ROW_FIRST_LINE + 15, COL_HEX, 2) == "  "; }));
        }
        std::vector<unsigned char> bytes =
            counting(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.length));
        EditCursor cursor;
        auto handle = [&](int key) { edit_apply_key(cursor, key, bytes.data(), c.length); };
        term.keys("E");
        ASSERT_TRUE(shows_cursor(term, false, 0, c.length));

        std::mt19937 random(c.seed);
        std::string sent;
        for (int k = 0; k < KEYS; k += BATCH) {
            std::string batch;
            for (int i = 0; i < BATCH; ++i) {
                unsigned pick = random() % 100;
                if (pick < 45) {
                    const KeyOf &m = moves[random() % std::size(moves)];
                    batch += m.keys;
                    handle(m.code);
                    continue;
                }
                char ch = pick < 75 ? hexDigits[random() % hexDigits.size()]
                                    : static_cast<char>(32 + random() % 95);
                batch += ch == '<' ? std::string("<lt>") : std::string(1, ch);
                handle(static_cast<unsigned char>(ch));
            }
            sent += batch;
            term.keys(batch);
            ASSERT_TRUE(shows_bytes(term, bytes)) << "after keys " << sent;
            ASSERT_TRUE(shows_cursor(term, cursor.asciiSide, cursor.cursor, c.length))
                << "after keys " << sent;
        }
        term.keys("<Esc>");
        ASSERT_SCREEN_TEXT(term, ROW_PROMPT, 0, "tavek>");
        term.keys("W");
        ASSERT_SCREEN_TEXT(term, ROW_STATUS + 2, 5,
                           "Status:" + std::to_string(c.length) + " bytes written ");
        std::string expected = original;
        for (int i = 0; i < c.length; ++i)
            expected[static_cast<std::size_t>(c.offset + i)] =
                static_cast<char>(bytes[static_cast<std::size_t>(i)]);
        EXPECT_EQ(t.dir.read("data.bin"), expected);
    }
}
