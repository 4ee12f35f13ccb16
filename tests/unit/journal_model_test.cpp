// Random histories played against a model of the states the file has had: changes of every
// kind, G and Y, restarts, sessions killed at each step of an act, and other programs writing
// meanwhile. Whatever happens, G and Y only ever bring the file to a state it really had: the one
// before or after the change they take back, never a mix and never past another program's
// write. TAVEK_JOURNAL_SEED=N plays the histories from seed N on.
#include "journal_session.h"

#include <cstdlib>
#include <map>
#include <random>

namespace {

using namespace journal_test;

// The histories played by default: among them, ones that meet each fault found so far.
constexpr unsigned FIRST_SEED = 61;
constexpr unsigned SEEDS = 40;
constexpr int STEPS = 120;

// The states the file has had, in order, and the one it is in. Another program's write starts a
// new history: nothing before it can be reached again.
struct Model {
    std::vector<std::string> states;
    std::size_t now = 0;

    void start(const std::string &f) {
        states = {f};
        now = 0;
    }
    void change(const std::string &f) {
        states.resize(now + 1);
        states.push_back(f);
        ++now;
    }
    // G or Y done: the state before, or the one after; false past either end.
    bool step(bool redo) {
        if (redo ? now + 1 >= states.size() : now == 0) return false;
        now = redo ? now + 1 : now - 1;
        return true;
    }
    const std::string &expected() const { return states[now]; }
};

class History {
  public:
    History(unsigned seed, std::int64_t limit) : rng_(seed), s_(pattern_bytes(3000, seed)) {
        // Every fourth history has a second name: V and I write the file back instead.
        if (seed % 4 == 1) {
            EXPECT_EQ(::link(s_.main.c_str(), (s_.dir / "link.bin").c_str()), 0);
        }
        s_.limit = limit;
        EXPECT_EQ(s_.restart(), LogOpen::Ok);
        m_.start(s_.file());
    }

    void play() {
        for (int step = 0; step < STEPS && !testing::Test::HasFatalFailure(); ++step) {
            SCOPED_TRACE(log_);
            one_step();
            if (testing::Test::HasFatalFailure()) return;
            ASSERT_TRUE(same_bytes(s_.file(), m_.expected())) << log_;
        }
    }

  private:
    int pick(std::int64_t n) {
        return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<std::uint64_t>(n));
    }
    std::string letters(char first, int most) {
        return std::string(static_cast<std::size_t>(1 + pick(most)),
                           static_cast<char>(first + pick(26)));
    }
    // Match offsets for a translate to dest: up to eight, apart, within the file.
    std::vector<std::int64_t> matches(const std::string &dest, std::int64_t len) {
        std::vector<std::int64_t> offs;
        for (std::int64_t at = pick(50); at < len && offs.size() < 8;
             at += static_cast<std::int64_t>(dest.size()) + pick(600))
            offs.push_back(at);
        return offs;
    }

    // G or Y: done, the file is the state before (or after); refused, it is unchanged. Never an
    // error of the journal itself.
    void take(bool redo) {
        JournalPlan plan;
        const JournalResult r = s_.take(redo, &plan);
        log_ += std::string(redo ? "Y" : "G") + (r == JournalResult::Ok ? "+ " : "- ");
        ASSERT_NE(r, JournalResult::IoError) << log_;
        if (r != JournalResult::Ok) return;
        ASSERT_TRUE(m_.step(redo))
            << (redo ? "redone past the newest state" : "undone past the oldest state");
    }

    void one_step() {
        const std::int64_t len = static_cast<std::int64_t>(s_.file().size());
        const int op = pick(18);
        log_ += std::to_string(op) + " ";
        // A change killed after it reached the file, and before its commit, looks to the next
        // session like another program's write: the two cannot be told apart, so another program
        // writes only once an act of tavek has settled the journal.
        if (op <= 9) killed_ = false;
        switch (op) {
        case 0: // W
            if (len == 0) return;
            s_.w(pick(len), letters('a', 40));
            return m_.change(s_.file());
        case 1: { // translate
            const std::string dest = letters('A', 5);
            const std::vector<std::int64_t> offs = matches(dest, len);
            if (offs.empty()) return;
            s_.t(dest, offs);
            note_translate(offs);
            return m_.change(s_.file());
        }
        case 2: // X
            s_.x(static_cast<unsigned char>(pick(256)), 1 + pick(300));
            return m_.change(s_.file());
        case 3: { // V
            if (len == 0) return;
            const std::int64_t a = pick(len);
            s_.v(a, a + pick(500));
            return m_.change(s_.file());
        }
        case 4: // I
            s_.i(pick(len + 1), pattern_bytes(static_cast<std::size_t>(1 + pick(400)),
                                              static_cast<unsigned>(pick(1000))));
            return m_.change(s_.file());
        case 5:
        case 6:
        case 7:
            return take(false);
        case 8:
        case 9:
            return take(true);
        case 10:
            ASSERT_EQ(s_.restart(), LogOpen::Ok);
            return;
        case 11: // another program writes over bytes
            if (len == 0 || killed_ || pick(4) != 0) return;
            s_.other_write(pick(len), "OTHER");
            log_ += "(other) ";
            return m_.start(s_.file());
        case 12:
            return killed_write(len);
        case 13:
            return killed_mark();
        case 14:
            return killed_translate(len);
        case 15:
            return killed_carry_out();
        case 17:
            return killed_part_way();
        case 16: // another program appends
            if (len == 0 || killed_ || pick(3) != 0) return;
            s_.other_write(len, "APP");
            log_ += "(append) ";
            return m_.start(s_.file());
        }
    }

    // A W killed after its record, before or after its bytes reached the file.
    void killed_write(std::int64_t len) {
        if (len == 0) return;
        const bool reached = pick(2) == 0;
        const std::int64_t off = pick(len);
        const std::string bytes = "KILL";
        // Bytes that were there already look as if they reached the file.
        const bool there =
            s_.file().compare(static_cast<std::size_t>(off), bytes.size(), bytes) == 0;
        CHILD_VERDICT(in_child([&]() -> std::string {
            if (journal_record_write(s_.j, s_.fd, off, ub(bytes), bytes.size()) !=
                JournalResult::Ok)
                return "the write was not recorded";
            if (reached && s_.file_pwrite(off, bytes) != 0) return "the write failed";
            ::_exit(0);
        }));
        log_ += reached ? "(W reached) " : "(W lost) ";
        if (reached || there) {
            m_.change(s_.file());
            killed_ = true;
        } else {
            other_program_meanwhile();
        }
        ASSERT_EQ(s_.restart(), LogOpen::Ok);
    }

    // After an act killed before it reached the file, now and then another program writes
    // before the next session: the history must not take that write in as the act's own.
    void other_program_meanwhile() {
        const std::int64_t len = static_cast<std::int64_t>(s_.file().size());
        if (len == 0 || killed_ || pick(3) != 0) return;
        s_.other_write(pick(len), "MEANWHILE");
        log_ += "(meanwhile) ";
        m_.start(s_.file());
    }

    // G or Y killed after its mark, before the rebuild of a V or an I: the file is unchanged.
    void killed_mark() {
        const bool redo = pick(2) == 0;
        log_ += redo ? "(Y marked) " : "(G marked) ";
        CHILD_VERDICT(in_child([&]() -> std::string {
            JournalPlan plan;
            const JournalResult r = s_.peek(redo, plan);
            if (r == JournalResult::Ok && !change_in_place(plan.kind))
                journal_mark(s_.j, s_.fd, plan);
            ::_exit(0);
        }));
        other_program_meanwhile();
        ASSERT_EQ(s_.restart(), LogOpen::Ok);
    }

    // A translate killed after some of its matches reached the file.
    void killed_translate(std::int64_t len) {
        if (len <= 10) return;
        const std::string dest = letters('a', 5);
        const std::vector<std::int64_t> offs = matches(dest, len);
        const std::size_t reached = static_cast<std::size_t>(pick(offs.size() + 1));
        CHILD_VERDICT(in_child([&]() -> std::string {
            if (journal_begin_translate(s_.j, s_.fd, ub(dest), dest.size()) != JournalResult::Ok)
                return "the translate was not begun";
            if (journal_add_matches(s_.j, s_.fd, offs.data(), offs.size()) != JournalResult::Ok)
                return "the matches were not recorded";
            for (std::size_t q = 0; q < reached; ++q)
                if (s_.file_pwrite(offs[q], dest) != 0) return "the write failed";
            ::_exit(0);
        }));
        ASSERT_EQ(s_.restart(), LogOpen::Ok);
        note_translate(offs);
        log_ += "(T " + std::to_string(reached) + " reached) ";
        if (reached > 0 || s_.file() != m_.expected()) m_.change(s_.file());
        killed_ = true;
    }

    // G or Y of W, translate or X killed once carried out, before its commit.
    void killed_carry_out() {
        const bool redo = pick(2) == 0;
        JournalPlan plan;
        const JournalResult peek = s_.peek(redo, plan);
        journal_commit(s_.j, s_.fd);
        if (peek != JournalResult::Ok || !change_in_place(plan.kind)) return;
        CHILD_VERDICT(in_child([&]() -> std::string {
            if (journal_carry_out(s_.j, s_.fd, plan) != JournalResult::Ok)
                return "the carrying out failed";
            ::_exit(0);
        }));
        ASSERT_EQ(s_.restart(), LogOpen::Ok);
        log_ += redo ? "(Y carried out) " : "(G carried out) ";
        ASSERT_TRUE(m_.step(redo))
            << (redo ? "redone past the newest state" : "undone past the oldest state");
        killed_ = true;
    }

    // The matches of the translate just recorded, by its entry.
    void note_translate(const std::vector<std::int64_t> &offs) {
        if (!s_.j.entries.empty() && s_.j.entries.back().kind == ChangeKind::Translate)
            matches_[s_.j.entries.back().id] = offs;
    }

    // G or Y of a translate killed after some of its matches were put back (or made again): the
    // file holds a state it never had, which the history takes as that of the translate.
    void killed_part_way() {
        const bool redo = pick(2) == 0;
        JournalPlan plan;
        const JournalResult peek = s_.peek(redo, plan);
        journal_commit(s_.j, s_.fd);
        if (peek != JournalResult::Ok || plan.kind != ChangeKind::Translate || plan.count < 2 ||
            matches_.count(plan.id) == 0)
            return;
        const std::vector<std::int64_t> &offs = matches_[plan.id];
        const std::string before = s_.file();
        const std::size_t reached = static_cast<std::size_t>(1 + pick(plan.count - 1));
        CHILD_VERDICT(in_child([&]() -> std::string {
            if (journal_carry_out(s_.j, s_.fd, plan) != JournalResult::Ok)
                return "the carrying out failed";
            // The matches past those reached still hold what the act found.
            for (std::size_t q = reached; q < offs.size(); ++q)
                if (s_.file_pwrite(offs[q], before.substr(static_cast<std::size_t>(offs[q]),
                                                          plan.length)) != 0)
                    return "the write failed";
            ::_exit(0);
        }));
        ASSERT_EQ(s_.restart(), LogOpen::Ok);
        log_ += std::string(redo ? "(Y " : "(G ") + std::to_string(reached) + " of " +
                std::to_string(plan.count) + " reached) ";
        killed_ = true;
        // Matches that the translate itself never reached make the act whole, or leave the file
        // untouched.
        const std::size_t other = redo ? m_.now + 1 : m_.now - 1;
        if (s_.file() == m_.states[other]) {
            m_.now = other;
            return;
        }
        if (s_.file() == m_.expected()) return;
        // Otherwise the translate's entry stands for the file as it is: its undo leads to the
        // state before the translate, and nothing after it can be made again.
        if (redo) ++m_.now;
        m_.states.resize(m_.now);
        m_.states.push_back(s_.file());
    }

    std::map<std::uint64_t, std::vector<std::int64_t>> matches_;
    std::mt19937 rng_;
    Session s_;
    Model m_;
    std::string log_;
    bool killed_ = false;
};

TEST(JournalModel, RandomHistoriesReachOnlyStatesTheFileHad) {
    const char *first = std::getenv("TAVEK_JOURNAL_SEED");
    const unsigned from = first != nullptr ? static_cast<unsigned>(std::atoi(first)) : FIRST_SEED;
    for (unsigned seed = from; seed < from + SEEDS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The journal's limit: the default, and two small enough to compact and fence often.
        History h(seed, seed % 3 == 0 ? 6000 : seed % 5 == 0 ? 1200 : JOURNAL_LIMIT);
        h.play();
        if (HasFatalFailure()) return;
    }
}

} // namespace
