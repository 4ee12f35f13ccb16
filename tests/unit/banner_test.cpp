// Tests of the sign-on banner, the exit notice and their text helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "app/banner.h"
#include "core/sinsert.h"
#include "files.h"

namespace {

// The count must not be negative: the cast would turn it into a huge size and the string
// constructor would throw.
std::string blanks(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

// The text goes in before index pos. For "xyz", 3 is the end and 4 and 1000 lie past it; all three
// append, where std::string::insert would throw for the last two.
TEST(Sinsert, InsertsOrAppends) {
    struct Case {
        const char *insert;
        const char *dest;
        std::size_t pos;
        const char *want;
    } cases[] = {
        {"ab", "xyz", 0, "abxyz"}, {"ab", "xyz", 1, "xabyz"},    {"ab", "xyz", 3, "xyzab"},
        {"ab", "xyz", 4, "xyzab"}, {"ab", "xyz", 1000, "xyzab"}, {"ab", "", 0, "ab"},
        {"", "xyz", 1, "xyz"},
    };
    for (const Case &c : cases) {
        std::string dest = c.dest;
        sinsert(c.insert, dest, c.pos);
        EXPECT_EQ(dest, c.want) << c.insert << " into " << c.dest << " at " << c.pos;
    }
}

TEST(FillText, RepeatsTheCharacterAndReturnsTheBuffer) {
    std::string buf = "old contents";
    // Comparing addresses shows that the result is the caller's own string and not a copy.
    EXPECT_EQ(&fill_text(buf, '*', 5), &buf);
    EXPECT_EQ(buf, "*****");
    EXPECT_EQ(fill_text(buf, '*', 0), "");
    // A negative count must be caught before it becomes an unsigned length, and it empties the
    // text as zero does.
    EXPECT_EQ(fill_text(buf, '*', -3), "");
}

// The spare columns are halved and the odd one goes to the right: 9 characters in 50 leave 41, so
// 20 blanks before and 21 after. In 10 they leave 1, so none before and one after.
TEST(CentreText, PadsLeftRoundedDownAndRightToTheWidth) {
    struct Case {
        int width;
        std::string text;
        std::string want;
    } cases[] = {
        {50, "Binary File Editor", blanks(16) + "Binary File Editor" + blanks(16)},
        {50, "Rev. 33044", blanks(20) + "Rev. 33044" + blanks(20)},
        {50, "123456789", blanks(20) + "123456789" + blanks(21)},
        {10, "123456789", "123456789 "},
        {9, "123456789", "123456789"}, // as long as the width: unchanged
        {5, "123456789", "123456789"}, // longer: unchanged
        {4, "", blanks(4)},
        {0, "", ""},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        centre_text(c.width, text);
        EXPECT_EQ(text, c.want) << '"' << c.text << "\" in " << c.width;
    }
}

// The asterisks replace the end columns of the centred line and do not widen it. "Rev. 33044" in
// 50 has 20 blanks on each side, of which 19 remain. A full line loses its own end characters, and
// at width 1 both ends are the same column.
TEST(FramedLine, CentresThenPutsAsterisksAtBothEnds) {
    struct Case {
        int width;
        std::string text;
        std::string want;
    } cases[] = {
        {50, "Rev. 33044", "*" + blanks(19) + "Rev. 33044" + blanks(19) + "*"},
        {10, "abcdefghij", "*bcdefghi*"}, // as long as the width
        {5, "abcdefghij", "*bcd*"},       // longer lines are cut to the width
        {3, "", "* *"},
        {1, "x", "*"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(framed_line(c.width, c.text), c.want) << c.text;
}

TEST(Banner, SignOnBannerByteForByte) {
    const std::string want = "******************* TAVEK 1.5 ********************\r\n"
                             "*                   Rev. 33044                   *\r\n"
                             "*           Free software, no warranty           *\r\n"
                             "*               Binary File Editor               *\r\n"
                             "**************************************************\r\n";
    EXPECT_EQ(banner_text(BANNER_WIDTH, SIGN_ON_LINES, 33044), want);
}

// The title gets a blank on each side before the asterisks share what is left: "abc" takes 5 of 8
// columns, leaving 1 on the left and 2 on the right. The blanks give way before the title is cut.
TEST(Banner, TitleRowKeepsItsFrameAtTheEdges) {
    struct Case {
        int width;
        const char *title;
        std::string wantTop;
    } cases[] = {
        {8, "ab", "** ab **"},       {8, "abc", "* abc **"},         {8, "abcdef", " abcdef "},
        {8, "abcdefg", "abcdefg "}, // no room on the left: the text starts in column 0
        {8, "abcdefgh", "abcdefgh"}, {8, "abcdefghijk", "abcdefgh"}, // cut to the width
    };
    for (const Case &c : cases) {
        // The null entry ends the list, so the title is its only line.
        const char *const lines[] = {c.title, nullptr};
        const std::string text = banner_text(c.width, lines, 1);
        EXPECT_EQ(text.substr(0, text.find("\r\n")), c.wantTop) << c.title;
    }
}

// The second text has 25 characters, which leaves 12 columns before it and 13 after; the frame
// takes one of each.
TEST(Banner, ExitNoticeByteForByte) {
    const std::string want = "**************************************************\r\n"
                             "*  Report problems to the tavek project tracker  *\r\n"
                             "*           Thank you for using tavek            *\r\n"
                             "**************************************************\r\n";
    EXPECT_EQ(exit_notice_text(), want);
}

// Runs `print` with file descriptor `fd` sent to a temporary file and returns what was written.
template <typename F> std::string capture(int fd, F print) {
    // Output buffered earlier must leave before the descriptor is switched, or it would land in
    // the temporary file.
    std::fflush(nullptr);
    testfiles::TempFile tmp;
    const int saved = ::dup(fd);
    ::dup2(tmp.fd(), fd);
    print();
    // This flush has to come before the descriptor is restored, so that text still buffered by
    // print reaches the temporary file.
    std::fflush(nullptr);
    ::dup2(saved, fd);
    ::close(saved);
    std::string out = tmp.contents();
    return out;
}

// A printer that wrote to the descriptor without flushing stdio first would put the banner ahead
// of "pending".
TEST(Banner, PrintersWriteTheTextsAfterPendingBufferedOutput) {
    const std::string banner = capture(STDOUT_FILENO, [] {
        std::fputs("pending", stdout); // still in the stdout buffer when the banner is written
        EXPECT_EQ(print_banner(BANNER_WIDTH, SIGN_ON_LINES, 33044), 0);
    });
    EXPECT_EQ(banner, "pending" + banner_text(BANNER_WIDTH, SIGN_ON_LINES, 33044));

    const std::string notice = capture(STDERR_FILENO, [] { EXPECT_EQ(print_exit_notice(), 0); });
    EXPECT_EQ(notice, exit_notice_text());
}

} // namespace
