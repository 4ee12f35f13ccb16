// Tests of edit mode's cursor arithmetic and byte writes.
#include "edit/edit_logic.h"

#include "core/numbers.h"
#include "screen/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Feeds single keys to edit_apply_key and checks the returned action, the cursor, the active side
// and the record's bytes. The cursor counts hex digits, not bytes: position p belongs to byte p /
// 2, an even p is its high digit, and a record of R bytes has positions 0 to 2R - 1. Two tables
// give exact results for moves and for the other keys, and a random walk at the end checks general
// rules on many record lengths. Smaller tests cover the empty record, screen columns and mark
// offsets. No screen or file is involved, only a buffer and an EditCursor.
constexpr int CTRL_B = 2, CTRL_D = 4, CTRL_E = 5, TAB = 9, CTRL_J = 10, CTRL_K = 11, CTRL_L = 12;
// A control key's code is its letter's place in the alphabet: S is the 19th letter. By the same
// rule Tab, 9, is also Ctrl-I.
constexpr int CTRL_S = 19, CTRL_X = 24, CTRL_Z = 26;

// Three keys for each direction, in the order right, left, up, down.
const int MOVE_KEYS[] = {TK_RIGHT, CTRL_D, CTRL_L, TK_LEFT, CTRL_S, CTRL_J,
                         TK_UP,    CTRL_E, TAB,    TK_DOWN, CTRL_X, CTRL_K};

// from and to are hex-digit positions on both sides; on the ASCII side the table uses only even
// ones, one for each byte.
struct MoveCase {
    const char *what;
    int recordLength;
    bool asciiSide;
    int from;
    int key;
    int to;
};

// Left and right step by 1 on the hex side and by 2 on the ASCII side; up and down step by 32, one
// line of 16 bytes. The result wraps modulo 2R: up from 10 in 256 bytes is 10 - 32 + 512 = 490,
// and down from 190 in 100 bytes is 222 - 200 = 22. In short records the step passes the end more
// than once: with 7 bytes, down from 0 is 32 modulo 14 = 4.
const MoveCase MOVE_CASES[] = {
    {"up from line 0 col 5 lands on line 15 col 5", 256, false, 10, TK_UP, 490},
    {"Tab is up", 256, false, 10, TAB, 490},
    {"left from 0 reaches the low digit of byte 255", 256, false, 0, TK_LEFT, 511},
    {"Ctrl-J is left", 256, false, 0, CTRL_J, 511},
    {"right from a line's last nibble opens the next line", 256, false, 31, TK_RIGHT, 32},
    {"Ctrl-L is right", 256, false, 31, CTRL_L, 32},
    {"down from the last line wraps to line 0", 256, false, 491, TK_DOWN, 11},
    {"right from the low digit of byte 99 wraps to 0", 100, false, 199, TK_RIGHT, 0},
    {"Ctrl-D is right", 100, false, 199, CTRL_D, 0},
    {"down from byte 95 lands on position 22", 100, false, 190, TK_DOWN, 22},
    {"Ctrl-X is down", 100, false, 190, CTRL_X, 22},
    {"Ctrl-K is down", 100, false, 190, CTRL_K, 22},
    {"up from line 0 of a short record changes column", 100, false, 4, TK_UP, 172},
    {"up from byte 0 of a short record", 100, false, 0, TK_UP, 168},
    {"Ctrl-E is up", 100, false, 4, CTRL_E, 172},
    {"ASCII side: right moves a whole byte", 256, true, 6, TK_RIGHT, 8},
    {"ASCII side: right from the last byte wraps to 0", 100, true, 198, TK_RIGHT, 0},
    {"ASCII side: left from 0 reaches the last byte", 100, true, 0, TK_LEFT, 198},
    {"Ctrl-S is left", 100, true, 0, CTRL_S, 198},
    {"ASCII side: up moves a line too", 256, true, 40, TK_UP, 8},
    {"ASCII side: Ctrl-L is right", 256, true, 34, CTRL_L, 36},
    {"ASCII side: left moves a whole byte", 256, true, 34, TK_LEFT, 32},
    {"ASCII side: Ctrl-J is left", 256, true, 34, CTRL_J, 32},
    {"ASCII side: Tab is up", 256, true, 34, TAB, 2},
    {"ASCII side: Ctrl-K is down", 256, true, 34, CTRL_K, 66},
    {"7-byte record: down from 0 lands on nibble 4", 7, false, 0, TK_DOWN, 4},
    {"7-byte record: up from 0 lands on nibble 10", 7, false, 0, TK_UP, 10},
    {"7-byte record: down from 10 comes back to 0", 7, false, 10, TK_DOWN, 0},
    {"1-byte record, hex side: right to the low digit", 1, false, 0, TK_RIGHT, 1},
    {"1-byte record, hex side: left from 0 to the low digit", 1, false, 0, TK_LEFT, 1},
    {"1-byte record: up stays in the byte", 1, false, 1, TK_UP, 1},
    {"1-byte record: down stays in the byte", 1, false, 0, TK_DOWN, 0},
    {"1-byte record, ASCII side: left stays on byte 0", 1, true, 0, TK_LEFT, 0},
    {"2-byte record, ASCII side: left from 0 to byte 1", 2, true, 0, TK_LEFT, 2},
    {"2-byte record: up from the last nibble", 2, false, 3, TK_UP, 3},
};

TEST(EditLogic, MovesFollowTheWrapFormulas) {
    for (const MoveCase &m : MOVE_CASES) {
        SCOPED_TRACE(m.what);
        // The fill value is compared again after the key, because a move must not write to the
        // record.
        std::vector<unsigned char> record(m.recordLength, 0x5A);
        EditCursor c{m.from, m.asciiSide};
        EXPECT_EQ(edit_apply_key(c, m.key, record.data(), m.recordLength), EA_MOVED);
        EXPECT_EQ(c.cursor, m.to);
        EXPECT_EQ(c.asciiSide, m.asciiSide);
        EXPECT_EQ(record, std::vector<unsigned char>(m.recordLength, 0x5A));
    }
}

TEST(EditLogic, TinyRecordsKeepTheCursorInside) {
    // With 2 or 4 positions, a line step of 32 spans the whole record many times over, so
    // correcting the result by one record length would not bring it back into range.
    for (int len : {1, 2}) {
        const int n = 2 * len;
        unsigned char record[2] = {0x12, 0x34};
        for (bool ascii : {false, true}) {
            // Odd positions are tried on the ASCII side too, which the table above does not do.
            for (int from = 0; from < n; ++from) {
                for (int key : MOVE_KEYS) {
                    EditCursor c{from, ascii};
                    ASSERT_EQ(edit_apply_key(c, key, record, len), EA_MOVED);
                    EXPECT_GE(c.cursor, 0) << len << ' ' << ascii << ' ' << from << ' ' << key;
                    EXPECT_LT(c.cursor, n) << len << ' ' << ascii << ' ' << from << ' ' << key;
                }
            }
        }
        EXPECT_EQ(record[0], 0x12);
        EXPECT_EQ(record[1], 0x34);
    }
}

// Position 5 is the low digit of byte 2; Enter moves to 4, the high digit of the same byte,
// because the ASCII side stands on even positions. The second Enter changes the side back but has
// no digit to step back from.
TEST(EditLogic, EnterSettlesOnTheHighDigitAndToggles) {
    unsigned char record[16] = {};
    EditCursor c{5, false};
    EXPECT_EQ(edit_apply_key(c, TK_ENTER, record, 16), EA_TOGGLE);
    EXPECT_EQ(c.cursor, 4);
    EXPECT_TRUE(c.asciiSide);
    EXPECT_EQ(edit_apply_key(c, TK_ENTER, record, 16), EA_TOGGLE);
    EXPECT_EQ(c.cursor, 4);
    EXPECT_FALSE(c.asciiSide);
}

// before and after are the values of the byte that holds position from; the rest of the record is
// filled by the test.
struct TypeCase {
    const char *what;
    int recordLength;
    bool asciiSide;
    int from;
    unsigned char before;
    int key;
    EditAction action;
    unsigned char after;
    int to;
};

// The refused characters are the direct neighbours of the hex ranges: '/' and ':' around the
// digits, '@' and 'G' around the capitals, '`' and 'g' around the small letters. A refused key
// leaves byte and cursor alone. A typed digit replaces one half of the byte, so 'F' on the high
// digit of 0x0C gives 0xFC, and then the cursor advances with the same wrap as a move to the
// right.
const TypeCase TYPE_CASES[] = {
    {"digit replaces the high nibble", 16, false, 0, 0x0C, 'F', EA_TYPED, 0xFC, 1},
    {"lower-case letter replaces the low nibble", 16, false, 3, 0xF0, 'a', EA_TYPED, 0xFA, 4},
    {"digit on the low digit of the last byte wraps to 0", 100, false, 199, 0x00, '7', EA_TYPED,
     0x07, 0},
    {"'g' is no hex digit", 16, false, 0, 0x33, 'g', EA_NOT_HEX, 0x33, 0},
    {"':' is no hex digit", 16, false, 1, 0x33, ':', EA_NOT_HEX, 0x33, 1},
    {"'@' is no hex digit", 16, false, 1, 0x33, '@', EA_NOT_HEX, 0x33, 1},
    {"'G' is no hex digit", 16, false, 1, 0x33, 'G', EA_NOT_HEX, 0x33, 1},
    {"'`' is no hex digit", 16, false, 1, 0x33, '`', EA_NOT_HEX, 0x33, 1},
    {"'/' is no hex digit", 16, false, 1, 0x33, '/', EA_NOT_HEX, 0x33, 1},
    {"space is no hex digit", 16, false, 1, 0x33, ' ', EA_NOT_HEX, 0x33, 1},
    {"ASCII side: 'z' at the last byte wraps to 0", 100, true, 198, 0x00, 'z', EA_TYPED, 0x7A, 0},
    {"ASCII side: space", 16, true, 2, 0xFF, ' ', EA_TYPED, 0x20, 4},
    {"ASCII side: '~'", 16, true, 2, 0x00, '~', EA_TYPED, 0x7E, 4},
    {"DEL is unknown", 16, true, 2, 0x11, 127, EA_UNKNOWN, 0x11, 2},
    {"a control key outside the table is unknown", 16, false, 2, 0x11, 1, EA_UNKNOWN, 0x11, 2},
    {"a high character is unknown", 16, true, 2, 0x11, 200, EA_UNKNOWN, 0x11, 2},
    {"a page key is unknown", 16, false, 2, 0x11, TK_PPAGE, EA_UNKNOWN, 0x11, 2},
    {"F2 is unknown", 16, false, 2, 0x11, TK_F1 + 1, EA_UNKNOWN, 0x11, 2},
    {"Ctrl-B marks the start", 16, false, 3, 0x11, CTRL_B, EA_MARK_START, 0x11, 3},
    {"Home marks the start", 16, false, 3, 0x11, TK_HOME, EA_MARK_START, 0x11, 3},
    {"Ctrl-Z marks the end", 16, false, 3, 0x11, CTRL_Z, EA_MARK_END, 0x11, 3},
    {"End marks the end", 16, false, 3, 0x11, TK_END, EA_MARK_END, 0x11, 3},
    {"Backspace asks for help", 16, true, 2, 0x11, TK_BACKSPACE, EA_HELP, 0x11, 2},
    {"F1 asks for help", 16, true, 2, 0x11, TK_F1, EA_HELP, 0x11, 2},
    {"Esc leaves", 16, false, 3, 0x11, TK_ESC, EA_EXIT, 0x11, 3},
};

TEST(EditLogic, EachKeyActsOnlyOnTheByteUnderTheCursor) {
    for (const TypeCase &t : TYPE_CASES) {
        SCOPED_TRACE(t.what);
        // The whole record is compared, so a write to a neighbouring byte shows up against this
        // fill.
        std::vector<unsigned char> record(t.recordLength, 0x99);
        std::vector<unsigned char> expected = record;
        record[t.from / 2] = t.before;
        expected[t.from / 2] = t.after;
        EditCursor c{t.from, t.asciiSide};
        EXPECT_EQ(edit_apply_key(c, t.key, record.data(), t.recordLength), t.action);
        EXPECT_EQ(record, expected);
        EXPECT_EQ(c.cursor, t.to);
        EXPECT_EQ(c.asciiSide, t.asciiSide);
    }
}

// '4' fills the high digit, giving 0x40, and '1' the low one, giving 0x41. Each advances the
// cursor by one, so it ends on the next byte. A default EditCursor starts at position 0 on the hex
// side.
TEST(EditLogic, TypingFourOneMakesCapitalA) {
    unsigned char record[256] = {};
    EditCursor c;
    EXPECT_EQ(edit_apply_key(c, '4', record, 256), EA_TYPED);
    EXPECT_EQ(edit_apply_key(c, '1', record, 256), EA_TYPED);
    EXPECT_EQ(record[0], 0x41);
    EXPECT_EQ(c.cursor, 2);
    EXPECT_EQ(edit_nibble(record, 0), 4);
    EXPECT_EQ(edit_nibble(record, 1), 1);
}

TEST(EditLogic, EmptyRecordTouchesNothing) {
    EXPECT_FALSE(edit_can_start(0));
    EXPECT_TRUE(edit_can_start(1));
    // Moves, Enter, a mark, help, typed characters and an unknown key: with no byte under the
    // cursor they must all give EA_NONE, and Enter must not even change the side.
    const int keys[] = {TK_RIGHT, TK_LEFT, TK_UP, TK_DOWN, TK_ENTER, CTRL_B,
                        CTRL_Z,   TK_F1,   '4',   'z',     127};
    for (int key : keys) {
        EditCursor c;
        // A null record: any access would fault under the sanitizers.
        EXPECT_EQ(edit_apply_key(c, key, nullptr, 0), EA_NONE) << key;
        EXPECT_EQ(c.cursor, 0);
        EXPECT_FALSE(c.asciiSide);
    }
    EditCursor c;
    // Esc is the exception, since edit mode must be possible to leave whatever the record holds.
    EXPECT_EQ(edit_apply_key(c, TK_ESC, nullptr, 0), EA_EXIT);
}

TEST(EditLogic, NibbleMapsToItsLineAndHexAndCharacterColumns) {
    struct {
        int p, row, hexCol, ascCol;
    } const cases[] = {
        {0, 0, 0, 0},  {1, 0, 1, 0},   {2, 0, 3, 1},      {31, 0, 46, 15},
        {32, 1, 0, 0}, {43, 1, 16, 5}, {511, 15, 46, 15},
    };
    for (const auto &g : cases) {
        EXPECT_EQ(edit_hex_row(g.p), g.row) << g.p;
        EXPECT_EQ(edit_hex_col(g.p), g.hexCol) << g.p;
        EXPECT_EQ(edit_asc_col(g.p), g.ascCol) << g.p;
    }
    // 512 positions are the digits of a full 256-byte record.
    for (int p = 0; p < 512; ++p)
        EXPECT_EQ(edit_hex_col(p), 3 * ((p / 2) % 16) + p % 2) << p;
}

TEST(EditLogic, MarkOffsetIsRecordStartPlusByteWithoutWrapping) {
    // The arguments are record number, record length and cursor position: 3 * 256 + 0x20 / 2 =
    // 784, or 0x310. Both digits of a byte give the same offset, so the odd position 0x21 in the
    // next line also adds 16.
    EXPECT_EQ(edit_mark_offset(3, 256, 0x20), 0x310);
    EXPECT_EQ(edit_mark_offset(300, 256, 0x21), 0x12C10);
    EXPECT_EQ(edit_mark_offset(0, 100, 199), 99);
    // Past 2 GiB the offset must not wrap in 32 bits.
    EXPECT_EQ(edit_mark_offset(10000000, 256, 2), std::int64_t{2560000001});
}

// Random keys on records of many lengths, each checked against what any key may do, without a
// second copy of the move formulas: the cursor stays on the record's nibbles, the ASCII side only
// on high-order digits; only a typed key changes a byte, the one under the cursor, and only the
// nibble (hex side) or the byte (ASCII side) it stands for; every move is undone by its opposite,
// and Enter keeps the byte under the cursor.
TEST(EditLogic, RandomKeysKeepTheCursorOnTheRecord) {
    // A fixed seed, so a failure comes back at the same length and step.
    std::mt19937 rng(20261220);
    // Lengths on both sides of a 16-byte line and just under the full 256 bytes, besides the
    // shortest ones.
    const int lengths[] = {1, 2, 3, 15, 16, 17, 31, 100, 255, 256};
    // back is the key that must return the cursor to where key found it, even across a wrap.
    struct Opposite {
        int key, back;
    };
    const Opposite moves[] = {
        {TK_RIGHT, TK_LEFT}, {CTRL_D, CTRL_S}, {CTRL_L, CTRL_J}, {TK_LEFT, TK_RIGHT},
        {TK_UP, TK_DOWN},    {CTRL_E, CTRL_X}, {TAB, CTRL_K},    {TK_DOWN, TK_UP},
    };
    // Keys that are neither moves nor typed characters, among them codes just outside the
    // printable range and a negative one.
    const int others[] = {TK_ENTER, CTRL_B,   TK_HOME,   CTRL_Z,    TK_END,   TK_BACKSPACE,
                          TK_F1,    TK_ESC,   0,         1,         127,      128,
                          255,      TK_PPAGE, TK_DELETE, TK_F1 + 3, TK_OTHER, -1};
    // Hex digits in both cases, with the neighbours that must be refused on the hex side and
    // accepted on the ASCII side.
    const char *hexish = "0123456789abcdefABCDEFgG@`:/ z~";
    for (int len : lengths) {
        const int n = 2 * len;
        for (int run = 0; run < 40; ++run) {
            std::vector<unsigned char> record(static_cast<std::size_t>(len));
            for (auto &b : record)
                b = static_cast<unsigned char>(rng());
            // Each run starts at position 0 and then walks on for 200 steps, so later keys meet
            // positions and sides reached by earlier ones.
            EditCursor c;
            for (int step = 0; step < 200; ++step) {
                SCOPED_TRACE("length " + std::to_string(len) + ", step " + std::to_string(step));
                const EditCursor before = c;
                const std::vector<unsigned char> bytes = record;
                const unsigned pick = rng() % 3;
                if (pick == 0) {
                    const Opposite &m = moves[rng() % std::size(moves)];
                    ASSERT_EQ(edit_apply_key(c, m.key, record.data(), len), EA_MOVED);
                    ASSERT_TRUE(c.cursor >= 0 && c.cursor < n) << c.cursor;
                    ASSERT_EQ(c.asciiSide, before.asciiSide);
                    // The way back is tried on a copy; c keeps its new place and the walk goes on
                    // from there.
                    EditCursor back = c;
                    ASSERT_EQ(edit_apply_key(back, m.back, record.data(), len), EA_MOVED);
                    ASSERT_EQ(back.cursor, before.cursor) << "key " << m.key;
                    ASSERT_EQ(record, bytes);
                    continue;
                }
                // A third of the steps draw from the hex-like characters, the others from the
                // special keys or the printable codes 32 to 126.
                const int k = pick == 1 ? hexish[rng() % std::strlen(hexish)]
                                        : (rng() % 2 ? others[rng() % std::size(others)]
                                                     : 32 + static_cast<int>(rng() % 95));
                const EditAction a = edit_apply_key(c, k, record.data(), len);
                ASSERT_TRUE(c.cursor >= 0 && c.cursor < n) << c.cursor;
                if (c.asciiSide) {
                    ASSERT_EQ(c.cursor % 2, 0) << "key " << k;
                }
                // Taken from the cursor before the key, since typing has already moved c on,
                // perhaps to the next byte.
                const std::size_t at = static_cast<std::size_t>(before.cursor / 2);
                std::vector<unsigned char> expected = bytes;
                if (a == EA_TYPED && before.asciiSide) {
                    expected[at] = static_cast<unsigned char>(k);
                } else if (a == EA_TYPED) {
                    const int v = hex_digit_value(k);
                    ASSERT_GE(v, 0) << "key " << k;
                    // An even position is the high digit: the value goes into the upper half and
                    // the old lower half stays. For example, 'F' over 0x33 gives 0xF3 there and
                    // 0x3F on the low digit.
                    expected[at] = before.cursor % 2 == 0
                                       ? static_cast<unsigned char>(v << 4 | (bytes[at] & 0x0F))
                                       : static_cast<unsigned char>((bytes[at] & 0xF0) | v);
                } else if (a == EA_TOGGLE) {
                    ASSERT_NE(c.asciiSide, before.asciiSide);
                    // Only the byte is compared, as Enter may step from the low digit to the high
                    // one.
                    ASSERT_EQ(c.cursor / 2, before.cursor / 2);
                } else {
                    ASSERT_EQ(c.cursor, before.cursor) << "key " << k;
                    ASSERT_EQ(c.asciiSide, before.asciiSide);
                }
                // Unless the action was EA_TYPED, expected is still the copy made before the key,
                // so this also shows that other keys write nothing.
                ASSERT_EQ(record, expected) << "key " << k;
            }
        }
    }
}

} // namespace
