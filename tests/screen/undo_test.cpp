// G and Y: every change to the main file taken back and made again, across sessions, never onto a
// file that moved on.
#include "tavek.h"

#include "engine/journal.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tavek_test;
using screen::Terminal;

namespace {

// The journals of a test's run: the files in its state directory's tavek folder but their lock
// files.
std::vector<std::string> journal_files(const Tavek &t) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(t.dir.path("state/tavek"), ec))
        if (e.path().extension() != ".lock") out.push_back(e.path().string());
    return out;
}

// One change of each kind, made by keys on a fresh file, and the notices of its undo and redo.
struct ChangeCase {
    const char *name;
    std::string file;       // the main file before the change
    std::string copy;       // the copy file, opened first when not empty
    int markStart, markEnd; // the section marks set first (-1: none)
    std::string keys;       // the change, typed at the review prompt (key names allowed)
    std::string after;      // the main file after it
    const char *what;       // the change as the notices name it
};

std::vector<ChangeCase> change_cases() {
    const std::string file = counting_bytes(300);
    std::string written = file;
    written[0x100] = 'A';
    std::string inserted = file;
    inserted.insert(0x10, "<ins>");
    return {
        {"W", file, "", -1, -1, "+e41<Esc>", written, "W of 44 bytes at 100"},
        {"translate", "ab--ab--ab", "", -1, -1, "jab\rXY\rg", "XY--XY--XY",
         "translate of 3 matches at 0"},
        {"X", file, "", -1, -1, "x$EE\r10\r", file + std::string(10, '\xEE'),
         "X of 10 bytes at 12C"},
        {"V", file, "", 0x10, 0x1F, "v", file.substr(0, 0x10) + file.substr(0x20),
         "V of 16 bytes at 10"},
        {"I", file, "<ins>", 0x10, 0x10, "i", inserted, "I of 5 bytes at 10"},
    };
}

// Sets the section marks at bytes s and e of the record shown, one edit session each, so that the
// prompt waited for is the one after both.
::testing::AssertionResult set_marks(Terminal &term, int s, int e) {
    ::testing::AssertionResult r = key_command(term, mark_at("<C-b>", s));
    return r ? key_command(term, mark_at("<C-z>", e)) : r;
}

// Types an edit (with any moves before it) and then W, and waits for W's notice: the prompt drawn
// when the edit ends cannot tell that W is over.
::testing::AssertionResult edit_and_write(Terminal &term, const std::string &edit) {
    const std::size_t mark = term.bytes_received();
    term.keys(edit + "w");
    return prompt_after(term, mark, "tavek>") &&
                   term.wait_until(
                       [&] {
                           return term.raw_output().find("bytes written", mark) !=
                                  std::string::npos;
                       },
                       4000)
               ? ::testing::AssertionSuccess()
               : ::testing::AssertionFailure() << "W did not report\n"
                                               << term.snapshot();
}

// Makes the change of a case in a started editor.
::testing::AssertionResult make_change(Terminal &term, const ChangeCase &c) {
    if (!c.copy.empty()) {
        ::testing::AssertionResult r = command(term, "ocopy.bin\r");
        if (!r) return r;
    }
    if (c.markStart >= 0) {
        ::testing::AssertionResult r = set_marks(term, c.markStart, c.markEnd);
        if (!r) return r;
    }
    // The W case types its edit here and W below.
    if (c.keys.find("<Esc>") != std::string::npos) return edit_and_write(term, c.keys);
    return key_command(term, c.keys);
}

} // namespace

// Each kind of change is taken back to the file's old bytes and made again, with its notice, and
// the record where it was shown with the changed bytes highlighted.
TEST(Undo, EachKindIsUndoneAndRedone) {
    for (const ChangeCase &c : change_cases()) {
        SCOPED_TRACE(c.name);
        Tavek t;
        if (!c.copy.empty()) t.dir.write("copy.bin", c.copy);
        Terminal &term = t.open(c.file, {"-M"});
        ASSERT_TRUE(make_change(term, c));
        ASSERT_EQ(t.dir.read("data.bin"), c.after);
        ASSERT_TRUE(command(term, "g"));
        EXPECT_TRUE(
            shows_all(term, {status_value(std::string("Undone: ") + c.what), message_line("")}));
        EXPECT_EQ(t.dir.read("data.bin"), c.file);
        ASSERT_TRUE(command(term, "y"));
        EXPECT_TRUE(
            shows_all(term, {status_value(std::string("Redone: ") + c.what), message_line("")}));
        EXPECT_EQ(t.dir.read("data.bin"), c.after);
        if (!c.copy.empty()) {
            EXPECT_EQ(t.dir.read("copy.bin"), c.copy); // the copy file is never journaled
        }
    }
}

// The record of the change is shown with the bytes put back highlighted.
TEST(Undo, ShowsTheChangedBytes) {
    Tavek t;
    const std::string file = counting_bytes(512);
    Terminal &term = t.open(file, {"-M"});
    ASSERT_TRUE(set_marks(term, 0x20, 0x2F));
    ASSERT_TRUE(command(term, "v"));
    ASSERT_TRUE(command(term, "+"));
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, record_view(0, std::string_view(file).substr(0, 256)) +
                                    std::vector<At>{status_value("Undone: V of 16 bytes at 20")}));
    std::vector<int> lit;
    for (int i = 0x20; i < 0x30; ++i)
        lit.push_back(i);
    EXPECT_EQ(reversed_bytes(term), lit) << term.snapshot();
}

// G goes back change by change, Y forward again; a new change after G drops what could be redone.
TEST(Undo, GGoesBackStepByStepAndANewChangeDropsTheRedo) {
    Tavek t;
    const std::string file = counting_bytes(300);
    Terminal &term = t.open(file);
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, {message_line("Nothing to undo")}));
    ASSERT_TRUE(command(term, "y"));
    EXPECT_TRUE(shows_all(term, {message_line("Nothing to redo")}));

    std::vector<std::string> states{file};
    ASSERT_TRUE(edit_and_write(term, "e41<Esc>"));
    states.push_back(t.dir.read("data.bin"));
    ASSERT_TRUE(command(term, "x$EE\r4\r"));
    states.push_back(t.dir.read("data.bin"));
    ASSERT_TRUE(set_marks(term, 0x10, 0x1F));
    ASSERT_TRUE(command(term, "v"));
    states.push_back(t.dir.read("data.bin"));
    ASSERT_EQ(states[3].size(), 288u);

    for (int i = 3; i > 0; --i) {
        ASSERT_TRUE(command(term, "g"));
        EXPECT_EQ(t.dir.read("data.bin"), states[static_cast<std::size_t>(i - 1)]) << i;
    }
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, {message_line("Nothing to undo")}));
    EXPECT_EQ(t.dir.read("data.bin"), file);
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(command(term, "y"));
        EXPECT_EQ(t.dir.read("data.bin"), states[static_cast<std::size_t>(i)]) << i;
    }
    // A new change: the V taken back can no longer be made again.
    ASSERT_TRUE(edit_and_write(term, "e42<Esc>"));
    const std::string now = t.dir.read("data.bin");
    ASSERT_TRUE(command(term, "y"));
    EXPECT_TRUE(shows_all(term, {message_line("Nothing to redo")}));
    EXPECT_EQ(t.dir.read("data.bin"), now);
    ASSERT_TRUE(command(term, "g"));
    EXPECT_EQ(t.dir.read("data.bin"), states[2]);
}

// The history outlives the session and belongs to the file, whatever name leads to it.
TEST(Undo, HistoryLastsAcrossSessionsAndNames) {
    Tavek t;
    const std::string file = counting_bytes(300);
    Terminal &first = t.open(file);
    ASSERT_TRUE(set_marks(first, 0x10, 0x1F));
    ASSERT_TRUE(command(first, "v"));
    ASSERT_TRUE(edit_and_write(first, "e41<Esc>"));
    first.keys("q");
    EXPECT_EXIT_CODE(first, 0);
    const std::string changed = t.dir.read("data.bin");

    ASSERT_EQ(::symlink("data.bin", t.dir.path("link.bin").c_str()), 0);
    Terminal &second = t.start({"link.bin"});
    ASSERT_TRUE(command(second, "g"));
    EXPECT_TRUE(shows_all(second, {status_value("Undone: W of 256 bytes at 0")}));
    second.keys("q");
    EXPECT_EXIT_CODE(second, 0);

    Terminal &third = t.start({"data.bin"});
    ASSERT_TRUE(command(third, "g"));
    EXPECT_TRUE(shows_all(third, {status_value("Undone: V of 16 bytes at 10")}));
    EXPECT_EQ(t.dir.read("data.bin"), file);
    EXPECT_NE(changed, file);
    // F opens the other file's own history: none.
    t.dir.write("other.bin", "other");
    ASSERT_TRUE(command(third, "fother.bin\r"));
    ASSERT_TRUE(command(third, "g"));
    EXPECT_TRUE(shows_all(third, {message_line("Nothing to undo")}));
    ASSERT_TRUE(command(third, "fdata.bin\r"));
    ASSERT_TRUE(command(third, "y"));
    EXPECT_TRUE(shows_all(third, {status_value("Redone: V of 16 bytes at 10")}));
}

// A file that another program changed since, or replaced under its name, is left alone.
TEST(Undo, RefusedOnAFileThatMovedOn) {
    struct Case {
        const char *name;
        bool rename; // replaced under its name; otherwise written in place
    };
    for (const Case c : {Case{"written in place", false}, Case{"replaced", true}}) {
        SCOPED_TRACE(c.name);
        Tavek t;
        const std::string file = counting_bytes(300);
        Terminal &term = t.open(file);
        ASSERT_TRUE(edit_and_write(term, "e41<Esc>"));
        std::string other = t.dir.read("data.bin");
        other[0] = 'Z';
        if (c.rename) {
            ASSERT_TRUE(replace_file(t.dir, "data.bin", other));
        } else {
            ASSERT_TRUE(testfiles::write_file(t.dir.path("data.bin"), other));
        }
        ASSERT_TRUE(command(term, "g"));
        EXPECT_TRUE(shows_all(term, {message_line("File changed since: nothing undone")}));
        EXPECT_EQ(t.dir.read("data.bin"), other);
    }
}

// With -r no journal is kept and G and Y refuse as writing commands do; TAVEK_JOURNAL=off keeps
// none either, and then there is nothing to undo.
TEST(Undo, NoJournalWhenReadOnlyOrTurnedOff) {
    {
        Tavek t;
        Terminal &term = t.open(counting_bytes(300), {"-r"});
        for (const char *key : {"g", "y"}) {
            ASSERT_TRUE(command(term, key));
            EXPECT_TRUE(shows_all(term, {message_line("File is read-only")}));
        }
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
        EXPECT_TRUE(journal_files(t).empty());
    }
    {
        Tavek t;
        Terminal &term = t.open(counting_bytes(300), {}, {"TAVEK_JOURNAL=off"});
        ASSERT_TRUE(edit_and_write(term, "e41<Esc>"));
        const std::string written = t.dir.read("data.bin");
        ASSERT_TRUE(command(term, "g"));
        EXPECT_TRUE(shows_all(term, {message_line("Nothing to undo")}));
        ASSERT_TRUE(command(term, "y"));
        EXPECT_TRUE(shows_all(term, {message_line("Nothing to redo")}));
        EXPECT_EQ(t.dir.read("data.bin"), written);
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
        EXPECT_FALSE(t.dir.exists("state"));
    }
    {
        // A state directory that cannot hold a journal: editing goes on, and G says why it cannot
        // take anything back.
        Tavek t;
        t.dir.write("state", "a file, not a directory");
        Terminal &term = t.open(counting_bytes(300));
        ASSERT_TRUE(edit_and_write(term, "e41<Esc>"));
        const std::string written = t.dir.read("data.bin");
        ASSERT_TRUE(command(term, "g"));
        EXPECT_TRUE(shows_all(term, {message_line("Undo journal unavailable")}));
        EXPECT_EQ(t.dir.read("data.bin"), written);
    }
}

// The journal is private: its folder 0700, the file 0600, one file for the main file.
TEST(Undo, JournalIsPrivate) {
    Tavek t;
    Terminal &term = t.open(counting_bytes(300));
    ASSERT_TRUE(edit_and_write(term, "e41<Esc>"));
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
    struct stat st {};
    ASSERT_EQ(::stat(t.dir.path("state/tavek").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::vector<std::string> files = journal_files(t);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A journal that is not one is set aside when it is first needed (here by G), said so, and a fresh
// history begins.
TEST(Undo, DamagedJournalIsSetAside) {
    Tavek t;
    Terminal &first = t.open(counting_bytes(300));
    ASSERT_TRUE(edit_and_write(first, "e41<Esc>"));
    first.keys("q");
    EXPECT_EXIT_CODE(first, 0);
    const std::vector<std::string> files = journal_files(t);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(testfiles::write_file(files[0], "not a journal at all", 0600));

    Terminal &second = t.start({"data.bin"});
    EXPECT_FALSE(std::filesystem::exists(files[0] + ".bad")); // viewing reads no journal
    ASSERT_TRUE(command(second, "g"));
    EXPECT_TRUE(shows_all(second, {message_line("Undo journal damaged: set aside")}));
    EXPECT_TRUE(std::filesystem::exists(files[0] + ".bad"));
    ASSERT_TRUE(command(second, "g"));
    EXPECT_TRUE(shows_all(second, {message_line("Nothing to undo")}));
    second.keys("q");
    EXPECT_EXIT_CODE(second, 0);

    // Needed first by a change: said beside the change's own notice.
    ASSERT_TRUE(testfiles::write_file(files[0], "not a journal either", 0600));
    Terminal &third = t.start({"data.bin"});
    ASSERT_TRUE(edit_and_write(third, "e42<Esc>"));
    EXPECT_TRUE(shows_all(third, {message_line("Undo journal damaged: set aside"),
                                  status_value("256 bytes written")}));
    EXPECT_EQ(testfiles::read_file(files[0] + ".bad"), "not a journal either");
    ASSERT_TRUE(command(third, "g"));
    EXPECT_TRUE(shows_all(third, {status_value("Undone: W of 256 bytes at 0")}));
}

// A kill at any moment of a change leaves the old or the new contents for W, V and I, and after a
// start G brings back the contents before the change (for a translate cut short too).
TEST(Undo, KilledChangesAreUndoneAfterAStart) {
    std::string file(2 << 20, '-');
    for (std::size_t i = 0; i < file.size(); i += 64)
        file.replace(i, 2, "ab");
    std::string inserted = file;
    inserted.insert(0x10, "<ins>");
    struct Case {
        const char *name;
        bool copy;         // opens the copy file and marks the section at 0x10..0x1F first
        std::string keys;  // the change, timed from its first key
        std::string after; // the contents the change makes whole; empty: any partial contents
    };
    const Case cases[] = {
        {"W", false, "e41<Esc>w", "A" + file.substr(1)},
        {"translate", false, "jab\rXY\rg", ""},
        {"V", true, "v", file.substr(0, 0x10) + file.substr(0x20)},
        {"I", true, "i", inserted},
    };
    const int delaysMs[] = {0, 3, 10, 25};
    for (const Case &c : cases)
        for (int delay : delaysMs) {
            SCOPED_TRACE(std::string(c.name) + " killed after " + std::to_string(delay) + " ms");
            Tavek t;
            t.dir.write("copy.bin", "<ins>");
            Terminal &term = t.open(file);
            if (c.copy) {
                ASSERT_TRUE(command(term, "ocopy.bin\r"));
                ASSERT_TRUE(set_marks(term, 0x10, 0x1F));
            }
            term.keys(c.keys);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            ::kill(term.pid(), SIGKILL);
            EXPECT_EQ(term.wait_exit(), 128 + SIGKILL);
            const std::string left = t.dir.read("data.bin");
            if (!c.after.empty()) {
                EXPECT_TRUE(left == file || left == c.after);
            }
            Terminal &again = t.start({"data.bin"});
            ASSERT_TRUE(command(again, "g"));
            EXPECT_EQ(t.dir.read("data.bin"), file) << again.snapshot();
        }
}

namespace {

// The state directory's "tavek" folder and the journal the main file data.bin has there.
std::string journal_of_data(const Tavek &t) {
    char *real = ::realpath(t.dir.path("data.bin").c_str(), nullptr);
    const std::string path = journal_file_path(t.dir.path("state"), real != nullptr ? real : "");
    std::free(real);
    return path;
}

// Another program writes bytes into the file at offset at.
void other_program_writes(const Tavek &t, std::int64_t at, const std::string &bytes) {
    const std::string path = t.dir.path("data.bin");
    wait_for_clock(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A second editor in the test's directory, beside the one the Tavek runs.
std::unique_ptr<Terminal> second_session(const Tavek &t, const std::string &name,
                                         const std::vector<std::string> &env = {}) {
    screen::Options o;
    o.args = {name};
    o.env = t.environment(env);
    o.cwd = t.dir.path();
    auto term = std::make_unique<Terminal>(TAVEK_BINARY, o);
    EXPECT_TRUE(screen::shows_text(*term, ROW_PROMPT, 0, "tavek>"));
    return term;
}

} // namespace

// A second session on the file keeps no journal and says so, both at its change (whose own notice
// stands in "Status:") and at G; the first session's G then changes nothing.
TEST(Undo, ASecondSessionOnTheFileKeepsNoJournal) {
    Tavek t;
    Terminal &first = t.open(counting_bytes(300));
    ASSERT_TRUE(edit_and_write(first, "e41<Esc>"));
    std::unique_ptr<Terminal> second = second_session(t, "data.bin");
    ASSERT_TRUE(edit_and_write(*second, "+e42<Esc>"));
    EXPECT_TRUE(shows_all(
        *second, {message_line("Undo journal unavailable"), status_value("44 bytes written")}));
    ASSERT_TRUE(command(*second, "g"));
    EXPECT_TRUE(shows_all(*second, {message_line("Undo journal unavailable")}));
    const std::string both = t.dir.read("data.bin");
    EXPECT_EQ(both[0], 'A');
    EXPECT_EQ(both[256], 'B');
    ASSERT_TRUE(command(first, "g"));
    EXPECT_TRUE(shows_all(first, {message_line("File changed since: nothing undone")}));
    EXPECT_EQ(t.dir.read("data.bin"), both);
    EXPECT_EQ(journal_files(t).size(), 1u);
}

// Looking at a file makes no journal, no lock and no state directory; without HOME (and without
// XDG_STATE_HOME) there is nowhere to keep a journal, and changes and G say so.
TEST(Undo, ViewingLeavesNoTraceAndWithoutHomeTheJournalIsUnavailable) {
    {
        Tavek t;
        Terminal &term = t.open(counting_bytes(3000));
        ASSERT_TRUE(command(term, "+"));
        ASSERT_TRUE(command(term, "s\x10\x11\r"));
        ASSERT_TRUE(command(term, "y"));
        ASSERT_TRUE(command(term, "g"));
        EXPECT_TRUE(shows_all(term, {message_line("Nothing to undo")}));
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
        EXPECT_FALSE(t.dir.exists("state"));
    }
    {
        Tavek t;
        t.dir.write("data.bin", counting_bytes(300));
        screen::Options o;
        o.args = {"data.bin"};
        o.env = {"TERM=xterm", "PATH=/usr/bin:/bin",
                 "LSAN_OPTIONS=suppressions=" TAVEK_LSAN_SUPP ":print_suppressions=0"};
        o.cwd = t.dir.path();
        Terminal term(TAVEK_BINARY, o);
        ASSERT_TRUE(screen::shows_text(term, ROW_PROMPT, 0, "tavek>"));
        ASSERT_TRUE(edit_and_write(term, "e41<Esc>"));
        EXPECT_TRUE(shows_all(
            term, {message_line("Undo journal unavailable"), status_value("256 bytes written")}));
        for (const char *key : {"g", "y"}) {
            ASSERT_TRUE(command(term, key));
            EXPECT_TRUE(shows_all(term, {message_line("Undo journal unavailable")}));
        }
        EXPECT_EQ(t.dir.read("data.bin")[0], 'A');
    }
}

// A state directory another user could write is not used: the change is made, said to have no
// journal, and nothing is written there.
TEST(Undo, AStateFolderOthersCanWriteIsNotUsed) {
    Tavek t;
    ASSERT_EQ(::mkdir(t.dir.path("state").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(t.dir.path("state/tavek").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(t.dir.path("state/tavek").c_str(), 0777), 0);
    Terminal &term = t.open(counting_bytes(300));
    ASSERT_TRUE(edit_and_write(term, "e41<Esc>"));
    EXPECT_TRUE(shows_all(
        term, {message_line("Undo journal unavailable"), status_value("256 bytes written")}));
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, {message_line("Undo journal unavailable")}));
    EXPECT_TRUE(journal_files(t).empty());
    EXPECT_EQ(t.dir.read("data.bin")[0], 'A');
}

// A journal of the layout before this one is set aside as another version when G needs it.
TEST(Undo, AJournalOfAnotherVersionIsSetAside) {
    Tavek t;
    t.dir.write("data.bin", counting_bytes(300));
    const std::string journal = journal_of_data(t);
    t.dir.write("state/tavek/.keep", "");
    ASSERT_EQ(::chmod(t.dir.path("state/tavek").c_str(), 0700), 0);
    ASSERT_TRUE(testfiles::write_file(
        journal, testfiles::read_file(TAVEK_TEST_DATA "/journal-layout-1.journal"), 0600));
    Terminal &term = t.start({"data.bin"});
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, {message_line("Undo journal of another version: set aside")}));
    EXPECT_TRUE(std::filesystem::exists(journal + ".bad"));
    ASSERT_TRUE(edit_and_write(term, "e41<Esc>")); // a fresh journal
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, {status_value("Undone: W of 256 bytes at 0")}));
}

// A pad that stops part-way at the file size limit is cut back off, so the change before it can
// still be undone.
TEST(Undo, APadStoppedPartWayIsCutBackAndTheChangeBeforeIsUndone) {
    Tavek t;
    const std::string file = counting_bytes(6000);
    t.dir.write("data.bin", file);
    // 16 blocks: 8 or 16 KiB, whatever the shell's block size; the pad runs past either.
    Terminal &term = t.start_through_shell("ulimit -f 16", {"data.bin"});
    ASSERT_TRUE(edit_and_write(term, "e41<Esc>"));
    const std::string written = t.dir.read("data.bin");
    ASSERT_TRUE(command(term, "x$EE\r20000\r"));
    EXPECT_TRUE(shows_all(term, {message_line("Error writing to main file")}));
    EXPECT_EQ(t.dir.read("data.bin"), written);
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, {status_value("Undone: W of 256 bytes at 0")}));
    EXPECT_EQ(t.dir.read("data.bin"), file);
}

// A journal write that fails (here at the file size limit) ends the history: the change is made
// and said to have no journal, the journal file goes, and no later session undoes anything from
// beneath the change it never recorded.
TEST(Undo, AJournalThatCannotBeWrittenIsDiscarded) {
    Tavek t;
    t.dir.write("data.bin", counting_bytes(4096));
    // 2 blocks: 1 or 2 KiB, room for one or two records of 256 bytes, not three.
    Terminal &term = t.start_through_shell("ulimit -f 2", {"data.bin"});
    bool told = false;
    for (const char *edit : {"e41<Esc>", "+e42<Esc>", "+e43<Esc>"}) {
        ASSERT_TRUE(edit_and_write(term, edit));
        EXPECT_TRUE(shows_all(term, {status_value("256 bytes written")}));
        told = told || term.text(ROW_MESSAGE, 0, 24) == "Undo journal unavailable";
    }
    EXPECT_TRUE(told) << term.snapshot();
    EXPECT_TRUE(journal_files(t).empty());
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, {message_line("Undo journal unavailable")}));
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
    const std::string all = t.dir.read("data.bin");
    Terminal &again = t.start({"data.bin"});
    ASSERT_TRUE(command(again, "g"));
    EXPECT_TRUE(shows_all(again, {message_line("Nothing to undo")}));
    EXPECT_EQ(t.dir.read("data.bin"), all);
}

// Changes of nothing, after G has cut an X off so that the section start lies past the end: each
// keeps the history, and G then takes back the I of 5 bytes before them, leaving an empty view
// without a read error. X of nothing on an empty file is one of them.
TEST(Undo, ChangesOfNothingKeepTheHistory) {
    struct Case {
        const char *name;
        std::vector<std::string> commands; // the changes of nothing
    };
    const Case cases[] = {
        {"V of 0 bytes, then W of the empty record it shows", {"v", "w"}},
        {"I of an empty copy file, then W of the empty record", {"oempty.bin\r", "i", "w"}},
        {"X of 0 bytes", {"x$EE\r0\r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        t.dir.write("copy.bin", "<ins>");
        t.dir.write("empty.bin", "");
        Terminal &term = t.open("");
        ASSERT_TRUE(command(term, "x$EE\r0\r")); // nothing to an empty file
        ASSERT_TRUE(command(term, "ocopy.bin\r"));
        ASSERT_TRUE(command(term, "i"));
        ASSERT_EQ(t.dir.read("data.bin"), "<ins>");
        ASSERT_TRUE(command(term, "x$EE\r300\r"));
        ASSERT_TRUE(command(term, "+"));
        ASSERT_TRUE(set_marks(term, 0, 1)); // bytes 256 and 257
        ASSERT_TRUE(command(term, "g"));
        EXPECT_TRUE(shows_all(term, {status_value("Undone: X of 300 bytes at 5")}));
        ASSERT_EQ(t.dir.read("data.bin"), "<ins>");
        for (const std::string &keys : c.commands)
            ASSERT_TRUE(command(term, keys));
        ASSERT_TRUE(command(term, "g"));
        EXPECT_TRUE(shows_all(term, {status_value("Undone: I of 5 bytes at 0"), message_line("")}));
        EXPECT_EQ(t.dir.read("data.bin"), "");
        ASSERT_TRUE(command(term, "y"));
        EXPECT_TRUE(shows_all(term, {status_value("Redone: I of 5 bytes at 0")}));
        term.keys("q");
        EXPECT_EXIT_CODE(term, 0);
    }
}

// W after another program changed a byte of the record written before keeps that byte (the record
// as read is the one written last), and the merged W is journaled: G takes it back to the other
// program's bytes, and no further.
TEST(Undo, AMergedWriteKeepsTheOtherProgramsBytesAndIsUndone) {
    Tavek t;
    const std::string file = counting_bytes(300);
    Terminal &term = t.open(file);
    ASSERT_TRUE(edit_and_write(term, "e41<Esc>"));
    other_program_writes(t, 0, "Z");
    ASSERT_TRUE(edit_and_write(term, "e<Right><Right>42<Esc>"));
    std::string merged = file;
    merged[0] = 'Z';
    merged[1] = 'B';
    EXPECT_EQ(t.dir.read("data.bin"), merged);
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, {status_value("Undone: W of 256 bytes at 0")}));
    std::string other = file;
    other[0] = 'Z';
    EXPECT_EQ(t.dir.read("data.bin"), other);
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, {message_line("File changed since: nothing undone")}));
    EXPECT_EQ(t.dir.read("data.bin"), other);
}

// An undo of V that a kept NAME.tavek-new refuses (a file with two links is written back through
// it) takes nothing from the history: once the kept file is gone, G undoes the V.
TEST(Undo, AnUndoRefusedForAKeptFileStaysUndoable) {
    Tavek t;
    const std::string file = counting_bytes(300);
    Terminal &term = t.open(file);
    ASSERT_EQ(::link(t.dir.path("data.bin").c_str(), t.dir.path("other.bin").c_str()), 0);
    ASSERT_TRUE(set_marks(term, 0x10, 0x1F));
    ASSERT_TRUE(command(term, "v"));
    t.dir.write("data.bin.tavek-new", "the user's");
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(
        term, {message_line("Unfinished rebuild: new contents kept in data.bin.tavek-new")}));
    EXPECT_EQ(t.dir.read("data.bin.tavek-new"), "the user's");
    ASSERT_EQ(::unlink(t.dir.path("data.bin.tavek-new").c_str()), 0);
    ASSERT_TRUE(command(term, "g"));
    EXPECT_TRUE(shows_all(term, {status_value("Undone: V of 16 bytes at 10")}));
    EXPECT_EQ(t.dir.read("data.bin"), file);
    EXPECT_EQ(t.dir.read("other.bin"), file);
}
