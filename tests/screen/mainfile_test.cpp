// Screen tests of how the main file is used: opened for reading until a command writes, what is
// shown always read from the file, writes that fail reported, and edits never lost unasked.
#include "tavek.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace tavek_test;
using screen::Terminal;

namespace {

constexpr const char *READ_ONLY_TITLE = "TAVEK 1.5/33044 - file is read-only";
constexpr const char *QUIT_QUESTION =
    "Record not written: (W) write and quit, (Q) quit anyway, other key returns:";

void write_at(const std::string &path, off_t at, const std::string &bytes) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

} // namespace

// Every record shown comes from the file as it is now: a change another program made is shown,
// and W writes it back unchanged instead of the bytes seen before.
TEST(MainFile, ShowsWhatAnotherProgramWrote) {
    Tavek t;
    const std::string file = counting_bytes(1000);
    Terminal &term = t.open(file);
    ASSERT_TRUE(command(term, "+"));
    write_at(t.dir.path("data.bin"), 4, "XYZ");
    ASSERT_TRUE(command(term, "-"));
    EXPECT_TRUE(shows_all(term, {{ROW_FIRST_LINE, COL_HEX, "00 01 02 03 58 59 5A 07"}}));
    ASSERT_TRUE(command(term, "w"));
    EXPECT_TRUE(shows_all(term, {status_value("256 bytes written")}));
    std::string want = file;
    want.replace(4, 3, "XYZ");
    EXPECT_EQ(t.dir.read("data.bin"), want);
}

// A file the user may not write is shown all the same; every writing command refuses and changes
// nothing. Option -r does the same on purpose.
TEST(MainFile, ReadOnlyFilesAreShownAndNeverWritten) {
    struct Case {
        const char *name;
        bool viewOnly; // -r; otherwise a file without write permission for the user
    };
    for (const Case &c : {Case{"-r", true}, Case{"no write permission", false}}) {
        SCOPED_TRACE(c.name);
        Tavek t;
        const std::string file = "abcdefgh";
        t.dir.write("data.bin", file);
        t.dir.write("copy.bin", "");
        ASSERT_EQ(::chmod(t.dir.path("copy.bin").c_str(), 0666), 0);

        Terminal *term = nullptr;
        if (c.viewOnly) {
            term = &t.start({"-r", "data.bin"});
        } else if (::geteuid() == 0) {
            // Root writes every file: the editor runs as an unprivileged user instead.
            ASSERT_EQ(::chmod(t.dir.path().c_str(), 0755), 0);
            term = &t.start_through_shell(
                "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$@\"",
                {"data.bin"});
            if (!term->running() && term->wait_exit(100) == 127)
                GTEST_SKIP() << "setpriv is not available";
        } else {
            ASSERT_EQ(::chmod(t.dir.path("data.bin").c_str(), 0444), 0);
            term = &t.start({"data.bin"});
        }
        ASSERT_TRUE(shows_all(
            *term, {status_value(READ_ONLY_TITLE), {ROW_FIRST_LINE, COL_ASCII, "abcdefgh"}}));
        // A copy file the editor may write, and a marked section, so that only the main file
        // refuses.
        ASSERT_TRUE(key_command(*term, "ocopy.bin<Enter>" + mark_keys(1, 3)));
        // The edit comes last: the commands after it would ask about it first.
        for (const char *keys : {"w", "j", "k", "x", "v", "i", "e41<Esc>w"}) {
            SCOPED_TRACE(keys);
            ASSERT_TRUE(key_command(*term, keys));
            EXPECT_TRUE(shows_all(*term, {message_line("File is read-only")}));
        }
        EXPECT_EQ(t.dir.read("copy.bin"), "");

        term->keys("qq");
        EXPECT_EXIT_CODE(*term, 0);
        EXPECT_EQ(t.dir.read("data.bin"), file);
    }
}

// The main file is open for reading only while it is shown, so a program can still be started.
TEST(MainFile, ProgramCanBeStartedWhileShown) {
    Tavek t;
    const std::string program = t.dir.path("prog");
    {
        int in = ::open("/bin/true", O_RDONLY),
            out = ::open(program.c_str(), O_CREAT | O_WRONLY, 0755);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        char buf[65536];
        for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;)
            ASSERT_EQ(::write(out, buf, static_cast<std::size_t>(n)), n);
        ::close(in);
        ::close(out);
    }
    Terminal &term = t.start({"prog"});
    ASSERT_TRUE(shows_all(term, {{ROW_STATUS, 7, "Open:prog "}}));
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), "prog", static_cast<char *>(nullptr));
        _exit(errno == ETXTBSY ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the program could not be started";
}

// Under a file size limit a write beyond it fails and is said to, and the editor goes on.
TEST(MainFile, WriteBeyondTheFileSizeLimitFails) {
    Tavek t;
    const std::string file = counting_bytes(4096);
    t.dir.write("data.bin", file);
    // 1 block: below 4096 bytes, whatever the shell's block size.
    Terminal &term = t.start_through_shell("ulimit -f 1", {"data.bin"});
    ASSERT_TRUE(command(term, "n15\r"));
    ASSERT_TRUE(key_command(term, "e41<Esc>"));
    term.keys("w");
    EXPECT_TRUE(shows_all(term, {message_line("Write failed")}));
    EXPECT_TRUE(term.running());
    term.keys("qq");
    EXPECT_EXIT_CODE(term, 0);
    EXPECT_EQ(t.dir.read("data.bin"), file);
}

// Q and Esc quit at once when nothing is unwritten; with edits W has not written they ask first.
TEST(MainFile, QuitAsksBeforeUnwrittenEditsAreLost) {
    struct Case {
        const char *name;
        std::string edit;   // in edit mode, before Esc
        std::string before; // review keys before quitting
        std::string quit;   // the quitting key
        std::string answer; // the answer to the question; empty when none is asked
        bool ends;          // the editor ended
        bool written;       // the edit reached the file
    } cases[] = {
        {"no edits: q", "", "", "q", "", true, false},
        {"no edits: Esc", "", "", "<Esc>", "", true, false},
        {"moves only", "<Right><Down>", "", "q", "", true, false},
        {"an edit written with W", "41", "w", "q", "", true, true},
        {"answer W", "41", "", "q", "w", true, true},
        {"answer Q after Esc", "41", "", "<Esc>", "Q", true, false},
        {"answer q", "41", "", "Q", "q", true, false},
        {"another key returns", "41", "", "q", "x", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        Terminal &term = t.open("abcd");
        ASSERT_TRUE(key_command(term, "e" + c.edit + "<Esc>" + c.before));
        term.keys(c.quit);
        if (!c.answer.empty()) {
            ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, QUIT_QUESTION}}));
            term.keys(c.answer);
        }
        if (c.ends) {
            EXPECT_EXIT_CODE(term, 0);
        } else {
            EXPECT_TRUE(shows_all(term, {{ROW_PROMPT, 0, "tavek>"}}));
            EXPECT_TRUE(term.running());
        }
        EXPECT_EQ(t.dir.read("data.bin"), c.written ? "Abcd" : "abcd");
    }
}

// Once another program has renamed a new file over the main file's name, no command writes the
// old, nameless file (still open) or the new one: each says that the file was replaced, whether
// the editor had written it before or not. F opens the new file, which W then writes.
TEST(MainFile, ReplacedFileIsNeverWritten) {
    for (bool writtenFirst : {false, true}) {
        SCOPED_TRACE(writtenFirst ? "replaced after a W" : "replaced before any write");
        Tavek t;
        const std::string file = counting_bytes(300);
        Terminal &term = t.open(file);
        ASSERT_TRUE(key_command(term, "ocopy.bin<Enter>" + mark_keys(1, 3)));
        if (writtenFirst) {
            ASSERT_TRUE(command(term, "w"));
            ASSERT_TRUE(shows_all(term, {status_value("256 bytes written")}));
        }
        const int old = ::open(t.dir.path("data.bin").c_str(), O_RDONLY);
        ASSERT_GE(old, 0);
        ASSERT_TRUE(replace_file(t.dir, "data.bin", "new file"));
        // The edit comes last: the commands after it would ask about it first.
        for (const char *keys : {"w", "x", "v", "i", "j", "k", "e41<Esc>w"}) {
            SCOPED_TRACE(keys);
            ASSERT_TRUE(key_command(term, keys));
            EXPECT_TRUE(
                shows_all(term, {message_line("Main file was replaced by another program")}));
        }
        EXPECT_EQ(read_fd(old), file);
        ::close(old);
        EXPECT_EQ(t.dir.read("data.bin"), "new file");

        ASSERT_TRUE(key_command(term, "fddata.bin<Enter>e<Enter>N<Esc>w")); // D drops the edit
        EXPECT_TRUE(shows_all(term, {status_value("8 bytes written"), message_line("")}));
        EXPECT_EQ(t.dir.read("data.bin"), "New file");
    }
}

// A translate that meets a replaced main file stops there and says so once, whether the matches
// are asked about or replaced globally; the bytes written before stay in the old file.
TEST(MainFile, TranslateStopsAtAReplacedFile) {
    const std::string question = "(R) replace, (I) ignore, (G) global replace, (Q) quit:";
    for (const char *answer : {"r", "g"}) {
        SCOPED_TRACE(answer);
        Tavek t;
        Terminal &term = t.open("ab..ab..ab..");
        term.type("jab\rxy\r");
        ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, question}}));
        term.type("r");
        ASSERT_TRUE(shows_all(term, {{ROW_FIRST_LINE, COL_ASCII, "xy..ab..ab.."}}));
        const int old = ::open(t.dir.path("data.bin").c_str(), O_RDONLY);
        ASSERT_GE(old, 0);
        ASSERT_TRUE(replace_file(t.dir, "data.bin", "ab..ab..ab.."));
        ASSERT_TRUE(command(term, answer));
        EXPECT_TRUE(shows_all(term, {message_line("Main file was replaced by another program")}));
        EXPECT_EQ(read_fd(old), "xy..ab..ab..");
        ::close(old);
        EXPECT_EQ(t.dir.read("data.bin"), "ab..ab..ab..");
        // R goes on with the translate, which refuses at once.
        ASSERT_TRUE(command(term, "r"));
        EXPECT_TRUE(shows_all(term, {message_line("Main file was replaced by another program")}));
        EXPECT_EQ(t.dir.read("data.bin"), "ab..ab..ab..");
    }
}

// W writes back what the user changed and nothing else: a byte another program wrote to the record
// since it was read stays and is shown; where both changed a byte to different values (or the
// other program cut the file before an edit) nothing is written, and the edits stay on the screen.
TEST(MainFile, WriteKeepsWhatAnotherProgramWroteMeanwhile) {
    struct Case {
        const char *name;
        std::string edit;    // in edit mode, on the character side, from byte 0
        off_t at;            // where the other program writes `other`
        std::string other;   // its bytes; empty: it cuts the file to `at` bytes instead
        const char *message; // on the message line
        const char *status;  // in "Status:"
        std::string file;    // the file afterwards
        std::string shown;   // the character column of the record afterwards
    };
    const Case cases[] = {
        {"another byte", "<Right>Z", 0, "X", "", "1 bytes written", "XZcdefgh", "XZcdefgh"},
        {"no edits", "", 7, "Y", "", "0 bytes written", "abcdefgY", "abcdefgY"},
        {"the same byte", "<Right>Z", 1, "X", "Record changed on disk: nothing written", "",
         "aXcdefgh", "aZcdefgh"},
        {"the file cut before an edit", "<Right><Right><Right><Right><Right>Z", 4, "",
         "Record changed on disk: nothing written", "", "abcd", "abcdeZgh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        Terminal &term = t.open("abcdefgh");
        ASSERT_TRUE(key_command(term, "e<Enter>" + c.edit + "<Esc>"));
        if (c.other.empty()) {
            ASSERT_EQ(::truncate(t.dir.path("data.bin").c_str(), c.at), 0);
        } else {
            write_at(t.dir.path("data.bin"), c.at, c.other);
        }
        ASSERT_TRUE(command(term, "w"));
        EXPECT_TRUE(shows_all(term, {message_line(c.message),
                                     status_value(c.status),
                                     {ROW_FIRST_LINE, COL_ASCII, pad(c.shown, 16)}}));
        EXPECT_EQ(t.dir.read("data.bin"), c.file);
    }
}

// W at the quit question that cannot write (every write fails under a file size limit of 0, or
// the record changed on disk under the edit) says why and keeps the editor running with the
// edits; Q asks again.
TEST(MainFile, FailedWriteAtTheQuitQuestionKeepsEditing) {
    struct Case {
        const char *name;
        const char *setup;   // the shell's, before the editor starts
        bool otherWrites;    // another program writes byte 0 after the edit
        const char *message; // the answer to W
    };
    const Case cases[] = {
        {"writes fail", "ulimit -f 0", false, "Write failed"},
        {"the record changed on disk", ":", true, "Record changed on disk: nothing written"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        t.dir.write("data.bin", "abcd");
        Terminal &term = t.start_through_shell(c.setup, {"data.bin"});
        ASSERT_TRUE(key_command(term, "e41<Esc>"));
        if (c.otherWrites) write_at(t.dir.path("data.bin"), 0, "X");
        term.keys("q");
        ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, QUIT_QUESTION}}));
        term.keys("w");
        EXPECT_TRUE(shows_all(term, {message_line(c.message),
                                     {ROW_PROMPT, 0, pad("tavek>", 20)},
                                     {ROW_FIRST_LINE, COL_ASCII, "Abcd"}}));
        EXPECT_TRUE(term.running());
        term.keys("q");
        EXPECT_TRUE(shows_all(term, {{ROW_PROMPT, 0, QUIT_QUESTION}}));
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
        EXPECT_EQ(t.dir.read("data.bin"), c.otherWrites ? "Xbcd" : "abcd");
    }
}

namespace {

constexpr const char *LEAVE_QUESTION =
    "Record not written: (W) write it, (D) drop the edits, other key returns:";

// What the editor shows and holds after a command: the main file, the character column of the
// record's first line and "@Record:".
struct After {
    std::string file;
    std::string shown;
    int record;
};

// Waits for the screen and the file to be as `want` says.
void expect_after(Tavek &t, Terminal &term, const After &want) {
    EXPECT_TRUE(shows_all(term, {{ROW_FIRST_LINE, COL_ASCII, pad(want.shown, 16)},
                                 at_record(want.record),
                                 {ROW_PROMPT, 0, "tavek>"}}));
    EXPECT_EQ(t.dir.read("data.bin"), want.file);
}

} // namespace

// Every command that reads another record into the view, or another file, asks first while the
// record on the screen has an edit W has not written. Another key goes back with the edit shown
// and nothing done; W writes it and the command goes on; D drops it (the record shows the file's
// bytes again, also where the command then reads nothing) and the command goes on.
TEST(MainFile, CommandsAskBeforeUnwrittenEditsAreLost) {
    // Records of 4 bytes: "abcd" "efgh" "ijab". The edit puts '!' on the first byte of the record
    // on the screen. other.bin and copy.bin stand beside the main file.
    const std::string file = "abcdefghijab";
    struct Case {
        const char *name;
        std::string setup;   // review keys after the record size is set, before the edit
        std::string command; // the key that asks
        std::string rest;    // the answers to the command's own questions
        After w, d;          // after the answers W and D
    };
    const Case cases[] = {
        {"+", "", "+", "", {"!bcdefghijab", "efgh", 1}, {file, "efgh", 1}},
        {"- at record 1", "+", "-", "", {"abcd!fghijab", "abcd", 0}, {file, "abcd", 0}},
        {"- at record 0 reads nothing",
         "",
         "-",
         "",
         {"!bcdefghijab", "!bcd", 0},
         {file, "abcd", 0}},
        {"Page Up", "++", "<PageUp>", "", {"abcdefgh!jab", "efgh", 1}, {file, "efgh", 1}},
        {"B", "++", "b", "", {"abcdefgh!jab", "abcd", 0}, {file, "abcd", 0}},
        {"Z", "", "z", "", {"!bcdefghijab", "ijab", 2}, {file, "ijab", 2}},
        {"A", "", "a", "8<Enter>", {"!bcdefghijab", "ijab", 2}, {file, "ijab", 2}},
        {"N", "", "n", "1<Enter>", {"!bcdefghijab", "efgh", 1}, {file, "efgh", 1}},
        {"H", "", "h", "8<Enter>", {"!bcdefghijab", "!bcdefgh", 0}, {file, "abcdefgh", 0}},
        {"F", "", "f", "other.bin<Enter>", {"!bcdefghijab", "OTHE", 0}, {file, "OTHE", 0}},
        {"S", "", "s", "ij<Enter>", {"!bcdefghijab", "ijab", 2}, {file, "ijab", 2}},
        {"T", "", "t", "69 6A<Enter>", {"!bcdefghijab", "ijab", 2}, {file, "ijab", 2}},
        {"R", "sab<Enter>", "r", "", {"!bcdefghijab", "ijab", 2}, {file, "ijab", 2}},
        {"J",
         "",
         "j",
         "ij<Enter>XY<Enter>g",
         {"!bcdefghXYab", "XYab", 2},
         {"abcdefghXYab", "XYab", 2}},
        {"K",
         "",
         "k",
         "69 6A<Enter>58 59<Enter>g",
         {"!bcdefghXYab", "XYab", 2},
         {"abcdefghXYab", "XYab", 2}},
        {"V", mark_keys(1, 2), "v", "", {"!defghijab", "!def", 0}, {"adefghijab", "adef", 0}},
        {"I",
         "ocopy.bin<Enter>",
         "i",
         "",
         {"ZZ!bcdefghijab", "ZZ!b", 0},
         {"ZZabcdefghijab", "ZZab", 0}},
        // X reads the record on the screen again.
        {"X",
         "",
         "x",
         "Q<Enter>2<Enter>",
         {"!bcdefghijabQQ", "!bcd", 0},
         {"abcdefghijabQQ", "abcd", 0}},
        // After W, G takes back that write; after D, the X before it.
        {"G", "xQ<Enter>1<Enter>", "g", "", {"abcdefghijabQ", "abcd", 0}, {file, "ijab", 2}},
        // After W there is nothing to redo: the write was a new change.
        {"Y", "xQ<Enter>1<Enter>gb", "y", "", {"!bcdefghijab", "!bcd", 0}, {file + "Q", "Q", 3}},
    };
    for (const Case &c : cases)
        for (const char *answer : {"w", "d"}) {
            SCOPED_TRACE(std::string(c.name) + ", answer " + answer);
            Tavek t;
            t.dir.write("other.bin", "OTHER");
            t.dir.write("copy.bin", "ZZ");
            Terminal &term = t.open(file);
            // The keys run in order: once the edit shows, the setup is done.
            term.keys("h4<Enter>" + c.setup + "e<Enter>!<Esc>");
            ASSERT_TRUE(term.wait_until([&] {
                return term.text(ROW_FIRST_LINE, COL_ASCII, 1) == "!" &&
                       term.text(ROW_PROMPT, 0, 6) == "tavek>";
            })) << term.snapshot();
            const After edited{
                t.dir.read("data.bin"), trimmed(term.text(ROW_FIRST_LINE, COL_ASCII, 16)),
                static_cast<int>(std::stoi(term.text(ROW_STATUS + 1, COL_RECORD_VALUE, 6)))};

            term.keys(c.command);
            ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, LEAVE_QUESTION}}));
            ASSERT_TRUE(command(term, "q"));
            expect_after(t, term, edited);

            term.keys(c.command);
            ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, LEAVE_QUESTION}}));
            ASSERT_TRUE(key_command(term, answer + c.rest));
            expect_after(t, term, answer[0] == 'w' ? c.w : c.d);
        }
}

// W at the question that cannot write says why; the command does not run and the edit stays, so
// that the next such command asks again.
TEST(MainFile, RefusedWriteAtTheQuestionKeepsTheEdit) {
    struct Case {
        const char *name;
        const char *setup;   // the shell's, before the editor starts
        const char *option;  // on the command line, or empty
        bool otherWrites;    // another program writes byte 0 after the edit
        const char *message; // the answer to W
    };
    const Case cases[] = {
        {"view only", ":", "-r", false, "File is read-only"},
        {"writes fail", "ulimit -f 0", "", false, "Write failed"},
        {"the record changed on disk", ":", "", true, "Record changed on disk: nothing written"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        t.dir.write("data.bin", "abcdefgh");
        std::vector<std::string> args;
        if (*c.option) args.push_back(c.option);
        args.push_back("data.bin");
        Terminal &term = t.start_through_shell(c.setup, args);
        ASSERT_TRUE(key_command(term, "h4<Enter>e<Enter>!<Esc>"));
        if (c.otherWrites) write_at(t.dir.path("data.bin"), 0, "X");
        const std::string before = t.dir.read("data.bin");
        term.keys("+");
        ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, LEAVE_QUESTION}}));
        ASSERT_TRUE(command(term, "w"));
        EXPECT_TRUE(shows_all(term, {message_line(c.message)}));
        expect_after(t, term, {before, "!bcd", 0});
        term.keys("+");
        ASSERT_TRUE(shows_all(term, {{ROW_PROMPT, 0, LEAVE_QUESTION}}));
        ASSERT_TRUE(command(term, "d"));
        expect_after(t, term, {before, "efgh", 1});
    }
}
