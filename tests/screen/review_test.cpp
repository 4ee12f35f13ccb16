// Screen tests of review mode: the record view, the review keys, the status fields, messages,
// write-back, large sparse files, long names, and terminals that are too small or get resized.
#include "tavek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace tavek_test;
using namespace std::string_literals;
using screen::Terminal;

namespace {

constexpr const char *TITLE = "TAVEK 1.5/33044";

// ---------------------------------------------------------------------------------------------

struct ViewCase {
    const char *name;
    std::string file;
    const char *keys;
    std::int64_t record; // the record that must be on the screen
    std::int64_t count;  // "Records:"
    const char *message;
};

TEST(Review, ViewShowsTheCurrentRecordAfterOpeningAndMoving) {
    const std::string bytes = "\x20\x7E\x00\x1F\x7F\x80\xFF\x41"s;
    const ViewCase cases[] = {
        {"a full first record", counting_bytes(300), "", 0, 1, ""},
        {"the partial last record, blank below its 44 bytes", counting_bytes(300), "+", 1, 1, ""},
        {"Z to a partial last record", counting_bytes(300), "Z", 1, 1, ""},
        {"an empty file", "", "", 0, 0, "No read @0"},
        {"+ past the end stays on the last record", counting_bytes(512), "++", 1, 2,
         "No read @200"},
        // The last record that holds bytes, also on an exact multiple of the record size.
        {"Z on an exact multiple of the record size", counting_bytes(512), "z", 1, 2, ""},
        {"Z on an empty file", "", "z", 0, 0, "No read @0"},
        {"printable bytes as themselves, others as dots", bytes, "", 0, 0, ""},
    };
    for (const ViewCase &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        Terminal &term = t.open(c.file);
        term.keys(c.keys);
        std::size_t first = static_cast<std::size_t>(c.record) * 256;
        std::string_view shown =
            first < c.file.size() ? std::string_view(c.file).substr(first, 256) : "";
        EXPECT_TRUE(shows_all(term, record_view(c.record * 256, shown) +
                                        std::vector<At>{at_record(c.record), records(c.count),
                                                        message_line(c.message),
                                                        status_value(*c.keys ? "" : TITLE)}));
    }
}

TEST(Review, StatusFieldsStandInTheirColumnsAndCaseToggles) {
    Tavek t;
    Terminal &term = t.open(counting_bytes(300));
    auto status_rows = [](const char *searchCase, const char *status) {
        return std::vector<std::string>{
            "       Open:data.bin     Sect. start:0    Sect. end:0     Search case:" +
                std::string(searchCase),
            "  Copy file:                 @Record:0      Records:1     Record size:256",
            "     Status:" + std::string(status),
        };
    };
    EXPECT_TRUE(screen::shows_rows(term, ROW_STATUS, status_rows("NO", TITLE)));
    term.keys("c");
    EXPECT_TRUE(screen::shows_rows(term, ROW_STATUS, status_rows("YES", "")));
    term.keys("C");
    EXPECT_TRUE(screen::shows_rows(term, ROW_STATUS, status_rows("NO", "")));
}

struct Step {
    const char *keys;
    std::int64_t record;
    const char *message;
};

TEST(Review, ReviewKeysMoveRecordByRecord) {
    const std::string file = counting_bytes(1000); // records 0 to 3, the last one of 232 bytes
    // Each step differs from the one before on the screen, so that its effect can be waited for.
    const Step steps[] = {
        {"+", 1, ""},
        {"<Down>", 2, ""},
        {"<PageDown>", 3, ""},
        {"+", 3, "No read @400"},
        {"-", 2, ""},
        {"<Up>", 1, ""},
        {"<PageUp>", 0, ""},
        {"-", 0, "At first block"},
        {"<End>", 3, ""},
        {"b", 0, ""},
        {"Z", 3, ""},
        {"B", 0, ""},
        {"<Up>", 0, "At first block"},
        {"z", 3, ""},
        {"<Home>", 0, ""},
        {"<PageUp>", 0, "At first block"},
        {"<PageDown>", 1, ""},
    };
    Tavek t;
    Terminal &term = t.open(file);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.keys);
        term.keys(s.keys);
        std::size_t first = static_cast<std::size_t>(s.record) * 256;
        ASSERT_TRUE(shows_all(
            term, {{ROW_FIRST_LINE, VIEW_COL, view_line(s.record * 256, file.substr(first, 16))},
                   at_record(s.record),
                   message_line(s.message)}));
    }
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
}

TEST(Review, KeysWithoutACommandReportUntilTheNextKey) {
    // Raw input: Ctrl-C, Ctrl-S, Ctrl-Q and Ctrl-Z arrive as keys like any other.
    const char *keys[] = {"l",       "L",       "`",     "~",     "0",     "9",        "<Left>",
                          "<Right>", "<Enter>", "<Tab>", "<BS>",  "<C-h>", "<Insert>", "<Delete>",
                          "<F2>",    "<F12>",   " ",     "<C-c>", "<C-s>", "<C-q>",    "<C-z>"};
    Tavek t;
    Terminal &term = t.open(counting_bytes(300));
    bool respect = false;
    auto search_case = [&] {
        return At{ROW_STATUS, 58, respect ? "Search case:YES" : "Search case:NO "};
    };
    for (const char *k : keys) {
        SCOPED_TRACE(k);
        term.keys(k);
        // The message leaves the status alone: the title stays until the first redraw (the first
        // C).
        ASSERT_TRUE(shows_all(term, {message_line(UNKNOWN_REVIEW), search_case(), at_record(0),
                                     status_value(k == keys[0] ? TITLE : "")}));
        term.keys("c");
        respect = !respect;
        ASSERT_TRUE(shows_all(term, {message_line(""), search_case(), status_value("")}));
    }
    EXPECT_TRUE(term.running());
}

struct WriteCase {
    const char *name;
    std::string file;
    const char *keys;
    const char *status;
};

TEST(Review, WriteBackReportsTheBytesWritten) {
    const WriteCase cases[] = {
        {"a full record", counting_bytes(300), "w", "256 bytes written"},
        {"the partial last record", counting_bytes(300), "+W", "44 bytes written"},
        {"after a read past the end: the record shown", counting_bytes(512), "++w",
         "256 bytes written"},
        {"an empty file", "", "w", "0 bytes written"},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        Terminal &term = t.open(c.file);
        term.keys(c.keys);
        EXPECT_TRUE(shows_all(term, {status_value(c.status)}));
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
        EXPECT_EQ(t.dir.read("data.bin"), c.file); // the same bytes, nothing at the failed offset
    }
}

// Files beyond the 16-bit record numbers and 32-bit offsets of the old limits.
TEST(Review, EightGibibyteFileIsPagedAndWrittenToItsEnd) {
    constexpr std::int64_t SIZE = 8LL << 30; // 33554432 records of 256 bytes
    constexpr std::int64_t LAST = SIZE / 256 - 1;
    Tavek t;
    const std::string path = t.dir.path("big.bin");
    if (!make_sparse(path, SIZE, LAST * 256, "\xAB\xCD"))
        GTEST_SKIP() << "the file system has no room for a sparse 8 GiB file";
    Terminal &term = t.start({"big.bin"});
    const std::string zeros(256, '\0');
    // A count longer than its area moves the fields after it, so that it is seen whole.
    ASSERT_TRUE(shows_all(term, {{ROW_STATUS + 1, 44, "Records:33554432 Record size:256"}}));
    term.keys("z"); // the length is an exact multiple: Z shows the last record that holds bytes
    ASSERT_TRUE(shows_all(term, {{ROW_FIRST_LINE, COL_HEX, "AB CD"}, at_record(LAST)}));
    term.keys("b");
    ASSERT_TRUE(shows_all(term, {at_record(0)}));

    const Step steps[] = {
        {"n32767<Enter>", 32767, ""},
        {"+", 32768, ""},
        {"-", 32767, ""},
        {"n33554430<Enter>", LAST - 1, ""},
        {"+", LAST, ""},
        {"+", LAST, "No read @200000000"},
        {"-", LAST - 1, ""},
        {"+", LAST, ""},
        {"b", 0, ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.keys);
        term.keys(s.keys);
        std::string bytes = s.record == LAST ? "\xAB\xCD" + zeros.substr(2) : zeros;
        ASSERT_TRUE(shows_all(
            term, record_view(s.record * 256, bytes) +
                      std::vector<At>{{ROW_STATUS + 1, 29, "@Record:" + std::to_string(s.record)},
                                      message_line(s.message)}));
    }
    // Nine hex digits: '+' and the seven lowest behind the frame's edge, the high digits above.
    term.keys("n33554431<Enter>");
    ASSERT_TRUE(shows_all(
        term, {frame_top("1F"),
               {ROW_FIRST_LINE, 0, " \u2502+FFFFF00 AB CD"},
               {ROW_STATUS + 1, 25, "    @Record:33554431 Records:33554432 Record size:256"}}));
    term.keys("e");
    ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "      "}}));
    term.keys("4142");
    ASSERT_TRUE(shows_all(term, {{ROW_FIRST_LINE, COL_HEX, "41 42"}}));
    term.keys("<Esc>");
    ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "tavek>"}}));
    term.keys("w");
    ASSERT_TRUE(shows_all(term, {status_value("256 bytes written")}));
    EXPECT_EQ(read_at(path, LAST * 256 - 1, 4), "\0AB\0"s);
    EXPECT_EQ(file_size(path), SIZE);
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
}

// A value that reaches right up to the next label moves that label right, behind one blank: the
// record number of seven digits and "Records:".
TEST(Review, ValueReachingTheNextLabelKeepsABlank) {
    constexpr std::int64_t SIZE = 1LL << 30; // 4194304 records of 256 bytes
    Tavek t;
    if (!make_sparse(t.dir.path("big.bin"), SIZE))
        GTEST_SKIP() << "the file system has no room for a sparse 1 GiB file";
    Terminal &term = t.start({"big.bin"});
    ASSERT_TRUE(command(term, "n4194303\r"));
    EXPECT_TRUE(shows_all(
        term, {{ROW_STATUS + 1, 25, "    @Record:4194303 Records:4194304 Record size:256 "}}));
}

// The value after each label on the status lines, up to the next blank, and whether every label
// stands behind a blank or at the start of its line.
struct ShownField {
    std::string value;
    bool behindBlank = false;
};

std::map<std::string, ShownField> shown_fields(const Terminal &term) {
    static const char *const labels[] = {
        "Open:",        "Copy file:", "Sect. start:", "Sect. end:",
        "Search case:", "@Record:",   "Records:",     "Record size:"};
    std::map<std::string, ShownField> out;
    for (int row = ROW_STATUS; row < ROW_STATUS + 3; ++row) {
        const std::string line = term.row(row);
        for (const char *label : labels) {
            const std::size_t at = line.find(label);
            if (at == std::string::npos) continue;
            const std::size_t from = at + std::strlen(label);
            const std::size_t blank = line.find(' ', from);
            out[label] = {line.substr(from, blank == std::string::npos ? blank : blank - from),
                          at == 0 || line[at - 1] == ' '};
        }
    }
    return out;
}

// Every status value whole, in hex where the field shows hex, each label behind a blank; a name
// may be shortened, its end marked with '~'.
::testing::AssertionResult status_shows(Terminal &term,
                                        const std::map<std::string, std::string> &want) {
    std::string wrong;
    const bool ok = term.wait_until([&] {
        const std::map<std::string, ShownField> shown = shown_fields(term);
        for (const auto &[label, value] : want) {
            const auto it = shown.find(label);
            if (it == shown.end()) {
                wrong = label + " not shown";
                return false;
            }
            const std::string &v = it->second.value;
            const bool name = label == "Open:" || label == "Copy file:";
            const bool whole = v == value || (name && !v.empty() && v.back() == '~' &&
                                              value.rfind(v.substr(0, v.size() - 1), 0) == 0);
            if (!whole || !it->second.behindBlank) {
                wrong = label + " shows \"" + v + "\", not \"" + value + "\" behind a blank";
                return false;
            }
        }
        return true;
    });
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << "\n" << term.snapshot();
}

// Writes bytes into an existing file at an offset.
bool write_at(const std::string &path, std::int64_t at, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), at) ==
                                   static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
    return ok;
}

std::string hex(std::int64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
    return text;
}

// Files of any size, up to the largest a file system takes: Z shows the last record; the frame's
// left line stands on every row; an offset of more than eight digits shows '+' and its seven lowest
// digits, with its high digits in the frame's top line above; every status value is shown whole,
// behind a blank, with the marks of a section at the end and a copy file named; back at record 0
// the view is as for any small file. The files are made on tmpfs, which takes sparse files of up
// to 2^63 - 1 bytes (ext4 stops short of 16 TiB).
TEST(Review, OffsetsAndCountsOfAnySizeAreShownWhole) {
    const struct {
        const char *name;
        std::int64_t size;
    } cases[] = {
        {"4 GiB", 4LL << 30},
        {"1 TiB", 1LL << 40},
        {"16 TiB", 16LL << 40},
        {"2^63 - 1 bytes", INT64_MAX},
    };
    std::string skipped;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen::TempDir shm("/dev/shm");
        const std::string path = shm.path("huge.bin");
        if (shm.path().empty() || !make_sparse(path, c.size, c.size - 1, "\xAB") ||
            !write_at(path, 0, "\xCD")) {
            skipped += std::string(" ") + c.name;
            continue;
        }
        Tavek t;
        Terminal &term = t.start({"-m", path});
        const std::int64_t last = (c.size - 1) / 256, first = last * 256;
        std::string bytes(static_cast<std::size_t>(c.size - first), '\0');
        bytes.back() = '\xAB';
        const std::string high = offset_text(first).size() > 8 ? hex(first >> 28) : "";
        term.keys("z");
        EXPECT_TRUE(shows_all(term, record_view(first, bytes) +
                                        std::vector<At>{frame_top(high), message_line("")}));
        EXPECT_TRUE(status_shows(term, {{"Open:", "huge.bin"},
                                        {"@Record:", std::to_string(last)},
                                        {"Records:", std::to_string(c.size / 256)},
                                        {"Record size:", "256"},
                                        {"Sect. start:", "0"},
                                        {"Sect. end:", "0"},
                                        {"Search case:", "NO"}}));
        ASSERT_TRUE(key_command(term, "ocopy.bin<Enter>" +
                                          mark_keys(0, static_cast<int>(bytes.size()) - 1)));
        EXPECT_TRUE(status_shows(term, {{"Open:", "huge.bin"},
                                        {"Copy file:", "copy.bin"},
                                        {"@Record:", std::to_string(last)},
                                        {"Records:", std::to_string(c.size / 256)},
                                        {"Record size:", "256"},
                                        {"Sect. start:", hex(first)},
                                        {"Sect. end:", hex(c.size - 1)},
                                        {"Search case:", "NO"}}));
        term.keys("b");
        EXPECT_TRUE(shows_all(term, record_view(0, "\xCD"s + std::string(255, '\0')) +
                                        std::vector<At>{frame_top(), at_record(0)}));
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
    }
    if (!skipped.empty()) GTEST_SKIP() << "no sparse file of" << skipped << " on /dev/shm";
}

// A record that crosses a multiple of 2^28 beyond 4 GiB (100-byte records) carries into the high
// digits: the frame's top line shows both, those of its first line and those after the carry.
TEST(Review, RecordCarryingIntoTheHighDigitsShowsBothInTheFrame) {
    constexpr std::int64_t RECORD = 0x110000000LL / 100, FIRST = RECORD * 100; // 0x10FFFFFCC
    Tavek t;
    if (!make_sparse(t.dir.path("big.bin"), 8LL << 30, FIRST, "abc"))
        GTEST_SKIP() << "the file system has no room for a sparse 8 GiB file";
    Terminal &term = t.start({"big.bin"});
    ASSERT_TRUE(key_command(term, "h100<Enter>n" + std::to_string(RECORD) + "<Enter>"));
    EXPECT_TRUE(shows_all(term, record_view(FIRST, "abc"s + std::string(97, '\0')) +
                                    std::vector<At>{frame_top("10/11"), at_record(RECORD)}));
    EXPECT_TRUE(shows_all(term, {{ROW_FIRST_LINE, 1, "\u2502+FFFFFCC 61 62 63"},
                                 {ROW_FIRST_LINE + 4, 1, "\u2502+000000C 00"}}));
}

struct NameCase {
    const char *path;
    const char *shown;
};

TEST(Review, OpenFieldShowsTheBaseName) {
    const NameCase cases[] = {
        {"data.bin", "data.bin"},          {"sub/inner.bin", "inner.bin"},
        {"back\\slash.bin", "slash.bin"},  {"C:drive.bin", "drive.bin"},
        {"abcdefghijkl", "abcdefghijkl"},  // 12 characters fit, a blank before "Sect. start:"
        {"abcdefghijklm", "abcdefghijk~"}, // longer names are cut
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.path);
        Tavek t;
        ::mkdir(t.dir.path("sub").c_str(), 0755);
        t.dir.write(c.path, "abc");
        Terminal &term = t.start({c.path});
        EXPECT_TRUE(screen::shows_rows(term, ROW_STATUS,
                                       {pad("       Open:" + std::string(c.shown), 25) +
                                        "Sect. start:0    Sect. end:0     Search case:NO"}));
    }
}

TEST(Review, ThreeHundredCharacterNameIsRefusedButSuchAPathOpens) {
    // One name too long for the file system: reported, then the program ends after a key.
    {
        Tavek t;
        const std::string name(300, 'x');
        Terminal &term = t.start({name}, {}, false);
        EXPECT_TRUE(shows_all(term, {message_line(("Cannot open: " + name).substr(0, 79))}));
        EXPECT_TRUE(term.running());
        term.keys(" ");
        EXPECT_EXIT_CODE(term, 1);
    }
    // A path of 300 characters through directories: opened, its base name shown.
    {
        Tavek t;
        std::string path;
        while (path.size() < 290) {
            path += std::string(40, 'd') + std::to_string(path.size());
            ASSERT_EQ(::mkdir(t.dir.path(path).c_str(), 0755), 0);
            path += '/';
        }
        path += "data.bin";
        ASSERT_GE(path.size(), 300u);
        t.dir.write(path, "abc");
        Terminal &term = t.start({path});
        EXPECT_TRUE(shows_all(term, {{ROW_STATUS, 0, "       Open:data.bin "},
                                     {ROW_FIRST_LINE, VIEW_COL, view_line(0, "abc")}}));
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
    }
}

TEST(Review, TerminalSmallerThanTheScreenEndsWithTheReason) {
    struct Size {
        int rows, cols;
    };
    for (Size s : {Size{23, 80}, Size{24, 79}}) {
        SCOPED_TRACE(std::to_string(s.cols) + " x " + std::to_string(s.rows));
        Tavek t;
        t.dir.write("data.bin", "abc");
        Terminal &term = t.start({"data.bin"}, {}, false, s.rows, s.cols);
        EXPECT_EXIT_CODE(term, 1);
        const std::string why = "The screen must be at least 80 x 24; it is " +

                                std::to_string(s.cols) + " x " + std::to_string(s.rows);
        EXPECT_TRUE(screen::shows_rows(
            term, 0,
            {"Cannot open window(s)", why, "******************* TAVEK 1.5 ********************"}));
        // Curses was ended before the message: the alternate screen was left, and output processing
        // (a line feed sent as CR LF) was back on when the message was written.
        const std::string raw = term.raw_output();
        std::size_t message = raw.find("Cannot open window(s)\a\r\n" + why + "\r\n");
        ASSERT_NE(message, std::string::npos) << raw;
        std::size_t left = raw.rfind("\x1b[?1049l");
        ASSERT_NE(left, std::string::npos);
        EXPECT_LT(left, message);
        EXPECT_EQ(raw.find("\x1b[", message), std::string::npos)
            << "screen output after the message";
    }
}

TEST(Review, ResizeRepaintsAndKeepsWorking) {
    const std::string file = counting_bytes(1000);
    Tavek t;
    Terminal &term = t.open(file);
    const std::vector<std::string> status = {
        "       Open:data.bin     Sect. start:0    Sect. end:0     Search case:NO",
        "  Copy file:                 @Record:1      Records:3     Record size:256",
        "     Status:",
        "tavek>",
        "",
    };
    term.resize(30, 100);
    term.keys("+");
    ASSERT_TRUE(shows_all(term, record_view(256, std::string_view(file).substr(256, 256))));
    ASSERT_TRUE(screen::shows_rows(term, ROW_STATUS, status));
    // Smaller than the panels and back: nothing of the screen is lost.
    term.resize(20, 60);
    term.resize(25, 80);
    ASSERT_TRUE(shows_all(term, record_view(256, std::string_view(file).substr(256, 256))));
    ASSERT_TRUE(screen::shows_rows(term, ROW_STATUS, status));
    // A resize in the middle of a question keeps what was typed.
    term.keys("n2");
    ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "Enter block number:2"}}));
    term.resize(30, 100);
    term.resize(25, 80);
    term.keys("<Enter>");
    ASSERT_TRUE(shows_all(term, record_view(512, std::string_view(file).substr(512, 256)) +
                                    std::vector<At>{at_record(2), message_line("")}));
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
}

} // namespace
