// The tests' kit: scratch directories, anonymous files, whole-file reads, writes and comparisons,
// sparse files, devices of a test's own and a file that never ends, forked children and a progress
// recorder. Shared by the unit tests and the screen harness.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace testfiles {

// Writes the bytes as the whole file (created with mode, or replaced); false on any failure.
inline bool write_file(const std::string &path, std::string_view bytes, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    return ::close(fd) == 0 && done == bytes.size();
}

// The bytes of the descriptor's file from offset 0 to its end, read with pread.
inline std::string read_fd(int fd) {
    std::string all;
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return all;
}

// The whole file, read to its end whatever kind it is, or "<missing>" when it cannot be opened.
inline std::string read_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    std::string out;
    char buf[65536];
    for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(r));
    ::close(fd);
    return out;
}

// A sparse file of `size` bytes with `bytes` written at `at`; false when the file system refuses.
inline bool make_sparse(const std::string &path, std::int64_t size, std::int64_t at = 0,
                        std::string_view bytes = {}) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, size) == 0 &&
              ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}

// The character devices tests aim commands at, by their numbers (major 1): they are made in the
// test's own directory, so that a command whose check for special files breaks can replace only
// the test's node, never the machine's /dev/null.
enum class Device : unsigned { NUL = 3, ZERO = 5, FULL = 7 };

// Makes the device at path and checks that it can be opened for reading and writing (a file
// system mounted nodev refuses); false when it cannot be made (making devices needs root).
inline bool make_device(const std::string &path, Device d) {
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, static_cast<unsigned>(d))) != 0)
        return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(path.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

// A file that never ends: every read gives zeros and there are no holes to step over, so no scan
// ends before a key stops it. Made as a zero device of the test's own; false when that fails.
inline bool endless_file(const std::string &path) {
    return make_device(path, Device::ZERO);
}

// A fresh directory under base, removed with everything in it when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string &base = "/tmp") {
        std::string name = base + "/tavek-test-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr)
            ADD_FAILURE() << "cannot make a directory under " << base << ": "
                          << std::strerror(errno);
        else
            path_ = name;
    }
    ~TempDir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string path(const std::string &name) const { return path_ + "/" + name; }
    std::string operator/(const std::string &name) const { return path(name); }
    // Creates or replaces the file, and the directories it lies in.
    void write(const std::string &name, std::string_view bytes) const {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path(), ec);
        if (!write_file(path(name), bytes)) ADD_FAILURE() << "cannot write " << path(name);
    }
    // The file's bytes; empty when it is missing.
    std::string read(const std::string &name) const {
        return exists(name) ? read_file(path(name)) : std::string();
    }
    bool exists(const std::string &name) const {
        std::error_code ec;
        return std::filesystem::exists(path(name), ec);
    }

  private:
    std::string path_;
};

// An anonymous temporary file holding the given bytes, read and written through its descriptor
// or its stream.
class TempFile {
  public:
    explicit TempFile(std::string_view bytes = {}) : f_(std::tmpfile()) {
        EXPECT_NE(f_, nullptr);
        if (f_ == nullptr) return;
        EXPECT_EQ(::pwrite(fd(), bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }
    ~TempFile() {
        if (f_) std::fclose(f_);
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return f_ ? fileno(f_) : -1; }
    std::FILE *stream() const { return f_; }
    std::string contents() const { return read_fd(fd()); }

  private:
    std::FILE *f_;
};

// Whether anything (a file, a directory, a dangling link) stands at the path.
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
#define CHILD_VERDICT(verdict)                                                                     \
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
    std::function<bool(std::int64_t)> report() { // a ProgressFn
        return [this](std::int64_t offset) {
            offsets.push_back(offset);
            return offsets.size() == stopAt;
        };
    }
};

// Waits until a write to the file now gives it a later modification time than it has: the
// system's file clock ticks every few milliseconds, and another program's write that comes later
// than the one before does so in another tick.
inline void wait_for_clock(int fd) {
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_mtim.tv_sec ||
            (now.tv_sec == st.st_mtim.tv_sec && now.tv_nsec > st.st_mtim.tv_nsec))
            return;
        ::usleep(1000);
    }
}
inline void wait_for_clock(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    wait_for_clock(fd);
    ::close(fd);
}

} // namespace testfiles
