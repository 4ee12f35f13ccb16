// Screen tests of the search commands S, T and R: what is found, what is highlighted, the messages,
// and stopping a long scan with a key.
#include "tavek.h"
#include "unreadable_block.h"

#include <fcntl.h>
#include <unistd.h>

using namespace tavek_test;
using screen::Terminal;

namespace {

constexpr int RECORD = 256;
constexpr int COL_CASE_VALUE = 70;   // value of "Search case:" on the first status line
constexpr int COL_STATUS_VALUE = 12; // value of "Status:" on the third status line
constexpr long long UNCHECKED = -2;  // a step that leaves the record view as it was

std::vector<int> span(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

// One command and what the screen shows after it.
struct Step {
    std::string keys;
    long long match = -1;     // offset of the highlighted match; -1: nothing highlighted; UNCHECKED
    int length = 0;           // highlighted bytes
    const char *message = ""; // the message line, trailing blanks ignored
    const char *status = nullptr; // the "Status:" value, when checked
    long long record = -1;        // the shown record, when checked
};

struct SearchCase {
    const char *name;
    std::string file;
    std::vector<Step> steps;
};

const std::string LONG_TYPED = std::string(39, 'a') + "bbbbbb";

const SearchCase SEARCH_CASES[] = {
    {"CaseIgnoredFindsEveryForm",
     "xxABCxxabcxxaBcxx",
     {{.keys = "sabc\r", .match = 2, .length = 3, .status = "Searching (string): ABC"},
      {.keys = "r", .match = 7, .length = 3, .status = "Searching (string): ABC"},
      {.keys = "R", .match = 12, .length = 3},
      {.keys = "r", .message = "Not found", .record = 0}}},
    {"CaseRespectedFindsOnlyTheTypedForm",
     "xxABCxxabcxxaBcxx",
     {{.keys = "c", .match = UNCHECKED},
      {.keys = "sabc\r", .match = 7, .length = 3, .status = "Searching (string): abc"},
      {.keys = "r", .message = "Not found"}}},
    // A string typed while case is respected is kept as typed; once case is ignored, both sides are
    // folded and every form is found.
    {"FoldingBothWays",
     "xxABCxxabcxxaBcxx",
     {{.keys = "c", .match = UNCHECKED},
      {.keys = "sabc\r", .match = 7, .length = 3, .status = "Searching (string): abc"},
      {.keys = "c", .match = UNCHECKED},
      {.keys = "r", .match = 12, .length = 3},
      {.keys = "b", .match = -1},
      {.keys = "sabc\r", .match = 2, .length = 3, .status = "Searching (string): ABC"}}},
    {"NextKeepsTheStoredUpperCase",

     "xxABCxxabcxxaBcxxABC",
     {{.keys = "sabc\r", .match = 2, .length = 3},
      {.keys = "c", .match = UNCHECKED},
      {.keys = "r", .match = 17, .length = 3},
      {.keys = "r", .message = "Not found"}}},
    {"HexIsExactWithCaseIgnored",
     "aBxxABx",
     {{.keys = "t41 42\r", .match = 4, .length = 2, .status = "Searching (binary): 41 42"},
      {.keys = "r", .message = "Not found"}}},
    {"HexIsExactWithCaseRespected",
     "aBxxABx",
     {{.keys = "c", .match = UNCHECKED},
      {.keys = "t41 42\r", .match = 4, .length = 2},
      {.keys = "r", .message = "Not found"}}},
    {"RetriesTheSecondByteAsAFirstByte", "aabxx", {{.keys = "sab\r", .match = 1, .length = 2}}},
    {"NextSkipsOverlappingMatches",
     "aaaa",
     {{.keys = "saa\r", .match = 0, .length = 2},
      {.keys = "r", .match = 2, .length = 2},
      {.keys = "r", .message = "Not found"}}},
    {"SequenceCutByTheEndOfTheFile", "RSxxxxQR", {{.keys = "sqrs\r", .message = "Not found"}}},
    {"TwoBlanksGiveAnEmptyItem",
     std::string("xAB\x41\0\x42", 6),
     {{.keys = "t41  42\r", .match = 3, .length = 3, .status = "Searching (binary): 41 00 42"}}},
    {"OnlyBlanksGiveZeroBytesAndAProgressTextCut",
     "\x01" + std::string(34, '\0') + "\x01",
     {{.keys = "t" + std::string(34, ' ') + "\r",
       .match = 1,
       .length = 34,
       .status = "Searching (binary): 00 00 00 00 00 00 00 00 00 00 00 00 00 0"},
      {.keys = "r", .message = "Not found"}}},
    {"EmptyAnswerDropsTheSequence",
     "abab",
     {{.keys = "sab\r", .match = 0, .length = 2},
      {.keys = "s\r", .match = UNCHECKED, .message = "No search string specified"},
      {.keys = "r", .match = UNCHECKED, .message = "No search string specified"},
      {.keys = "t\r", .match = UNCHECKED, .message = "No search string specified"},
      {.keys = "r", .match = UNCHECKED, .message = "No search string specified"}}},
    {"LongStringKeepsThirtyNineCharacters",
     "zz" + std::string(39, 'a') + "c",
     {{.keys = "s" + LONG_TYPED + "\r",
       .match = 2,
       .length = 39,
       .status = "Searching (string): AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}},
    {"NoWrapToAnEarlierRecord",
     std::string(4 * RECORD + 10, '.') + "zq" + std::string(2 * RECORD - 12, '.'),
     {{.keys = "n5\r", .record = 5},
      {.keys = "szq\r", .message = "Not found", .record = 5},
      {.keys = "n3\r", .record = 3},
      {.keys = "szq\r", .match = 4 * RECORD + 10, .length = 2, .record = 4}}},
    {"MatchAcrossARecordEndHighlightsItsHead",
     std::string(RECORD - 2, '.') + "WXYZ" + std::string(RECORD - 2, '.'),
     {{.keys = "swxyz\r", .match = RECORD - 2, .length = 2, .record = 0}}},
};

void PrintTo(const SearchCase &c, std::ostream *os) {
    *os << c.name;
}

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, HighlightsWhatItFindsAndLeavesTheFileAlone) {
    const SearchCase &c = GetParam();
    Tavek t;
    Terminal &term = t.open(c.file, {"-M"});
    for (const Step &s : c.steps) {
        SCOPED_TRACE(::testing::PrintToString(s.keys));
        ASSERT_TRUE(command(term, s.keys));
        EXPECT_EQ(trimmed(term.row(ROW_MESSAGE)), s.message) << term.snapshot();
        if (s.status != nullptr) {
            EXPECT_EQ(trimmed(term.text(ROW_STATUS + 2, COL_STATUS_VALUE, 60)), s.status)
                << term.snapshot();
        }
        if (s.record >= 0) {
            EXPECT_EQ(shown_offset(term), s.record * RECORD) << term.snapshot();
            EXPECT_EQ(trimmed(term.text(ROW_STATUS + 1, COL_RECORD_VALUE, 6)),
                      std::to_string(s.record));
        }
        if (s.match == UNCHECKED) continue;
        std::vector<int> rev = reversed_bytes(term);
        if (s.match < 0) {
            EXPECT_TRUE(rev.empty()) << term.snapshot();
            continue;
        }
        long long first = shown_offset(term);
        int from = static_cast<int>(std::max(s.match - first, 0LL));
        EXPECT_EQ(rev, span(from, from + s.length)) << "match expected at " << s.match << "\n"
                                                    << term.snapshot();
    }
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
    EXPECT_EQ(t.dir.read("data.bin"), c.file) << "a search wrote to the file";
}

INSTANTIATE_TEST_SUITE_P(StringsAndPatterns, Search, ::testing::ValuesIn(SEARCH_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Search, CaseCommandShowsTheFlag) {
    Tavek t;
    Terminal &term = t.open("abc", {"-M"});
    EXPECT_SCREEN_TEXT(term, ROW_STATUS, COL_CASE_VALUE, "NO ");
    ASSERT_TRUE(command(term, "c"));
    EXPECT_SCREEN_TEXT(term, ROW_STATUS, COL_CASE_VALUE, "YES");
}

// A scan over a long file of zeros that holds no match, stopped by a key.
TEST(Search, KeyAbortsALongScan) {
    Tavek t;
    if (!endless_file(t.dir.path("big.bin")))
        GTEST_SKIP() << "no device of the test's own can be made here (mknod needs root)";
    Terminal &term = t.start({"-M", "big.bin"});
    ASSERT_TRUE(command(term, "n3\r"));
    term.type("s");
    ASSERT_SCREEN_TEXT(term, ROW_PROMPT, 0, "Enter search string: ");
    term.type("zz\r");
    // The count starts at the current record and must move past it.
    ASSERT_TRUE(record_count_passes(term, 3));

    // q would end the editor if the scan let it through.
    term.type("q");
    ASSERT_TRUE(term.wait_text(ROW_MESSAGE, 0, "Search aborted", 2000)) << term.snapshot();
    EXPECT_SCREEN_TEXT(term, ROW_PROMPT, 0, "tavek>");
    EXPECT_SCREEN_TEXT(term, ROW_STATUS + 1, COL_RECORD_VALUE, "3     ");
    EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000300   00 00 00");
    EXPECT_SCREEN_TEXT(term, ROW_HEADERS, COL_OFFSET, "OFFSET");
    EXPECT_TRUE(reversed_bytes(term).empty());
    EXPECT_TRUE(term.running());
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
}

// With records of 16 bytes the count is in those records: it starts at the record the scan began at
// and only goes up.
TEST(Search, CountIsInRecordsOfTheRecordSize) {
    Tavek t;
    if (!endless_file(t.dir.path("big.bin")))
        GTEST_SKIP() << "no device of the test's own can be made here (mknod needs root)";
    Terminal &term = t.start({"-M", "big.bin"});
    ASSERT_TRUE(command(term, "h16\r"));
    ASSERT_TRUE(command(term, "n100000\r"));
    term.type("szz\r");
    long long last = 100000;
    int changes = 0;
    ASSERT_TRUE(term.wait_until(
        [&] {
            std::string v = trimmed(term.text(ROW_STATUS + 1, COL_RECORD_VALUE, 12));
            if (v.empty()) return false;
            long long n = std::stoll(v);
            EXPECT_GE(n, last) << "the count went below where it was";
            if (n > last) ++changes;
            last = std::max(last, n);
            return changes >= 3;
        },
        20000))
        << term.snapshot();
    term.type("q");
    ASSERT_TRUE(term.wait_text(ROW_MESSAGE, 0, "Search aborted", 2000)) << term.snapshot();
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
}

// A missing string in a sparse file of 64 GiB whose data ends after 1 MiB: the hole is stepped
// over and the answer comes at once.
TEST(Search, MissingStringInALargeSparseFileIsReportedAtOnce) {
    Tavek t;
    constexpr std::int64_t SIZE = 64LL << 30;
    ASSERT_TRUE(make_sparse(t.dir.path("big.bin"), SIZE, 0, counting_bytes(1 << 20)));
    Terminal &term = t.start({"-M", "big.bin"});
    ASSERT_TRUE(command(term, "szz\r"));
    EXPECT_TRUE(shows_all(term, {message_line("Not found"), at_record(0), records(SIZE / 256)}));
}

// A scan that cannot read a block of the main file says so and where, instead of "Not found" (S,
// T) or nothing (J answered with G); the matches before the block are replaced.
TEST(Search, ReadErrorIsReported) {
    using unreadable::Block;
    const std::string message = "Read error in main file at 20001000";
    const struct Case {
        const char *keys;
        long long record; // the current record afterwards
    } cases[] = {
        {"sneedle\r", Block::FIRST / 256},
        {"t6E 65 65 64\r", Block::FIRST / 256},
        {"jabc\rxyz\rg", (Block::FIRST + 300) / 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        Block b;
        if (!b.usable()) GTEST_SKIP() << "no memory with an unmapped page to read through /proc";
        b.put(Block::FIRST + 16, "abc");
        b.put(Block::FIRST + 300, "abc");
        b.put(Block::AFTER + 10, "needle");
        Tavek t;
        Terminal &term = t.start({"-M", Block::path()});
        ASSERT_TRUE(command(term, "a$20000000\r"));
        ASSERT_TRUE(shows_all(term, {at_record(Block::FIRST / 256), message_line("")}));
        ASSERT_TRUE(command(term, c.keys));
        EXPECT_TRUE(shows_all(term, {message_line(message), at_record(c.record)}));
        EXPECT_EQ(b.get(Block::FIRST + 16, 3), c.keys[0] == 'j' ? "xyz" : "abc");
        EXPECT_EQ(b.get(Block::FIRST + 300, 3), c.keys[0] == 'j' ? "xyz" : "abc");
    }
}

} // namespace
