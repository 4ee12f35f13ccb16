// Benchmark of the section layer against dd: not a test, so disabled. Run it from a release build:
//   TAVEK_BENCH_DIR=/var/tmp build-rel/tests/unit_tests --gtest_also_run_disabled_tests
//       --gtest_filter='SectionsBench.*'
// It makes a 1 GiB file (and room for two more) in TAVEK_BENCH_DIR (default /var/tmp), keeps it
// in the page cache, and prints the best of five times and the peak memory of each run.
#include "sections_test_util.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

#include "sections/copy.h"
#include "sections/rebuild.h"

namespace {

using namespace sections_test;

constexpr std::int64_t MIB = 1 << 20;

struct Timing {
    double seconds;
    long peakKiB;
};

// Times body in a forked child; its peak resident memory comes from the kernel.
Timing timed_child(const std::function<int()> &body) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    struct rusage ru = {};
    ::wait4(pid, &status, 0, &ru);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return {s, ru.ru_maxrss};
}

// The best time of five runs, each after the dirty pages of the one before are written out: the
// disk of a virtual machine is noisy.
Timing best_of_five(const std::function<void()> &prepare, const std::function<int()> &body) {
    Timing best = {1e9, 0};
    for (int i = 0; i < 5; ++i) {
        prepare();
        ::sync();
        const Timing r = timed_child(body);
        best.seconds = std::min(best.seconds, r.seconds);
        best.peakKiB = std::max(best.peakKiB, r.peakKiB);
    }
    return best;
}

int run_dd(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp("dd", argv.data());
    return 127;
}

// Writes size bytes of a pattern in 1 MiB blocks and reads them once, so they are cached.
void make_file(const std::string &path, std::int64_t size) {
    const std::string block = pattern_bytes(MIB, 7);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    for (std::int64_t at = 0; at < size; at += MIB)
        ASSERT_EQ(::write(fd, block.data(), block.size()), MIB);
    ::fsync(fd);
    ::close(fd);
    std::vector<char> buf(MIB);
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (::read(in, buf.data(), buf.size()) > 0) {
    }
    ::close(in);
}

void print(const char *what, const Timing &r, const Timing &dd) {
    std::printf("%-40s %7.3f s %6ld KiB peak | dd %7.3f s %6ld KiB | ratio %.2f\n", what, r.seconds,
                r.peakKiB, dd.seconds, dd.peakKiB, r.seconds / dd.seconds);
}

TEST(SectionsBench, DISABLED_RebuildAndMoveAgainstDd) {
    const char *base = std::getenv("TAVEK_BENCH_DIR");
    TestDir dir(base != nullptr ? base : "/var/tmp");
    const std::string path = dir / "main.bin", ddOut = dir / "dd.bin", copyPath = dir / "copy.bin";
    const std::int64_t size = 1024 * MIB;
    make_file(path, size);
    ASSERT_TRUE(write_file(copyPath, pattern_bytes(MIB, 8)));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    auto noPrep = [] {};
    auto dropDd = [&] { ::unlink(ddOut.c_str()); };

    const std::vector<std::string> ddCopy = {"dd",    "if=" + path, "of=" + ddOut,
                                             "bs=1M", "conv=fsync", "status=none"};
    const Timing ddNew = best_of_five(dropDd, [&] { return run_dd(ddCopy); });
    // Over an existing copy, dd frees the old blocks as a rebuild frees the old file's.
    const Timing ddSync = best_of_five(noPrep, [&] { return run_dd(ddCopy); });
    print("dd to a new file (against dd over one)", ddNew, ddSync);
    const Timing ddHalf = best_of_five(dropDd, [&] {
        return run_dd(
            {"dd", "if=" + path, "of=" + ddOut, "bs=1M", "skip=256", "count=512", "status=none"});
    });
    ::unlink(ddOut.c_str());

    for (CopyMethod method : {COPY_KERNEL, COPY_BUFFER}) {
        const char *m = method == COPY_KERNEL ? "kernel copy" : "buffered copy";
        char label[96];
        // Each delete takes 16 bytes out of the middle; each insert adds 1 MiB in the middle.
        const Timing del = best_of_five(noPrep, [&] {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            const RebuildResult r = rebuild_delete(fd, path.c_str(), size / 2, size / 2 + 15,
                                                   nullptr, COPY_BLOCK_SIZE, method);
            return r.code == REBUILD_OK ? 0 : 1;
        });
        std::snprintf(label, sizeof label, "delete 16 B of 1 GiB, %s", m);
        print(label, del, ddSync);
        const Timing ins = best_of_five(noPrep, [&] {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            const int copyFd = ::open(copyPath.c_str(), O_RDONLY | O_CLOEXEC);
            const RebuildResult r = rebuild_insert(fd, path.c_str(), copyFd, size / 2, nullptr,
                                                   COPY_BLOCK_SIZE, method);
            return r.code == REBUILD_OK ? 0 : 1;
        });
        std::snprintf(label, sizeof label, "insert 1 MiB into 1 GiB, %s", m);
        print(label, ins, ddSync);
        const std::string moved = dir / "moved.bin";
        const Timing move =
            best_of_five([&] { ::unlink(moved.c_str()); },
                         [&] {
                             const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                             const int copyFd = ::open(
                                 moved.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                             return copy_section(fd, copyFd, 256 * MIB, 768 * MIB - 1, nullptr,
                                                 COPY_BLOCK_SIZE, method) == COPY_OK
                                        ? 0
                                        : 1;
                         });
        std::snprintf(label, sizeof label, "move 512 MiB, %s", m);
        print(label, move, ddHalf);
        ::unlink(moved.c_str());
    }
    const Timing idle = timed_child([] { return 0; });
    std::printf("a child that does nothing: %ld KiB peak\n", idle.peakKiB);
    ASSERT_EQ(::chdir("/"), 0);
}

} // namespace
