// Tests of what the undo journal believes before it writes old bytes back: the file's stamp, one
// session at a time, the numbers of each entry, the state directory and the journal file's owner
// and mode, the version, changes that failed part-way, and changes of nothing.
#include "journal_session.h"

#include <cstring>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace journal_test;

const std::string BASE = pattern_bytes(20000, 7);

// One change of each kind and a place its checks do not look at: another program's bytes there
// are seen by the stamp alone.
struct StampCase {
    const char *name;
    void (*make)(Session &);
    std::int64_t elsewhere; // an offset outside the change's bytes and probes, after it
};

const StampCase STAMP_CASES[] = {
    {"W", [](Session &s) { s.w(0x1F00, std::string(256, 'w')); }, 100},
    {"T",
     [](Session &s) {
         s.t("xyz", {100, 5000, 12000});
     },
     9000},
    {"X", [](Session &s) { s.x(0xAA, 300); }, 100},
    {"V", [](Session &s) { s.v(16, 4015); }, 12000},
    {"I", [](Session &s) { s.i(10000, pattern_bytes(5000, 9)); }, 19500},
};

// Another program's change after tavek's, each kind of it.
struct Meddle {
    const char *name;
    void (*act)(Session &s, std::int64_t elsewhere);
};

const Meddle MEDDLES[] = {
    {"a same-size write elsewhere",
     [](Session &s, std::int64_t at) {
         const std::string was = s.file().substr(static_cast<std::size_t>(at), 4);
         std::string other = was;
         for (char &c : other)
             c = static_cast<char>(c ^ 0x5A);
         s.other_write(at, other);
     }},
    {"deleted and made again under the name",
     [](Session &s, std::int64_t) {
         const std::string bytes = s.file();
         wait_for_clock(s.fd);
         ASSERT_EQ(::unlink(s.main.c_str()), 0);
         ASSERT_TRUE(write_file(s.main, bytes));
         s.reopen_file();
     }},
    {"changed through another hard link, with its own journal",
     [](Session &s, std::int64_t at) {
         const std::string other = s.dir / "link.bin";
         const int fd = ::open(other.c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         Journal j;
         ASSERT_EQ(journal_open(j, s.state, other), LogOpen::Ok);
         ASSERT_NE(j.log.path(), s.j.log.path());
         wait_for_clock(fd);
         const std::string bytes = "LINK";
         ASSERT_EQ(journal_record_write(j, fd, at, ub(bytes), bytes.size()), JournalResult::Ok);
         ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), 4);
         ASSERT_EQ(journal_commit(j, fd), JournalResult::Ok);
         ::close(fd);
     }},
};

TEST(JournalStamp, NothingIsUndoneOrRedoneOnAFileThatMovedOn) {
    for (const StampCase &c : STAMP_CASES)
        for (const Meddle &m : MEDDLES)
            for (bool redo : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + m.name + (redo ? ", Y" : ", G"));
                Session s(BASE);
                ASSERT_EQ(::link(s.main.c_str(), (s.dir / "link.bin").c_str()), 0);
                c.make(s);
                if (redo) {
                    ASSERT_EQ(s.take(false), JournalResult::Ok);
                }
                m.act(s, c.elsewhere);
                const std::string meddled = s.file();
                EXPECT_EQ(s.take(redo), JournalResult::Changed);
                EXPECT_EQ(s.file(), meddled);
                ASSERT_EQ(s.restart(), LogOpen::Ok); // a later session refuses the same
                EXPECT_EQ(s.take(redo), JournalResult::Changed);
                EXPECT_EQ(s.file(), meddled);
            }
}

// The length is part of the stamp: a byte another program appended stops G of every kind.
TEST(JournalStamp, AByteAppendedByAnotherProgramStopsTheUndo) {
    for (const StampCase &c : STAMP_CASES) {
        SCOPED_TRACE(c.name);
        Session s(BASE);
        c.make(s);
        s.other_write(static_cast<std::int64_t>(s.file().size()), "+");
        const std::string meddled = s.file();
        EXPECT_EQ(s.take(false), JournalResult::Changed);
        EXPECT_EQ(s.file(), meddled);
    }
}

// A V of a section larger than its probes: a byte another program changes in its middle after G
// stops Y, which would delete it.
TEST(JournalStamp, YOfVIsStoppedByAChangedByteItWouldDelete) {
    Session s(BASE);
    s.v(100, 15099);
    ASSERT_EQ(s.take(false), JournalResult::Ok);
    s.other_write(7000, "Q");
    const std::string meddled = s.file();
    EXPECT_EQ(s.take(true), JournalResult::Changed);
    EXPECT_EQ(s.file(), meddled);
}

// tavek killed in an act before it reached the file, and another program writing the file before
// the next session: the next G or Y finds the file moved on, as it would without the kill.
TEST(JournalStamp, AnActKilledBeforeTheFileIsNoCoverForAnotherProgram) {
    // The mark of the plan's undo (or redo) as journal_carry_out writes it before the file.
    auto mark = [](Session &s, bool redo) {
        JournalPlan plan;
        if (s.peek(redo, plan) != JournalResult::Ok) return false;
        LogWriter o;
        o.u8(static_cast<unsigned>(redo ? RecordType::Redone : RecordType::Undone));
        o.u64(plan.id);
        if (!redo) o.u8(0);
        return s.j.log.append_payload(o.s);
    };
    struct Case {
        const char *name;
        bool redo; // the W at 200 is undone first, and the act killed is its Y
        std::function<bool(Session &)> act;
    };
    const std::string b = "killed";
    const Case cases[] = {
        {"W", false,
         [&](Session &s) {
             return journal_record_write(s.j, s.fd, 3000, ub(b), b.size()) == JournalResult::Ok;
         }},
        {"translate before its first match", false,
         [&](Session &s) {
             return journal_begin_translate(s.j, s.fd, ub(b), b.size()) == JournalResult::Ok;
         }},
        {"X", false,
         [](Session &s) {
             return journal_record_extend(s.j, s.fd, 0xEE, 40) == JournalResult::Ok;
         }},
        {"V", false,
         [](Session &s) { return journal_record_delete(s.j, s.fd, 16, 31) == JournalResult::Ok; }},
        {"G", false, [&](Session &s) { return mark(s, false); }},
        {"Y", true, [&](Session &s) { return mark(s, true); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(BASE);
        s.w(100, "first");
        s.w(200, "second");
        if (c.redo) {
            ASSERT_EQ(s.take(false), JournalResult::Ok);
        }
        CHILD_VERDICT(in_child([&]() -> std::string {
            if (!c.act(s)) return "not recorded";
            ::_exit(0); // killed before the file was touched
        }));
        s.other_write(9000, "other");
        const std::string meddled = s.file();
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        // A Y killed leaves nothing to redo: the index says it was made, the file says not.
        EXPECT_EQ(s.take(c.redo), c.redo ? JournalResult::Nothing : JournalResult::Changed);
        EXPECT_TRUE(same_bytes(s.file(), meddled));
        EXPECT_EQ(s.take(false), JournalResult::Changed);
        EXPECT_TRUE(same_bytes(s.file(), meddled));
    }
}

// A change made on a file that another program changed before it: the change itself is undone,
// to the other program's bytes, but nothing before it, also after a compaction.
TEST(JournalStamp, NoUndoReachesAcrossAChangeMadeOnAFileThatMovedOn) {
    for (bool compacted : {false, true}) {
        SCOPED_TRACE(compacted ? "compacted" : "as written");
        Session s(BASE);
        s.limit = 64 << 10;
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        s.w(100, "first");
        s.other_write(5000, "other");
        const std::string other = s.file();
        s.w(200, "second");
        // Enough later changes undone again to make the journal compact itself.
        for (int n = 0; compacted && n < 200; ++n) {
            s.w(10000, std::string(256, static_cast<char>('a' + n % 26)));
            ASSERT_EQ(s.take(false), JournalResult::Ok);
        }
        EXPECT_LE(static_cast<std::int64_t>(read_file(s.j.log.path()).size()), s.limit + 1024);
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        JournalPlan plan;
        ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
        EXPECT_EQ(plan.offset, 200);
        EXPECT_EQ(s.file(), other);
        EXPECT_EQ(s.take(false), JournalResult::Changed);
        EXPECT_EQ(s.file(), other);
        ASSERT_EQ(s.take(true), JournalResult::Ok); // what was undone can be made again
    }
}

// The change made on the file that moved on is undone and a new change made in its place: the
// break stays below the new change, in this session, a later one, and after a compaction.
TEST(JournalStamp, ABreakStaysWhenTheChangeAboveItIsUndoneAndReplaced) {
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how == 0 ? "this session" : how == 1 ? "a later session" : "compacted");
        Session s(BASE);
        s.limit = 64 << 10;
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        s.w(100, "first");
        s.other_write(5000, "other");
        s.w(200, "second");
        ASSERT_EQ(s.take(false), JournalResult::Ok);
        const std::string other = s.file(); // "first" and the other program's bytes
        s.w(300, "third");
        for (int n = 0; how == 2 && n < 200; ++n) {
            s.w(10000, std::string(256, static_cast<char>('a' + n % 26)));
            ASSERT_EQ(s.take(false), JournalResult::Ok);
        }
        if (how > 0) {
            ASSERT_EQ(s.restart(), LogOpen::Ok);
        }
        ASSERT_EQ(s.take(false), JournalResult::Ok);
        EXPECT_TRUE(same_bytes(s.file(), other));
        EXPECT_EQ(s.take(false), JournalResult::Changed);
        EXPECT_TRUE(same_bytes(s.file(), other));
    }
}

TEST(JournalLock, OneSessionHoldsTheJournalUntilItEnds) {
    Session s(BASE);
    s.w(100, "first");
    Journal second;
    EXPECT_EQ(journal_open(second, s.state, s.main), LogOpen::Locked);
    EXPECT_EQ(journal_open(second, s.state, s.main, JOURNAL_LIMIT, false), LogOpen::Locked);
    EXPECT_FALSE(journal_is_open(second));
    journal_close(s.j);
    ASSERT_EQ(journal_open(second, s.state, s.main), LogOpen::Ok);
    EXPECT_EQ(second.entries.size(), 1u);
    journal_close(second);

    // A session that dies holds it no more.
    CHILD_VERDICT(in_child([&]() -> std::string {
        Journal held;
        if (journal_open(held, s.state, s.main) != LogOpen::Ok) return "not opened";
        ::_exit(0); // killed: nothing closed
    }));
    EXPECT_EQ(s.restart(), LogOpen::Ok);
    journal_close(s.j);

    // One that holds it for a moment, as a session reading it ahead does, is waited for.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        const int fd = ::open((s.j.log.path() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        (void)!::write(ready[1], locked ? "y" : "n", 1);
        ::usleep(100 * 1000);
        ::_exit(0);
    }
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, 'y');
    EXPECT_EQ(s.restart(), LogOpen::Ok);
    int status = 0;
    ::waitpid(reader, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The journal is read ahead when the file is opened, without making or keeping anything, and only
// while no session holds it; the first use reads it again when another session wrote it since.
TEST(JournalLock, AJournalReadAheadIsReadAgainWhenAnotherSessionWroteIt) {
    Session s(BASE);
    s.w(100, "first");
    journal_close(s.j);
    Journal ahead;
    ASSERT_TRUE(journal_preread(ahead, s.state, s.main));
    EXPECT_EQ(ahead.entries.size(), 1u);
    EXPECT_FALSE(journal_is_open(ahead));
    // Another session, which can lock it meanwhile, adds a change.
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    s.w(200, "second");
    EXPECT_FALSE(journal_preread(ahead, s.state, s.main)); // held: not read
    EXPECT_TRUE(ahead.entries.empty());
    journal_close(s.j);
    ASSERT_TRUE(journal_preread(ahead, s.state, s.main));
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    s.w(300, "third");
    journal_close(s.j);
    ASSERT_EQ(journal_open(ahead, s.state, s.main), LogOpen::Ok);
    EXPECT_EQ(ahead.entries.size(), 3u);
    JournalPlan plan;
    ASSERT_EQ(journal_peek_undo(ahead, s.fd, plan), JournalResult::Ok);
    EXPECT_EQ(plan.offset, 300);
    journal_close(ahead);
    // Read ahead and unchanged: what was read is the journal.
    ASSERT_TRUE(journal_preread(ahead, s.state, s.main));
    ASSERT_EQ(journal_open(ahead, s.state, s.main, JOURNAL_LIMIT, false), LogOpen::Ok);
    EXPECT_EQ(ahead.entries.size(), 3u);
    journal_close(ahead);

    // Nothing is made: no journal without its lock file is read, and no state directory is made.
    ASSERT_EQ(::unlink((s.j.log.path() + ".lock").c_str()), 0);
    EXPECT_FALSE(journal_preread(ahead, s.state, s.main));
    EXPECT_FALSE(exists(s.j.log.path() + ".lock"));
    TempDir other;
    ASSERT_TRUE(write_file(other / "data.bin", BASE));
    EXPECT_FALSE(journal_preread(ahead, other / "state", other / "data.bin"));
    EXPECT_FALSE(exists(other / "state"));
}

// A compaction cut short leaves NAME.new: the next session removes it under the lock.
TEST(JournalLock, ALeftoverOfACompactionIsRemovedAtTheNextStart) {
    Session s(BASE);
    s.w(100, "first");
    const std::string left = s.j.log.path() + ".new";
    journal_close(s.j);
    ASSERT_TRUE(write_file(left, "half a compaction", 0600));
    Journal other;
    ASSERT_EQ(journal_open(other, s.state, s.main), LogOpen::Ok);
    EXPECT_FALSE(exists(left));
}

// The records of a journal, header first, as payloads; and the journal file made from them again,
// each framed with its CRC and each commit holding its new offset.
std::vector<std::string> records_of(const std::string &journal) {
    std::vector<std::string> out;
    for (std::size_t at = 8; at + LOG_FRAME_HEAD <= journal.size();) {
        std::uint32_t n = 0;
        std::memcpy(&n, journal.data() + at, 4);
        out.push_back(journal.substr(at + LOG_FRAME_HEAD, n));
        at += LOG_FRAME_HEAD + n;
    }
    return out;
}

std::string journal_from(const std::vector<std::string> &records) {
    std::string out = "TAVEKJNL";
    for (std::string p : records) {
        if (!p.empty() && p[0] == 'C') {
            const std::int64_t at = static_cast<std::int64_t>(out.size());
            std::memcpy(p.data() + 1, &at, 8);
        }
        out += log_frame(p);
    }
    return out;
}

// The first record of the given type after the header.
std::string &record(std::vector<std::string> &records, char type, int nth = 0) {
    for (std::size_t i = 1; i < records.size(); ++i)
        if (!records[i].empty() && records[i][0] == type && nth-- == 0) return records[i];
    ADD_FAILURE() << "no record " << type;
    return records[0];
}

void put_i64(std::string &payload, std::size_t at, std::int64_t v) {
    std::memcpy(payload.data() + at, &v, 8);
}

// Where a begin record holds its numbers.
constexpr std::size_t B_SIZE = 26; // the size in the stamp of the file the change found
constexpr std::size_t B_OFFSET = 46;
constexpr std::size_t B_BEFORE = 54;
constexpr std::size_t B_AFTER = 62;
constexpr std::size_t B_COUNT = 70;
constexpr std::size_t B_PROBES = 80;

// Sets the length before in the begin record and in its stamp of the file.
void put_length_before(std::string &b, std::int64_t v) {
    put_i64(b, B_BEFORE, v);
    put_i64(b, B_SIZE, v);
}

// Journals whose checksums are right and whose numbers are not: each is set aside as damaged, and
// the file stays as it is.
TEST(JournalLoader, AnEntryWhoseNumbersDisagreeIsDamage) {
    constexpr std::int64_t TIB = 1LL << 40;
    struct Case {
        const char *name;
        void (*make)(Session &);
        void (*spoil)(std::vector<std::string> &records);
    };
    auto w = [](Session &s) { s.w(100, "abcd"); };
    auto x = [](Session &s) { s.x(0xEE, 50); };
    auto v = [](Session &s) { s.v(100, 199); };
    auto in = [](Session &s) { s.i(100, "<ins>"); };
    auto t = [](Session &s) { s.t("xyz", {10, 5000}); };
    const Case cases[] = {
        {"W whose length before is 0", w,
         [](std::vector<std::string> &r) { put_length_before(record(r, 'B'), 0); }},
        {"W whose length before is a TiB", w,
         [](std::vector<std::string> &r) { put_length_before(record(r, 'B'), TIB); }},
        {"W with an offset near 2^63", w,
         [](std::vector<std::string> &r) { put_i64(record(r, 'B'), B_OFFSET, INT64_MAX - 1); }},
        {"W of a TiB", w,
         [](std::vector<std::string> &r) { put_i64(record(r, 'B'), B_COUNT, TIB); }},
        {"W whose length after is another", w,
         [](std::vector<std::string> &r) { put_i64(record(r, 'B'), B_AFTER, 1); }},
        {"X of a TiB, its lengths agreeing", x,
         [](std::vector<std::string> &r) {
             std::string &b = record(r, 'B');
             put_i64(b, B_COUNT, TIB);
             put_i64(b, B_AFTER, static_cast<std::int64_t>(BASE.size()) + TIB);
         }},
        {"X whose length after overflows", x,
         [](std::vector<std::string> &r) {
             std::string &b = record(r, 'B');
             put_length_before(b, INT64_MAX - 10);
             put_i64(b, B_OFFSET, INT64_MAX - 10);
         }},
        {"X that does not start at the end", x,
         [](std::vector<std::string> &r) { put_i64(record(r, 'B'), B_OFFSET, 0); }},
        {"X without its probes", x,
         [](std::vector<std::string> &r) {
             std::string &b = record(r, 'B');
             b[B_PROBES - 2] = 0;
             b[B_PROBES - 1] = 0;
             b.erase(B_PROBES, 32);
         }},
        {"X with a probe past the end", x,
         [](std::vector<std::string> &r) { put_i64(record(r, 'B'), B_PROBES, TIB); }},
        {"V past its file's end", v,
         [](std::vector<std::string> &r) { put_i64(record(r, 'B'), B_OFFSET, 19950); }},
        {"V that does not shorten the file", v,
         [](std::vector<std::string> &r) {
             put_i64(record(r, 'B'), B_AFTER, static_cast<std::int64_t>(BASE.size()));
         }},
        {"V with more removed bytes than its count", v,
         [](std::vector<std::string> &r) {
             const std::string d = record(r, 'D');
             r.insert(r.begin() + 3, d);
         }},
        {"I that does not lengthen the file", in,
         [](std::vector<std::string> &r) {
             put_i64(record(r, 'B'), B_AFTER, static_cast<std::int64_t>(BASE.size()));
         }},
        {"I past its file's end", in,
         [](std::vector<std::string> &r) { put_i64(record(r, 'B'), B_OFFSET, 20001); }},
        {"T with an offset", t,
         [](std::vector<std::string> &r) { put_i64(record(r, 'B'), B_OFFSET, 10); }},
        {"T whose match lies past the end", t,
         [](std::vector<std::string> &r) {
             std::string &m = record(r, 'M');
             m[13] = static_cast<char>(0x80); // the first gap: 2^62 and more
             m.insert(14, std::string(8, static_cast<char>(0xFF)));
             m.insert(22, 1, '\x01');
         }},
        {"a stamp of the file found whose size is not the length before", w,
         [](std::vector<std::string> &r) { put_i64(record(r, 'B'), B_SIZE, 7); }},
        {"a stamp with a billion nanoseconds", w,
         [](std::vector<std::string> &r) {
             const std::uint32_t ns = 2000000000u;
             std::memcpy(record(r, 'S').data() + 33, &ns, 4);
         }},
        {"an id that goes back", w,
         [](std::vector<std::string> &r) {
             const std::string b = record(r, 'B');
             r.push_back(b);
         }},
        {"an undo of an entry undone already", w,
         [](std::vector<std::string> &r) {
             std::string u(10, '\0');
             u[0] = 'U';
             u[1] = 1;
             r.push_back(u);
             r.push_back(u);
         }},
    };
    // The journal as the case wants it, written over the session's.
    auto rewrite = [](Session &s, void (*spoil)(std::vector<std::string> &)) {
        const std::string path = s.j.log.path();
        journal_close(s.j);
        std::vector<std::string> records = records_of(read_file(path));
        if (spoil != nullptr) spoil(records);
        ASSERT_TRUE(write_file(path, journal_from(records), 0600));
    };
    { // The records made again as they were are a sound journal: what the cases spoil is theirs.
        Session s(BASE);
        s.v(100, 199);
        rewrite(s, nullptr);
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        ASSERT_EQ(s.take(false), JournalResult::Ok);
        EXPECT_TRUE(same_bytes(s.file(), BASE));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(BASE);
        c.make(s);
        const std::string changed = s.file();
        rewrite(s, c.spoil);
        EXPECT_EQ(s.restart(), LogOpen::Damaged);
        EXPECT_TRUE(exists(s.j.log.path() + ".bad"));
        EXPECT_TRUE(journal_is_open(s.j));
        EXPECT_EQ(s.j.entries.size(), 0u);
        EXPECT_EQ(s.take(false), JournalResult::Nothing);
        EXPECT_EQ(s.take(true), JournalResult::Nothing);
        EXPECT_TRUE(same_bytes(s.file(), changed));
    }
}

TEST(JournalLoader, ZerosAfterTheLastCommitAreATornTailAndDamageIsSetAside) {
    Session s(BASE);
    s.w(100, "first");
    s.w(200, "second");
    const std::string path = s.j.log.path();
    const std::string whole = read_file(path);
    journal_close(s.j);
    // Zeros where a crash left the file longer than its records.
    ASSERT_TRUE(write_file(path, whole + std::string(4096, '\0'), 0600));
    ASSERT_EQ(journal_open(s.j, s.state, s.main), LogOpen::Ok);
    EXPECT_FALSE(exists(path + ".bad"));
    EXPECT_EQ(s.j.entries.size(), 2u);
    s.w(300, "third"); // the zeros are cut off by the next record
    ASSERT_EQ(s.restart(), LogOpen::Ok);
    EXPECT_EQ(s.j.entries.size(), 3u);
    // Zeros in the middle are damage: set aside whole, not cut short there.
    const std::string now = read_file(path);
    journal_close(s.j);
    std::string spoiled = now;
    spoiled.replace(whole.size() - 40, 20, std::string(20, '\0'));
    ASSERT_TRUE(write_file(path, spoiled, 0600));
    EXPECT_EQ(journal_open(s.j, s.state, s.main), LogOpen::Damaged);
    EXPECT_EQ(read_file(path + ".bad"), spoiled);
    EXPECT_TRUE(s.j.entries.empty());
}

// The state directory's "tavek" folder that is not the user's alone is not used: no journal, and
// nothing written there. A case that needs another user runs where the test may make files of
// another owner (as root).
TEST(JournalDirectory, AFolderThatIsNotTheUsersAloneIsRefused) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char *name;
        bool needsRoot;
        void (*spoil)(const std::string &folder, const std::string &elsewhere);
    };
    const Case cases[] = {
        {"a symbolic link to a folder of the user's", false,
         [](const std::string &folder, const std::string &elsewhere) {
             ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
             ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
         }},
        {"writable by the group", false,
         [](const std::string &folder, const std::string &) {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
         }},
        {"writable by all, sticky", false,
         [](const std::string &folder, const std::string &) {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
         }},
        {"owned by another user", true,
         [](const std::string &folder, const std::string &) {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        TempDir dir;
        const std::string main = dir / "data.bin", state = dir / "state";
        ASSERT_TRUE(write_file(main, BASE));
        ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
        c.spoil(state + "/tavek", dir / "elsewhere");
        for (bool create : {true, false}) {
            Journal j;
            EXPECT_EQ(journal_open(j, state, main, JOURNAL_LIMIT, create), LogOpen::Refused);
            EXPECT_FALSE(journal_is_open(j));
        }
        EXPECT_EQ(read_file(journal_file_path(state, main)), "<missing>");
        EXPECT_FALSE(exists(dir / "elsewhere/" + journal_file_name(main)));
    }
    if (!root) GTEST_SKIP() << "another user's folder needs root to make";
}

// Root running with another user's HOME (as sudo -E does) makes no directory of its own in that
// user's directories: a ~/.local or a tavek folder of root's, mode 0700, would lock the user out of
// it. The journal is unavailable then, and nothing is made.
TEST(JournalDirectory, NothingIsMadeInAnotherUsersDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's directory needs root to make";
    struct Case {
        const char *name;
        const char *owned; // the directory of the other user's, under the test's directory
        const char *state; // the state directory handed to the journal
        const char *first; // the first directory a journal would make
    };
    const Case cases[] = {
        {"a home without .local", "home", "home/.local/state", "home/.local"},
        {"a state directory without the tavek folder", "state", "state", "state/tavek"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string main = dir / "data.bin";
        ASSERT_TRUE(write_file(main, BASE));
        ASSERT_EQ(::mkdir((dir / c.owned).c_str(), 0755), 0);
        ASSERT_EQ(::chown((dir / c.owned).c_str(), 65534, 65534), 0);
        Journal j;
        EXPECT_NE(journal_open(j, dir / c.state, main, JOURNAL_LIMIT, true), LogOpen::Ok);
        EXPECT_FALSE(journal_is_open(j));
        EXPECT_FALSE(exists(dir / c.first));
    }
}

// A journal file that is not the user's alone is set aside unread and unwritten; a fresh one is
// started when a change needs it.
TEST(JournalDirectory, AJournalThatIsNotTheUsersAloneIsSetAside) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char *name;
        bool needsRoot;
        void (*spoil)(const std::string &journal);
    };
    const Case cases[] = {
        {"mode 0644", false, [](const std::string &p) { ASSERT_EQ(::chmod(p.c_str(), 0644), 0); }},
        {"a second link", false,
         [](const std::string &p) { ASSERT_EQ(::link(p.c_str(), (p + ".2").c_str()), 0); }},
        {"owned by another user", true,
         [](const std::string &p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        for (bool create : {false, true}) {
            Session s(BASE);
            s.w(100, "first");
            const std::string path = s.j.log.path();
            journal_close(s.j);
            c.spoil(path);
            const std::string was = read_file(path);
            EXPECT_EQ(journal_open(s.j, s.state, s.main, JOURNAL_LIMIT, create),
                      LogOpen::NotPrivate);
            EXPECT_EQ(read_file(path + ".bad"), was); // never written
            EXPECT_EQ(journal_is_open(s.j), create);
            EXPECT_TRUE(s.j.entries.empty());
            if (!create) continue;
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
    }
    if (!root) GTEST_SKIP() << "another user's journal needs root to make";
}

// The journal of the layout before this one (made by that version of tavek) is another version,
// set aside as such, not as damage.
TEST(JournalVersion, TheLayoutBeforeIsAnotherVersion) {
    const std::string fixture = read_file(TAVEK_TEST_DATA "/journal-layout-1.journal");
    ASSERT_NE(fixture, "<missing>");
    Session s(BASE);
    const std::string path = s.j.log.path();
    journal_close(s.j);
    ASSERT_TRUE(write_file(path, fixture, 0600));
    EXPECT_EQ(journal_open(s.j, s.state, s.main, JOURNAL_LIMIT, false), LogOpen::OtherVersion);
    EXPECT_EQ(read_file(path + ".bad"), fixture);
    EXPECT_FALSE(journal_is_open(s.j));
}

// A change that stopped part-way is put back and leaves no entry, and the one before it stays
// undoable; a translate keeps what reached the file.
TEST(JournalRollBack, AChangeThatStoppedPartWayLeavesTheHistoryUsable) {
    struct Case {
        const char *name;
        void (*begin)(Session &); // records the change and makes part of it
    };
    const Case cases[] = {
        {"X whose pad stopped half-way",
         [](Session &s) {
             ASSERT_EQ(journal_record_extend(s.j, s.fd, 0xEE, 1000), JournalResult::Ok);
             ASSERT_EQ(s.file_pwrite(20000, std::string(500, '\xEE')), 0);
         }},
        {"W whose write stopped half-way",
         [](Session &s) {
             const std::string bytes(256, 'w');
             ASSERT_EQ(journal_record_write(s.j, s.fd, 4096, ub(bytes), bytes.size()),
                       JournalResult::Ok);
             ASSERT_EQ(s.file_pwrite(4096, bytes.substr(0, 100)), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(BASE);
        s.w(100, "first");
        wait_for_clock(s.fd);
        c.begin(s);
        ASSERT_EQ(journal_roll_back(s.j, s.fd), JournalResult::Ok);
        std::string first = BASE;
        first.replace(100, 5, "first");
        EXPECT_TRUE(same_bytes(s.file(), first));
        EXPECT_EQ(s.j.entries.size(), 1u);
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        JournalPlan plan;
        ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
        EXPECT_EQ(plan.offset, 100);
        EXPECT_TRUE(same_bytes(s.file(), BASE));
    }
    { // A translate whose last write left a match half-written: the match gets its old bytes.
        Session s(BASE);
        const std::string dest = "WXYZ";
        const std::vector<std::int64_t> offs = {10, 500, 9000};
        ASSERT_EQ(journal_begin_translate(s.j, s.fd, ub(dest), dest.size()), JournalResult::Ok);
        ASSERT_EQ(journal_add_matches(s.j, s.fd, offs.data(), offs.size()), JournalResult::Ok);
        s.file_pwrite(10, dest);
        s.file_pwrite(500, dest);
        s.file_pwrite(9000, "WX");
        ASSERT_EQ(journal_roll_back(s.j, s.fd), JournalResult::Ok);
        EXPECT_EQ(s.file().substr(9000, 4), BASE.substr(9000, 4));
        ASSERT_EQ(s.restart(), LogOpen::Ok);
        JournalPlan plan;
        ASSERT_EQ(s.take(false, &plan), JournalResult::Ok);
        EXPECT_EQ(plan.count, 3);
        EXPECT_TRUE(same_bytes(s.file(), BASE));
    }
}

// Changes of nothing record nothing and cost no history: the change before stays undoable.
TEST(JournalNothing, AChangeOfNothingKeepsTheHistory) {
    struct Case {
        const char *name;
        void (*make)(Session &);
    };
    const Case cases[] = {
        {"W of 0 bytes past the end",
         [](Session &s) {
             EXPECT_EQ(journal_record_write(s.j, s.fd, 30000, nullptr, 0), JournalResult::Ok);
             EXPECT_EQ(journal_commit(s.j, s.fd), JournalResult::Ok);
         }},
        {"X of 0 bytes",
         [](Session &s) {
             EXPECT_EQ(journal_record_extend(s.j, s.fd, 0xEE, 0), JournalResult::Ok);
             EXPECT_EQ(journal_commit(s.j, s.fd), JournalResult::Ok);
         }},
        {"V of a section past the end, the file rewritten", [](Session &s) { s.v(30000, 30010); }},
        {"I of an empty copy file, the file rewritten", [](Session &s) { s.i(100, ""); }},
        {"a translate with an empty destination",
         [](Session &s) {
             const std::int64_t at = 10;
             EXPECT_EQ(journal_begin_translate(s.j, s.fd, nullptr, 0), JournalResult::Ok);
             EXPECT_EQ(journal_add_matches(s.j, s.fd, &at, 1), JournalResult::Ok);
             EXPECT_EQ(journal_commit(s.j, s.fd), JournalResult::Ok);
         }},
    };
    for (const Case &c : cases)
        for (bool empty : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (empty ? ", an empty file" : ""));
            Session s(empty ? std::string() : BASE);
            std::string before = s.file();
            if (empty)
                s.i(0, "<ins>"); // the change to undo
            else
                s.w(100, "first");
            c.make(s);
            EXPECT_EQ(s.j.entries.size(), 1u);
            ASSERT_EQ(s.restart(), LogOpen::Ok);
            EXPECT_EQ(s.take(false), JournalResult::Ok);
            EXPECT_TRUE(same_bytes(s.file(), before));
        }
}

} // namespace
