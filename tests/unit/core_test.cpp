// Command line, text helpers, the record reader and reads at the end of the largest file.
#include "app/cmdline.h"
#include "core/mainfile.h"
#include "core/state.h"
#include "core/text.h"
#include "core/view.h"
#include "engine/fileio.h"

#include "files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct CmdCase {
    std::vector<std::string> args;
    int switchChar;
    CommandAction action;
    std::string file;
    bool mono, viewOnly, envTerm;
    std::string bad;
};

TEST(CommandLine, ArgumentsGiveTheActionTheOptionsAndTheLastFileName) {
    const CmdCase cases[] = {
        {{}, '-', CMD_USAGE, "", 0, 0, 0, ""},
        {{"file"}, '-', CMD_RUN, "file", 0, 0, 0, ""},
        {{"-m", "file"}, '-', CMD_RUN, "file", 1, 0, 0, ""},
        {{"-M", "file"}, '-', CMD_RUN, "file", 1, 0, 0, ""},
        {{"-Mxyz", "file"}, '-', CMD_RUN, "file", 1, 0, 0, ""},
        {{"-v", "file"}, '-', CMD_RUN, "file", 0, 0, 1, ""},
        {{"-r", "file"}, '-', CMD_RUN, "file", 0, 1, 0, ""},
        {{"-R", "-m", "file"}, '-', CMD_RUN, "file", 1, 1, 0, ""},
        {{"a", "b"}, '-', CMD_RUN, "b", 0, 0, 0, ""},
        {{"file", "-q", "-m"}, '-', CMD_BAD_OPTION, "file", 0, 0, 0, "q"},
        {{"-Q"}, '-', CMD_BAD_OPTION, "", 0, 0, 0, "Q"},
        // Nothing after the switch character: the argument is named, readably.
        {{"-"}, '-', CMD_BAD_OPTION, "", 0, 0, 0, "-"},
        {{"-\x1b[2J"}, '-', CMD_BAD_OPTION, "", 0, 0, 0, "^["},
        {{"--help", "-q"}, '-', CMD_HELP, "", 0, 0, 0, ""},
        {{"file", "--version"}, '-', CMD_VERSION, "file", 0, 0, 0, ""},
        {{"--helpme"}, '-', CMD_BAD_OPTION, "", 0, 0, 0, "-"},
        // -h answers as --help does, also under another switch character.
        {{"file", "-h", "-q"}, '-', CMD_HELP, "file", 0, 0, 0, ""},
        {{"-Help"}, '-', CMD_HELP, "", 0, 0, 0, ""},
        {{"/h"}, '/', CMD_HELP, "", 0, 0, 0, ""},
        {{"//help"}, '/', CMD_BAD_OPTION, "", 0, 0, 0, "/"},
        {{"/tmp/data.bin"}, '-', CMD_RUN, "/tmp/data.bin", 0, 0, 0, ""},
        {{"/m", "x"}, '/', CMD_RUN, "x", 1, 0, 0, ""},
        {{"/v", "-v"}, '/', CMD_RUN, "-v", 0, 0, 1, ""},
        {{"-m"}, '-', CMD_RUN, "", 1, 0, 0, ""},
        {{"-m", ""}, NO_SWITCH_CHAR, CMD_RUN, "", 0, 0, 0, ""},
        {{"x", "-m"}, NO_SWITCH_CHAR, CMD_RUN, "-m", 0, 0, 0, ""},
    };
    for (const CmdCase &c : cases) {
        CommandLine cl = parse_command_line(c.args, c.switchChar);
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        EXPECT_EQ(cl.action, c.action);
        EXPECT_EQ(cl.fileName, c.file);
        EXPECT_EQ(cl.monoOption, c.mono);
        EXPECT_EQ(cl.viewOnlyOption, c.viewOnly);
        EXPECT_EQ(cl.envTermOption, c.envTerm);
        EXPECT_EQ(cl.badOption, c.bad);
    }
}

TEST(CommandLine, SwitchCharacterIsADashUnlessTheEnvironmentSetsIt) {
    EXPECT_EQ(switch_char_from(nullptr), '-');
    EXPECT_EQ(switch_char_from(""), NO_SWITCH_CHAR);
    EXPECT_EQ(switch_char_from("/x"), '/');
}

TEST(Text, BaseFileNameFollowsTheLastSlashBackslashOrColon) {
    const std::pair<const char *, const char *> cases[] = {
        {"C:\\DATA\\FILE.BIN", "FILE.BIN"},
        {"C:FILE.BIN", "FILE.BIN"},
        {"DATA/FILE.BIN", "FILE.BIN"},
        {"/tmp/a/b.bin", "b.bin"},
        {"plain", "plain"},
        {"", ""},
        {"dir/", ""},
        {"x/C:y", "y"},
    };
    for (auto [path, expected] : cases) {
        std::string out = "old";
        EXPECT_EQ(base_file_name(out, path), static_cast<int>(std::string(expected).size()))
            << path;
        EXPECT_EQ(out, expected) << path;
    }
}

TEST(Text, HexOffsetKeepsThirtyTwoBitFormInItsRange) {
    EXPECT_EQ(hex_offset(0), "0");
    EXPECT_EQ(hex_offset(512), "200");
    EXPECT_EQ(hex_offset(-256), "FFFFFF00");
    EXPECT_EQ(hex_offset(0x12C10), "12C10");
    EXPECT_EQ(hex_offset(0x200000010LL), "200000010");
    EXPECT_EQ(strprintf("%s-%d", std::string(300, 'x').c_str(), 7).size(), 302u);
}

// A main file made of the given bytes, opened as the editor's main file for the test's life.
struct MainFile {
    explicit MainFile(const std::string &bytes) {
        dir.write("main.bin", bytes);
        EXPECT_EQ(main_file_open(dir.path("main.bin")), 0);
    }
    ~MainFile() { main_file_close(); }
    testfiles::TempDir dir;
};

TEST(RecordReader, ReadsWholeAndPartialRecordsAndAMissChangesNothing) {
    EditorState &ed = editor();
    ed.recordSize = 256;
    MainFile file(std::string(300, 'a'));
    EXPECT_EQ(main_file_length(), 300);
    EXPECT_EQ(read_record(0), 0);
    EXPECT_EQ(ed.recordLength, 256);
    EXPECT_EQ(ed.recordOffset, 0);
    EXPECT_EQ(read_record(256), 0);
    EXPECT_EQ(ed.recordLength, 44);
    EXPECT_EQ(ed.recordOffset, 256);
    // A read that finds nothing changes nothing: the record on the screen stays the one W writes.
    ed.recordBuffer[0] = 'x';
    EXPECT_EQ(read_record(512), -1);
    EXPECT_EQ(ed.recordLength, 44);
    EXPECT_EQ(ed.recordOffset, 256);
    EXPECT_EQ(ed.recordBuffer[0], 'x');
    forget_record(512);
    EXPECT_EQ(ed.recordLength, 0);
    EXPECT_EQ(ed.recordOffset, 512);
}

TEST(RecordReader, EmptyFileHasNoRecordToRead) {
    EditorState &ed = editor();
    MainFile file("");
    EXPECT_EQ(read_record(0), -1);
    EXPECT_EQ(ed.recordLength, 0);
    EXPECT_EQ(main_file_length(), 0);
}

// The last bytes of a file of the largest size (2^63 - 1, which tmpfs takes): a read that would end
// past the largest offset reads what lies before it, instead of failing whole.
TEST(RecordReader, LastRecordOfTheLargestFileIsReadUpToItsEnd) {
    testfiles::TempDir shm("/dev/shm");
    const std::string path = shm.path("largest.bin");
    if (shm.path().empty() || !testfiles::make_sparse(path, INT64_MAX, INT64_MAX - 2, "yz"))
        GTEST_SKIP() << "no sparse file of 2^63 - 1 bytes on /dev/shm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned char buf[256];
    bool failed = false;
    EXPECT_EQ(file_read_at(fd, buf, sizeof buf, INT64_MAX - 255, &failed), 255u);
    EXPECT_FALSE(failed);
    EXPECT_EQ(buf[253], 'y');
    EXPECT_EQ(buf[254], 'z');
    EXPECT_EQ(file_read_at(fd, buf, sizeof buf, INT64_MAX, &failed), 0u);
    ::close(fd);
}

// Opening another file keeps the old one when the new one cannot be opened or paged by offset.
// A FIFO without a writer is refused at once instead of waiting for one in open().
TEST(MainFile, FailedOpenKeepsTheOldFile) {
    MainFile file("abc");
    const std::string fifo = file.dir.path("fifo"), sock = file.dir.path("sock");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    struct Case {
        std::string name;
        int error;
    };
    const Case cases[] = {{"/nonexistent/tavek-test", ENOENT},
                          {file.dir.path(), EISDIR},
                          {fifo, ESPIPE},
                          {sock, ENXIO}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(main_file_open(c.name), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_TRUE(main_file_is_open());
        EXPECT_EQ(editor().mainFileName, file.dir.path("main.bin"));
        unsigned char b[4] = {};
        EXPECT_EQ(main_file_read(0, b, 4), 3);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b), 3), "abc");
    }
    ::close(listener);
}

// A file under another program's lease is opened all the same: the open that does not wait is
// refused, and the one that waits breaks the lease.
TEST(MainFile, ALeasedFileIsOpenedOnceTheLeaseIsBroken) {
    testfiles::TempDir dir;
    const std::string path = dir.path("leased.bin");
    ASSERT_TRUE(testfiles::write_file(path, "abc"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The lease holder lets go when the system tells it that someone wants the file.
        static int leased = -1;
        leased = ::open(path.c_str(), O_RDONLY);
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            ::fcntl(leased, F_SETLEASE, F_UNLCK);
            ::_exit(0);
        };
        ::sigaction(SIGIO, &sa, nullptr);
        const char ok = ::fcntl(leased, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(1);
    }
    ::close(ready[1]);
    char ok = 'n';
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    if (ok != 'y') {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        GTEST_SKIP() << "no lease on this file system";
    }
    // Opened for writing, which a read lease stands against.
    EXPECT_EQ(main_file_open(path), 0);
    EXPECT_EQ(main_file_open_for_writing(), 0);
    int status = -1;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    main_file_close();
}

// W against a record another program changed since it was read ("abcdefgh" as read): the user's
// edits go where the other program left the bytes alone, and nothing goes where both changed one.
TEST(RecordWriteBack, WritesOnlyTheEditsOverBytesChangedOnDisk) {
    struct Case {
        const char *name;
        std::string edited; // the record buffer at W
        std::string disk;   // the file at W
        RecordWrite code;
        int written;
        std::string file;   // the file afterwards
        std::string record; // the record buffer afterwards (its length too)
    };
    const std::string asRead = "abcdefgh";
    const Case cases[] = {
        {"file as read", "aZcdefgh", "abcdefgh", RECORD_WRITTEN, 8, "aZcdefgh", "aZcdefgh"},
        {"file grown behind the record", "aZcdefgh", "abcdefghIJ", RECORD_WRITTEN, 8, "aZcdefghIJ",
         "aZcdefgh"},
        {"other bytes changed", "aZcdefgh", "XbcdefgY", RECORD_MERGED, 1, "XZcdefgY", "XZcdefgY"},
        {"two runs of edits", "ZZcdeZgh", "abXdefgh", RECORD_MERGED, 3, "ZZXdeZgh", "ZZXdeZgh"},
        {"no edits", "abcdefgh", "Xbcdefgh", RECORD_MERGED, 0, "Xbcdefgh", "Xbcdefgh"},
        {"an edited byte changed alike", "aZcdefgh", "aZcdefgX", RECORD_MERGED, 1, "aZcdefgX",
         "aZcdefgX"},
        {"an edited byte changed otherwise", "aZcdefgh", "aXcdefgY", RECORD_CHANGED_ON_DISK, 0,
         "aXcdefgY", "aZcdefgh"},
        {"file cut behind the edits", "aZcdefgh", "abcd", RECORD_MERGED, 1, "aZcd", "aZcd"},
        {"file cut before an edit", "abcdefZh", "abcd", RECORD_CHANGED_ON_DISK, 0, "abcd",
         "abcdefZh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char name[] = "/tmp/tavek-core-XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.disk.data(), c.disk.size()), static_cast<ssize_t>(c.disk.size()));
        unsigned char record[MAX_RECORD_SIZE] = {};
        std::memcpy(record, c.edited.data(), c.edited.size());
        int length = static_cast<int>(c.edited.size()), written = -1;
        EXPECT_EQ(record_write_back(fd, 0, reinterpret_cast<const unsigned char *>(asRead.data()),
                                    record, &length, &written),
                  c.code);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(record), static_cast<std::size_t>(length)),
                  c.record);
        std::string file(64, '\0');
        file.resize(
            static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fd, file.data(), 64, 0))));
        EXPECT_EQ(file, c.file);
        ::close(fd);
        ::unlink(name);
    }
}

TEST(RecordView, SectionHighlightIncludesItsEndAndAMatchItsLength) {
    EditorState &ed = editor();
    ed.sectionStart = 0x10;
    ed.sectionEnd = 0x1F;
    EXPECT_FALSE(is_highlighted(HL_SECTION, 0x0F));
    EXPECT_TRUE(is_highlighted(HL_SECTION, 0x10));
    EXPECT_TRUE(is_highlighted(HL_SECTION, 0x1F)) << "the end is inclusive";
    EXPECT_FALSE(is_highlighted(HL_SECTION, 0x20));
    EXPECT_FALSE(is_highlighted(HL_NONE, 0x10));
    ed.sectionEnd = 0x10;
    EXPECT_FALSE(is_highlighted(HL_SECTION, 0x10)) << "start equal to end highlights nothing";
    ed.sectionStart = 0x8000;
    ed.sectionEnd = 0x80FF;
    EXPECT_TRUE(is_highlighted(HL_SECTION, 128 * 256));
    ed.sectionStart = 0x300000000LL;
    ed.sectionEnd = 0x300000010LL;
    EXPECT_FALSE(is_highlighted(HL_SECTION, 0x10)) << "no wrap-around of large offsets";
    ed.matchOffset = 254;
    ed.searchLength = 3;
    EXPECT_TRUE(is_highlighted(HL_MATCH, 255));
    EXPECT_FALSE(is_highlighted(HL_MATCH, 257));
    ed.sectionStart = ed.sectionEnd = ed.matchOffset = 0;
    ed.searchLength = 0;
}

} // namespace
