// Screen tests of the translate commands J and K and of R continuing them: the question at each
// match, the answers, and the file compared with a model of the replacing.
#include "tavek.h"

using namespace tavek_test;
using screen::Terminal;

namespace {

constexpr int RECORD = 256;
const std::string QUESTION = "(R) replace, (I) ignore, (G) global replace, (Q) quit:";

// The highlighted match as a file offset, -1 when nothing is highlighted.
long long highlighted(const Terminal &t) {
    std::vector<int> rev = reversed_bytes(t);
    return rev.empty() ? -1 : shown_offset(t) + rev.front();
}

// What a translate does to a file: the offsets asked about, in order, and the file afterwards.
// src is the source as stored (upper case when case is ignored); fold compares the file's
// lower-case letters as upper case. An answer Q followed by more answers means the test continues
// with R.
struct Outcome {
    std::vector<long long> asked;
    std::string file;
    long long lastMatch = -1;
};

Outcome model(std::string file, const std::string &src, const std::string &dst, bool fold,
              long long start, const std::string &answers) {
    Outcome out;
    const std::size_t n = src.size();
    // Where the scan resumes after a match: behind the destination, or behind the match when the
    // destination is empty.
    const long long step = static_cast<long long>(dst.empty() ? n : dst.size());
    auto matches = [&](std::size_t p) {
        for (std::size_t k = 0; k < n; ++k) {
            char c = fold ? upcase(file[p + k]) : file[p + k];
            if (c != src[k]) return false;
        }
        return true;
    };
    std::size_t next = 0; // next answer
    bool global = false;
    long long pos = start;
    for (;;) {
        std::size_t p = static_cast<std::size_t>(pos);
        while (p + n <= file.size() && !matches(p))
            ++p;
        if (p + n > file.size()) break;
        out.lastMatch = static_cast<long long>(p);
        char a = 'G';
        if (!global) {
            do {
                if (next == answers.size()) { // the case's answers ran out
                    out.asked.push_back(-1);
                    out.file = file;
                    return out;
                }
                out.asked.push_back(static_cast<long long>(p));
                a = upcase(answers[next++]);
            } while (a != 'R' && a != 'I' && a != 'G' && a != 'Q');
        }
        if (a == 'Q' && next == answers.size()) break; // more answers: the test goes on with R
        if (a == 'G') global = true;
        if (a == 'R' || a == 'G') {
            if (file.size() < p + dst.size()) file.resize(p + dst.size());
            file.replace(p, dst.size(), dst);
        }
        pos = static_cast<long long>(p) + step;
    }
    out.file = file;
    return out;
}

struct TranslateCase {
    const char *name;
    std::string file;
    std::string setup;   // review keys before the translate
    std::string command; // the translate command with its answers to the prompts
    std::string src, dst;
    bool fold;
    long long start;
    std::string answers; // one key per question
};

void PrintTo(const TranslateCase &c, std::ostream *os) {
    *os << c.name;
}

const std::string ABCS = "xxABCxxabcxxaBcxx";

std::string crlf_file() {
    std::string f(3 * RECORD, '.');
    for (std::size_t at : {10, 255, 300, 511, 700})
        f.replace(at, 2, "\r\n");
    return f;
}

const TranslateCase TRANSLATE_CASES[] = {
    {"ReplaceOnlyTheShownMatch", ABCS, "", "jabc\rxyz\r", "ABC", "xyz", true, 0, "rq"},
    {"IgnoreOffersTheNextMatch", ABCS, "", "jabc\rxyz\r", "ABC", "xyz", true, 0, "Iiq"},
    // After I the scan goes on behind the destination's length, not the source's.
    {"IgnoreResumesBehindALongerDestination", "ababab", "", "jab\rxyz\r", "AB", "xyz", true, 0,
     "iq"},
    {"GlobalReplacesTheRest", ABCS, "", "jabc\rxyz\r", "ABC", "xyz", true, 0, "ig"},
    {"CaseRespected", "ABCabcAbc", "c", "jabc\rxyz\r", "abc", "xyz", false, 0, "g"},
    {"OtherKeysAskAgain", ABCS, "", "jabc\rxyz\r", "ABC", "xyz", true, 0, "xR\tiz q"},
    {"NextResumesADestinationAfterAQuit", "abxabxxxxxab", "", "jab\rwxyz\r", "AB", "wxyz", true, 0,
     "qr"},
    {"ShorterDestinationLeavesTheTail", "abcabc", "", "jabc\rx\r", "ABC", "x", true, 0, "g"},
    {"LeftTailIsScannedAgain", "aaa", "", "jaa\rb\r", "AA", "b", true, 0, "g"},
    {"LongerDestinationOverwritesAndExtends", "ababab", "", "jab\rxyz\r", "AB", "xyz", true, 0,
     "rr"},
    {"LongDestinationKeepsThirtyNineCharacters", "ab..", "",
     "jab\r" + std::string(39, 'x') + "yyyyyy\r", "AB", std::string(39, 'x'), true, 0, "g"},
    {"CrLfToBlanksFromTheCurrentRecord", crlf_file(), "n1\r", "k0D 0A\r20 20\r", "\r\n", "  ",
     false, RECORD, "g"},
    {"HexIsExact", "aBAB", "", "k41 42\r78\r", "AB", "x", false, 0, "g"},
    {"EmptyDestinationEnds", "AAAA", "", "k41\r\r", "A", "", false, 0, "g"},
    {"EmptyDestinationUnderReplaceAndIgnore", "AAAA", "", "k41\r\r", "A", "", false, 0, "rirq"},
};

class Translate : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(Translate, AsksAtEachMatchAndReplacesAsTheModelDoes) {
    const TranslateCase &c = GetParam();
    const Outcome want = model(c.file, c.src, c.dst, c.fold, c.start, c.answers);
    ASSERT_EQ(want.asked.size(), c.answers.size()) << "the case's answers do not fit its file";

    Tavek t;
    Terminal &term = t.open(c.file, {"-M"});
    if (!c.setup.empty()) {
        ASSERT_TRUE(command(term, c.setup));
    }
    std::size_t mark = term.bytes_received();
    term.type(c.command);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
        SCOPED_TRACE("answer " + std::to_string(i));
        ASSERT_TRUE(prompt_after(term, mark, QUESTION));
        EXPECT_EQ(highlighted(term), want.asked[i]) << term.snapshot();
        mark = term.bytes_received();
        term.type(std::string(1, c.answers[i]));
        if (upcase(c.answers[i]) == 'Q' && i + 1 < c.answers.size()) {
            ASSERT_TRUE(prompt_after(term, mark, "tavek>"));
            EXPECT_EQ(trimmed(term.row(ROW_MESSAGE)), "");
            mark = term.bytes_received();
            term.type("r");
        }
    }
    ASSERT_TRUE(prompt_after(term, mark, "tavek>")) << "the translate did not end";
    // The end of the file says nothing; the record of the last match stays, without highlight.
    EXPECT_EQ(trimmed(term.row(ROW_MESSAGE)), "") << term.snapshot();
    EXPECT_EQ(highlighted(term), -1) << term.snapshot();
    EXPECT_EQ(shown_offset(term), want.lastMatch / RECORD * RECORD) << term.snapshot();
    EXPECT_EQ(trimmed(term.text(ROW_STATUS + 1, COL_RECORD_VALUE, 6)),
              std::to_string(want.lastMatch / RECORD));
    // The record on the screen holds the bytes as they are now in the file.
    EXPECT_TRUE(shows_all(term, record_view_of(want.file, want.lastMatch)));
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
    EXPECT_EQ(t.dir.read("data.bin"), want.file);
}

// R repeats what the last of S, T, J and K began: after a translate that was stopped, a search
// takes over, and R repeats the search without asking to replace.
TEST(Translate, SearchAfterATranslateIsWhatNextRepeats) {
    Tavek t;
    Terminal &term = t.open("ab..ab..ab..", {"-M"});
    std::size_t mark = term.bytes_received();
    term.type("jab\rxy\r");
    ASSERT_TRUE(prompt_after(term, mark, QUESTION));
    ASSERT_TRUE(command(term, "q"));
    ASSERT_TRUE(command(term, "sab\r"));
    EXPECT_EQ(highlighted(term), 0);
    mark = term.bytes_received();
    ASSERT_TRUE(command(term, "r"));
    EXPECT_EQ(term.raw_output().find(QUESTION, mark), std::string::npos) << "R asked to replace";
    EXPECT_EQ(highlighted(term), 4);
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
    EXPECT_EQ(t.dir.read("data.bin"), "ab..ab..ab..");
}

// At the end of a file of the largest size (2^63 - 1 bytes, on tmpfs) a destination longer than
// its match would run past the largest offset: the replacement fails and the file keeps its bytes
// and length, and whatever the answer the translate, R after it, and R after a search that found
// nothing there go on from an offset no byte lies at, and end. The history keeps the W made
// before, which G then takes back.
TEST(Translate, PastTheLargestOffsetNothingIsWrittenAndNextEnds) {
    const struct {
        const char *name;
        std::string answer; // at the question about the match at the file's end
        const char *message;
    } cases[] = {
        {"ignore", "i", ""},
        {"replace", "r", "Write failed"},
        {"global replace", "g", "Write failed"},
        {"quit", "q", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen::TempDir shm("/dev/shm");
        const std::string path = shm.path("huge.bin");
        if (shm.path().empty() || !make_sparse(path, INT64_MAX, INT64_MAX - 3, "END"))
            GTEST_SKIP() << "no sparse file of 2^63 - 1 bytes on /dev/shm";
        Tavek t;
        Terminal &term = t.start({"-m", path});
        ASSERT_TRUE(key_command(term, "e41<Esc>wz"));
        std::size_t mark = term.bytes_received();
        term.type("jend\rendXY\r");
        ASSERT_TRUE(prompt_after(term, mark, QUESTION));
        ASSERT_TRUE(command(term, c.answer));
        EXPECT_TRUE(shows_all(term, {message_line(c.message)}));
        mark = term.bytes_received();
        ASSERT_TRUE(command(term, "r"));
        EXPECT_EQ(term.raw_output().find(QUESTION, mark), std::string::npos);
        EXPECT_TRUE(shows_all(term, {message_line("")}));
        // One-byte records: a search from the next-to-last byte finds nothing, nor does R.
        ASSERT_TRUE(command(term, "h1\rzszz\r"));
        EXPECT_TRUE(shows_all(term, {message_line("Not found")}));
        ASSERT_TRUE(command(term, "r"));
        EXPECT_TRUE(shows_all(term, {message_line("Not found")}));
        ASSERT_TRUE(command(term, "g"));
        EXPECT_TRUE(
            shows_all(term, {status_value("Undone: W of 256 bytes at 0"), message_line("")}));
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
        EXPECT_EQ(file_size(path), INT64_MAX);
        EXPECT_EQ(read_at(path, 0, 1), std::string(1, '\0'));
        EXPECT_EQ(read_at(path, INT64_MAX - 4, 4), std::string("\0END", 4));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, Translate, ::testing::ValuesIn(TRANSLATE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Translate, EmptySourceStillAsksForTheDestination) {
    Tavek t;
    Terminal &term = t.open("AAAA", {"-M"});
    std::size_t mark = term.bytes_received();
    term.type("k");
    ASSERT_TRUE(prompt_after(term, mark, "Hex byte source sequence (XX XX XX ..):"));
    term.type("\r");
    ASSERT_TRUE(prompt_after(term, mark, "Hex byte destination sequence (XX XX XX ..):"));
    ASSERT_TRUE(command(term, "42\r"));
    EXPECT_SCREEN_TEXT(term, ROW_MESSAGE, 0, "No source string specified");
    ASSERT_TRUE(command(term, "r"));
    EXPECT_SCREEN_TEXT(term, ROW_MESSAGE, 0, "No source string specified");
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
    EXPECT_EQ(t.dir.read("data.bin"), "AAAA");
}

// Under a file size limit the replacements beyond it fail: a global replace goes on to the end
// and says so once; those within the limit are in the file.
TEST(Translate, GlobalReplaceReportsAFailedWrite) {
    std::string file(4096, '.');
    for (std::size_t at : {10, 300, 3000, 4000})
        file.replace(at, 2, "ab");
    std::string want = file;
    for (std::size_t at : {10, 300})
        want.replace(at, 2, "XY");
    Tavek t;
    t.dir.write("data.bin", file);
    // 1 block: below 4096 bytes, whatever the shell's block size.
    Terminal &term = t.start_through_shell("ulimit -f 1", {"-M", "data.bin"});
    std::size_t mark = term.bytes_received();
    term.type("jab\rXY\r");
    ASSERT_TRUE(prompt_after(term, mark, QUESTION));
    mark = term.bytes_received();
    term.type("g");
    ASSERT_TRUE(prompt_after(term, mark, "tavek>"));
    EXPECT_TRUE(shows_all(term, {message_line("Write failed")}));
    EXPECT_EQ(shown_offset(term), 4000 / RECORD * RECORD);
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
    EXPECT_EQ(t.dir.read("data.bin"), want);
}

// A global replace over many matches, stopped by a key: the replacements made so far stay.
TEST(Translate, KeyAbortsAGlobalReplace) {
    std::string file;
    for (int i = 0; i < (1 << 20); ++i)
        file += "abxx";
    Tavek t;
    Terminal &term = t.open(file, {"-M"});
    std::size_t mark = term.bytes_received();
    term.type("jab\rXY\r");
    ASSERT_TRUE(prompt_after(term, mark, QUESTION));
    term.type("g");
    ASSERT_TRUE(record_count_passes(term, 0));
    term.type("q"); // would end the editor if the scan let it through
    ASSERT_TRUE(term.wait_text(ROW_MESSAGE, 0, "Search aborted", 2000)) << term.snapshot();
    ASSERT_TRUE(prompt_after(term, mark, "tavek>"));
    EXPECT_EQ(highlighted(term), -1);
    const long long shown = shown_offset(term);
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);

    const std::string got = t.dir.read("data.bin");
    std::size_t done = 0; // matches replaced, from the first on
    while (done * 4 < got.size() && got.compare(done * 4, 2, "XY") == 0)
        ++done;
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, file.size() / 4) << "the translate ran to the end";
    std::string want = file;
    for (std::size_t i = 0; i < done; ++i)
        want.replace(i * 4, 2, "XY");
    EXPECT_TRUE(got == want) << "the file is not the first " << done << " matches replaced";
    EXPECT_EQ(shown, static_cast<long long>((done - 1) * 4 / RECORD * RECORD))
        << "not the record of the last match";
}

} // namespace
