// Screen tests of the copy file and the sections: O, U, X, M, V and I with their answers, their
// messages and the files they leave, and stopping a long delete.
#include "tavek.h"

#include <string>
#include <vector>

using namespace tavek_test;
using screen::Terminal;

namespace {

constexpr int COL_COPY_FIELD = 2; // "Copy file:" on the second status line

At copy_field(const std::string &shown) {
    return {ROW_STATUS + 1, COL_COPY_FIELD, pad("Copy file:" + shown, 27)};
}

} // namespace

// O names the copy file: its base name stands in "Copy file:", its contents are kept and U adds
// after them; an empty or failing name closes the one that was open.
TEST(Sections, CopyFileIsNamedAndKept) {
    Tavek t;
    ::mkdir(t.dir.path("sub").c_str(), 0755);
    t.dir.write("sub/OUT.BIN", "old");
    Terminal &term = t.open("main");
    ASSERT_TRUE(command(term, "osub/OUT.BIN\r"));
    EXPECT_TRUE(shows_all(term, {copy_field("OUT.BIN")}));
    ASSERT_TRUE(command(term, "uA\r3\r"));
    EXPECT_TRUE(shows_all(term, {status_value("Data copied to sub/OUT.BIN")}));
    EXPECT_EQ(t.dir.read("sub/OUT.BIN"), "oldAAA");
    ASSERT_TRUE(command(term, "o\r"));
    EXPECT_TRUE(shows_all(term, {message_line("Cannot open: "), copy_field("")}));
    ASSERT_TRUE(command(term, "u"));
    EXPECT_TRUE(shows_all(term, {message_line("No copy file open"), {ROW_PROMPT, 0, "tavek>"}}));
    ASSERT_TRUE(command(term, "ono/such/dir/x\r"));
    EXPECT_TRUE(shows_all(term, {message_line("Cannot open: no/such/dir/x"), copy_field("")}));
}

// The pad byte and the count of U (and X): "$" hex, a character or nothing; a decimal count
// taken modulo 65536; an empty count does nothing.
TEST(Sections, PadAnswers) {
    struct Case {
        std::string pad, count;
        std::string appended;
        const char *message; // on the message line
        bool notice;         // "Data copied to copy.bin" in "Status:"
    } cases[] = {
        {"A", "3", "AAA", "", true},
        {"$41", "2", "AA", "", true},
        {"$141", "1", "A", "", true},
        {"$ff", "2", "\xFF\xFF", "", true},
        {"ABC", "1", "A", "", true},
        {"", "2", std::string(2, '\0'), "", true},
        {"$", "", "", "Improper hex input", false},
        {"$ZZ", "", "", "Improper hex input", false},
        {"A", "0", "", "", true},
        {"A", "abc", "", "", true},
        {"A", " 12x", std::string(12, 'A'), "", true},
        {"A", "65537", "A", "", true},
        {"A", "-1", std::string(65535, 'A'), "", true},
        {"A", "", "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pad + " / " + c.count);
        Tavek t;
        Terminal &term = t.open("main");
        ASSERT_TRUE(command(term, "ocopy.bin\r"));
        ASSERT_TRUE(command(term, "u" + c.pad + "\r" +
                                      (std::string(c.message).empty() ? c.count + "\r" : "")));
        EXPECT_TRUE(shows_all(term, {message_line(c.message),
                                     status_value(c.notice ? "Data copied to copy.bin" : "")}));
        EXPECT_EQ(t.dir.read("copy.bin"), c.appended);
        EXPECT_EQ(t.dir.read("data.bin"), "main");
    }
}

// X extends the main file with the pad byte, with or without a copy file, and shows the current
// record again with the new length.
TEST(Sections, ExtendTheMainFile) {
    Tavek t;
    Terminal &term = t.open(counting_bytes(300));
    ASSERT_TRUE(command(term, "+"));
    ASSERT_TRUE(command(term, "x$EE\r250\r"));
    const std::string want = counting_bytes(300) + std::string(250, '\xEE');
    EXPECT_TRUE(
        shows_all(term, record_view_of(want, 256) + std::vector<At>{records(2), message_line("")}));
    EXPECT_EQ(t.dir.read("data.bin"), want);
}

std::string hex_text(long long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", v);
    return text;
}

// M copies the section to the end of the copy file; its marks are tested before the copy file;
// the main file stays. A section that runs past the end of the file (here the file was cut after
// the marks were set) is copied to the end; one that starts past it copies nothing.
TEST(Sections, MoveSection) {
    struct Case {
        const char *name;
        std::string marks; // edit-mode keys
        bool copyFile;
        std::size_t cutTo; // the file's length when M runs
        const char *message;
        std::size_t from, to; // the bytes copied
    };
    const std::string file = counting_bytes(0x40);
    const Case cases[] = {
        {"marks at their start", "", true, 0x40, "Start/end block error", 0, 0},
        {"marks before the copy file", "", false, 0x40, "Start/end block error", 0, 0},
        {"no copy file", mark_keys(0x10, 0x1F), false, 0x40, "No copy file open", 0, 0},
        {"a one-byte section is refused", mark_keys(0x10, 0x10), true, 0x40,
         "Start/end block error", 0, 0},
        {"an end before the start", mark_keys(0x1F, 0x10), true, 0x40, "Start/end block error", 0,
         0},
        {"0x10 to 0x1F", mark_keys(0x10, 0x1F), true, 0x40, "", 0x10, 0x20},
        {"an end past the end of the file", mark_keys(0x20, 0x3F), true, 0x30, "", 0x20, 0x30},
        {"a start past the end of the file", mark_keys(0x20, 0x3F), true, 0x10, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        Terminal &term = t.open(file);
        if (c.copyFile) {
            ASSERT_TRUE(command(term, "ocopy.bin\r"));
        }
        if (!c.marks.empty()) {
            ASSERT_TRUE(key_command(term, c.marks));
        }
        ASSERT_EQ(::truncate(t.dir.path("data.bin").c_str(), static_cast<off_t>(c.cutTo)), 0);
        ASSERT_TRUE(command(term, "m"));
        EXPECT_TRUE(shows_all(term, {message_line(c.message)}));
        if (*c.message == '\0') {
            EXPECT_TRUE(shows_all(term, {status_value("Data copied to copy.bin")}));
        }
        EXPECT_EQ(t.dir.read("copy.bin"), file.substr(c.from, c.to - c.from));
        EXPECT_EQ(t.dir.read("data.bin"), file.substr(0, c.cutTo));
    }
}

// Unsaved edits of the record stay through M and can be written afterwards.
TEST(Sections, MoveKeepsUnsavedEdits) {
    Tavek t;
    const std::string file = counting_bytes(300);
    Terminal &term = t.open(file);
    ASSERT_TRUE(command(term, "ocopy.bin\r"));
    ASSERT_TRUE(key_command(term, mark_keys(0x20, 0x2F)));
    ASSERT_TRUE(key_command(term, "e<Enter>Z<Esc>")); // byte 0, not written
    ASSERT_TRUE(command(term, "m"));
    EXPECT_TRUE(shows_all(
        term, {status_value("Data copied to copy.bin"), {ROW_FIRST_LINE, COL_ASCII, "Z"}}));
    EXPECT_EQ(t.dir.read("copy.bin"), file.substr(0x20, 16));
    ASSERT_TRUE(command(term, "w"));
    std::string want = file;
    want[0] = 'Z';
    EXPECT_EQ(t.dir.read("data.bin"), want);
}

// V removes the section: the bytes after it move down, the end mark becomes the start, the record
// that holds the start is shown afresh, and edits of the old record are gone.
TEST(Sections, DeleteSection) {
    struct Case {
        const char *name;
        std::size_t cutTo; // the file's length when V runs
        std::string keep;  // the new file, from slices of the old one
    };
    const std::string file = counting_bytes(0x40);
    const Case cases[] = {
        {"0x10 to 0x1F of 0x40 bytes", 0x40, file.substr(0, 0x10) + file.substr(0x20)},
        {"an end past the end cuts the file", 0x18, file.substr(0, 0x10)},
        {"a start past the end changes nothing", 0x08, file.substr(0, 0x08)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        Terminal &term = t.open(file);
        ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
        ASSERT_TRUE(key_command(term, "e<Enter>Z<Esc>")); // an unsaved edit, to be dropped
        ASSERT_EQ(::truncate(t.dir.path("data.bin").c_str(), static_cast<off_t>(c.cutTo)), 0);
        ASSERT_TRUE(command(term, "v"));
        EXPECT_TRUE(shows_all(term, record_view(0, c.keep) +
                                        std::vector<At>{status_value("Section deleted"),
                                                        message_line(""),
                                                        {ROW_STATUS, 42, "Sect. end:10 "}}));
        EXPECT_EQ(t.dir.read("data.bin"), c.keep);
        EXPECT_FALSE(t.dir.exists("tavek.ZZZ"));
        ASSERT_TRUE(command(term, "v"));
        EXPECT_TRUE(shows_all(term, {message_line("Start/end block error")}));
        term.keys("q"); // nothing unwritten any more: quits at once
        EXPECT_EXIT_CODE(term, 0);
        EXPECT_EQ(t.dir.read("data.bin"), c.keep);
    }
}

// I inserts the whole copy file in front of the section start, whatever the marks; twice puts the
// second copy in front of the first; pad bytes just added are part of it.
TEST(Sections, InsertCopyFile) {
    Tavek t;
    const std::string file = counting_bytes(300);
    t.dir.write("copy.bin", "<ins>");
    Terminal &term = t.open(file);
    ASSERT_TRUE(command(term, "i"));
    EXPECT_TRUE(shows_all(term, {message_line("No copy file open")}));
    ASSERT_TRUE(command(term, "ocopy.bin\r"));
    ASSERT_TRUE(command(term, "i")); // marks 0 and 0: at the very start
    std::string want = "<ins>" + file;
    EXPECT_TRUE(shows_all(term, record_view(0, std::string_view(want).substr(0, 256)) +
                                    std::vector<At>{status_value("Section inserted"), records(1)}));
    EXPECT_EQ(t.dir.read("data.bin"), want);
    ASSERT_TRUE(command(term, "+"));
    ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x10)));
    ASSERT_TRUE(command(term, "u!\r2\r"));
    ASSERT_TRUE(command(term, "i"));
    ASSERT_TRUE(command(term, "i"));
    want.insert(0x110, "<ins>!!<ins>!!");
    EXPECT_TRUE(
        shows_all(term, record_view(256, std::string_view(want).substr(256, 256)) +
                            std::vector<At>{status_value("Section inserted"), at_record(1)}));
    EXPECT_EQ(t.dir.read("data.bin"), want);
    EXPECT_EQ(t.dir.read("copy.bin"), "<ins>!!");
    EXPECT_FALSE(t.dir.exists("tavek.ZWF"));
}

// A rebuild keeps the file's permission bits and a symbolic link stays a link.
TEST(Sections, RebuildKeepsModeAndLinks) {
    Tavek t;
    const std::string file = counting_bytes(0x40);
    t.dir.write("real.bin", file);
    ASSERT_EQ(::chmod(t.dir.path("real.bin").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real.bin", t.dir.path("link.bin").c_str()), 0);
    Terminal &term = t.start({"link.bin"});
    ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
    ASSERT_TRUE(command(term, "v"));
    EXPECT_TRUE(shows_all(term, {status_value("Section deleted")}));
    struct stat st {};
    ASSERT_EQ(::lstat(t.dir.path("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(t.dir.path("real.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(t.dir.read("real.bin"), file.substr(0, 0x10) + file.substr(0x20));
}

// Writing commands on a device refuse the rebuild and change nothing.
TEST(Sections, RebuildsOnlyRegularFiles) {
    Tavek t;
    Terminal &term = t.start({"/dev/zero"});
    ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
    ASSERT_TRUE(command(term, "v"));
    EXPECT_TRUE(shows_all(
        term, {message_line(
                  "Not a regular file: sections are deleted and inserted in regular files only")}));
    EXPECT_TRUE(term.running());
}

// A key stops a long delete: the temporary file goes, the main file stays as it was.
TEST(Sections, KeyAbortsALongDelete) {
    Tavek t;
    const std::string name = t.dir.path("big.bin");
    constexpr std::int64_t SIZE = 1LL << 30;
    ASSERT_TRUE(make_sparse(name, SIZE, SIZE - 4, "tail"));
    Terminal &term = t.start({"-M", "big.bin"});
    ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
    ASSERT_TRUE(command(term, "n100000\r"));
    term.type("v");
    ASSERT_TRUE(record_count_passes(term, 100000)) << "the delete did not count records";
    term.type("q"); // would end the editor if the delete let it through
    ASSERT_TRUE(term.wait_text(ROW_MESSAGE, 0, "Delete aborted", 3000)) << term.snapshot();
    EXPECT_TRUE(shows_all(term, {at_record(100000), {ROW_PROMPT, 0, "tavek>"}}));
    EXPECT_TRUE(term.running());
    EXPECT_FALSE(t.dir.exists("tavek.ZZZ"));
    EXPECT_EQ(file_size(name), SIZE);
    EXPECT_EQ(read_at(name, SIZE - 4, 4), "tail") << "the file changed";
}

// During a long M the count in "@Record:" is a record number: never above "Records:".
TEST(Sections, CountOfALongMoveStaysWithinTheRecords) {
    Tavek t;
    constexpr std::int64_t SIZE = 4LL << 30;
    ASSERT_TRUE(make_sparse(t.dir.path("big.bin"), SIZE));
    Terminal &term = t.start({"-M", "big.bin"});
    ASSERT_TRUE(key_command(term, mark_at("<C-b>", 0)));
    ASSERT_TRUE(command(term, "n16777215\r")); // the last record
    ASSERT_TRUE(key_command(term, mark_at("<C-z>", 255)));
    ASSERT_TRUE(command(term, "o/dev/null\r"));
    term.type("m");
    EXPECT_TRUE(count_within_records(term, 4));
    term.type("q"); // would end the editor if the move let it through
    ASSERT_TRUE(term.wait_text(ROW_MESSAGE, 0, "Move aborted", 4000)) << term.snapshot();
    EXPECT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "tavek>"}}));
    EXPECT_TRUE(term.running());
}
