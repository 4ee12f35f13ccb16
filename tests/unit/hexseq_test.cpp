// Tests of the hex byte sequence syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/hexseq.h"

namespace {

std::vector<int> parse(const std::string &line, int room = 40) {
    unsigned char seq[64];
    int n = parse_hex_sequence(line, seq, room);
    return std::vector<int>(seq, seq + n);
}

TEST(HexSequence, BlanksSplitItemsAndEachItemIsItsLowByte) {
    struct Case {
        const char *line;
        std::vector<int> want;
    } cases[] = {
        {"", {}},
        {"41 42", {0x41, 0x42}},
        {"41  42", {0x41, 0x00, 0x42}}, // two blanks: an empty item in the middle
        {" 41", {0x00, 0x41}},          // a blank at the start: an empty item
        {"41 ", {0x41}},                // a blank at the end adds nothing
        {" ", {0x00}},
        {"41   ", {0x41, 0x00, 0x00}},
        {"1FF", {0xFF}}, // low eight bits
        {"ff Fe 0a", {0xFF, 0xFE, 0x0A}},
        {"zz", {0x00}},          // no number at all: the item is still a byte
        {"41g 4", {0x41, 0x04}}, // reading stops at the first non-digit
        {"-1 +2", {0xFF, 0x02}},
        {"\t41", {0x41}}, // only blanks split items; a tab is white space
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.line), c.want) << '"' << c.line << '"';
}

TEST(HexSequence, NeverWritesPastRoom) {
    unsigned char seq[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(parse_hex_sequence("01 02 03 04 05", seq, 3), 3);
    EXPECT_EQ(seq[2], 0x03);
    EXPECT_EQ(seq[3], 0xAA);
    seq[0] = 0xAA;
    EXPECT_EQ(parse_hex_sequence("01", seq, 0), 0);
    EXPECT_EQ(seq[0], 0xAA);
    // A line of 40 blanks makes 40 empty items and fits the 40 bytes of a sequence exactly.
    EXPECT_EQ(parse(std::string(40, ' ')).size(), 40u);
    EXPECT_EQ(parse(std::string(45, ' ')).size(), 40u);
}

} // namespace
