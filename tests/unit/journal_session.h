// Helpers of the journal tests: a main file with its state directory and journal, the commands
// played on it as tavek makes them, and another program that changes the file meanwhile.
#pragma once

#include "files.h"

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "engine/journal.h"

// The journal's results by name in failure messages.
inline void PrintTo(JournalResult r, std::ostream *os) {
    static const char *const NAMES[] = {"Ok",      "Nothing",     "Changed",
                                        "Barrier", "WriteFailed", "IoError"};
    *os << NAMES[static_cast<int>(r)];
}
inline void PrintTo(LogOpen r, std::ostream *os) {
    static const char *const NAMES[] = {"Ok",      "Missing",    "Locked",
                                        "Refused", "Damaged",    "OtherVersion",
                                        "Foreign", "NotPrivate", "IoError"};
    *os << NAMES[static_cast<int>(r)];
}

namespace journal_test {

using namespace testfiles;

inline const unsigned char *ub(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// A main file, its state directory and its journal; the commands are played as tavek makes
// them: the journal first, then the file, then the commit (V and I replace the file as the
// rebuild does: by a new file renamed over it, or written back into a file with several links).
struct Session {
    TempDir dir;
    std::string main = dir / "data.bin";
    std::string state = dir / "state";
    Journal j;
    int fd = -1;
    std::int64_t limit = JOURNAL_LIMIT;

    explicit Session(const std::string &contents) {
        EXPECT_TRUE(write_file(main, contents));
        reopen_file();
        EXPECT_EQ(journal_open(j, state, main, limit), LogOpen::Ok);
    }
    ~Session() {
        if (fd >= 0) ::close(fd);
    }
    void reopen_file() {
        if (fd >= 0) ::close(fd);
        fd = ::open(main.c_str(), O_RDWR | O_CLOEXEC);
    }
    // A later session: the journal is read again from its file.
    LogOpen restart() {
        journal_close(j);
        return journal_open(j, state, main, limit);
    }
    std::string file() { return read_file(main); }
    void replace_file(const std::string &bytes) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_nlink > 1) {
            EXPECT_EQ(file_pwrite(0, bytes), 0);
            EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
            return;
        }
        EXPECT_TRUE(write_file(main + ".new", bytes));
        EXPECT_EQ(::rename((main + ".new").c_str(), main.c_str()), 0);
        reopen_file();
    }
    // Another program writes bytes at off, later than tavek's last write.
    void other_write(std::int64_t off, const std::string &bytes) {
        wait_for_clock(fd);
        EXPECT_EQ(file_pwrite(off, bytes), 0);
    }

    void w(std::int64_t off, const std::string &bytes) {
        ASSERT_EQ(journal_record_write(j, fd, off, ub(bytes), bytes.size()), JournalResult::Ok);
        ASSERT_EQ(file_pwrite(off, bytes), 0);
        journal_commit(j, fd);
    }
    void t(const std::string &dest, const std::vector<std::int64_t> &offs) {
        ASSERT_EQ(journal_begin_translate(j, fd, ub(dest), dest.size()), JournalResult::Ok);
        ASSERT_EQ(journal_add_matches(j, fd, offs.data(), offs.size()), JournalResult::Ok);
        for (std::int64_t off : offs)
            ASSERT_EQ(file_pwrite(off, dest), 0);
        journal_commit(j, fd);
    }
    void x(unsigned char pad, std::int64_t count) {
        ASSERT_EQ(journal_record_extend(j, fd, pad, count), JournalResult::Ok);
        ASSERT_EQ(file_pwrite(static_cast<std::int64_t>(file().size()),
                              std::string(static_cast<std::size_t>(count), static_cast<char>(pad))),
                  0);
        journal_commit(j, fd);
    }
    void v(std::int64_t start, std::int64_t end) {
        ASSERT_EQ(journal_record_delete(j, fd, start, end), JournalResult::Ok);
        std::string f = file();
        const std::size_t s = std::min<std::size_t>(static_cast<std::size_t>(start), f.size());
        const std::size_t e = std::min<std::size_t>(static_cast<std::size_t>(end) + 1, f.size());
        replace_file(f.substr(0, s) + (e > s ? f.substr(e) : ""));
        journal_commit(j, fd);
    }
    void i(std::int64_t start, const std::string &copy) {
        const std::string copyPath = dir / "copy.bin";
        ASSERT_TRUE(write_file(copyPath, copy));
        const int cfd = ::open(copyPath.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(journal_record_insert(j, fd, cfd, start), JournalResult::Ok);
        ::close(cfd);
        std::string f = file();
        const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(start), f.size());
        replace_file(f.substr(0, at) + copy + f.substr(at));
        journal_commit(j, fd);
    }
    int file_pwrite(std::int64_t off, const std::string &bytes) {
        return ::pwrite(fd, bytes.data(), bytes.size(), off) == static_cast<ssize_t>(bytes.size())
                   ? 0
                   : -1;
    }

    // The plan of G (undo) or Y (redo), as the command asks for it first.
    JournalResult peek(bool redo, JournalPlan &plan) {
        return redo ? journal_peek_redo(j, fd, plan) : journal_peek_undo(j, fd, plan);
    }

    // G (undo) or Y (redo) as the command will run it: the plan, then the journal's own writes
    // for W, T and X, or the mark and the rebuild for V and I; then the commit.
    JournalResult take(bool redo, JournalPlan *shown = nullptr) {
        JournalPlan plan;
        const JournalResult planned = peek(redo, plan);
        if (shown != nullptr) *shown = plan;
        if (planned != JournalResult::Ok) {
            journal_commit(j, fd);
            return planned;
        }
        if (change_in_place(plan.kind)) {
            const JournalResult r = journal_carry_out(j, fd, plan);
            if (r == JournalResult::Ok) journal_commit(j, fd);
            return r;
        }
        if (journal_mark(j, fd, plan) != JournalResult::Ok) return JournalResult::IoError;
        std::string f = file();
        const std::size_t at = static_cast<std::size_t>(plan.offset);
        if (plan.insert) {
            JournalFd bytes;
            if (journal_plan_bytes(j, plan, bytes) != JournalResult::Ok) {
                journal_cancel(j);
                return JournalResult::IoError;
            }
            replace_file(f.substr(0, at) + testfiles::read_fd(bytes.fd) + f.substr(at));
        } else {
            replace_file(f.substr(0, at) + f.substr(at + static_cast<std::size_t>(plan.count)));
        }
        journal_commit(j, fd);
        return JournalResult::Ok;
    }
};

} // namespace journal_test
