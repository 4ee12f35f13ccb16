// The rebuilds on file systems that share blocks: V, I, G of each and M through the editor on
// loop images of ext4, XFS (reflink) and Btrfs, each figure against its aim.
#include "share.h"

#include "tavek.h"
#include "test_fs.h"

#include "engine/copy.h"
#include "engine/rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tavek_test;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t MIB = 1 << 20, SIZE = 1LL << 30, MIDDLE = SIZE / 2, PART = 512 * MIB;
constexpr std::int64_t LAST_MIB = SIZE - MIB / 2;
constexpr int RUNS = 5;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Bytes of a pseudo-random sequence, written in pieces and synced.
void write_random(const std::string &path, std::int64_t size, std::uint64_t seed) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::uint64_t> block(MIB / 8);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL ^ seed;
    for (std::int64_t done = 0; done < size;) {
        for (std::uint64_t &w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const std::size_t n = static_cast<std::size_t>(std::min(size - done, MIB));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::perror("write");
        done += static_cast<std::int64_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
}

// The keys that mark bytes start..end as the section.
std::string mark_range(std::int64_t start, std::int64_t end) {
    std::string keys = "n";
    keys += std::to_string(start / 256);
    keys += "<Enter>";
    keys += mark_at("<C-b>", static_cast<int>(start % 256));
    keys += "n";
    keys += std::to_string(end / 256);
    keys += "<Enter>";
    keys += mark_at("<C-z>", static_cast<int>(end % 256));
    return keys;
}

// Types the setup keys, empties "Status:" (C twice redraws it blank), syncs the disk, then times
// the key from its press to the notice that starts with text in "Status:". -1 when it never came.
double time_key(screen::Terminal &term, const std::string &setup, const std::string &key,
                const std::string &text) {
    key_command(term, setup + "cc", 600000);
    term.wait_until([&] { return trimmed(term.text(ROW_STATUS + 2, 12, 60)).empty(); }, 5000);
    term.settle(50);
    ::sync();
    const auto t0 = Clock::now();
    term.keys(key);
    const bool done = term.wait_text(ROW_STATUS + 2, 5, "Status:" + text, 600000);
    const double s = since(t0);
    if (!done) std::printf("%s\n", term.snapshot().c_str());
    return done ? s : -1;
}

// One figure of the table, with its aim (a bound in seconds) and whether it is met.
void report(const std::string &type, const std::string &what, double seconds, double bound,
            const std::string &aim) {
    const bool met = seconds >= 0 && seconds <= bound;
    std::printf("share, %-5s %-40s %9.1f ms   aim: %-46s %s\n", type.c_str(), what.c_str(),
                seconds * 1000, aim.c_str(), met ? "met" : "NOT MET");
}

std::string ms_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
    return text;
}

// One timed shell command, after the disk was synced; the clean-up is not timed.
double shell_once(const std::string &command, const std::string &cleanUp) {
    ::sync();
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) std::printf("failed: %s\n", command.c_str());
    const double s = since(t0);
    if (std::system(cleanUp.c_str()) != 0) std::printf("failed: %s\n", cleanUp.c_str());
    return s;
}

// rebuild_delete of 16 bytes in the middle of the file, called directly with one method, then
// rebuild_insert of them again: the time of each, each after the disk was synced.
void direct_once(const std::string &path, const std::string &bytes16, CopyMethod method,
                 double &del, double &ins) {
    ::sync();
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    auto t0 = Clock::now();
    RebuildResult res =
        rebuild_delete(fd, path.c_str(), MIDDLE, MIDDLE + 15, nullptr, COPY_BLOCK_SIZE, method);
    del = res.code == REBUILD_OK ? since(t0) : -1;
    ::close(fd);
    ::sync();
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const int copyFd = ::open(bytes16.c_str(), O_RDONLY | O_CLOEXEC);
    t0 = Clock::now();
    res = rebuild_insert(fd, path.c_str(), copyFd, MIDDLE, nullptr, COPY_BLOCK_SIZE, method);
    ins = res.code == REBUILD_OK ? since(t0) : -1;
    ::close(copyFd);
    ::close(fd);
}

// The best of the times of several runs; -1 when any run failed.
struct Best {
    double seconds = 1e9;
    void add(double s) { seconds = s < 0 || seconds < 0 ? -1 : std::min(seconds, s); }
};

// What the kernel copy does between a file on the file system and a file elsewhere: the errno
// of its refusal, or "copies".
std::string kernel_answer(const std::string &from, const std::string &to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    off_t a = 0, b = 0;
    const ssize_t c = in >= 0 && out >= 0 ? ::copy_file_range(in, &a, out, &b, 4096, 0) : -1;
    const int err = errno;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    ::unlink(to.c_str());
    if (c > 0) return "copies";
    return std::string("refuses (") +
           (err == EXDEV    ? "EXDEV"
            : err == EINVAL ? "EINVAL"
                            : std::strerror(err)) +
           ")";
}

void bench_share_on(const std::string &type) {
    testfs::LoopMount mount(type, 8LL << 30, "/var/tmp");
    if (mount.fs().dir.empty()) {
        std::printf("share, %-5s not measured: %s\n", type.c_str(), mount.fs().skip.c_str());
        return;
    }
    const std::string dir = mount.fs().dir;
    const std::string big = dir + "/big.bin", half = dir + "/half.bin", part = dir + "/part.bin";
    write_random(big, SIZE, 1);
    write_random(half, PART, 2);
    write_random(dir + "/copy4k.bin", 4096, 3);
    write_random(dir + "/bytes16.bin", 16, 4);
    const bool shares = type != "ext4";
    const std::string dd = "dd if=" + big + " of=" + dir + "/dd.out bs=1M conv=fsync status=none";
    const std::string ddGone = "rm -f " + dir + "/dd.out";

    // The buffer copy that V used before, and the kernel copy, called directly on a file like
    // the editor's.
    const std::string ref = dir + "/ref.bin", bytes16 = dir + "/bytes16.bin";
    write_random(ref, SIZE, 1);
    {
        Best ddTime, del[2], ins[2];
        for (int r = 0; r < RUNS; ++r) {
            ddTime.add(shell_once(dd, ddGone));
            for (int m = 0; m < 2; ++m) {
                double d, i;
                direct_once(ref, bytes16, m == 0 ? COPY_BUFFER : COPY_KERNEL, d, i);
                del[m].add(d);
                ins[m].add(i);
            }
        }
        std::printf("share, %-5s called directly, 16 bytes in the middle of 1 GiB: V %.1f ms by "
                    "the buffer copy, %.1f ms by the kernel copy (%.2fx); I %.1f ms, %.1f ms "
                    "(%.2fx); dd of 1 GiB with fsync %.1f ms\n",
                    type.c_str(), del[0].seconds * 1000, del[1].seconds * 1000,
                    del[1].seconds / del[0].seconds, ins[0].seconds * 1000, ins[1].seconds * 1000,
                    ins[1].seconds / ins[0].seconds, ddTime.seconds * 1000);
    }

    // Each case's runs alternate with the runs of what it is held to: dd of the file on ext4
    // (nothing may be slower than before: within 1.2x), the buffer copy where the part after the
    // cut is copied (at most 0.6x); elsewhere the bound is 50 ms.
    Tavek t;
    if (::symlink(dir.c_str(), t.dir.path("fs").c_str()) != 0) std::perror("symlink");
    auto &term = t.start({"fs/big.bin"});
    struct Case {
        const char *name;
        std::string setup, key, notice, undone;
        bool tailCopied; // the shift is not whole blocks: the part after the cut is copied
    };
    std::string middle = "n";
    middle += std::to_string(MIDDLE / 256);
    middle += "<Enter>";
    const Case cases[] = {
        {"V of 4 KiB in the middle", mark_range(MIDDLE, MIDDLE + 4095), "v", "Section deleted",
         "Undone: V of 4096 bytes", false},
        {"I of a 4 KiB copy file in the middle",
         "ofs/copy4k.bin<Enter>" + middle + mark_at("<C-b>", 0), "i", "Section inserted",
         "Undone: I of 4096 bytes", false},
        {"V of 16 bytes in the last MiB", mark_range(LAST_MIB, LAST_MIB + 15), "v",
         "Section deleted", "Undone: V of 16 bytes", false},
        {"V of 16 bytes in the middle", mark_range(MIDDLE, MIDDLE + 15), "v", "Section deleted",
         "Undone: V of 16 bytes", true},
    };
    for (const Case &c : cases) {
        Best change, undo, changeBase, undoBase;
        for (int r = 0; r < RUNS; ++r) {
            if (!shares) {
                const double d = shell_once(dd, ddGone);
                changeBase.add(d);
                undoBase.add(d);
            } else if (c.tailCopied) {
                double d, i;
                direct_once(ref, bytes16, COPY_BUFFER, d, i);
                changeBase.add(d);
                undoBase.add(i);
            }
            change.add(time_key(term, c.setup, c.key, c.notice));
            undo.add(time_key(term, "", "g", c.undone));
        }
        double bound = 0.050, gBound = 0.050;
        std::string aim = "under 50 ms", gAim = aim;
        if (!shares) {
            bound = gBound = 1.2 * changeBase.seconds;
            aim = gAim = "within 1.2x of dd (dd " + ms_text(changeBase.seconds) + ")";
        } else if (c.tailCopied) {
            bound = 0.6 * changeBase.seconds;
            gBound = 0.6 * undoBase.seconds;
            aim = "0.6x of the buffer copy (buffer " + ms_text(changeBase.seconds) + ")";
            gAim = "0.6x of the buffer copy (buffer " + ms_text(undoBase.seconds) + ")";
        }
        report(type, c.name, change.seconds, bound, aim);
        report(type, std::string("G of ") + c.name, undo.seconds, gBound, gAim);
    }
    term.keys("q");
    term.wait_exit(5000);

    // M of a whole 512 MiB file into a new copy file each time, against cp of the same file.
    auto &half512 = t.start({"fs/half.bin"});
    Best move, cp;
    for (int r = 0; r < RUNS; ++r) {
        cp.add(shell_once("cp " + half + " " + dir + "/cp.out", "rm -f " + dir + "/cp.out"));
        ::unlink(part.c_str());
        move.add(time_key(half512, "ofs/part.bin<Enter>" + mark_range(0, PART - 1), "m",
                          "Data copied to fs/part.bin"));
    }
    report(type, "M of 512 MiB", move.seconds, 1.1 * cp.seconds,
           "within 1.1x of cp (cp " + ms_text(cp.seconds) + ")");
    half512.keys("q");
    half512.wait_exit(5000);

    std::printf("share, %-5s the kernel copy from this file system to /var/tmp %s, from /dev/zero "
                "%s\n",
                type.c_str(),
                kernel_answer(dir + "/copy4k.bin", "/var/tmp/tavek-share.probe").c_str(),
                kernel_answer("/dev/zero", dir + "/probe.bin").c_str());
}

} // namespace

void bench_share(const std::string &only) {
    for (const char *type : {"ext4", "xfs", "btrfs"})
        if (only.empty() || only == type) bench_share_on(type);
}
