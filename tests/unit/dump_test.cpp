// Print-image tests: the worked listing, a printf-built reference, xxd, pages and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/print_image.h"
#include "files.h"

namespace {

using namespace std::string_literals;

using testfiles::TempFile;

// Compares the dump code's output, byte for byte, with text whose right value is known by other
// means. The helpers put input bytes in a temporary file, run dump_file with a clock that does not
// move, and read back what was written. The expected text is either spelled out in the test or
// built by reference_listing and reference_dump, which take nothing from the dump code. A
// DumpState passed from one dump to the next carries the page position, so tests that need a new
// page start with a fresh one. Later tests cover stopping, failing descriptors, opening the output
// and the real clock.
std::tm fixed_time(int year, int month, int day, int hour, int min, int sec) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

// Shows as "14:05:09  03/04/95" in the headers; the expected texts spelled out below depend on
// these very values.
const std::tm NOW = fixed_time(1995, 3, 4, 14, 5, 9);

// Matches the clock callback dump_file takes: ctx must point to a std::tm that outlives the dump,
// and a copy of it is returned.
std::tm fixed_clock(void *ctx) {
    return *static_cast<const std::tm *>(ctx);
}

// The pointer is into the string's own storage, so it holds only while the string lives unchanged.
const unsigned char *bytes_of(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// The whole-file dump of bytes, with the fixed time; the print image appended to out.
DumpResult dump_bytes(DumpState &state, TempFile &out, const std::string &bytes, int recordSize,
                      std::size_t readSize = DUMP_READ_SIZE,
                      std::size_t outputSize = DUMP_OUTPUT_SIZE, const char *name = "TEST.BIN") {
    TempFile in(bytes);
    // A copy, because the clock context is a plain void * and NOW is const.
    std::tm now = NOW;
    return dump_file(state, out.fd(), in.fd(), name, recordSize, fixed_clock, &now, nullptr,
                     readSize, outputSize);
}

// The reference: one block listing written straight from the layout rules with printf.
std::string reference_listing(std::int64_t offset, const std::string &held, int recordSize,
                              const std::string &name, std::int64_t length, const std::tm &t) {
    // Must hold the longest header any test builds, the one with a 300-character name; snprintf
    // would cut a longer one without a word and the reference would be wrong.
    char line[512];
    // Rounds up, so a partial last record counts: 1000 bytes at 256 give 3 and a remainder of 232,
    // hence 4. An empty file gives 0. The type must hold 64 bits, since lengths up to INT64_MAX
    // are passed.
    const unsigned long blocks =
        (unsigned long)(length / recordSize + (length % recordSize ? 1 : 0));
    char clock[32], date[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    // tm_year counts from 1900 and may be negative: 1899 is -1, and (-1 + 1900) % 100 gives 99.
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday,
                  (t.tm_year + 1900) % 100);
    // The block number counts from 0, so the last of 4 blocks reads "Block: 3 of 4".
    std::snprintf(line, sizeof line, "File: %s  Size: %lu   Block: %lu of %lu  %s  %s%s",
                  name.c_str(), (unsigned long)length, (unsigned long)(offset / recordSize), blocks,
                  clock, date, "\r\n");
    std::string out = line;
    out += "OFFSET  ";
    for (int i = 0; i < 16; ++i)
        std::snprintf(line, sizeof line, "%02X ", i), out += line;
    out += "    ";
    for (int i = 0; i < 16; ++i)
        std::snprintf(line, sizeof line, "%X", i), out += line;
    // A bare CR, with no line feed, keeps the underscores on the heading's own line. lines_of
    // splits at CR LF only, so heading and underscores come back from it as one element.
    out += "\r______  ";
    for (int i = 0; i < 16; ++i)
        out += "__ ";
    out += "    ________________\r\n";
    const int n = int(held.size());
    // Runs once for each started group of 16 positions: a record size of 20 gives lines at s = 0
    // and s = 1.
    for (int s = 0; s * 16 < recordSize; ++s) {
        // Six digits are a minimum width, not a limit: 0x1000000 prints as seven and moves the
        // rest of the line one column right.
        std::snprintf(line, sizeof line, "%06lX  ", (unsigned long)(offset + 16 * s));
        std::string hex = line, shown;
        for (int k = 16 * s; k < 16 * s + 16; ++k) {
            const unsigned char b = k < n ? (unsigned char)held[k] : 0;
            // The record size is tested before the held count, because a position outside the
            // record is also past the held bytes. With a record size of 20 and 5 bytes held,
            // positions 5 to 19 show "--" and ".", while 20 to 31 stay blank.
            if (k >= recordSize)
                hex += "   ", shown += ' ';
            else if (k >= n)
                hex += "-- ", shown += '.';
            else {
                std::snprintf(line, sizeof line, "%02X ", b);
                hex += line;
                shown += b >= 0x20 && b <= 0x7E ? char(b) : '.';
            }
        }
        // The last hex cell ends in a space, so the gap before the bar is four columns wide. With
        // a six-digit offset the line is 8 + 48 + 3 + 1 + 16 + 1 = 77 characters.
        std::snprintf(line, sizeof line, "%s|%s", (hex + "   |" + shown).c_str(), "\r\n");
        out += line;
    }
    return out;
}

// The reference whole-file dump, for a run in which no current-record dump came before; only the
// first blocks listings when the dump was stopped.
std::string reference_dump(const std::string &file, int recordSize, std::size_t blocks = SIZE_MAX) {
    // Whole listings to a page, both divisions rounding down: 256 gives 60 / 20 = 3, 20 gives 60 /
    // 5 = 12, and 7 gives 60 / 4 = 15. For record sizes up to 256 the result is at least 3, so the
    // remainder taken with it below is defined.
    const int perPage = 60 / (recordSize / 16 + 4);
    std::string out;
    for (std::size_t at = 0; at < file.size() && at / recordSize < blocks; at += recordSize) {
        const std::int64_t block = std::int64_t(at) / recordSize;
        // A form feed goes before a new page but not before the first one. The closing form feed
        // is added after the loop, so an empty file yields that one character alone.
        if (block % perPage == 0) out += block == 0 ? "\r\n\r\n" : "\f\r\n\r\n";
        // substr stops at the end of the file, so the last listing may get fewer bytes than the
        // record size and show the rest as dashes.
        out += reference_listing(std::int64_t(at), file.substr(at, recordSize), recordSize,
                                 "TEST.BIN", std::int64_t(file.size()), NOW);
        out += "\r\n";
    }
    return out + "\f";
}

// The standard fixes the sequence mt19937 gives for a seed, so a failing case comes back with the
// same bytes on the next run.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = char(gen() & 0xFF);
    return s;
}

// Splits at CR LF.
std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> lines;
    // Ends only through the return inside: what follows the last CR LF is also an element, even
    // when empty. Text that ends in CR LF therefore gives one empty string at the end, which the
    // line counts below include.
    for (std::size_t at = 0;;) {
        const std::size_t end = s.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(s.substr(at));
            return lines;
        }
        lines.push_back(s.substr(at, end - at));
        at = end + 2;
    }
}

// Runs body with full data lines made by vector instructions (where the processor has them) and
// again with the byte tables alone.
template <class Body> void with_each_line_method(Body body) {
    for (bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "vector lines" : "table lines");
        dump_use_vector(vector);
        body();
    }
    // The switch is not tied to a DumpState, so it is put back for the tests that follow. A fatal
    // assertion in body returns from body alone, and this line still runs.
    dump_use_vector(true);
}

// Heading and underscores are 76 columns each: 8 for the offset, 48 for the hex cells, 4 for the
// gap and 16 for the characters. With the CR between them and the CR LF at the end that makes 155
// bytes, as the first test asserts.
const std::string HEADING =
    "OFFSET  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     0123456789ABCDEF\r"
    "______  __ __ __ __ __ __ __ __ __ __ __ __ __ __ __ __     ________________\r\n";

// 25 bytes at a record size of 20 leave 5 in the second block, so this one text shows held bytes,
// dashes inside the record and blanks outside it.
TEST(DumpFile, TwoBlockFileListsByteForByteAtAnyReadSize) {
    // The s suffix keeps the zero byte and what follows it; a plain literal would end the string
    // there. Twenty letters and five more bytes make 25.
    const std::string file = "ABCDEFGHIJKLMNOPQRST\x00\x01xyz"s;
    ASSERT_EQ(file.size(), 25u);
    // The 40 spaces stand for the space ending the fourth hex cell, twelve blank cells of three
    // columns, and three columns of gap: 1 + 36 + 3. The second block starts at byte 20, hence
    // 000014, and its second line at 36, hence 000024.
    const std::string expected =
        "\r\n\r\n"
        "File: TEST.BIN  Size: 25   Block: 0 of 2  14:05:09  03/04/95\r\n" +
        HEADING +
        "000000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    |ABCDEFGHIJKLMNOP|\r\n"
        "000010  51 52 53 54" +
        std::string(40, ' ') +
        "|QRST            |\r\n"
        "\r\n"
        "File: TEST.BIN  Size: 25   Block: 1 of 2  14:05:09  03/04/95\r\n" +
        HEADING +
        "000014  00 01 78 79 7A -- -- -- -- -- -- -- -- -- -- --    |..xyz...........|\r\n"
        "000024  -- -- -- --" +
        std::string(40, ' ') +
        "|....            |\r\n"
        "\r\n"
        "\f";
    ASSERT_EQ(HEADING.size(), 76u + 1 + 76 + 2);
    // One byte at a time, exactly two records at a time, and the default. The state is new on each
    // pass, so the page count starts over.
    for (std::size_t readSize : {std::size_t(1), std::size_t(40), DUMP_READ_SIZE}) {
        DumpState state;
        TempFile out;
        EXPECT_EQ(dump_bytes(state, out, file, 20, readSize, DUMP_OUTPUT_MIN), DUMP_DONE);
        EXPECT_EQ(out.contents(), expected) << "read size " << readSize;
    }
}

// Record sizes and file lengths against the reference; tiny read and output buffers give the
// same bytes as the large ones.
TEST(DumpFile, MatchesTheReferenceAtAnySizeAndBuffer) {
    // Covers an empty file, one byte, exact multiples and short last records. 7 * 15 + 1 bytes at
    // a record size of 7 make 16 blocks where a page takes 15, so a block of one byte opens the
    // second page.
    struct Case {
        int recordSize;
        std::size_t length;
    } cases[] = {{1, 40},     {16, 0},     {16, 1},     {16, 300},     {20, 25},       {100, 999},
                 {256, 1000}, {256, 4096}, {255, 3000}, {17, 17 * 15}, {7, 7 * 15 + 1}};
    with_each_line_method([&] {
        for (const Case &c : cases) {
            // The seed comes from the case itself, so its bytes do not depend on the order of the
            // table.
            const std::string file =
                random_bytes(c.length, unsigned(c.recordSize * 7919 + c.length));
            const std::string expected = reference_dump(file, c.recordSize);
            // 3 * R + 1 puts the ends of the reads out of step with the records: at a record size
            // of 20 the first read ends after 61 bytes, one byte into the fourth record.
            for (std::size_t readSize :
                 {std::size_t(1), std::size_t(3 * c.recordSize + 1), DUMP_READ_SIZE})
                for (std::size_t outputSize : {DUMP_OUTPUT_MIN, DUMP_OUTPUT_SIZE}) {
                    DumpState state;
                    TempFile out;
                    EXPECT_EQ(dump_bytes(state, out, file, c.recordSize, readSize, outputSize),
                              DUMP_DONE);
                    EXPECT_EQ(out.contents(), expected)
                        << "R " << c.recordSize << " length " << c.length << " read " << readSize
                        << " output " << outputSize;
                }
        }
    });
}

// With no block to list, even the two line ends that open a page are left out.
TEST(DumpFile, EmptyFileWritesOneFormFeed) {
    DumpState state;
    TempFile out;
    EXPECT_EQ(dump_bytes(state, out, "", 256), DUMP_DONE);
    EXPECT_EQ(out.contents(), "\f");
}

// R = 256 and 1000 bytes: four listings of sixteen data lines, blocks 0 to 2 on the first page,
// block 3 on the second, 232 bytes held in it.
TEST(DumpFile, FourBlocksOnTwoPages) {
    const std::string file = random_bytes(1000, 5);
    DumpState state;
    TempFile out;
    ASSERT_EQ(dump_bytes(state, out, file, 256), DUMP_DONE);
    const std::string image = out.contents();
    ASSERT_EQ(image.back(), '\f');
    // Random data cannot add to this count, because the character column shows a 0x0C byte as a
    // dot. One feed separates the two pages and the other closes the dump.
    std::vector<std::size_t> feeds;
    for (std::size_t i = 0; i < image.size(); ++i)
        if (image[i] == '\f') feeds.push_back(i);
    ASSERT_EQ(feeds.size(), 2u);
    const std::string first = image.substr(0, feeds[0]), second = image.substr(feeds[0] + 1);
    ASSERT_EQ(first.substr(0, 4), "\r\n\r\n");
    ASSERT_EQ(second.substr(0, 4), "\r\n\r\n");
    for (int b = 0; b < 4; ++b) {
        const std::string header =
            "File: TEST.BIN  Size: 1000   Block: " + std::to_string(b) + " of 4  ";
        EXPECT_NE((b < 3 ? first : second).find(header), std::string::npos) << header;
    }
    const std::vector<std::string> lines = lines_of(second.substr(4));
    ASSERT_GE(lines.size(), 19u);
    EXPECT_EQ(lines[0].substr(0, 38), "File: TEST.BIN  Size: 1000   Block: 3 ");
    // 232 bytes: line 14 holds positions 224..231 and then eight empty ones; line 15 none.
    EXPECT_EQ(lines[2 + 14].substr(0, 8), "0003E0  ");
    // Skips the 8 offset columns and eight cells of three. In the same way column 68 below is the
    // ninth character, since the character column starts at 60.
    EXPECT_EQ(lines[2 + 14].substr(8 + 24, 24), "-- -- -- -- -- -- -- -- ");
    EXPECT_EQ(lines[2 + 14].substr(68, 9), "........|");
    std::string empty;
    for (int k = 0; k < 16; ++k)
        empty += "-- ";
    EXPECT_EQ(lines[2 + 15], "0003F0  " + empty + "   |................|");
    EXPECT_EQ(lines[2 + 16], "");   // the blank line after the listing
    EXPECT_EQ(lines[2 + 17], "\f"); // and the closing form feed
    EXPECT_EQ(lines.size(), 2u + 16 + 2);
}

// Every byte value in the hex and character cells.
TEST(DumpListing, EveryByteValueShowsInHexAndAsACharacterOrDot) {
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);
    with_each_line_method([&] {
        TempFile out;
        {
            DumpOutput to(out.fd());
            // The result is one more than the data lines: 16 + 1 here, and 2 for a record size of
            // 16 further down.
            EXPECT_EQ(dump_block_listing(to, 0, bytes_of(all), 256, 256, 0, "ALL", 256, NOW), 17);
            EXPECT_EQ(to.flush(), 0);
        }
        const std::vector<std::string> lines = lines_of(out.contents());
        // Header, heading pair, sixteen data lines and the empty piece after the last CR LF. The
        // blank line after a listing in a whole-file dump is not part of what this call writes.
        ASSERT_EQ(lines.size(), 1u + 1 + 16 + 1);
        EXPECT_EQ(lines[2 + 0x1],
                  "000010  10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F    |................|");
        EXPECT_EQ(lines[2 + 0x2],
                  "000020  20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F    | !\"#$%&'()*+,-./|");
        EXPECT_EQ(lines[2 + 0x7],
                  "000070  70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F    |pqrstuvwxyz{|}~.|");
        EXPECT_EQ(lines[2 + 0xF],
                  "0000F0  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF    |................|");
        for (int s = 0; s < 16; ++s)
            EXPECT_EQ(lines[2 + s].size(), 77u) << s;
    });
}

// Offsets past six hex digits print in full and push the line right; sizes and block numbers
// are 64-bit.
TEST(DumpListing, LargeOffsetsWidenTheLineAndSizesAreSixtyFourBit) {
    // firstLine is the offset column of the first data line with its two spaces. The second case
    // starts with six digits and needs seven from its ninth line on, as 0xFFFF80 + 0x80 =
    // 0x1000000.
    struct Case {
        std::int64_t offset;
        int recordSize;
        std::int64_t length;
        const char *firstLine;
    } cases[] = {
        {0xFFFFE0, 32, 0x1000000, "FFFFE0  "},
        {0xFFFF80, 256, 0x1000080, "FFFF80  "}, // the column widens among full lines
        {0x1000000, 256, 0x1000100, "1000000  "},
        {5'000'000'000, 100, 5'000'000'050, "12A05F200  "},
        {0x7FFFFFFFFFFFFF00, 256, INT64_MAX, "7FFFFFFFFFFFFF00  "},
    };
    with_each_line_method([&] {
        for (const Case &c : cases) {
            // Three bytes short of a full record, so the last line mixes held bytes with dashes
            // after a widened offset too.
            const std::string held = random_bytes(std::size_t(c.recordSize) - 3, 11);
            TempFile out;
            {
                // flush is not called here, so the comparison below also requires that the bytes
                // have reached the file once this object goes out of scope.
                DumpOutput to(out.fd());
                EXPECT_EQ(dump_block_listing(to, c.offset, bytes_of(held), int(held.size()),
                                             c.recordSize, c.offset / c.recordSize, "BIG", c.length,
                                             NOW),
                          c.recordSize / 16 + (c.recordSize % 16 != 0) + 1);
            }
            const std::string image = out.contents();
            EXPECT_EQ(image, reference_listing(c.offset, held, c.recordSize, "BIG", c.length, NOW));
            const std::vector<std::string> lines = lines_of(image);
            const std::size_t width = std::strlen(c.firstLine) - 2;
            EXPECT_EQ(lines[2].substr(0, width + 2), c.firstLine);
            // 77 characters at the usual six digits, and one more for each further digit.
            EXPECT_EQ(lines[2].size(), 71 + width);
        }
    });
    TempFile out;
    {
        DumpOutput to(out.fd());
        // The block number is passed apart from the offset, and the header must show it as given
        // although the offset is 0. The count comes from the length: 5'000'000'050 / 100 rounds up
        // to 50'000'001. With no bytes held, the data pointer may be null.
        dump_block_listing(to, 0, nullptr, 0, 100, 49'999'999, "BIG", 5'000'000'050, NOW);
    }
    EXPECT_EQ(lines_of(out.contents())[0],
              "File: BIG  Size: 5000000050   Block: 49999999 of 50000001  14:05:09  03/04/95");

    // A name longer than the buffer stretch a listing takes at once.
    const std::string longName(300, 'n');
    TempFile named;
    {
        // The smallest output buffer, together with a 300-character name repeated in three
        // headers, makes the listings cross the buffer's end.
        DumpOutput to(named.fd(), DUMP_OUTPUT_MIN);
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(dump_block_listing(to, 16 * b, bytes_of(longName), 16, 16, b,
                                         longName.c_str(), 48, NOW),
                      2);
    }
    std::string expected;
    for (int b = 0; b < 3; ++b)
        expected += reference_listing(16 * b, longName.substr(0, 16), 16, longName, 48, NOW);
    EXPECT_EQ(named.contents(), expected);
}

// The year is its last two digits in every century; the other fields take two digits.
TEST(DumpListing, YearShowsItsLastTwoDigitsInEveryCentury) {
    // Each case is checked through the header alone, with an empty file of length 0, so the
    // header's block count is "0 of 0". 1899 is the case with a negative tm_year.
    struct Case {
        std::tm time;
        const char *text;
    } cases[] = {
        {fixed_time(2026, 12, 31, 23, 59, 58), "23:59:58  12/31/26"},
        {fixed_time(2000, 1, 1, 0, 0, 0), "00:00:00  01/01/00"},
        {fixed_time(2105, 7, 9, 9, 7, 5), "09:07:05  07/09/05"},
        {fixed_time(1899, 2, 28, 12, 30, 1), "12:30:01  02/28/99"},
    };
    for (const Case &c : cases) {
        TempFile out;
        {
            DumpOutput to(out.fd());
            dump_block_listing(to, 0, nullptr, 0, 16, 0, "F", 0, c.time);
        }
        EXPECT_EQ(lines_of(out.contents())[0], "File: F  Size: 0   Block: 0 of 0  "s + c.text);
    }
}

// The hex and character columns against xxd on random data (bytes 0..255 first).
TEST(DumpFile, AgreesWithXxd) {
    const char *xxd = "/usr/bin/xxd";
    if (::access(xxd, X_OK) != 0)
        GTEST_SKIP() << "xxd not found at " << xxd << "; comparison skipped";
    std::string file(256, '\0');
    for (int b = 0; b < 256; ++b)
        file[b] = char(b);
    // The 256 ordered bytes and 10317 random ones make 10573, so the last of 42 blocks holds 77
    // bytes and the last compared line holds 13.
    file += random_bytes(256 * 40 + 77, 99);

    with_each_line_method([&] {
        testfiles::TempDir dir;
        const std::string path = dir.path("in.bin");
        // xxd opens the file by name, so this test needs a path as well as a descriptor.
        ASSERT_TRUE(testfiles::write_file(path, file));
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        DumpState state;
        TempFile out;
        std::tm now = NOW;
        ASSERT_EQ(dump_file(state, out.fd(), fd, path.c_str(), 256, fixed_clock, &now, nullptr),
                  DUMP_DONE);
        ::close(fd);

        std::vector<std::string> ours;
        // Picks out the data lines by length and closing bar; headers and heading pairs do not end
        // in a bar. Lines of dashes after the end of the file pass too, which is why ours may be
        // longer than theirs.
        for (const std::string &line : lines_of(out.contents()))
            if (line.size() == 77 && line[76] == '|') ours.push_back(line);

        std::vector<std::string> theirs;
        std::FILE *p = ::popen(("/usr/bin/xxd -u -g1 "s + path).c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            theirs.push_back(buf);
        EXPECT_EQ(::pclose(p), 0);

        ASSERT_EQ(theirs.size(), (file.size() + 15) / 16);
        ASSERT_GE(ours.size(), theirs.size());
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            const std::size_t held = std::min<std::size_t>(16, file.size() - 16 * i);
            const std::string &x = theirs[i];
            // xxd prints eight offset digits and the dump six here, so the offsets are compared as
            // numbers.
            EXPECT_EQ(std::strtoull(x.substr(0, 8).c_str(), nullptr, 16),
                      std::strtoull(ours[i].substr(0, 6).c_str(), nullptr, 16));
            // An xxd line has ten characters before the first hex cell and its character column 49
            // further on; in ours these columns are 8 and 60. Only the held positions are
            // compared, because xxd leaves the missing ones blank where the dump shows dashes.
            EXPECT_EQ(ours[i].substr(8, 3 * held), x.substr(10, 3 * held)) << "line " << i;
            EXPECT_EQ(ours[i].substr(60, held), x.substr(10 + 49, held)) << "line " << i;
        }
    });
}

// The callback gets the offset of a block and stops the dump by returning true, but the block just
// reported is still listed in full.
TEST(DumpFile, AbortEndsAfterTheBlockInProgress) {
    struct Progress {
        std::vector<std::int64_t> offsets;
        std::size_t stopAt;
    };
    const std::string file = random_bytes(100, 3);
    // Counts from 0: stopAt 0 stops at the first call and leaves one block, 2 leaves three, and
    // 100 is not reached by the five blocks of 100 bytes at 20, so that dump finishes.
    for (std::size_t stopAt : {0u, 2u, 100u}) {
        Progress progress{{}, stopAt};
        auto report = [&progress](std::int64_t offset) {
            progress.offsets.push_back(offset);
            return progress.offsets.size() > progress.stopAt;
        };
        DumpState state;
        TempFile out, in(file);
        std::tm now = NOW;
        const DumpResult r =
            dump_file(state, out.fd(), in.fd(), "TEST.BIN", 20, fixed_clock, &now, report, 40);
        const std::size_t blocks = std::min<std::size_t>(stopAt + 1, 5);
        EXPECT_EQ(r, stopAt < 4 ? DUMP_ABORTED : DUMP_DONE);
        ASSERT_EQ(progress.offsets.size(), blocks);
        for (std::size_t b = 0; b < blocks; ++b)
            EXPECT_EQ(progress.offsets[b], std::int64_t(20 * b));
        // The listings up to the one in progress, then the closing form feed.
        EXPECT_EQ(out.contents(), reference_dump(file, 20, blocks)) << "stop at " << stopAt;
    }
}

// P four times with R = 256: three to the first page, the fourth on the next; then D closes that
// page with a form feed and opens its own.
TEST(DumpRecord, DClosesThePageOfRecordDumpsWithAFormFeed) {
    const std::string file = random_bytes(1000, 8);
    DumpState state;
    TempFile out;
    std::string expected = "\r\n\r\n";
    // A page opens with 2 lines and each listing of this size adds 19, giving 21, 40 and 59. A
    // fourth would make 78, so it opens a new page and the count returns to 21.
    for (int i = 0; i < 4; ++i) {
        const std::int64_t at = i * 256;
        // The fourth record starts at 768 and holds only the 232 bytes left in the file.
        const std::string held = file.substr(std::size_t(at), 256);
        ASSERT_EQ(dump_record(state, out.fd(), bytes_of(held), int(held.size()), 256, at,
                              "TEST.BIN", 1000, NOW),
                  DUMP_DONE);
        if (i == 3) expected += "\f\r\n\r\n";
        expected += reference_listing(at, held, 256, "TEST.BIN", 1000, NOW) + "\r\n";
        EXPECT_TRUE(state.recordPageOpen);
        EXPECT_EQ(state.recordDumps, i + 1);
        EXPECT_EQ(state.pageLines, i < 3 ? 2 + 19 * (i + 1) : 2 + 19);
    }
    EXPECT_EQ(out.contents(), expected);
    ASSERT_EQ(dump_bytes(state, out, file, 256), DUMP_DONE);
    // The first form feed closes the page left open by the record dumps; the whole-file dump then
    // starts as if on a fresh state, and afterwards the state is back at zero.
    EXPECT_EQ(out.contents(), expected + "\f" + reference_dump(file, 256));
    EXPECT_FALSE(state.recordPageOpen);
    EXPECT_EQ(state.recordDumps, 0);
    EXPECT_EQ(state.pageLines, 0);

    // D on an empty file after a P dump: two form feeds.
    TempFile again;
    DumpState fresh;
    ASSERT_EQ(dump_record(fresh, again.fd(), nullptr, 0, 16, 0, "E", 0, NOW), DUMP_DONE);
    const std::string one = again.contents();
    ASSERT_EQ(dump_bytes(fresh, again, "", 16), DUMP_DONE);
    // One form feed closes the record page and the other ends the dump of the empty file.
    EXPECT_EQ(again.contents(), one + "\f\f");
}

// A record with nothing read lists every position inside it as "--" and "."; with R = 20 a
// page of current-record dumps holds eleven of them.
TEST(DumpRecord, EmptyRecordListsDashesAndElevenFitOnAPage) {
    DumpState state;
    TempFile out;
    // A listing of this size takes 5 lines, so eleven bring the page to 2 + 55 = 57 and a twelfth
    // would make 62. A whole-file dump fits twelve to a page, as reference_dump computes. The
    // offset 4000 lies past the 25-byte length and is still listed, as 000FA0.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(dump_record(state, out.fd(), nullptr, 0, 20, 4000, "T", 25, NOW), DUMP_DONE);
    const std::string image = out.contents();
    const std::string one = reference_listing(4000, "", 20, "T", 25, NOW) + "\r\n";
    std::string expected = "\r\n\r\n";
    for (int i = 0; i < 12; ++i)
        expected += (i == 11 ? "\f\r\n\r\n" : "") + one;
    EXPECT_EQ(image, expected);
    EXPECT_NE(
        one.find(
            "\r\n000FA0  -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --    |................|\r\n"
            "000FB0  -- -- -- --" +
            std::string(40, ' ') + "|....            |\r\n"),
        std::string::npos);
}

// A full disk or an unreadable main file is reported, never taken for a finished dump.
TEST(DumpFailures, WriteAndReadErrorsAreReported) {
    testfiles::TempDir scratch;
    // The device opens normally and fails when written to, so the error can only come back from
    // the dump itself.
    if (!testfiles::make_device(scratch.path() + "/full", testfiles::Device::FULL))
        GTEST_SKIP() << "no device of the test's own can be made here (mknod needs root)";
    const int full = dump_open_output((scratch.path() + "/full").c_str());
    ASSERT_GE(full, 0);
    const std::string file = random_bytes(64 * 1024, 4);
    // The empty input matters because its closing form feed is the only output, and a failure to
    // write that must be reported as well.
    for (const std::string &bytes : {file, ""s}) {
        DumpState state;
        TempFile in(bytes);
        std::tm now = NOW;
        std::int64_t calls = 0;
        // Returns false throughout, so the dump is not asked to stop. The 64 KiB input has 4096
        // blocks of 16; staying under 8 calls shows that the failed write ended the dump, and the
        // smallest output buffer brings that write on early.
        auto count = [&calls](std::int64_t) {
            ++calls;
            return false;
        };
        EXPECT_EQ(dump_file(state, full, in.fd(), "F", 16, fixed_clock, &now, count, DUMP_READ_SIZE,
                            DUMP_OUTPUT_MIN),
                  DUMP_WRITE_FAILED);
        EXPECT_LT(calls, 8) << "the dump went on after the write failed";
    }
    DumpState state;
    EXPECT_EQ(dump_record(state, full, bytes_of(file), 256, 256, 0, "F", 1, NOW),
              DUMP_WRITE_FAILED);
    EXPECT_EQ(dump_close_output(full), 0);

    // A directory opens but cannot be read: only the closing form feed is written.
    state = DumpState{};
    const int dir = ::open("/tmp", O_RDONLY);
    ASSERT_GE(dir, 0);
    TempFile out;
    std::tm now = NOW;
    EXPECT_EQ(dump_file(state, out.fd(), dir, "D", 16, fixed_clock, &now, nullptr),
              DUMP_READ_FAILED);
    ::close(dir);
    EXPECT_EQ(out.contents(), "\f");
    // Unlike the directory, a descriptor of -1 must not produce even the closing form feed: the
    // last check of this test still finds the single one.
    EXPECT_EQ(dump_file(state, out.fd(), -1, "D", 16, fixed_clock, &now, nullptr),
              DUMP_READ_FAILED);
    // The record size is judged before the descriptor, as both are wrong here. Sizes 0 and 257 are
    // refused without output, while 1 and 256 are used in other tests.
    EXPECT_EQ(dump_file(state, out.fd(), -1, "D", 0, fixed_clock, &now, nullptr),
              DUMP_BAD_RECORD_SIZE);
    EXPECT_EQ(dump_record(state, out.fd(), nullptr, 0, 257, 0, "D", 0, NOW), DUMP_BAD_RECORD_SIZE);
    EXPECT_EQ(out.contents(), "\f");
}

// The output is created when missing and appended to when present; a name that cannot be opened
// gives -1.
TEST(DumpOutputFile, OpensForAppending) {
    testfiles::TempDir dir;
    const std::string name = dir.path("PRINT.IMG");
    // The file is opened anew for the second text, so its contents survive only if opening neither
    // truncates nor starts at the beginning.
    for (const char *text : {"one\r\n", "two\n"}) {
        const int fd = dump_open_output(name.c_str());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text, std::strlen(text)), ssize_t(std::strlen(text)));
        EXPECT_EQ(dump_close_output(fd), 0);
    }
    std::FILE *f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    // 5 + 4 bytes: the lone line feed of the second text must not have become CR LF.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 9u);
    std::fclose(f);
    EXPECT_EQ(std::string(buf), "one\r\ntwo\n");
    EXPECT_EQ(dump_open_output(""), -1);
    EXPECT_EQ(dump_open_output(dir.path("missing/X").c_str()), -1);

    // A regular file is written blocking; a FIFO is opened without waiting, and only while
    // someone reads it, and stays non-blocking.
    const int file = dump_open_output(name.c_str());
    ASSERT_GE(file, 0);
    EXPECT_EQ(::fcntl(file, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(dump_close_output(file), 0);
    const std::string fifo = dir.path("FIFO");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open for writing would wait here for a reader and hang the test; a non-blocking
    // one fails at once.
    EXPECT_EQ(dump_open_output(fifo.c_str()), -1) << "a FIFO without a reader";
    // Non-blocking as well, since otherwise this open would itself wait for a writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int writer = dump_open_output(fifo.c_str());
    ASSERT_GE(writer, 0);
    EXPECT_NE(::fcntl(writer, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(dump_close_output(writer), 0);
    ::close(reader);
    ::unlink(fifo.c_str());
}

TEST(DumpClock, ReadsTheLocalTime) {
    DumpClock clock;
    // The time is read before and after the call, and the fields are compared only when both fall
    // in the same second; otherwise the loop tries again.
    for (int tries = 0; tries < 3; ++tries) {
        const std::time_t before = std::time(nullptr);
        const std::tm got = dump_local_time(&clock);
        std::tm want{};
        localtime_r(&before, &want);
        if (std::time(nullptr) != before) continue; // the second changed meanwhile
        EXPECT_EQ(got.tm_sec, want.tm_sec);
        EXPECT_EQ(got.tm_min, want.tm_min);
        EXPECT_EQ(got.tm_hour, want.tm_hour);
        EXPECT_EQ(got.tm_mday, want.tm_mday);
        EXPECT_EQ(got.tm_year, want.tm_year);
        return;
    }
}

} // namespace
