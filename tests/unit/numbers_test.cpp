// Tests of the numbers typed at the prompts: addresses, decimal values, hex items, pad bytes,
// counts.
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Numbers, AddressReadsDecimalHexOrACharacter) {
    const std::pair<const char *, std::int64_t> cases[] = {
        {"", NUMBER_NOTHING},
        {"   ", NUMBER_NOTHING},
        {"$", NUMBER_NOTHING},
        {"496", 496},
        {"  12xyz", 12},
        {"0512", 512}, // decimal, not octal
        // "0x" and a hex digit begin a hex number, wherever a decimal one may stand.
        {"0x200", 0x200},
        {"0X1f0", 0x1F0},
        {" \t0x10", 0x10},
        {"+0x10", 0x10},
        {"-0x10", -0x10}, // negative, refused by A
        {"0x1Fg", 0x1F},
        {"0x200000010", 0x200000010LL},
        {"0xFFFFFFFFFFFFFFFF", NUMBER_INVALID}, // reads as -1, as with "$"
        {"0x10000000000000000", NUMBER_INVALID},
        // "0x" without a hex digit is no hex number: the decimal 0, as before.
        {"0x", 0},
        {"0xZZ", 0},
        {"$0x10", 0x10},
        {"$1F0", 0x1F0},
        {"$1f0", 0x1F0},
        {"$ 10", 0x10},
        {"$FFFFFFFF", 0xFFFFFFFFLL}, // a real address with 64-bit offsets
        {"$200000010", 0x200000010LL},
        {"^A", 'A'},
        {"^", 0},
        {"^\x7E", 0x7E},
        {"-1", NUMBER_INVALID},
        {"-2", -2}, // negative, refused by A like every number below 0
        {"-256", -256},
        {"$FFFFFFFFFFFFFFFF", NUMBER_INVALID},  // reads as -1
        {"$8000000000000000", INT64_MIN},       // the top bit set reads as negative
        {"$10000000000000000", NUMBER_INVALID}, // beyond 64 bits
        {"99999999999999999999", NUMBER_INVALID},
        {"xyz", NUMBER_INVALID},
        {"$zz", NUMBER_INVALID},
    };
    for (auto [text, want] : cases)
        EXPECT_EQ(parse_number(text), want) << '"' << text << '"';
}

TEST(Numbers, DecimalReadsASignedNumberAndTellsOverflow) {
    const std::pair<const char *, std::int64_t> cases[] = {
        {"", 0},    {"abc", 0},   {"  \t7", 7}, {"010", 10}, {"0x10", 0},
        {"-5", -5}, {"+12x", 12}, {" -", 0},    {"\n5", 0},  {"300", 300},
    };
    for (auto [text, want] : cases) {
        bool overflow = false;
        EXPECT_EQ(decimal_value(text, &overflow), want) << '"' << text << '"';
        EXPECT_FALSE(overflow) << '"' << text << '"';
    }
    // Beyond 64 bits: the largest value of the sign, and the overflow told.
    for (auto [text, want] :
         {std::pair<const char *, std::int64_t>{"99999999999999999999", INT64_MAX},
          {"-99999999999999999999", INT64_MIN}}) {
        bool overflow = false;
        EXPECT_EQ(decimal_value(text, &overflow), want) << '"' << text << '"';
        EXPECT_TRUE(overflow) << '"' << text << '"';
    }
}

TEST(Numbers, HexAsFormattedInputReadsIt) {
    struct Case {
        const char *text;
        bool read;
        std::uint64_t value;
    } cases[] = {
        {"", false, 0},
        {" ", false, 0},
        {"zz", false, 0},
        {"-", false, 0},
        {"7", true, 7},
        {"1FF", true, 0x1FF},
        {"ff", true, 0xFF},
        {"41g", true, 0x41},  // reading stops at the first non-digit
        {"0x41", true, 0x41}, // the prefix the conversion accepts
        {"0X7f", true, 0x7F},
        {"0x", true, 0},          // the prefix alone still reads as 0
        {"-1", true, UINT64_MAX}, // the sign the conversion accepts
        {"+2", true, 2},
        {"\t41", true, 0x41}, // leading white space is skipped
        {"00000000000000000000000041", true, 0x41},
        {"123456789ABCDEF0123", true, UINT64_MAX}, // too large for 64 bits: saturates
        {"-123456789ABCDEF0123", true, UINT64_MAX},
        {"FFFFFFFFFFFFFF42", true, 0xFFFFFFFFFFFFFF42ULL},
    };
    for (const Case &c : cases) {
        std::uint64_t v = 12345;
        EXPECT_EQ(scan_hex(c.text, v), c.read) << '"' << c.text << '"';
        if (c.read) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(Numbers, PadByteIsACharacterOrHexAndTheCountWrapsAt65536) {
    const std::pair<const char *, int> bytes[] = {
        {"", 0x00},
        {"A", 0x41},
        {"ABC", 0x41},
        {"$41", 0x41},
        {"$141", 0x41},
        {"$ff", 0xFF},
        {"$ 7", 0x07},
        {"$", PAD_INVALID},
        {"$ZZ", PAD_INVALID},
        {"$ ", PAD_INVALID},
        {" ", ' '},
        // "0x" and hex digits as "$"; "0x" without them is the character '0', as before.
        {"0x41", 0x41},
        {"0X141", 0x41},
        {"0xff", 0xFF},
        {"0x", '0'},
        {"0xZZ", '0'},
        {"0", '0'},
        {" 0x41", ' '},
    };
    for (auto [text, want] : bytes)
        EXPECT_EQ(parse_pad_byte(text), want) << '"' << text << '"';
    const std::pair<const char *, unsigned> counts[] = {
        {"0", 0}, {"abc", 0}, {"3", 3}, {" 12x", 12}, {"-1", 65535}, {"65536", 0}, {"65537", 1},
    };
    for (auto [text, want] : counts)
        EXPECT_EQ(pad_count(text), want) << '"' << text << '"';
}

} // namespace
