// Tests of the undo journal: each kind of change taken back and made again across sessions, the
// checks against a file changed since, kills, torn and damaged journals, and the size limit.
#include "journal_session.h"

#include <string>
#include <vector>

namespace {

using namespace journal_test;

const std::string BASE = pattern_bytes(20000, 7);

// One change of each kind, the file around it, and what the plan reports.
struct KindCase {
    const char *name;
    ChangeKind kind;
    std::int64_t offset, count;
    void (*make)(Session &);
    // Another program's change to the file after the change was made.
    void (*meddle)(Session &);
};

const KindCase KIND_CASES[] = {
    {"W", ChangeKind::Write, 0x1F00, 256, [](Session &s) { s.w(0x1F00, std::string(256, 'w')); },
     [](Session &s) { s.file_pwrite(0x1F10, "other"); }},
    {"W at the end, longer", ChangeKind::Write, 19990, 20,
     [](Session &s) { s.w(19990, std::string(20, 'w')); },
     [](Session &s) { s.file_pwrite(19995, "zz"); }},
    {"T", ChangeKind::Translate, 100, 3,
     [](Session &s) {
         s.t("xyz", {100, 5000, 19999});
     },
     [](Session &s) { s.file_pwrite(5001, "Q"); }},
    {"X", ChangeKind::Extend, 20000, 300, [](Session &s) { s.x(0xAA, 300); },
     [](Session &s) { s.file_pwrite(20100, "Q"); }},
    {"V", ChangeKind::Delete, 16, 4000, [](Session &s) { s.v(16, 4015); },
     [](Session &s) { s.file_pwrite(20, "Q"); }},
    {"I", ChangeKind::Insert, 10000, 5000, [](Session &s) { s.i(10000, pattern_bytes(5000, 9)); },
     [](Session &s) { s.file_pwrite(14990, "Q"); }},
};

TEST(Journal, EachKindIsUndoneAndRedoneInALaterSession) {
    for (const KindCase &c : KIND_CASES) {
        SCOPED_TRACE(c.name);
        Session s(BASE);
        c.make(s);
        const std::string changed = s.file();
        ASSERT_NE(changed, BASE);
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        JournalPlan plan;
        ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(plan.offset, c.offset);
        EXPECT_EQ(plan.count, c.count);
        EXPECT_TRUE(same_bytes(s.file(), BASE));
        EXPECT_EQ(s.take(false), JournalResult::Nothing);

        ASSERT_EQ(s.restart(), LogOpen::Ok); // the undo, too, is remembered
        ASSERT_EQ(s.take(true, &plan), JournalResult::Ok);
        EXPECT_TRUE(plan.redo);
        EXPECT_TRUE(same_bytes(s.file(), changed));
        EXPECT_EQ(s.take(true), JournalResult::Nothing);
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        ASSERT_EQ(s.take(false), JournalResult::Ok);
        EXPECT_TRUE(same_bytes(s.file(), BASE));
    }
}

// A section deleted a few bytes before the largest offset there is (a sparse file of 2^63 - 1
// bytes on tmpfs): the probes around its seam, which would reach past that offset, end at the
// file's end, and the change is found to undo.
TEST(Journal, ADeleteNearTheLargestOffsetIsRecorded) {
    TempDir shm("/dev/shm");
    TempDir dir;
    const std::string main = shm / "huge.bin";
    if (shm.path().empty() || !make_sparse(main, INT64_MAX, INT64_MAX - 7, "THE-END"))
        GTEST_SKIP() << "no sparse file of 2^63 - 1 bytes on /dev/shm";
    const int fd = ::open(main.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Journal j;
    ASSERT_EQ(journal_open(j, dir / "state", main, JOURNAL_LIMIT), LogOpen::Ok);
    const std::int64_t start = INT64_MAX - 24, end = INT64_MAX - 8; // 17 bytes, up to "THE-END"
    ASSERT_EQ(journal_record_delete(j, fd, start, end), JournalResult::Ok);
    ASSERT_EQ(::pwrite(fd, "THE-END", 7, start), 7);
    ASSERT_EQ(::ftruncate(fd, INT64_MAX - 17), 0);
    ASSERT_EQ(journal_commit(j, fd), JournalResult::Ok);
    JournalPlan plan;
    ASSERT_EQ(journal_peek_undo(j, fd, plan), JournalResult::Ok);
    EXPECT_EQ(plan.kind, ChangeKind::Delete);
    EXPECT_EQ(plan.offset, start);
    EXPECT_EQ(plan.count, 17);
    journal_close(j);
    ::close(fd);
}

TEST(Journal, AFileChangedSinceIsLeftAlone) {
    for (const KindCase &c : KIND_CASES) {
        SCOPED_TRACE(c.name);
        {
            Session s(BASE);
            c.make(s);
            c.meddle(s);
            const std::string meddled = s.file();
            EXPECT_EQ(s.take(false), JournalResult::Changed);
            EXPECT_EQ(s.file(), meddled);
        }
        { // after an undo, the same for the redo
            Session s(BASE);
            c.make(s);
            ASSERT_EQ(s.take(false), JournalResult::Ok);
            s.file_pwrite(static_cast<std::int64_t>(c.offset) + 1, "Q");
            const std::string meddled = s.file();
            EXPECT_EQ(s.take(true), JournalResult::Changed);
            EXPECT_EQ(s.file(), meddled);
        }
    }
    { // a length changed by another program
        Session s(BASE);
        s.w(0, "abc");
        ASSERT_EQ(::ftruncate(s.fd, 19000), 0);
        EXPECT_EQ(s.take(false), JournalResult::Changed);
    }
}

TEST(Journal, AChangeKilledBeforeItReachedTheFileIsPassedOver) {
    // W recorded, tavek killed before the write: the journal has the entry, the file not.
    Session s(BASE);
    s.w(100, "first");
    CHILD_VERDICT(in_child([&]() -> std::string {
        const std::string second = "second";
        if (journal_record_write(s.j, s.fd, 3000, ub(second), second.size()) != JournalResult::Ok)
            return "not recorded";
        ::_exit(0); // killed: no write, no sync, nothing closed
    }));
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    ASSERT_EQ(s.j.entries.size(), 2u); // the entry is there
    JournalPlan plan;
    ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
    EXPECT_EQ(plan.offset, 100);
    EXPECT_TRUE(same_bytes(s.file(), BASE));
    EXPECT_EQ(s.take(false), JournalResult::Nothing);

    // A translate killed part-way: the matches not written count as not done.
    Session t(BASE);
    const std::vector<std::int64_t> offs = {10, 500, 9000, 15000};
    const std::string dest = "DEST";
    ASSERT_EQ(journal_begin_translate(t.j, t.fd, ub(dest), dest.size()), JournalResult::Ok);
    ASSERT_EQ(journal_add_matches(t.j, t.fd, offs.data(), offs.size()), JournalResult::Ok);
    t.file_pwrite(10, dest);
    t.file_pwrite(500, dest);
    ASSERT_EQ(t.restart(), LogOpen::Ok);
    ASSERT_EQ(t.take(false, &plan), JournalResult::Ok);
    EXPECT_EQ(plan.kind, ChangeKind::Translate);
    EXPECT_TRUE(same_bytes(t.file(), BASE));
}

TEST(Journal, ATranslateKilledPartWayIsUndoneButNeverMadeWhole) {
    // Its matches are recorded before they are written: the file had the first two replaced, never
    // all four, and Y must not make a state the file never had.
    const std::vector<std::int64_t> offs = {10, 500, 9000, 15000};
    const std::string dest = "DEST";
    Session s(BASE);
    CHILD_VERDICT(in_child([&]() -> std::string {
        if (journal_begin_translate(s.j, s.fd, ub(dest), dest.size()) != JournalResult::Ok ||
            journal_add_matches(s.j, s.fd, offs.data(), offs.size()) != JournalResult::Ok)
            return "not recorded";
        s.file_pwrite(10, dest);
        s.file_pwrite(500, dest);
        ::_exit(0); // killed part-way
    }));
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    ASSERT_EQ(s.take(false), JournalResult::Ok);
    EXPECT_TRUE(same_bytes(s.file(), BASE));
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "a later session" : "this session");
        if (later) {
            ASSERT_EQ(s.restart(), LogOpen::Ok);
        }
        EXPECT_EQ(s.take(true), JournalResult::Barrier);
        EXPECT_TRUE(same_bytes(s.file(), BASE));
    }
}

TEST(Journal, AnUndoOrRedoOfATranslateKilledPartWayIsTakenBackToTheStateBefore) {
    // G or Y of a translate writes its matches one after the other: killed part-way, it leaves
    // some matches put back and some not. The next session takes the file back to the state
    // before the translate, a state it had, rather than leave it stranded between the two with
    // "nothing to undo"; making it again stays refused, as for a translate killed part-way, and so
    // does making again the W undone above it, which was made on the whole translate.
    const std::vector<std::int64_t> offs = {10, 500, 9000, 15000};
    const std::string dest = "DEST";
    for (bool redo : {false, true}) {
        SCOPED_TRACE(redo ? "Y killed" : "G killed");
        Session s(BASE);
        s.t(dest, offs);
        s.w(2000, "xy");
        ASSERT_EQ(s.take(false), JournalResult::Ok);
        if (redo) {
            ASSERT_EQ(s.take(false), JournalResult::Ok);
        }
        CHILD_VERDICT(in_child([&]() -> std::string {
            JournalPlan plan;
            const JournalResult peek = s.peek(redo, plan);
            if (peek != JournalResult::Ok) return "no plan";
            if (journal_carry_out(s.j, s.fd, plan) != JournalResult::Ok) return "not carried out";
            ::_exit(0); // killed before the commit
        }));
        // Only the first two matches had been written when it was killed.
        for (std::size_t k = 2; k < offs.size(); ++k)
            ASSERT_EQ(s.file_pwrite(offs[k], redo ? BASE.substr(static_cast<std::size_t>(offs[k]),
                                                                dest.size())
                                                  : dest),
                      0);
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        const std::string between = s.file();
        EXPECT_EQ(s.take(true), JournalResult::Changed);
        EXPECT_TRUE(same_bytes(s.file(), between));
        ASSERT_EQ(s.take(false), JournalResult::Ok);
        EXPECT_TRUE(same_bytes(s.file(), BASE));
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        EXPECT_EQ(s.take(true), JournalResult::Barrier);
        EXPECT_TRUE(same_bytes(s.file(), BASE));
    }
}

TEST(Journal, AChangeKilledAboveAnIIsPassedOverByTheIsUndo) {
    // G of an I keeps its bytes, and drops the change above it that never reached the file: a W
    // killed before its write, a V killed in its rebuild.
    const std::string ins = pattern_bytes(3000, 9);
    for (bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild ? "V" : "W");
        Session s(BASE);
        s.i(10000, ins);
        CHILD_VERDICT(in_child([&]() -> std::string {
            const std::string w = "never";
            const JournalResult r = rebuild ? journal_record_delete(s.j, s.fd, 50, 8000)
                                            : journal_record_write(s.j, s.fd, 300, ub(w), w.size());
            if (r != JournalResult::Ok) return "not recorded";
            ::_exit(0); // killed: the file as it was
        }));
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        JournalPlan plan;
        ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
        EXPECT_EQ(plan.kind, ChangeKind::Insert);
        EXPECT_TRUE(same_bytes(s.file(), BASE));
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        ASSERT_EQ(s.take(true), JournalResult::Ok);
        EXPECT_TRUE(same_bytes(s.file(), BASE.substr(0, 10000) + ins + BASE.substr(10000)));
    }
}

TEST(Journal, AnUndoOfIKilledWhileKeepingItsBytesCanBeMadeAgain) {
    // G of an I keeps the inserted bytes in the journal before it marks the entry undone; tavek
    // killed between the two leaves bytes kept for an I still in effect.
    const std::string ins = pattern_bytes(5000, 9);
    for (std::size_t kept : {ins.size() / 2, ins.size()}) {
        SCOPED_TRACE(kept);
        Session s(BASE);
        s.w(100, "first");
        s.i(10000, ins);
        const std::uint64_t id = s.j.entries.back().id;
        CHILD_VERDICT(in_child([&]() -> std::string {
            LogWriter d;
            d.u8(static_cast<unsigned>(RecordType::Data));
            d.u64(id);
            d.bytes(ub(ins), kept);
            if (!s.j.log.append_payload(d.s)) return "not written";
            ::_exit(0); // killed: no mark, no rebuild, no commit
        }));
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        JournalPlan plan;
        ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
        EXPECT_EQ(plan.kind, ChangeKind::Insert);
        EXPECT_TRUE(same_bytes(s.file(), BASE.substr(0, 100) + "first" + BASE.substr(105)));
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        ASSERT_EQ(s.take(true), JournalResult::Ok); // with the bytes this undo kept
        EXPECT_TRUE(same_bytes(s.file(), BASE.substr(0, 100) + "first" + BASE.substr(105, 9895) +
                                             ins + BASE.substr(10000)));
        ASSERT_EQ(s.take(false), JournalResult::Ok);
        ASSERT_EQ(s.take(false), JournalResult::Ok);
        EXPECT_TRUE(same_bytes(s.file(), BASE));
    }
}

TEST(Journal, ARedoIsDroppedByANewChange) {
    Session s(BASE);
    s.w(10, "one");
    s.w(20, "two");
    ASSERT_EQ(s.take(false), JournalResult::Ok); // two taken back
    s.w(30, "three");
    EXPECT_EQ(s.take(true), JournalResult::Nothing);
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    EXPECT_EQ(s.take(true), JournalResult::Nothing);
    JournalPlan plan;
    ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
    EXPECT_EQ(plan.offset, 30);
    ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
    EXPECT_EQ(plan.offset, 10);
    EXPECT_TRUE(same_bytes(s.file(), BASE));
}

TEST(Journal, ACancelledChangeLeavesNoEntry) {
    Session s(BASE);
    s.w(10, "one");
    ASSERT_EQ(journal_record_delete(s.j, s.fd, 100, 199), JournalResult::Ok);
    ASSERT_EQ(journal_cancel(s.j),
              JournalResult::Ok); // the rebuild failed before touching the file
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    JournalPlan plan;
    ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
    EXPECT_EQ(plan.kind, ChangeKind::Write);
    EXPECT_EQ(s.j.entries.size(), 1u);
}

void flip(const std::string &path, std::size_t at) {
    std::string bytes = read_file(path);
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    ASSERT_TRUE(write_file(path, bytes, 0600));
}

// The file's modification time, to put a file back as a journal saw it.
timespec mtime_of(int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return st.st_mtim;
}

void set_mtime(int fd, timespec t) {
    const timespec times[2] = {t, t};
    EXPECT_EQ(::futimens(fd, times), 0);
}

// The last command's records and its commit are synced together, so after a crash any of them may
// be missing while the others stand, the commit too: the last command is lost, the history before
// it stays, and the file is not taken for damaged. (Here the crash lost the third W's bytes in the
// file too; had they reached it, G would refuse, as the file moved on past the journal.)
TEST(Journal, ACrashThatKeptTheLastCommitButNotItsRecordLosesOnlyThatCommand) {
    for (bool reached : {false, true}) {
        SCOPED_TRACE(reached ? "the third W reached the file" : "the third W was lost");
        Session s(BASE);
        s.w(100, "first");
        s.w(200, "second");
        const std::size_t before = read_file(s.j.log.path()).size();
        const std::string third = "third";
        ASSERT_EQ(journal_record_write(s.j, s.fd, 300, ub(third), third.size()), JournalResult::Ok);
        if (reached) s.file_pwrite(300, third);
        ASSERT_EQ(journal_commit(s.j, s.fd), JournalResult::Ok);
        const std::string path = s.j.log.path();
        journal_close(s.j);
        flip(path, before + 12); // inside the third change's record; its commit stays whole
        ASSERT_EQ(journal_open(s.j, s.state, s.main), LogOpen::Ok);
        EXPECT_FALSE(exists(path + ".bad"));
        JournalPlan plan;
        if (reached) {
            EXPECT_EQ(journal_peek_undo(s.j, s.fd, plan), JournalResult::Changed);
            continue;
        }
        ASSERT_EQ(journal_peek_undo(s.j, s.fd, plan), JournalResult::Ok);
        EXPECT_EQ(plan.offset, 200);
    }
}

TEST(Journal, ATornLastRecordLeavesTheEarlierHistory) {
    Session s(BASE);
    s.w(100, "first");
    s.w(200, "second");
    const std::int64_t before = static_cast<std::int64_t>(read_file(s.j.log.path()).size());
    const timespec second = mtime_of(s.fd); // the file as the journal's last stamp has it
    const std::string third = "third";
    ASSERT_EQ(journal_record_write(s.j, s.fd, 300, ub(third), third.size()), JournalResult::Ok);
    const std::string whole = read_file(s.j.log.path());
    const std::string journalPath = s.j.log.path();
    journal_close(s.j);
    for (std::int64_t cut = before; cut < static_cast<std::int64_t>(whole.size()); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(write_file(journalPath, whole.substr(0, static_cast<std::size_t>(cut)), 0600));
        ASSERT_EQ(journal_open(s.j, s.state, s.main), LogOpen::Ok);
        EXPECT_FALSE(exists(journalPath + ".bad"));
        JournalPlan plan;
        ASSERT_EQ(journal_peek_undo(s.j, s.fd, plan), JournalResult::Ok);
        EXPECT_EQ(plan.offset, 200);
        // The next record cuts the torn tail off; a later session sees it.
        s.w(400, "fourth");
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        ASSERT_EQ(journal_peek_undo(s.j, s.fd, plan), JournalResult::Ok);
        EXPECT_EQ(plan.offset, 400);
        EXPECT_EQ(s.j.entries.size(), 3u);
        s.file_pwrite(400, BASE.substr(400, 6));
        set_mtime(s.fd, second);
        journal_close(s.j);
    }
}

// The magic and the header record: where the first change's record begins.
std::size_t header_size(const std::string &path) {
    const std::string bytes = read_file(path);
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
    return 16 + n;
}

// Damage of several kinds: each is set aside and a fresh journal started.
TEST(Journal, ADamagedOrForeignJournalIsSetAside) {
    struct Case {
        const char *name;
        void (*spoil)(const std::string &journal, const std::string &other);
        LogOpen code;
    };
    const Case cases[] = {
        {"a byte of the header", [](const std::string &p, const std::string &) { flip(p, 12); },
         LogOpen::Damaged},
        {"a byte of an old record",
         [](const std::string &p, const std::string &) { flip(p, header_size(p) + 20); },
         LogOpen::Damaged},
        {"not a journal",
         [](const std::string &p, const std::string &) {
             write_file(p, "#!/bin/sh\nhello\n", 0600);
         },
         LogOpen::Foreign},
        {"another file's journal",
         [](const std::string &p, const std::string &other) {
             write_file(p, read_file(other), 0600);
         },
         LogOpen::Foreign},
        {"a symbolic link",
         [](const std::string &p, const std::string &other) {
             ::unlink(p.c_str());
             EXPECT_EQ(::symlink(other.c_str(), p.c_str()), 0);
         },
         LogOpen::NotPrivate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(BASE);
        s.w(100, "first");
        s.w(200, "second");
        // The journal of another file, in the same state directory.
        ASSERT_TRUE(write_file(s.dir / "other.bin", "other"));
        Journal other;
        ASSERT_EQ(journal_open(other, s.state, s.dir / "other.bin"), LogOpen::Ok);
        const std::string path = s.j.log.path();
        journal_close(s.j);
        c.spoil(path, other.log.path());
        const std::string spoiled = read_file(path);
        EXPECT_EQ(s.restart(), c.code);
        EXPECT_TRUE(exists(path + ".bad"));
        JournalPlan plan;
        EXPECT_EQ(journal_peek_undo(s.j, s.fd, plan), JournalResult::Nothing);
        s.w(300, "third"); // the fresh journal works
        EXPECT_EQ(s.restart(), LogOpen::Ok);
        EXPECT_EQ(s.j.entries.size(), 1u);
    }
}

TEST(Journal, LivesPrivatelyInTheStateDirectoryByRealPath) {
    Session s(BASE);
    s.w(0, "abc");
    struct stat st;
    ASSERT_EQ(::stat((s.state + "/tavek").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(s.j.log.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.j.log.path().rfind(s.state + "/tavek/", 0), 0u);
    EXPECT_NE(s.j.log.path().find("data.bin"), std::string::npos);
    // Through a symbolic link it is the same journal, with the same history: held by one session
    // at a time.
    ASSERT_EQ(::symlink(s.main.c_str(), (s.dir / "link").c_str()), 0);
    Journal viaLink;
    EXPECT_EQ(journal_open(viaLink, s.state, s.dir / "link"), LogOpen::Locked);
    journal_close(s.j);
    ASSERT_EQ(journal_open(viaLink, s.state, s.dir / "link"), LogOpen::Ok);
    EXPECT_EQ(viaLink.log.path(), s.j.log.path());
    EXPECT_EQ(viaLink.entries.size(), 1u);
    journal_close(viaLink);
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    // Survives V and I, which replace the file under the same name.
    s.v(10, 20);
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    EXPECT_EQ(s.j.entries.size(), 2u);

    struct Env {
        const char *journal;
        bool readOnly;
        bool wanted;
    };
    for (Env e : {Env{nullptr, false, true}, Env{"off", false, false}, Env{"on", false, true},
                  Env{nullptr, true, false}, Env{"", false, true}})
        EXPECT_EQ(journal_wanted(e.journal, e.readOnly), e.wanted) << (e.journal ? e.journal : "-");
    EXPECT_EQ(journal_state_base("/x/state", "/home/u"), "/x/state");
    EXPECT_EQ(journal_state_base("relative", "/home/u"), "/home/u/.local/state");
    EXPECT_EQ(journal_state_base(nullptr, "/home/u"), "/home/u/.local/state");
    EXPECT_EQ(journal_state_base(nullptr, nullptr), "");
}

TEST(Journal, TheOldestChangesGoFirstAndAnOversizedOneIsABarrier) {
    constexpr std::int64_t LIMIT = 64 << 10;
    Session s(BASE);
    s.limit = LIMIT;
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    for (int n = 0; n < 400; ++n)
        s.w((n * 256) % 19000, std::string(256, static_cast<char>('a' + n % 26)));
    EXPECT_LE(static_cast<std::int64_t>(read_file(s.j.log.path()).size()), LIMIT + 1024);
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    int undone = 0;
    JournalResult code = JournalResult::Ok;
    while ((code = s.take(false)) == JournalResult::Ok)
        ++undone;
    EXPECT_EQ(code, JournalResult::Nothing);
    EXPECT_GT(undone, 20);
    EXPECT_LT(undone, 400);

    // A section larger than the limit: made, but cannot be undone; undo stops there.
    Session big(pattern_bytes(300000, 3));
    big.limit = LIMIT;
    ASSERT_EQ(big.restart(), LogOpen::Ok);
    big.w(5, "small");
    big.v(1000, 1000 + 2 * LIMIT);
    EXPECT_EQ(big.file().size(), static_cast<std::size_t>(300000 - 2 * LIMIT - 1));
    EXPECT_EQ(big.take(false), JournalResult::Barrier);
    ASSERT_EQ(big.restart(), LogOpen::Ok);
    EXPECT_EQ(big.take(false), JournalResult::Barrier);
    big.w(7, "after"); // later changes are undone up to the barrier
    EXPECT_EQ(big.take(false), JournalResult::Ok);
    EXPECT_EQ(big.take(false), JournalResult::Barrier);
}

TEST(Journal, ACompactionBeforeAnUndoKeepsTheChangeItTakesBack) {
    // Two large V undone fill the journal; Y and G of the first, which add only marks, take it
    // past its limit, and the G of the W below them compacts it first, as the Y after it may.
    const std::string base = pattern_bytes(100000, 3);
    Session s(base);
    s.limit = 64 << 10;
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    s.w(100, "first");
    s.v(1000, 30999);
    s.v(1000, 30999);
    ASSERT_EQ(s.take(false), JournalResult::Ok);
    ASSERT_EQ(s.take(false), JournalResult::Ok);
    while (s.j.log.end() - s.j.log.start() <= s.limit) {
        ASSERT_EQ(s.take(true), JournalResult::Ok);
        ASSERT_EQ(s.take(false), JournalResult::Ok);
    }
    JournalPlan plan;
    ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
    EXPECT_EQ(plan.offset, 100);
    EXPECT_TRUE(same_bytes(s.file(), base));
    ASSERT_EQ(s.take(true), JournalResult::Ok);
    EXPECT_TRUE(same_bytes(s.file(), base.substr(0, 100) + "first" + base.substr(105)));
}

TEST(Journal, OldBytesHandedOverMakeTheSameJournalAsOnesRead) {
    // The caller holds the old bytes of some matches and not of others (those are read from the
    // file); the last match runs past the file's end, where only its last bytes are old. Both
    // ways must write the very same records, in two batches.
    const std::string f = pattern_bytes(5000, 3);
    const std::string dest = "wxyz";
    const std::vector<std::int64_t> offs = {0, 7, 100, 2000, 2004, 4000, 4998};
    Session s(f);
    auto journal_of = [&](bool given) {
        journal_close(s.j);
        ::unlink(s.j.log.path().c_str());
        EXPECT_TRUE(write_file(s.main, f));
        s.reopen_file();
        // The same file at the same time both ways, so that the stamps are the same too.
        const timespec noon = {1700000000, 0};
        set_mtime(s.fd, noon);
        EXPECT_EQ(journal_open(s.j, s.state, s.main), LogOpen::Ok);
        EXPECT_EQ(journal_begin_translate(s.j, s.fd, ub(dest), dest.size()), JournalResult::Ok);
        std::vector<const unsigned char *> old;
        for (std::size_t k = 0; k < offs.size(); ++k)
            old.push_back(k % 3 == 1 ? nullptr : ub(f) + offs[k]);
        for (std::size_t at : {std::size_t(0), std::size_t(4)}) {
            const std::size_t n = at == 0 ? 4 : offs.size() - 4;
            EXPECT_EQ(journal_add_matches(s.j, s.fd, offs.data() + at, n,
                                          given ? old.data() + at : nullptr),
                      JournalResult::Ok);
            for (std::size_t k = at; k < at + n; ++k)
                s.file_pwrite(offs[k], dest);
        }
        set_mtime(s.fd, noon);
        EXPECT_EQ(journal_commit(s.j, s.fd), JournalResult::Ok);
        return read_file(s.j.log.path());
    };
    const std::string read = journal_of(false);
    const std::string handed = journal_of(true);
    EXPECT_TRUE(same_bytes(handed, read));
    JournalPlan plan;
    ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
    EXPECT_EQ(plan.count, static_cast<std::int64_t>(offs.size()));
    EXPECT_TRUE(same_bytes(s.file(), f));
}

// The bytes of a file at off, as many as it holds of n.
std::string bytes_at(int fd, std::int64_t off, std::size_t n) {
    std::string b(n, '\0');
    const ssize_t got = ::pread(fd, b.data(), n, off);
    b.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return b;
}

TEST(Journal, MatchesKeepTheirGapsAndOldBytesAcrossBatchesAndSessions) {
    // A sparse file past 4 GiB: gaps of 0 (adjacent matches, also across a batch's start), of
    // more than 32 bits, and a last match where the file ends two bytes in, which the longer
    // destination extends.
    constexpr std::int64_t FAR = 5LL << 30;
    const std::string dest = "WXYZ";
    Session s(pattern_bytes(4096, 5));
    ASSERT_EQ(::ftruncate(s.fd, FAR + 10), 0);
    ASSERT_EQ(s.file_pwrite(FAR - 100, "far bytes"), 0);
    const std::int64_t len = FAR + 10;
    const std::vector<std::vector<std::int64_t>> batches = {
        {0, 4, 8, 1 << 20}, {(1 << 20) + 4, FAR - 100}, {len - 2}};
    std::vector<std::pair<std::int64_t, std::string>> was;
    ASSERT_EQ(journal_begin_translate(s.j, s.fd, ub(dest), dest.size()), JournalResult::Ok);
    for (const std::vector<std::int64_t> &b : batches) {
        ASSERT_EQ(journal_add_matches(s.j, s.fd, b.data(), b.size()), JournalResult::Ok);
        for (std::int64_t off : b) {
            was.emplace_back(off, bytes_at(s.fd, off, dest.size()));
            ASSERT_EQ(s.file_pwrite(off, dest), 0);
        }
    }
    ASSERT_EQ(journal_commit(s.j, s.fd), JournalResult::Ok);
    // The index kept while recording is the one a later session reads.
    ASSERT_EQ(s.j.entries.size(), 1u);
    const JournalEntry kept = s.j.entries[0];
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    ASSERT_EQ(s.j.entries.size(), 1u);
    const JournalEntry &loaded = s.j.entries[0];
    EXPECT_EQ(loaded.offset, kept.offset);
    EXPECT_EQ(loaded.lastEnd, kept.lastEnd);
    EXPECT_EQ(loaded.lastEnd, len + 2);
    EXPECT_EQ(loaded.count, kept.count);
    EXPECT_EQ(loaded.bytes, kept.bytes);
    ASSERT_EQ(loaded.parts.size(), kept.parts.size());
    for (std::size_t k = 0; k < loaded.parts.size(); ++k)
        EXPECT_EQ(loaded.parts[k].pos, kept.parts[k].pos);
    EXPECT_EQ(was.back().second, std::string(2, '\0'));
    EXPECT_EQ(loaded.lengthAfter, len + 2);
    EXPECT_EQ(kept.lengthAfter, len + 2);
    JournalPlan plan;
    ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
    EXPECT_EQ(plan.count, 7);
    EXPECT_EQ(plan.offset, 0);
    struct stat st;
    ASSERT_EQ(::fstat(s.fd, &st), 0);
    EXPECT_EQ(st.st_size, len);
    for (const auto &[off, bytes] : was)
        EXPECT_EQ(bytes_at(s.fd, off, dest.size()), bytes) << off;
    ASSERT_EQ(s.take(true), JournalResult::Ok);
    ASSERT_EQ(::fstat(s.fd, &st), 0);
    EXPECT_EQ(st.st_size, len + 2);
    for (const auto &[off, bytes] : was)
        EXPECT_EQ(bytes_at(s.fd, off, dest.size()), dest) << off;
}

TEST(Journal, AMatchRecordIsLittleMoreThanItsOldBytes) {
    // 1000 matches of five bytes, five bytes apart: what fdatasync writes for the batch.
    std::vector<std::int64_t> offs;
    for (int n = 0; n < 1000; ++n)
        offs.push_back(static_cast<std::int64_t>(n) * 10);
    Session s(pattern_bytes(10000, 4));
    const std::string dest = "vwxyz";
    ASSERT_EQ(journal_begin_translate(s.j, s.fd, ub(dest), dest.size()), JournalResult::Ok);
    const std::size_t before = read_file(s.j.log.path()).size();
    ASSERT_EQ(journal_add_matches(s.j, s.fd, offs.data(), offs.size()), JournalResult::Ok);
    EXPECT_LE(read_file(s.j.log.path()).size() - before, 1000u * 6 + 32);
}

TEST(Journal, ATranslateOf100000MatchesIsOneChange) {
    constexpr int MATCHES = 100000;
    std::string f(static_cast<std::size_t>(MATCHES) * 10, '.');
    std::vector<std::int64_t> offs;
    for (int n = 0; n < MATCHES; ++n) {
        offs.push_back(static_cast<std::int64_t>(n) * 10 + 3);
        f.replace(static_cast<std::size_t>(offs.back()), 3, "abc");
    }
    Session s(f);
    const std::string dest = "xyzw"; // longer than the match: overwrites the byte after it
    ASSERT_EQ(journal_begin_translate(s.j, s.fd, ub(dest), dest.size()), JournalResult::Ok);
    for (std::size_t at = 0; at < offs.size(); at += 30000) {
        const std::size_t n = std::min<std::size_t>(30000, offs.size() - at);
        ASSERT_EQ(journal_add_matches(s.j, s.fd, offs.data() + at, n), JournalResult::Ok);
        for (std::size_t k = at; k < at + n; ++k)
            s.file_pwrite(offs[k], dest);
    }
    ASSERT_EQ(journal_commit(s.j, s.fd), JournalResult::Ok);
    const std::string changed = s.file();
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    JournalPlan plan;
    ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
    EXPECT_EQ(plan.kind, ChangeKind::Translate);
    EXPECT_EQ(plan.count, MATCHES);
    EXPECT_EQ(plan.offset, 3);
    EXPECT_TRUE(same_bytes(s.file(), f));
    EXPECT_EQ(s.take(false), JournalResult::Nothing);
    ASSERT_EQ(s.take(true), JournalResult::Ok);
    EXPECT_TRUE(same_bytes(s.file(), changed));
}

} // namespace
