// Benchmarks of dump_file and of the rebuilds and section copies, called directly.
#include "direct.h"

#include "engine/copy.h"
#include "engine/print_image.h"
#include "engine/rebuild.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t MIB = 1 << 20;

// The steady clock never steps back, so a change of the system time cannot distort a figure or
// turn it negative.
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The defaults are the neutral values for the folding in best_child: 1e9 seconds loses to a real
// run in std::min, and 0 KiB loses in std::max.
struct Timing {
    double seconds = 1e9;
    long peakKiB = 0;
    bool failed = false;
};

// Times body in a forked child; its peak resident memory comes from the kernel.
Timing timed_child(const std::function<int()> &body) {
    // Taken before the fork, so the figure covers starting the child, its body and its exit as
    // well as the copy itself.
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    // _exit leaves the stdio buffers inherited from the parent unflushed, so pending output is not
    // printed twice. It also closes the descriptors that the bodies open and leave open.
    if (pid == 0) ::_exit(body());
    int status = 0;
    struct rusage ru = {};
    ::wait4(pid, &status, 0, &ru);
    // A child ended by a signal counts as failed, just like one with a nonzero exit code.
    Timing t{since(t0), ru.ru_maxrss, !(WIFEXITED(status) && WEXITSTATUS(status) == 0)};
    return t;
}

// The best time of a few runs, each after the dirty pages of the one before are written out: the
// disk of a virtual machine is noisy.
Timing best_child(const std::function<void()> &prepare, const std::function<int()> &body) {
    Timing best;
    for (int i = 0; i < 3; ++i) {
        // Preparation and sync both run before timed_child starts its clock, so neither is part of
        // the time.
        prepare();
        ::sync();
        const Timing r = timed_child(body);
        // The fastest time and the highest memory peak may come from different runs; one failed
        // run marks the whole result as failed.
        best.seconds = std::min(best.seconds, r.seconds);
        best.peakKiB = std::max(best.peakKiB, r.peakKiB);
        best.failed = best.failed || r.failed;
    }
    return best;
}

// The ratio is the measured time over dd's: 0.6 s against 1.2 s prints 0.50, and a value above 1
// means slower than dd.
void print_against_dd(const char *what, const Timing &r, double dd) {
    std::printf("sections, direct: %-32s %7.3f s%s, peak memory %ld KiB; dd %.3f s, ratio %.2f\n",
                what, r.seconds, r.failed ? " (FAILED)" : "", r.peakKiB, dd, r.seconds / dd);
}

} // namespace

void bench_dump_direct(const std::string &path, const std::string &outBase,
                       const std::string &xxd) {
    const std::string out = outBase + ".txt";
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    const double mib = static_cast<double>(::lseek(in, 0, SEEK_END)) / MIB;
    // Each run starts from a fresh output file and a file system with nothing left to write back.
    auto dump_once = [&] {
        ::unlink(out.c_str());
        ::sync();
        const auto t0 = Clock::now();
        const int fd = dump_open_output(out.c_str());
        DumpState state;
        DumpClock clock;
        const DumpResult r =
            dump_file(state, fd, in, path.c_str(), 256, dump_local_time, &clock, nullptr);
        dump_close_output(fd);
        // since runs after dump_close_output, so opening and closing the output are timed along
        // with the dump. A run that does not end in DUMP_DONE yields -1.
        return r == DUMP_DONE ? since(t0) : -1.0;
    };
    auto xxd_once = [&] {
        ::unlink(out.c_str());
        ::sync();
        const auto t0 = Clock::now();
        if (std::system((xxd + " '" + path + "' > '" + out + "'").c_str()) != 0) return -1.0;
        return since(t0);
    };
    std::vector<double> vector, table, byXxd;
    // Both line methods run in every round, so a slow spell of the machine falls on both. The
    // switch outlives the call, so it is set back to true before the next round and for whatever
    // runs later.
    for (int round = 0; round < 5; ++round) {
        vector.push_back(dump_once());
        dump_use_vector(false);
        table.push_back(dump_once());
        dump_use_vector(true);
        if (!xxd.empty() && round < 3) byXxd.push_back(xxd_once());
    }
    ::close(in);
    ::unlink(out.c_str());
    // The vector is passed by value, so sorting leaves the caller's order alone. Five runs give
    // index 2 and three give index 1; an empty list gives -1.
    auto median = [](std::vector<double> t) {
        std::sort(t.begin(), t.end());
        return t.empty() ? -1.0 : t[t.size() / 2];
    };
    const double v = median(vector), t = median(table), x = median(byXxd);
    std::printf("dump, direct dump_file of %.0f MiB (median of %zu): vector lines %.3f s "
                "(%.0f MiB/s), table lines %.3f s (%.0f MiB/s)",
                mib, vector.size(), v, mib / v, t, mib / t);
    // x is negative when no xxd command was given, and also when at least two of its three runs
    // failed.
    if (x > 0)
        std::printf("; xxd %.3f s (%.0f MiB/s); speed-up over xxd: vector lines %.1fx, table "
                    "lines %.1fx\n",
                    x, mib / x, x / v, x / t);
    else
        std::printf("; xxd not run\n");
}

void bench_sections_direct(const std::string &path, const std::string &copyPath, double ddFull,
                           double ddPart) {
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) return;
    // Measured once, before any change, so every run works at the same offset although the deletes
    // and inserts alter the file's length.
    const std::int64_t size = ::lseek(probe, 0, SEEK_END);
    ::close(probe);
    const std::string moved = path + ".moved";
    auto noPrep = [] {};
    for (CopyMethod method : {COPY_KERNEL, COPY_BUFFER}) {
        const char *m = method == COPY_KERNEL ? "kernel copy" : "buffered copy";
        char label[96];
        // Each delete takes 16 bytes out of the middle; each insert adds the copy file there.
        const Timing del = best_child(noPrep, [&] {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            // Both ends are inclusive: for 1 GiB the range is 536870912 to 536870927, which is 16
            // bytes.
            const RebuildResult r = rebuild_delete(fd, path.c_str(), size / 2, size / 2 + 15,
                                                   nullptr, COPY_BLOCK_SIZE, method);
            // The exit status is all the parent learns of the result, so every code other than
            // REBUILD_OK becomes 1.
            return r.code == REBUILD_OK ? 0 : 1;
        });
        std::snprintf(label, sizeof label, "delete 16 B, %s", m);
        print_against_dd(label, del, ddFull);
        const Timing ins = best_child(noPrep, [&] {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            const int copyFd = ::open(copyPath.c_str(), O_RDONLY | O_CLOEXEC);
            const RebuildResult r = rebuild_insert(fd, path.c_str(), copyFd, size / 2, nullptr,
                                                   COPY_BLOCK_SIZE, method);
            return r.code == REBUILD_OK ? 0 : 1;
        });
        std::snprintf(label, sizeof label, "insert the copy file, %s", m);
        print_against_dd(label, ins, ddFull);
        const Timing move =
            best_child([&] { ::unlink(moved.c_str()); },
                       [&] {
                           const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                           const int copyFd =
                               ::open(moved.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                           return copy_section(fd, copyFd, 0, 512 * MIB - 1, nullptr,
                                               COPY_BLOCK_SIZE, method) == COPY_OK
                                      ? 0
                                      : 1;
                       });
        std::snprintf(label, sizeof label, "move 512 MiB, %s", m);
        print_against_dd(label, move, ddPart);
        ::unlink(moved.c_str());
    }
    // An idle child shows the memory a fork of this process has anyway, the baseline for reading
    // the other peaks.
    const Timing idle = timed_child([] { return 0; });
    std::printf("sections, direct: a child that does nothing: %ld KiB peak memory\n", idle.peakKiB);
}
