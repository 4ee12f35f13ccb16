// Helpers of the section tests: the shared file kit, file comparisons and forked children.
#pragma once

#include "engine/progress.h"
#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sections_test {

using TestDir = testfiles::TempDir;
using testfiles::read_file;
using testfiles::write_file;

inline bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Compares file contents, naming the sizes and the first differing offset instead of the bytes.
inline testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
    if (actual == expected) return testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    return testing::AssertionFailure() << "got " << actual.size() << " bytes, expected "
                                       << expected.size() << "; first difference at offset " << i;
}

// Bytes that differ from offset to offset, so that a misplaced slice shows.
inline std::string pattern_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
    for (std::size_t i = 0; i < n; i += 8) {
        x ^= x << 13; // xorshift: cheap enough for files of many megabytes in a debug build
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(s.data() + i, &x, std::min<std::size_t>(8, n - i));
    }
    return s;
}

// Runs body in a forked child and returns its verdict: "" when it passed, a text starting with
// "SKIP: " when the machine cannot make the case, any other text for a failure.
inline std::string in_child(const std::function<std::string()> &body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        const std::string verdict = body();
        std::size_t done = 0;
        while (done < verdict.size()) {
            const ssize_t w = ::write(fds[1], verdict.data() + done, verdict.size() - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string verdict;
    char buf[512];
    for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        verdict.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child died: " + verdict;
    return verdict;
}

// Reports the verdict of in_child as a failure or a skip of the running test.
#define SECTIONS_CHILD_VERDICT(verdict)                                                            \
    do {                                                                                           \
        const std::string v_ = (verdict);                                                          \
        if (v_.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << v_.substr(6);                              \
        EXPECT_EQ(v_, "");                                                                         \
    } while (0)

// A progress callback that records every offset reported, and asks to stop at the given call (0:
// never).
struct Recorder {
    std::vector<std::int64_t> offsets;
    std::size_t stopAt = 0;
    ProgressFn report() {
        return [this](std::int64_t offset) {
            offsets.push_back(offset);
            return offsets.size() == stopAt;
        };
    }
};

} // namespace sections_test
