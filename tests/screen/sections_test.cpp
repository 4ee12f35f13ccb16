// Screen tests of the copy file and the sections: O, U, X, M, V and I with their answers, their
// messages and the files they leave, and stopping a long delete.
#include "tavek.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tavek_test;
using screen::Terminal;

namespace {

// The whole file at path, or "<missing>".
std::string sections_read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

// The pad byte and the count of U (and X): "$" or "0x" hex, a character or nothing; a decimal count
// taken modulo 65536; an empty count does nothing.
TEST(Sections, PadByteAndCountAreReadAsHexCharactersOrDecimal) {
    struct Case {
        std::string pad, count;
        std::string appended;
        const char *message; // on the message line
        bool notice;         // "Data copied to copy.bin" in "Status:"
    } cases[] = {
        {"A", "3", "AAA", "", true},
        {"$41", "2", "AA", "", true},
        {"$141", "1", "A", "", true},
        {"0x42", "2", "BB", "", true},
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
TEST(Sections, ExtendAppendsThePadByteAndShowsTheNewLength) {
    Tavek t;
    Terminal &term = t.open(counting_bytes(300));
    ASSERT_TRUE(command(term, "+"));
    ASSERT_TRUE(command(term, "x$EE\r250\r"));
    const std::string want = counting_bytes(300) + std::string(250, '\xEE');
    EXPECT_TRUE(
        shows_all(term, record_view_of(want, 256) + std::vector<At>{records(2), message_line("")}));
    EXPECT_EQ(t.dir.read("data.bin"), want);
}

// X or I on a file that stands at the largest length there is, or so near it that the new bytes
// run past it, fails with its message and changes nothing: the file keeps its length and the
// history its changes, so G still takes back the W made before. The files are made on tmpfs,
// which takes sparse files of up to 2^63 - 1 bytes.
TEST(Sections, GrowingPastTheLargestLengthFailsAndKeepsTheHistory) {
    const struct {
        const char *name;
        std::int64_t size;
        const char *keys;
        const char *message;
    } cases[] = {
        {"X at the largest length", INT64_MAX, "xA\r10\r", "Error writing to main file"},
        {"X running past it", INT64_MAX - 4, "xA\r10\r", "Error writing to main file"},
        {"I at the largest length", INT64_MAX, "ocopy.bin\ri", "Write error in temporary file"},
        {"I running past it", INT64_MAX - 4, "ocopy.bin\ri", "Write error in temporary file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen::TempDir shm("/dev/shm");
        const std::string path = shm.path("huge.bin");
        if (shm.path().empty() || !make_sparse(path, c.size))
            GTEST_SKIP() << "no sparse file of 2^63 - 1 bytes on /dev/shm";
        Tavek t;
        t.dir.write("copy.bin", "0123456789");
        Terminal &term = t.start({"-m", path});
        ASSERT_TRUE(key_command(term, "e41<Esc>w"));
        ASSERT_TRUE(command(term, c.keys));
        EXPECT_TRUE(shows_all(term, {message_line(c.message)}));
        EXPECT_EQ(file_size(path), c.size);
        ASSERT_TRUE(command(term, "g"));
        EXPECT_TRUE(
            shows_all(term, {status_value("Undone: W of 256 bytes at 0"), message_line("")}));
        EXPECT_EQ(read_at(path, 0, 1), std::string(1, '\0'));
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
    }
}

std::string hex_text(long long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", v);
    return text;
}

// M copies the section to the end of the copy file; its marks are tested before the copy file;
// the main file stays. A section that runs past the end of the file (here the file was cut after
// the marks were set) is copied to the end; one that starts past it copies nothing.
TEST(Sections, MoveAppendsTheSectionToTheCopyFileAndLeavesTheMainFile) {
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
    // The prompt after M may be the one waited for: W is over once it says so.
    ASSERT_TRUE(shows_all(term, {status_value("256 bytes written")}));
    std::string want = file;
    want[0] = 'Z';
    EXPECT_EQ(t.dir.read("data.bin"), want);
}

// V removes the section: the bytes after it move down, the end mark becomes the start, the record
// that holds the start is shown afresh, and edits of the old record are gone.
TEST(Sections, DeleteMovesTheLaterBytesDownAndShowsTheStartAfresh) {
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
        ASSERT_TRUE(command(term, "vd")); // D at the question about the edit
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
TEST(Sections, InsertPutsTheWholeCopyFileInFrontOfTheStart) {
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
    if (!make_device(t.dir.path("zero"), Device::ZERO))
        GTEST_SKIP() << "no device of the test's own can be made here (mknod needs root)";
    Terminal &term = t.start({"zero"});
    ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
    ASSERT_TRUE(command(term, "v"));
    EXPECT_TRUE(shows_all(
        term, {message_line(
                  "Not a regular file: sections are deleted and inserted in regular files only")}));
    EXPECT_TRUE(term.running());
}

// A file of `size` bytes of data all through (no holes, so a rebuild copies every byte), ending
// in `tail`; false when it cannot be written.
bool make_dense(const std::string &path, std::int64_t size, std::string_view tail = {}) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string block = counting_bytes(1 << 20);
    bool ok = true;
    for (std::int64_t at = 0; ok && at < size; at += static_cast<std::int64_t>(block.size())) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(size - at, static_cast<std::int64_t>(block.size())));
        ok = ::pwrite(fd, block.data(), n, at) == static_cast<ssize_t>(n);
    }
    ok = ok &&
         ::pwrite(fd, tail.data(), tail.size(), size - static_cast<std::int64_t>(tail.size())) ==
             static_cast<ssize_t>(tail.size());
    return ::close(fd) == 0 && ok;
}

// A key stops a long delete: the temporary file goes, the main file stays as it was.
TEST(Sections, KeyAbortsALongDelete) {
    Tavek t;
    const std::string name = t.dir.path("big.bin");
    constexpr std::int64_t SIZE = 1LL << 30;
    ASSERT_TRUE(make_dense(name, SIZE, "tail"));
    Terminal &term = t.start({"-M", "big.bin"});
    ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
    ASSERT_TRUE(command(term, "n100000\r"));
    term.type("v");
    EXPECT_TRUE(count_within_records(term, 4));
    ASSERT_TRUE(record_count_passes(term, 100000)) << "the delete did not count records";
    term.type("q"); // would end the editor if the delete let it through
    ASSERT_TRUE(term.wait_text(ROW_MESSAGE, 0, "Delete aborted", 3000)) << term.snapshot();
    EXPECT_TRUE(shows_all(term, {at_record(100000), {ROW_PROMPT, 0, "tavek>"}}));
    EXPECT_TRUE(term.running());
    EXPECT_FALSE(t.dir.exists("tavek.ZZZ"));
    EXPECT_EQ(file_size(name), SIZE);
    EXPECT_EQ(read_at(name, SIZE - 4, 4), "tail") << "the file changed";
}

// A copy file another program replaced under its name is not written, neither the old file nor
// the new one, also when that happens while U asks its questions; O opens the new one.
TEST(Sections, ReplacedCopyFileIsNeverWritten) {
    Tavek t;
    t.dir.write("copy.bin", "old");
    Terminal &term = t.open(counting_bytes(0x40));
    ASSERT_TRUE(key_command(term, "ocopy.bin<Enter>" + mark_keys(0x10, 0x1F)));
    const int old = ::open(t.dir.path("copy.bin").c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    ASSERT_TRUE(replace_file(t.dir, "copy.bin", "new"));
    for (const char *keys : {"u", "m"}) {
        SCOPED_TRACE(keys);
        ASSERT_TRUE(command(term, keys));
        EXPECT_TRUE(shows_all(
            term, {message_line("Copy file was replaced by another program"), status_value("")}));
    }
    ASSERT_TRUE(command(term, "ocopy.bin\r"));
    term.type("uA\r");
    ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "Enter number of bytes:"}}));
    ASSERT_TRUE(replace_file(t.dir, "copy.bin", "newer"));
    ASSERT_TRUE(command(term, "2\r"));
    EXPECT_TRUE(shows_all(
        term, {message_line("Copy file was replaced by another program"), status_value("")}));
    EXPECT_EQ(read_fd(old), "old");
    ::close(old);
    EXPECT_EQ(t.dir.read("copy.bin"), "newer");
    ASSERT_TRUE(command(term, "ocopy.bin\ruA\r2\r"));
    EXPECT_TRUE(shows_all(term, {status_value("Data copied to copy.bin"), message_line("")}));
    EXPECT_EQ(t.dir.read("copy.bin"), "newerAA");
}

// X checks the main file again once its questions are answered: a file replaced meanwhile is not
// extended.
TEST(Sections, ExtendChecksTheMainFileAfterItsQuestions) {
    Tavek t;
    Terminal &term = t.open("main");
    term.type("xA\r");
    ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "Enter number of bytes:"}}));
    ASSERT_TRUE(replace_file(t.dir, "data.bin", "new"));
    ASSERT_TRUE(command(term, "2\r"));
    EXPECT_TRUE(shows_all(term, {message_line("Main file was replaced by another program")}));
    EXPECT_EQ(t.dir.read("data.bin"), "new");
}

// A copy file that is the main file (by its name, a symbolic link or a hard link) follows V: U then
// appends to the file of that name and I inserts its contents as they are after V.
TEST(Sections, CopyFileThatIsTheMainFileFollowsARebuild) {
    for (const char *name : {"data.bin", "sym.bin", "hard.bin"}) {
        SCOPED_TRACE(name);
        Tavek t;
        const std::string file = counting_bytes(0x40);
        Terminal &term = t.open(file);
        // Only the link of the case: a second hard link makes V write the file back in place.
        const std::string n = name;
        if (n == "sym.bin") {
            ASSERT_EQ(::symlink("data.bin", t.dir.path(n).c_str()), 0);
        } else if (n == "hard.bin") {
            ASSERT_EQ(::link(t.dir.path("data.bin").c_str(), t.dir.path(n).c_str()), 0);
        }
        ASSERT_TRUE(key_command(term, std::string("o") + name + "<Enter>" + mark_keys(0x10, 0x1F)));
        ASSERT_TRUE(command(term, "v"));
        ASSERT_TRUE(shows_all(term, {status_value("Section deleted")}));
        ASSERT_TRUE(command(term, "uA\r2\r"));
        EXPECT_TRUE(shows_all(term, {status_value("Data copied to " + n), message_line("")}));
        const std::string deleted = file.substr(0, 0x10) + file.substr(0x20) + "AA";
        EXPECT_EQ(t.dir.read("data.bin"), deleted);
        ASSERT_TRUE(command(term, "i")); // at the section start, 0x10
        EXPECT_TRUE(shows_all(term, {status_value("Section inserted"), message_line("")}));
        EXPECT_EQ(t.dir.read("data.bin"), deleted.substr(0, 0x10) + deleted + deleted.substr(0x10));
    }
}

// With -r the main file is never written, also not as the copy file, by any name.
TEST(Sections, ViewOnlyMainFileIsNotWrittenAsTheCopyFile) {
    for (const char *name : {"data.bin", "sym.bin"}) {
        SCOPED_TRACE(name);
        Tavek t;
        t.dir.write("data.bin", counting_bytes(0x40));
        ASSERT_EQ(::symlink("data.bin", t.dir.path("sym.bin").c_str()), 0);
        Terminal &term = t.start({"-r", "data.bin"});
        ASSERT_TRUE(key_command(term, std::string("o") + name + "<Enter>" + mark_keys(0x10, 0x1F)));
        for (const char *keys : {"u", "m"}) {
            SCOPED_TRACE(keys);
            ASSERT_TRUE(command(term, keys));
            EXPECT_TRUE(shows_all(term, {message_line("File is read-only")}));
        }
        EXPECT_EQ(t.dir.read("data.bin"), counting_bytes(0x40));
    }
}

// M that fails (the copy file cannot grow past a file size limit) or that a key stops leaves the
// copy file as it was and puts no "Data copied to" notice up.
TEST(Sections, FailedOrStoppedMoveLeavesTheCopyFile) {
    struct Case {
        const char *name;
        const char *setup;   // the shell's, before the editor starts
        std::int64_t size;   // of the main file, sparse
        std::string marks;   // review and edit-mode keys
        bool stop;           // a key stops M
        const char *message; // the answer to M
    };
    constexpr std::int64_t BIG = 4LL << 30;
    const Case cases[] = {
        // 1 block of the shell's limit is at most 1024 bytes.
        {"a write fails", "ulimit -f 1", 4096,
         mark_at("<C-b>", 0x10) + "n15\r" + mark_at("<C-z>", 255), false,
         "Error writing to copy file"},
        {"a key stops it", ":", BIG, mark_at("<C-b>", 0) + "z" + mark_at("<C-z>", 255), true,
         "Move aborted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        t.dir.write("copy.bin", "old");
        ASSERT_TRUE(make_sparse(t.dir.path("data.bin"), c.size, c.size - 4, "tail"));
        Terminal &term = t.start_through_shell(c.setup, {"-M", "data.bin"});
        ASSERT_TRUE(key_command(term, "ocopy.bin<Enter>" + c.marks));
        if (c.stop) {
            term.type("m");
            ASSERT_TRUE(record_count_passes(term, 1000)) << "the move did not count records";
            term.type("q"); // would end the editor if the move let it through
        } else {
            ASSERT_TRUE(command(term, "m"));
        }
        EXPECT_TRUE(shows_all(
            term, {message_line(c.message), status_value(""), {ROW_PROMPT, 0, "tavek>"}}));
        EXPECT_TRUE(term.running());
        EXPECT_EQ(t.dir.read("copy.bin"), "old");
    }
}

// After V and after I the editor works on the rebuilt file: an edit written with W lands in it,
// and X extends it.
TEST(Sections, EditsAfterARebuildGoToTheNewFile) {
    Tavek t;
    std::string want = counting_bytes(0x40);
    t.dir.write("copy.bin", "<ins>");
    Terminal &term = t.open(want);
    ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
    ASSERT_TRUE(command(term, "v"));
    want.erase(0x10, 0x10);
    ASSERT_TRUE(shows_all(term, {status_value("Section deleted")}));
    ASSERT_TRUE(key_command(term, "e<Enter>Z<Esc>")); // byte 0
    ASSERT_TRUE(command(term, "w"));
    want[0] = 'Z';
    EXPECT_EQ(t.dir.read("data.bin"), want);
    ASSERT_TRUE(command(term, "x$EE\r16\r"));
    want += std::string(16, '\xEE');
    EXPECT_EQ(t.dir.read("data.bin"), want);
    ASSERT_TRUE(command(term, "ocopy.bin\r"));
    ASSERT_TRUE(command(term, "i"));
    want.insert(0x10, "<ins>");
    ASSERT_TRUE(shows_all(term, {status_value("Section inserted")}));
    ASSERT_TRUE(key_command(term, "e<Enter><Right>Y<Esc>")); // byte 1
    ASSERT_TRUE(command(term, "w"));
    want[1] = 'Y';
    EXPECT_EQ(t.dir.read("data.bin"), want);
    EXPECT_TRUE(shows_all(term, record_view(0, want)));
}

// A main file named like a temporary file is rebuilt like any other, and a rebuild that a key
// stops or that fails leaves it with its bytes.
TEST(Sections, AMainFileNamedLikeATemporaryFile) {
    constexpr std::int64_t BIG = 512LL << 20;
    struct Case {
        const char *name;
        const char *key;
        const char *done;    // the notice of a rebuild that ends
        const char *aborted; // the message of a stopped one
    } cases[] = {{"tavek.ZZZ", "v", "Section deleted", "Delete aborted"},
                 {"tavek.ZWF", "i", "Section inserted", "Insert aborted"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        t.dir.write("copy.bin", "<ins>");
        const std::string path = t.dir.path(c.name);
        // Done: the file holds the new contents under its name.
        std::string want = counting_bytes(0x40);
        t.dir.write(c.name, want);
        {
            Terminal &term = t.start({c.name});
            ASSERT_TRUE(command(term, "ocopy.bin\r"));
            ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
            ASSERT_TRUE(command(term, c.key));
            EXPECT_TRUE(shows_all(term, {status_value(c.done), message_line("")}));
            if (*c.key == 'v')
                want.erase(0x10, 0x10);
            else
                want.insert(0x10, "<ins>");
            EXPECT_EQ(t.dir.read(c.name), want);
            term.keys("q");
            EXPECT_EXIT_CODE(term, 0);
        }
        // Failing: the temporary file cannot grow past a size limit.
        want = counting_bytes(200 << 10);
        t.dir.write(c.name, want);
        {
            Terminal &term = t.start_through_shell("trap '' XFSZ; ulimit -f 64", {c.name});
            ASSERT_TRUE(command(term, "ocopy.bin\r"));
            ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
            ASSERT_TRUE(command(term, c.key));
            EXPECT_TRUE(shows_all(term, {message_line("Write error in temporary file")}));
            EXPECT_EQ(t.dir.read(c.name), want);
        }
        // Stopped by a key.
        ASSERT_TRUE(make_dense(path, BIG, "tail"));
        {
            Terminal &term = t.start({c.name});
            ASSERT_TRUE(command(term, "ocopy.bin\r"));
            ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
            term.type(c.key);
            ASSERT_TRUE(record_count_passes(term, 1000)) << "the rebuild did not count records";
            term.type("x");
            EXPECT_TRUE(term.wait_text(ROW_MESSAGE, 0, c.aborted, 3000)) << term.snapshot();
        }
        EXPECT_EQ(file_size(path), BIG);
        EXPECT_EQ(read_at(path, 0x10, 4), counting_bytes(0x14).substr(0x10));
        EXPECT_EQ(read_at(path, BIG - 4, 4), "tail") << "the file changed";
    }
}

// The copy file named like the delete's temporary file stays the copy file through V.
TEST(Sections, ACopyFileNamedLikeTheTemporaryFileStays) {
    Tavek t;
    t.dir.write("tavek.ZZZ", "the user's copy");
    const std::string file = counting_bytes(0x40);
    Terminal &term = t.open(file);
    ASSERT_TRUE(command(term, "otavek.ZZZ\r"));
    ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x1F)));
    ASSERT_TRUE(command(term, "v"));
    EXPECT_TRUE(shows_all(term, {status_value("Section deleted")}));
    EXPECT_EQ(t.dir.read("tavek.ZZZ"), "the user's copy");
    ASSERT_TRUE(command(term, "u!\r2\r"));
    EXPECT_EQ(t.dir.read("tavek.ZZZ"), "the user's copy!!");
    EXPECT_EQ(t.dir.read("data.bin"), file.substr(0, 0x10) + file.substr(0x20));
}

// While I reads a long copy file, "@Record:" stays at the insertion record: never more than the
// records the main file has.
TEST(Sections, InsertProgressCountsRecordsOfTheMainFile) {
    Tavek t;
    ASSERT_TRUE(make_dense(t.dir.path("copy.bin"), 512LL << 20));
    Terminal &term = t.open(counting_bytes(300));
    ASSERT_TRUE(command(term, "ocopy.bin\r+"));
    ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x10))); // the start at 0x110, in record 1
    ASSERT_TRUE(command(term, "-"));
    ASSERT_TRUE(shows_all(term, {at_record(0), records(1)}));
    term.type("i");
    long long most = -1;
    bool sawInsertion = false;
    // Every count drawn until the insertion record shows; the copy file is still being read then.
    term.wait_until(
        [&] {
            const std::string v = trimmed(term.text(ROW_STATUS + 1, COL_RECORD_VALUE, 6));
            if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) {
                most = std::max(most, std::stoll(v));
                sawInsertion = sawInsertion || v == "1";
            }
            return sawInsertion;
        },
        5000);
    term.type("x");
    EXPECT_TRUE(term.wait_text(ROW_MESSAGE, 0, "Insert aborted", 3000)) << term.snapshot();
    EXPECT_TRUE(sawInsertion) << "the insert's progress was not shown";
    EXPECT_LE(most, 1);
    EXPECT_EQ(t.dir.read("data.bin"), counting_bytes(300));
}

// A write-back that was cut short left its complete new contents beside the main file: the editor
// names them when it opens the file, and leaves them.
TEST(Sections, StartUpNamesAnUnfinishedRebuild) {
    Tavek t;
    t.dir.write("data.bin.tavek-new", "new contents");
    Terminal &term = t.open("old contents");
    EXPECT_TRUE(shows_all(
        term, {message_line("Unfinished rebuild: new contents kept in data.bin.tavek-new")}));
    // F to another file that has one says so too.
    t.dir.write("other.bin", "other");
    t.dir.write("other.bin.tavek-new", "other's new contents");
    ASSERT_TRUE(command(term, "fother.bin\r"));
    EXPECT_TRUE(shows_all(
        term, {message_line("Unfinished rebuild: new contents kept in other.bin.tavek-new")}));
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
    EXPECT_EQ(t.dir.read("data.bin.tavek-new"), "new contents");
    EXPECT_EQ(t.dir.read("other.bin.tavek-new"), "other's new contents");
}

// A file with two links on a nearly full file system, which a growing I cannot write back whole:
// the message names the file that holds the new contents, and the screen shows the main file as
// it now is. The file system is a small tmpfs in a mount namespace of the editor's own.
TEST(Sections, AFailedWriteBackNamesTheKeptFile) {
    if (std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "no private mount namespace here";
    Tavek t;
    ::mkdir(t.dir.path("small").c_str(), 0755);
    const std::string main = counting_bytes(100 << 10);
    t.dir.write("copy.bin", std::string(100 << 10, 'C'));
    t.dir.write("main.src", main);
    Terminal &term = t.start_through_shell(
        "exec unshare -m --propagation private sh -c 'mount -t tmpfs -o size=320k tavek small && "
        "cp main.src small/data.bin && ln small/data.bin small/other && exec \"$0\" \"$@\"' \"$0\" "
        "\"$@\"",
        {"small/data.bin"});
    ASSERT_TRUE(command(term, "ocopy.bin\r"));
    ASSERT_TRUE(key_command(term, mark_keys(0x10, 0x10)));
    ASSERT_TRUE(command(term, "i"));
    EXPECT_TRUE(shows_all(term, {message_line("Write-back failed: the new contents are in "
                                              "small/data.bin.tavek-new")}));
    // The files as the editor sees them, through its own mount namespace.
    const std::string root = "/proc/" + std::to_string(term.pid()) + "/root" + t.dir.path("small");
    const std::string now = sections_read(root + "/data.bin");
    const std::string kept = sections_read(root + "/data.bin.tavek-new");
    EXPECT_EQ(kept, main.substr(0, 0x10) + std::string(100 << 10, 'C') + main.substr(0x10));
    ASSERT_GE(now.size(), 256u);
    EXPECT_TRUE(shows_all(term, record_view(0, std::string_view(now).substr(0, 256)) +
                                    std::vector<At>{records((now.size() + 255) / 256)}));
    EXPECT_TRUE(shows_all(term, {status_value("")}));
}

// During a long M the count in "@Record:" is a record number: never above "Records:".
TEST(Sections, CountOfALongMoveStaysWithinTheRecords) {
    Tavek t;
    constexpr std::int64_t SIZE = 4LL << 30;
    ASSERT_TRUE(make_sparse(t.dir.path("big.bin"), SIZE));
    if (!make_device(t.dir.path("null"), Device::NUL))
        GTEST_SKIP() << "no device of the test's own can be made here (mknod needs root)";
    Terminal &term = t.start({"-M", "big.bin"});
    ASSERT_TRUE(key_command(term, mark_at("<C-b>", 0)));
    ASSERT_TRUE(command(term, "n16777215\r")); // the last record
    ASSERT_TRUE(key_command(term, mark_at("<C-z>", 255)));
    ASSERT_TRUE(command(term, "onull\r"));
    term.type("m");
    EXPECT_TRUE(count_within_records(term, 4));
    term.type("q"); // would end the editor if the move let it through
    ASSERT_TRUE(term.wait_text(ROW_MESSAGE, 0, "Move aborted", 4000)) << term.snapshot();
    EXPECT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "tavek>"}}));
    EXPECT_TRUE(term.running());
}
