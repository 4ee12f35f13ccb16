// Screen tests of the print-image commands D and P: the output name, the print image they append,
// the notices, stopping a long dump with a key, and a failed write.
#include "tavek.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>
#include <string>
#include <string_view>

using namespace tavek_test;
using screen::Terminal;

namespace {

constexpr const char *ASK_NAME = "Enter output file name:";
constexpr char FF = '\x0C';
const std::string CRLF = "\r\n";
const std::string PAGE_START = "\r\n\r\n";           // two blank lines open each page
const std::string CLOCK_MASK = "hh:mm:ss  mm/dd/yy"; // where a header line's time and date stand

// A block listing with its closing blank line, built from the rules of the print image: the
// header line (time and date masked), the heading underlined by overprinting, and one data line
// per sixteen record positions, with "-- " inside the record past the bytes held and blanks past
// the record.
std::string listing(const std::string &name, std::int64_t size, std::int64_t offset,
                    std::string_view bytes, int recordSize) {
    const std::int64_t blocks = size / recordSize + (size % recordSize != 0 ? 1 : 0);
    std::string s = "File: " + name + "  Size: " + std::to_string(size) +
                    "   Block: " + std::to_string(offset / recordSize) + " of " +
                    std::to_string(blocks) + "  " + CLOCK_MASK + CRLF;
    s += "OFFSET  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     0123456789ABCDEF\r"
         "______  __ __ __ __ __ __ __ __ __ __ __ __ __ __ __ __     ________________\r\n";
    for (int first = 0; first < recordSize; first += 16) {
        std::string hex, shown;
        for (int k = first; k < first + 16; ++k) {
            if (k >= recordSize) {
                hex += "   ";
                shown += ' ';
            } else if (k >= static_cast<int>(bytes.size())) {
                hex += "-- ";
                shown += '.';
            } else {
                const unsigned char b = static_cast<unsigned char>(bytes[k]);
                char cell[4];
                std::snprintf(cell, sizeof cell, "%02X ", b);
                hex += cell;
                shown += b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
            }
        }
        s += offset_text(offset + first) + "  " + hex + "   |" + shown + "|" + CRLF;
    }
    return s + CRLF;
}

// The listing of block b of a file held in memory.
std::string block_of(const std::string &name, const std::string &file, std::int64_t b, int r) {
    const std::size_t from = static_cast<std::size_t>(b * r);
    return listing(name, static_cast<std::int64_t>(file.size()), b * r,
                   std::string_view(file).substr(from, static_cast<std::size_t>(r)), r);
}

// What D writes for a file held in memory (with no current-record page open before it).
std::string whole_file(const std::string &name, const std::string &file, int r) {
    const std::int64_t perPage = 60 / (r / 16 + 4);
    std::string s;
    for (std::int64_t b = 0; b * r < static_cast<std::int64_t>(file.size()); ++b) {
        if (b % perPage == 0) s += (b != 0 ? std::string(1, FF) : "") + PAGE_START;
        s += block_of(name, file, b, r);
    }
    return s + FF;
}

const std::regex CLOCK(R"(\d\d:\d\d:\d\d  \d\d/\d\d/\d\d\r\n)");

// The print image with the time and date of every header line masked.
std::string masked(const std::string &image) {
    return std::regex_replace(image, CLOCK, CLOCK_MASK + CRLF);
}

// The print image with the time and date masked where the expected image has them, in one pass
// (for images too long for the regular expression).
std::string masked_like(std::string image, const std::string &expected) {
    for (std::size_t at = expected.find(CLOCK_MASK);
         at != std::string::npos && at + CLOCK_MASK.size() <= image.size();
         at = expected.find(CLOCK_MASK, at + 1))
        image.replace(at, CLOCK_MASK.size(), CLOCK_MASK);
    return image;
}

// Runs a dump key: waits for the name question and answers it when `answer` is given, otherwise
// waits for the review prompt, which comes back only when nothing was asked.
::testing::AssertionResult dump(Terminal &term, const std::string &key,
                                const char *answer = nullptr) {
    if (answer == nullptr) return command(term, key);
    const std::size_t mark = term.bytes_received();
    term.type(key);
    if (auto asked = prompt_after(term, mark, ASK_NAME); !asked) return asked;
    return command(term, std::string(answer) + "\r");
}

// One dump key: the answer to the name question (null: it must not be asked), and the message
// line and "Status:" afterwards (null: a refusal leaves it as it stood).
struct DumpStep {
    std::string key;
    const char *answer;
    std::string message;
    const char *status;
};

TEST(Dump, NameAskedAtTheFirstDumpAndAfterAFailedOpen) {
    Tavek t;
    const std::string file = counting_bytes(300);
    t.dir.write("data.bin", file);
    Terminal &term = t.start({"./data.bin"});
    const DumpStep steps[] = {
        {"p", "", "Cannot open: ", nullptr},
        {"d", "nodir/out.txt", "Cannot open: nodir/out.txt", nullptr},
        {"P", "./out.txt", "", "Current record dumped to ./out.txt"},
        {"D", nullptr, "", "data.bin dumped to ./out.txt"},
        {"p", nullptr, "", "Current record dumped to ./out.txt"},
    };
    for (const DumpStep &s : steps) {
        SCOPED_TRACE(s.key + (s.answer ? std::string(" ") + s.answer : " (not asked)"));
        ASSERT_TRUE(dump(term, s.key, s.answer));
        std::vector<At> want = {message_line(s.message), at_record(0)};
        if (s.status != nullptr) want.push_back(status_value(s.status));
        EXPECT_TRUE(shows_all(term, want));
    }
    const std::string name = "./data.bin";
    const std::string record = PAGE_START + block_of(name, file, 0, 256);
    EXPECT_EQ(masked(t.dir.read("out.txt")), record + FF + whole_file(name, file, 256) + record);
    EXPECT_EQ(t.dir.read("data.bin"), file);
}

// P on records 0 to 3 of a 1000-byte file, then D: three records to a page, and D closes the
// page of the record dumps before its own pages. D leaves the view on the current record.
TEST(Dump, DClosesThePageOfRecordDumpsBeforeItsOwnPages) {
    Tavek t;
    const std::string file = counting_bytes(1000);
    Terminal &term = t.open(file);
    ASSERT_TRUE(dump(term, "p", "out.txt"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(command(term, "+p"));
    const std::string day = [] {
        char text[16];
        const std::time_t now = std::time(nullptr);
        std::strftime(text, sizeof text, "%m/%d/%y", std::localtime(&now));
        return std::string(text);
    }();
    ASSERT_TRUE(command(term, "d"));
    EXPECT_TRUE(shows_all(term, record_view_of(file, 3 * 256) +
                                    std::vector<At>{at_record(3), message_line(""),
                                                    status_value("data.bin dumped to out.txt")}));

    const std::string image = t.dir.read("out.txt");
    std::string records;
    for (int b = 0; b < 4; ++b)
        records +=
            (b == 3 ? std::string(1, FF) + PAGE_START : "") + block_of("data.bin", file, b, 256);
    EXPECT_EQ(masked(image), PAGE_START + records + FF + whole_file("data.bin", file, 256));
    // The date of the last header line: the month, the day and the year's last two digits.
    const std::size_t last = image.rfind("Block: 3 of 4  ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(image.substr(last + 25, 8), day) << "(unless the date changed during the test)";
}

// P shows the record as edited and leaves the file alone; D lists the file as stored and leaves
// the edited record current, so W after it writes the edits at the current record.
TEST(Dump, EditsAreDumpedByPAndWrittenByWAfterD) {
    Tavek t;
    const std::string file = counting_bytes(50);
    Terminal &term = t.open(file);
    ASSERT_TRUE(command(term, "h20\r"));
    ASSERT_TRUE(key_command(term, "e4142<Esc>"));
    ASSERT_TRUE(dump(term, "p", "out.txt"));
    EXPECT_EQ(t.dir.read("data.bin"), file);
    ASSERT_TRUE(command(term, "d"));
    ASSERT_TRUE(command(term, "w"));
    EXPECT_TRUE(shows_all(term, {status_value("20 bytes written"), at_record(0)}));

    std::string edited = file;
    edited.replace(0, 2, "AB");
    EXPECT_EQ(t.dir.read("data.bin"), edited);
    const std::string record =
        listing("data.bin", 50, 0, std::string_view(edited).substr(0, 20), 20);
    EXPECT_EQ(masked(t.dir.read("out.txt")),
              PAGE_START + record + FF + whole_file("data.bin", file, 20));
}

// After a read that found nothing the record on the screen stays current: P lists it.
TEST(Dump, RecordAfterAFailedReadIsTheOneShown) {
    Tavek t;
    const std::string file = counting_bytes(512);
    Terminal &term = t.open(file);
    ASSERT_TRUE(command(term, "++"));
    EXPECT_TRUE(shows_all(term, {message_line("No read @200"), at_record(1)}));
    ASSERT_TRUE(dump(term, "p", "out.txt"));
    EXPECT_EQ(masked(t.dir.read("out.txt")), PAGE_START + block_of("data.bin", file, 1, 256));
}

// An empty file: P lists a record without bytes, D writes only the closing form feed.
TEST(Dump, EmptyFileGivesAnEmptyRecordAndALoneFormFeed) {
    Tavek t;
    Terminal &term = t.open("");
    ASSERT_TRUE(dump(term, "p", "out.txt"));
    ASSERT_TRUE(command(term, "d"));
    EXPECT_TRUE(shows_all(term, {status_value("data.bin dumped to out.txt"), message_line("")}));
    EXPECT_EQ(masked(t.dir.read("out.txt")),
              PAGE_START + listing("data.bin", 0, 0, "", 256) + FF + FF);
}

// A dump of a sparse 4 GiB file, stopped by a key once "@Record:" counts: the holes are listed as
// zeros, the block in progress is finished and the print image closed with a form feed; the key
// does nothing more. P before it, far into the file, lists an offset of seven digits.
TEST(Dump, KeyStopsALongDump) {
    Tavek t;
    constexpr std::int64_t SIZE = 4LL << 30;
    ASSERT_TRUE(make_sparse(t.dir.path("big.bin"), SIZE));
    Terminal &term = t.start({"big.bin"});
    ASSERT_TRUE(command(term, "n100000\r"));
    ASSERT_TRUE(dump(term, "p", "out.txt"));
    const std::string zeros(256, '\0');
    const std::string first = PAGE_START + listing("big.bin", SIZE, 100000 * 256, zeros, 256) + FF +
                              PAGE_START + listing("big.bin", SIZE, 0, zeros, 256);

    term.type("d");
    // The count starts again at block 0, below the current record.
    ASSERT_TRUE(term.wait_until(
        [&] {
            const std::string v = trimmed(term.text(ROW_STATUS + 1, COL_RECORD_VALUE, 8));
            return !v.empty() && v != "0" && v != "100000";
        },
        20000))
        << term.snapshot();
    // q would end the editor if the dump let it through.
    term.type("q");
    ASSERT_TRUE(term.wait_text(ROW_MESSAGE, 0, "Dump aborted", 4000)) << term.snapshot();
    EXPECT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "tavek>"}, at_record(100000), status_value("")}));
    EXPECT_TRUE(term.running());

    const std::int64_t length = file_size(t.dir.path("out.txt"));
    ASSERT_GT(length, static_cast<std::int64_t>(first.size()));
    EXPECT_LT(length, 1LL << 30) << "the dump went on";
    EXPECT_EQ(masked(read_at(t.dir.path("out.txt"), 0, first.size())), first);
    EXPECT_EQ(read_at(t.dir.path("out.txt"), length - 6, 6), "|\r\n\r\n\f");
    ASSERT_TRUE(command(term, "+"));
    EXPECT_TRUE(shows_all(term, {at_record(100001), message_line("")}));
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
}

// A print image that cannot be written (a full disk) is reported, and the name is kept.
TEST(Dump, FailedWriteIsReported) {
    Tavek t;
    if (!make_device(t.dir.path("full"), Device::FULL))
        GTEST_SKIP() << "no device of the test's own can be made here (mknod needs root)";
    Terminal &term = t.open(counting_bytes(3000));
    ASSERT_TRUE(dump(term, "d", "full"));
    EXPECT_TRUE(
        shows_all(term, {message_line("Error writing to full"), status_value(""), at_record(0)}));
    ASSERT_TRUE(dump(term, "p"));
    EXPECT_TRUE(shows_all(term, {message_line("Error writing to full"), status_value("")}));
}

// D into the main file itself, by its name or through a link, lists the file as it was when the
// dump began and ends by itself: what it appends is never read back. The size limit only ends a
// dump that would not end.
TEST(Dump, IntoTheMainFileListsTheLengthAtTheStart) {
    const std::string file = counting_bytes(1100 * 1024 + 100); // more than one read of the dump
    const std::string dumped = file + whole_file("data.bin", file, 256);
    struct Case {
        const char *output;
        int (*link)(const char *to, const char *from);
    } cases[] = {{"data.bin", nullptr}, {"soft.bin", ::symlink}, {"hard.bin", ::link}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        Tavek t;
        t.dir.write("data.bin", file);
        if (c.link != nullptr) {
            ASSERT_EQ(c.link(t.dir.path("data.bin").c_str(), t.dir.path(c.output).c_str()), 0);
        }
        Terminal &term = t.start_through_shell("ulimit -f 131072", {"data.bin"});
        ASSERT_TRUE(dump(term, "d", c.output));
        EXPECT_TRUE(shows_all(
            term, {status_value(std::string("data.bin dumped to ") + c.output), message_line("")}));
        const std::string image = read_at(t.dir.path("data.bin"), 0, dumped.size() + 1);
        EXPECT_EQ(image.size(), dumped.size());
        EXPECT_TRUE(masked_like(image, dumped) == dumped) << "the dump differs";
    }
}

// Each header line counts the blocks in the record size of its own dump: D, then H to another
// size, then D and P.
TEST(Dump, HeadersCountBlocksOfTheCurrentRecordSize) {
    Tavek t;
    const std::string file = counting_bytes(1000);
    Terminal &term = t.open(file);
    ASSERT_TRUE(dump(term, "d", "out.txt"));
    ASSERT_TRUE(command(term, "h20\r"));
    ASSERT_TRUE(command(term, "d"));
    ASSERT_TRUE(command(term, "p"));
    EXPECT_TRUE(shows_all(term, {status_value("Current record dumped to out.txt")}));
    EXPECT_EQ(masked(t.dir.read("out.txt")), whole_file("data.bin", file, 256) +
                                                 whole_file("data.bin", file, 20) + PAGE_START +
                                                 block_of("data.bin", file, 0, 20));
}

// During a long D the count in "@Record:" is a record number: never above "Records:".
TEST(Dump, CountStaysWithinTheRecords) {
    Tavek t;
    ASSERT_TRUE(make_sparse(t.dir.path("big.bin"), 4LL << 30));
    if (!make_device(t.dir.path("null"), Device::NUL))
        GTEST_SKIP() << "no device of the test's own can be made here (mknod needs root)";
    Terminal &term = t.start({"big.bin"});
    const std::size_t mark = term.bytes_received();
    term.type("d");
    ASSERT_TRUE(prompt_after(term, mark, ASK_NAME));
    term.type("null\r");
    EXPECT_TRUE(count_within_records(term, 8));
    term.type("q");
    ASSERT_TRUE(term.wait_text(ROW_MESSAGE, 0, "Dump aborted", 4000)) << term.snapshot();
    EXPECT_TRUE(shows_all(term, {at_record(0), records(16777216)}));
}

// A FIFO that nobody reads is not waited for: it cannot be opened, and the next dump asks again.
TEST(Dump, FifoWithoutReaderCannotBeOpened) {
    Tavek t;
    ASSERT_EQ(::mkfifo(t.dir.path("pipe").c_str(), 0600), 0);
    Terminal &term = t.open(counting_bytes(300));
    ASSERT_TRUE(dump(term, "d", "pipe"));
    EXPECT_TRUE(shows_all(term, {message_line("Cannot open: pipe")}));
    ASSERT_TRUE(dump(term, "p", "pipe"));
    EXPECT_TRUE(shows_all(term, {message_line("Cannot open: pipe")}));
}

// The read end of a FIFO in the test's directory, opened without waiting for a writer.
struct FifoReader {
    int fd = -1;
    explicit FifoReader(const std::string &path) {
        if (::mkfifo(path.c_str(), 0600) == 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~FifoReader() { close(); }
    FifoReader(const FifoReader &) = delete;
    FifoReader &operator=(const FifoReader &) = delete;
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::size_t waiting() const {
        int n = 0;
        return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
    }
    // Appends what has arrived; false once every writer has closed and nothing is left.
    bool drain(std::string &into) const {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                into.append(buf, static_cast<std::size_t>(n));
            else
                return n < 0;
        }
    }
};

// A FIFO whose reader has stopped reading: D and P wait while it is full, and a key stops them;
// the editor goes on.
TEST(Dump, KeyStopsADumpIntoAFullFifo) {
    Tavek t;
    FifoReader reader(t.dir.path("pipe"));
    ASSERT_GE(reader.fd, 0);
    const std::string file = counting_bytes(200000);
    Terminal &term = t.open(file);
    const std::size_t mark = term.bytes_received();
    term.type("d");
    ASSERT_TRUE(prompt_after(term, mark, ASK_NAME));
    term.type("pipe\r");
    // Full: the dump has written and stopped writing.
    std::size_t full = 0;
    ASSERT_TRUE(term.wait_until(
        [&] {
            const std::size_t now = reader.waiting();
            const bool still = now > 0 && now == full;
            full = now;
            return still;
        },
        4000));
    // q would end the editor if the dump let it through.
    ASSERT_TRUE(command(term, "q"));
    EXPECT_TRUE(shows_all(term, {message_line("Dump aborted"), at_record(0), status_value("")}));
    ASSERT_TRUE(command(term, "pq"));
    EXPECT_TRUE(shows_all(term, {message_line("Dump aborted"), status_value("")}));
    EXPECT_TRUE(term.running());

    std::string image;
    reader.drain(image);
    EXPECT_EQ(image.size(), full);
    const std::string want = whole_file("data.bin", file, 256);
    ASSERT_GT(image.size(), 4096u);
    EXPECT_EQ(masked(image.substr(0, 4096)), masked(want.substr(0, 4096)));
    ASSERT_TRUE(command(term, "+"));
    EXPECT_TRUE(shows_all(term, {at_record(1), message_line("")}));
}

// A reader that takes its time gets the whole print image; one that goes away is a failed write.
TEST(Dump, SlowFifoReaderGetsItAllAndAGoneOneFailsTheWrite) {
    const std::string file = counting_bytes(200000);
    for (bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "reads" : "goes away");
        Tavek t;
        FifoReader reader(t.dir.path("pipe"));
        ASSERT_GE(reader.fd, 0);
        Terminal &term = t.open(file);
        const std::size_t mark = term.bytes_received();
        term.type("d");
        ASSERT_TRUE(prompt_after(term, mark, ASK_NAME));
        term.type("pipe\r");
        std::string image;
        ASSERT_TRUE(term.wait_until([&] { return reader.waiting() > 0; }, 4000));
        if (!reads) reader.close();
        const std::vector<At> want = {reads ? status_value("data.bin dumped to pipe")
                                            : message_line("Error writing to pipe"),
                                      {ROW_PROMPT, 0, "tavek>"}};
        bool done = false;
        for (int i = 0; i < 500 && !done; ++i) {
            if (reads) reader.drain(image);
            done = shows_all(term, want, 10);
        }
        EXPECT_TRUE(shows_all(term, want));
        EXPECT_TRUE(term.running());
        if (!reads) continue;
        while (reader.drain(image)) {
        }
        EXPECT_TRUE(masked(image) == whole_file("data.bin", file, 256)) << "the image differs";
    }
}

} // namespace
