// Benchmarks of the editor through a pseudo-terminal: start-up, screen traffic, search, translate,
// sections, dump; the sections and the dump also with their file logic called directly.
#include "direct.h"
#include "share.h"
#include "tavek.h"

#include "engine/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace tavek_test;
using Clock = std::chrono::steady_clock;

namespace {

std::string offset_text(long offset) {
    char text[32];
    std::snprintf(text, sizeof text, "%06lX", offset);
    return text;
}

// The terminal's cursor stands just right of the highlighted digit of nibble p on the hex side.
bool cursor_after_nibble(screen::Terminal &t, int p) {
    p %= 512;
    screen::Pos c = t.cursor();
    return c.row == ROW_FIRST_LINE + p / 32 && c.col == COL_HEX + (p + p / 2) % 48 + 1;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Peak resident memory of a running process, in KiB.
long peak_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// A text of lower-case letters, blanks and line feeds, written in pieces.
void write_text_file(const std::string &path, std::int64_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::string block(1 << 20, ' ');
    std::uint64_t x = 88172645463325252ULL;
    for (std::int64_t done = 0; done < size;) {
        for (char &c : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            unsigned r = static_cast<unsigned>(x % 32);
            c = r < 26 ? static_cast<char>('a' + r) : (r < 31 ? ' ' : '\n');
        }
        std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size())));
        std::fwrite(block.data(), 1, n, f);
        done += static_cast<std::int64_t>(n);
    }
    std::fclose(f);
}

void put_at(const std::string &path, std::int64_t offset, const std::string &bytes) {
    int fd = ::open(path.c_str(), O_WRONLY);
    if (pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
        std::perror("pwrite");
    ::close(fd);
}

double time_command(const std::string &command) {
    auto t0 = Clock::now();
    if (std::system(command.c_str()) < 0) std::perror("system");
    return seconds_since(t0);
}

// The cell of byte i of the record on the hex side.
bool hex_cell_reversed(screen::Terminal &t, int i) {
    return t.cell(ROW_FIRST_LINE + i / 16, COL_HEX + (i % 16) * 3).reverse;
}

void startup(Tavek &t, const std::string &name, const std::string &label) {
    auto t0 = Clock::now();
    auto &term = t.start({name}, {}, false);
    // Long record counts move "Record size:" right, so the field is looked for anywhere on its
    // line.
    term.wait_until(
        [&] { return term.row(ROW_STATUS + 1).find("Record size:256") != std::string::npos; },
        20000);
    term.wait_text(ROW_PROMPT, 0, "tavek>", 20000);
    double s = seconds_since(t0);
    std::printf("start-up, %-22s first complete screen %7.1f ms, peak memory %ld KiB\n",
                label.c_str(), s * 1000, peak_kib(term.pid()));
    term.keys("q");
    term.wait_exit(5000);
}

void bench_startup() {
    Tavek t;
    write_text_file(t.dir.path("one.bin"), 1 << 20);
    startup(t, "one.bin", "1 MiB file:");
    int fd = ::open(t.dir.path("sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    if (ftruncate(fd, 8LL << 30) != 0) std::perror("ftruncate");
    ::close(fd);
    startup(t, "sparse.bin", "sparse 8 GiB file:");
}

// Bytes sent to the terminal for each record shown: 100 presses of + and then of Page Down, each
// waited for until the next record's first offset is on the screen.
void bench_paging() {
    Tavek t;
    write_text_file(t.dir.path("one.bin"), 1 << 20);
    auto &term = t.start({"one.bin"});
    term.settle();
    constexpr int PRESSES = 100;
    int shown = 0; // the record on the screen
    for (const char *key : {"+", "<PageDown>"}) {
        std::size_t before = term.bytes_received();
        for (int i = 0; i < PRESSES; ++i) {
            term.keys(key);
            ++shown;
            term.wait_text(ROW_FIRST_LINE, COL_OFFSET, offset_text(shown * 256L), 5000);
        }
        term.settle();
        std::size_t bytes = term.bytes_received() - before;
        std::printf("paging: %d presses of %s on 256-byte records: %zu bytes to the terminal, "
                    "%.0f per press, %.1f per byte shown\n",
                    PRESSES, key[0] == '+' ? "+" : "Page Down", bytes, bytes / double(PRESSES),
                    bytes / (PRESSES * 256.0));
    }
    term.keys("q");
    term.wait_exit(5000);
}

void bench_edit() {
    Tavek t;
    write_text_file(t.dir.path("one.bin"), 1 << 20);
    auto &term = t.start({"one.bin"});
    term.keys("e");
    term.settle();
    constexpr int N = 300;
    std::size_t before = term.bytes_received();
    for (int i = 0; i < N; ++i) {
        term.press(screen::Key::Right);
        term.wait_until([&] { return cursor_after_nibble(term, i + 1); }, 2000);
    }
    term.settle();
    std::size_t moves = term.bytes_received() - before;
    before = term.bytes_received();
    for (int i = 0; i < N; ++i) {
        term.type("7");
        term.wait_until([&] { return cursor_after_nibble(term, N + i + 1); }, 2000);
    }
    term.settle();
    std::size_t digits = term.bytes_received() - before;
    std::printf(
        "edit mode: %.1f bytes per cursor move, %.1f bytes per typed hex digit (%d keys each)\n",
        moves / double(N), digits / double(N), N);
    term.keys("<Esc>q");
    term.wait_exit(5000);
}

// Bytes from a fixed pseudo-random sequence, written in pieces.
void write_random_file(const std::string &path, std::int64_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::vector<std::uint64_t> block((1 << 20) / 8);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (std::int64_t done = 0; done < size;) {
        for (std::uint64_t &w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size() * 8)));
        std::fwrite(block.data(), 1, n, f);
        done += static_cast<std::int64_t>(n);
    }
    std::fclose(f);
}

// The best of a few runs of a shell command, in seconds.
double best_command(const std::string &command, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, time_command(command));
    return best;
}

// S for marker in path from record 0, runs times in one editor: the best time from the Enter key
// to the match drawn reversed, or a negative time when a search did not find it.
double time_search(Tavek &t, const std::string &path, const std::string &marker, std::int64_t at,
                   bool ignoreCase, int runs, long *peak) {
    auto &term = t.start({"-m", path}); // monochrome: a match is drawn in reverse video
    if (!ignoreCase) term.keys("c");
    double best = 1e9;
    for (int i = 0; i < runs && best > 0; ++i) {
        term.keys("n0<Enter>");
        term.wait_until([&] { return !hex_cell_reversed(term, static_cast<int>(at % 256)); }, 5000);
        term.settle();
        term.keys("s" + marker);
        term.settle(50);
        auto t0 = Clock::now();
        term.keys("<Enter>");
        bool found = term.wait_until(
            [&] { return hex_cell_reversed(term, static_cast<int>(at % 256)); }, 20000);
        double s = seconds_since(t0);
        if (!found) {
            std::printf("%s\n", term.snapshot().c_str());
            best = -1;
        }
        best = std::min(best, s);
    }
    *peak = peak_kib(term.pid());
    term.keys("q");
    term.wait_exit(5000);
    return best;
}

void bench_search() {
    constexpr int RUNS = 5;
    const std::string marker = "ZQXJKVWY";
    {
        // All hole but the marker.
        Tavek t;
        const std::string path = t.dir.path("sparse.bin");
        constexpr std::int64_t SIZE = 8LL << 30;
        const std::int64_t at = SIZE - 24;
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        if (ftruncate(fd, SIZE) != 0) std::perror("ftruncate");
        ::close(fd);
        put_at(path, at, marker);
        long peak = 0;
        double s = time_search(t, path, marker, at, true, 3, &peak);
        std::printf(
            "search, marker 24 bytes before the end of an 8 GiB sparse file: tavek %.3f s%s, "
            "peak memory %ld KiB\n",
            s, s < 0 ? " (NOT FOUND)" : "", peak);
    }
    Tavek t;
    const std::string path = t.dir.path("random.bin");
    constexpr std::int64_t SIZE = 1LL << 30;
    const std::int64_t at = SIZE - 4096 + 100;
    write_random_file(path, SIZE);
    put_at(path, at, marker);
    const std::string cat = "cat " + path + " >/dev/null";
    time_command(cat); // into the page cache
    for (bool ignoreCase : {false, true}) {
        long peak = 0;
        double c0 = best_command(cat, RUNS);
        double s = time_search(t, path, marker, at, ignoreCase, RUNS, &peak);
        double c1 = best_command(cat, RUNS);
        double c = std::min(c0, c1);
        double g = time_command(std::string("LC_ALL=C grep -c -F -a ") + (ignoreCase ? "-i " : "") +
                                marker + " " + path + " >/dev/null");
        std::printf(
            "search, case %s, marker near the end of a 1 GiB random file in the page cache: "
            "tavek %.3f s%s, cat %.3f s, ratio %.2f; grep %.3f s, ratio %.2f; "
            "peak memory %ld KiB (best of %d)\n",
            ignoreCase ? "ignored  " : "respected", s, s < 0 ? " (NOT FOUND)" : "", c, s / c, g,
            s / g, peak, RUNS);
    }
}

// J or K with G over a fresh copy of the file at path, in one editor: the time from the key G to
// the prompt, the bytes to the terminal meanwhile and the matches left in the file.
struct TranslateRun {
    double seconds = -1; // negative: the translate did not end
    std::size_t bytes = 0;
    long left = -1;
    long peak = 0;
};

TranslateRun time_translate(Tavek &t, const std::string &name, const std::string &command,
                            const std::vector<std::string> &env = {}) {
    TranslateRun r;
    auto &term = t.start({name}, env);
    term.keys("c"); // respect case, so only the planted upper-case words match
    term.settle();
    term.keys(command);
    term.wait_text(ROW_PROMPT, 0, "(R) replace", 5000);
    term.settle(50);
    std::size_t before = term.bytes_received();
    auto t0 = Clock::now();
    term.keys("g");
    bool done = term.wait_text(ROW_PROMPT, 0, "tavek>", 120000);
    r.seconds = done ? seconds_since(t0) : -1;
    term.settle();
    r.bytes = term.bytes_received() - before;
    r.peak = peak_kib(term.pid());
    term.keys("q");
    term.wait_exit(5000);
    const std::string grep = "LC_ALL=C grep -o -F -a MATCH " + t.dir.path(name) + " | wc -l";
    std::FILE *p = popen(grep.c_str(), "r");
    if (p) {
        if (std::fscanf(p, "%ld", &r.left) != 1) r.left = -1;
        pclose(p);
    }
    return r;
}

// The translate benchmarks' file: 64 MiB of text with MATCHES upper-case words planted evenly.
constexpr std::int64_t TRANSLATE_SIZE = 64LL << 20;
constexpr int MATCHES = 100000;
void write_translate_file(const std::string &path) {
    write_text_file(path, TRANSLATE_SIZE);
    for (int i = 0; i < MATCHES; ++i)
        put_at(path, static_cast<std::int64_t>(i) * (TRANSLATE_SIZE / MATCHES), "MATCH");
}

// J and K with G over 100,000 matches in a 64 MiB file in the page cache, each against Python
// reading the file whole, replacing with bytes.replace and writing it back, in the same run; best
// of a few runs, each on a fresh copy of the file.
void bench_translate() {
    constexpr int RUNS = 3;
    Tavek t;
    const std::string original = t.dir.path("many.orig"), path = t.dir.path("many.bin");
    write_translate_file(original);
    const std::string copy = "cp " + original + " " + path;
    const std::string python = "python3 -c \"import sys; p = sys.argv[1]; "
                               "d = open(p, 'rb').read().replace(b'MATCH', b'match'); "
                               "open(p, 'wb').write(d)\" " +
                               path;
    auto best_python = [&] {
        double best = 1e9;
        for (int i = 0; i < RUNS; ++i) {
            time_command(copy);
            best = std::min(best, time_command(python));
        }
        return best;
    };
    const double py0 = best_python();
    struct Kind {
        const char *name;
        std::string command;
    } kinds[] = {
        {"J", "jMATCH<Enter>match<Enter>"},
        {"K", "k4D 41 54 43 48<Enter>6D 61 74 63 68<Enter>"},
    };
    TranslateRun best[2];
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < RUNS; ++i) {
            time_command(copy);
            TranslateRun r = time_translate(t, "many.bin", kinds[k].command);
            if (r.seconds < 0 || best[k].seconds < 0 || r.seconds < best[k].seconds) best[k] = r;
            if (r.seconds < 0) break;
        }
    }
    const double py = std::min(py0, best_python());
    for (int k = 0; k < 2; ++k) {
        const TranslateRun &r = best[k];
        std::printf("translate: %s with G over 64 MiB, %d matches: tavek %.3f s%s, python "
                    "read-replace-write %.3f s, ratio %.2f; %zu bytes to the terminal, %ld matches "
                    "left, peak memory %ld KiB (best of %d)\n",
                    kinds[k].name, MATCHES, r.seconds, r.seconds < 0 ? " (DID NOT END)" : "", py,
                    r.seconds / py, r.bytes, r.left, r.peak, RUNS);
    }
}

// Times one command of the editor, from its last key to a text on the screen.
double time_key(screen::Terminal &term, const std::string &key, int row, int col,
                const std::string &text) {
    term.settle(50);
    auto t0 = Clock::now();
    term.keys(key);
    bool done = term.wait_text(row, col, text, 300000);
    double s = seconds_since(t0);
    if (!done) std::printf("%s\n", term.snapshot().c_str());
    return done ? s : -1;
}

// Blocks a file takes on the disk, in KiB.
long long disk_kib(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) / 2 : -1;
}

// V and I on an 8 GiB sparse file with 16 KiB of data (four runs of 4 KiB spread over it): the
// time from the key to the notice, and the blocks the rebuilt file takes on the disk.
void bench_sparse_sections() {
    constexpr std::int64_t SIZE = 8LL << 30;
    Tavek t;
    const std::string path = t.dir.path("sparse.bin");
    if (!make_sparse(path, SIZE)) {
        std::printf("sections, sparse 8 GiB file: cannot make the file\n");
        return;
    }
    for (std::int64_t at : {std::int64_t(0), SIZE / 3, SIZE / 2, SIZE - 4096})
        put_at(path, at, std::string(4096, 'D'));
    t.dir.write("copy.bin", std::string(4096, 'C'));
    auto &term = t.start({"sparse.bin"});
    term.keys("ocopy.bin<Enter>n" + std::to_string(SIZE / 4 / 256) + "<Enter>" + mark_keys(0, 15));
    term.settle();
    time_command("sync");
    const double v = time_key(term, "v", ROW_STATUS + 2, 5, "Status:Section deleted");
    const long long vKib = disk_kib(path);
    term.settle();
    time_command("sync");
    const double i = time_key(term, "i", ROW_STATUS + 2, 5, "Status:Section inserted");
    std::printf("sections, sparse 8 GiB file with 16 KiB of data: V %.3f s, %lld KiB on disk "
                "after; I of 4 KiB %.3f s, %lld KiB on disk after\n",
                v, vKib, i, disk_kib(path));
    term.keys("q");
    term.wait_exit(5000);
}

// V, I and M on a 1 GiB file in the page cache, each against dd copying as many bytes with
// fsync, on the same file system; best of three, with the disk synced before every run so that
// neither pays for the other's writing.
void bench_sections() {
    constexpr int RUNS = 3;
    Tavek t;
    const std::string path = t.dir.path("big.bin"), copy = t.dir.path("dd.out");
    constexpr std::int64_t SIZE = 1LL << 30, PART = 512LL << 20;
    write_random_file(path, SIZE);
    write_random_file(t.dir.path("copy.bin"), 1 << 20);
    time_command("cat " + path + " >/dev/null");
    auto dd = [&](const char *count) {
        double best = 1e9;
        for (int r = 0; r < RUNS; ++r) {
            time_command("sync");
            best = std::min(best, time_command("dd if=" + path + " of=" + copy + " bs=1M " + count +
                                               " conv=fsync 2>/dev/null"));
            ::unlink(copy.c_str());
        }
        return best;
    };
    auto &term = t.start({"big.bin"});
    auto best_of = [&](const std::string &setup, const char *key, const std::string &notice) {
        double best = 1e9;
        for (int r = 0; r < RUNS; ++r) {
            // C twice redraws the status fields with "Status:" empty, so that the notice of the
            // run before does not count for this one.
            term.keys(setup + "cc");
            term.wait_until([&] { return trimmed(term.text(ROW_STATUS + 2, 12, 60)).empty(); },
                            5000);
            term.settle();
            time_command("sync");
            best = std::min(best, time_key(term, key, ROW_STATUS + 2, 5, "Status:" + notice));
        }
        return best;
    };
    const std::string middle = "n" + std::to_string(SIZE / 2 / 256) + "<Enter>";
    const double ddFull = dd("");
    const double v = best_of(middle + mark_keys(0, 15), "v", "Section deleted");
    std::printf(
        "sections, V of 16 bytes in the middle of 1 GiB: tavek %.3f s, dd of 1 GiB with fsync "
        "%.3f s, ratio %.2f, peak memory %ld KiB (best of %d)\n",
        v, ddFull, v / ddFull, peak_kib(term.pid()), RUNS);
    const double i = best_of("ocopy.bin<Enter>", "i", "Section inserted");
    std::printf(
        "sections, I of a 1 MiB copy file in the middle of 1 GiB: tavek %.3f s, dd of 1 GiB "
        "with fsync %.3f s, ratio %.2f, peak memory %ld KiB (best of %d)\n",
        i, ddFull, i / ddFull, peak_kib(term.pid()), RUNS);
    // A section of 512 MiB from the start of the file, into a new copy file each time.
    const std::string part = t.dir.path("part.bin");
    term.keys("n0<Enter>" + mark_at("<C-b>", 0) + "n" + std::to_string(PART / 256 - 1) + "<Enter>" +
              mark_at("<C-z>", 255));
    const double ddPart = dd("count=512");
    double m = 1e9;
    for (int r = 0; r < RUNS; ++r) {
        ::unlink(part.c_str());
        term.keys("opart.bin<Enter>");
        term.settle();
        time_command("sync");
        m = std::min(m, time_key(term, "m", ROW_STATUS + 2, 5, "Status:Data copied to part.bin"));
    }
    std::printf(
        "sections, M of 512 MiB: tavek %.3f s, dd of 512 MiB with fsync %.3f s, ratio %.2f, "
        "peak memory %ld KiB, copy file %lld bytes (best of %d)\n",
        m, ddPart, m / ddPart, peak_kib(term.pid()), static_cast<long long>(file_size(part)), RUNS);
    term.keys("q");
    term.wait_exit(5000);
    ::unlink(part.c_str());
    bench_sections_direct(path, t.dir.path("copy.bin"), ddFull, ddPart);
    bench_sparse_sections();
}

// What time_dump measures.
struct DumpRun {
    double seconds = 1e9; // best time from the key to the notice; negative: a dump did not end
    long long image = 0;  // bytes of the print image of one whole dump
    double abortMs = 0;   // longest time from a key pressed during a dump to "Dump aborted"
    long peak = 0;        // peak memory of the editor, KiB
};

// D of the file at path in one editor, runs times, timed from the key to the notice in
// "Status:"; then as many dumps stopped by a key. The print image goes to out, removed before
// each dump so that every run writes a new file.
DumpRun time_dump(Tavek &t, const std::string &path, const std::string &out, int runs) {
    DumpRun r;
    auto &term = t.start({path});
    const std::string base = path.substr(path.rfind('/') + 1);
    const std::string notice = base + " dumped to " + out;
    for (int i = 0; i < runs && r.seconds > 0; ++i) {
        ::unlink(t.dir.path(out).c_str());
        // C twice redraws the status fields with "Status:" empty, so the notice is drawn anew.
        term.keys("cc");
        term.wait_until([&] { return trimmed(term.text(ROW_STATUS + 2, 12, 60)).empty(); }, 5000);
        term.settle(50);
        if (i == 0) {
            term.keys("d");
            term.wait_text(ROW_PROMPT, 0, "Enter output file name:", 5000);
            term.keys(out);
            term.settle(50);
        }
        // Nothing of an earlier run is still being written out, which would slow this one down.
        time_command("sync");
        const std::size_t mark = term.bytes_received();
        auto t0 = Clock::now();
        term.keys(i == 0 ? "<Enter>" : "d");
        bool done = term.wait_until(
            [&] {
                return term.raw_output().find(notice, mark) != std::string::npos &&
                       term.text(ROW_STATUS + 2, 12, static_cast<int>(notice.size())) == notice;
            },
            300000);
        double s = seconds_since(t0);
        if (!done) {
            std::printf("%s\n", term.snapshot().c_str());
            s = -1;
        }
        r.seconds = std::min(r.seconds, s);
    }
    r.image = file_size(t.dir.path(out));
    for (int i = 0; i < runs; ++i) {
        ::unlink(t.dir.path(out).c_str());
        term.keys("d");
        term.wait_until(
            [&] { return trimmed(term.text(ROW_STATUS + 1, COL_RECORD_VALUE, 8)) != "0"; }, 5000);
        const std::size_t mark = term.bytes_received();
        auto t0 = Clock::now();
        term.keys("x");
        term.wait_until(
            [&] {
                return term.raw_output().find("Dump aborted", mark) != std::string::npos &&
                       term.text(ROW_MESSAGE, 0, 12) == "Dump aborted";
            },
            5000);
        r.abortMs = std::max(r.abortMs, seconds_since(t0) * 1000);
    }
    r.peak = peak_kib(term.pid());
    term.keys("q");
    term.wait_exit(5000);
    return r;
}

void bench_dump() {
    constexpr int RUNS = 3;
    constexpr double MIB = 1 << 20;
    Tavek t;
    // The same editor on a file a sixteenth the size, for its peak memory.
    const std::string small = t.dir.path("small.bin");
    write_random_file(small, 16LL << 20);
    const long smallPeak = time_dump(t, small, "small.txt", 1).peak;
    ::unlink(small.c_str());
    ::unlink(t.dir.path("small.txt").c_str());

    const std::string path = t.dir.path("random.bin");
    constexpr std::int64_t SIZE = 256LL << 20;
    write_random_file(path, SIZE);
    time_command("cat " + path + " >/dev/null"); // into the page cache
    const std::string xxd = "xxd " + path + " > " + t.dir.path("xxd.txt");
    const bool haveXxd = std::system("command -v xxd >/dev/null") == 0;
    auto best_xxd = [&] {
        double best = 1e9;
        for (int i = 0; i < RUNS; ++i) {
            ::unlink(t.dir.path("xxd.txt").c_str());
            time_command("sync");
            best = std::min(best, time_command(xxd));
        }
        return best;
    };
    const double x0 = haveXxd ? best_xxd() : -1;
    const DumpRun r = time_dump(t, path, "dump.txt", RUNS);
    const double x = haveXxd ? std::min(x0, best_xxd()) : -1;

    const double s = r.seconds;
    std::printf("dump: D of a 256 MiB random file in the page cache, R = 256, to the same file "
                "system: tavek %.3f s%s, %.0f MiB/s of input, print image of %lld bytes",
                s, s < 0 ? " (DID NOT END)" : "", SIZE / MIB / s, r.image);
    if (haveXxd)
        std::printf("; xxd %.3f s, %.0f MiB/s; tavek/xxd in bytes per second %.2f", x,
                    SIZE / MIB / x, x / s);
    else
        std::printf("; xxd not found");
    std::printf("; peak memory %ld KiB (%ld KiB with a 16 MiB file) (best of %d); a key stops "
                "it in %.1f ms at most (of %d)\n",
                r.peak, smallPeak, RUNS, r.abortMs, RUNS);
    bench_dump_direct(path, t.dir.path("direct"), haveXxd ? "xxd" : "");
}

// The journal's share of a translate G: 100,000 replacements written one by one, with and
// without the journal recording them first in batches (synced once at the end); best of three.
void bench_journal() {
    Tavek t;
    const std::string path = t.dir.path("journal.bin");
    constexpr int MATCHES = 100000;
    constexpr std::int64_t STRIDE = 640;
    constexpr std::size_t BATCH = 4096;
    write_text_file(path, MATCHES * STRIDE);
    std::vector<std::int64_t> offsets;
    for (int i = 0; i < MATCHES; ++i)
        offsets.push_back(i * STRIDE);
    const unsigned char dest[] = {'m', 'a', 't', 'c', 'h'};
    // mode 0: no journal; 1: the journal's records; 2: the records and the sync at the end.
    auto run = [&](int mode) {
        const bool journal = mode > 0;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        Journal j;
        auto t0 = Clock::now();
        if (journal) {
            journal_open(j, t.dir.path("state"), path);
            journal_begin_translate(j, fd, dest, sizeof dest);
        }
        for (std::size_t at = 0; at < offsets.size(); at += BATCH) {
            const std::size_t n = std::min(BATCH, offsets.size() - at);
            if (journal) journal_add_matches(j, fd, offsets.data() + at, n);
            for (std::size_t k = at; k < at + n; ++k)
                if (::pwrite(fd, dest, sizeof dest, offsets[k]) != sizeof dest) return -1.0;
        }
        if (mode == 2) journal_commit(j, fd);
        const double s = seconds_since(t0);
        ::close(fd);
        return s;
    };
    double best[3] = {1e9, 1e9, 1e9};
    for (int round = 0; round < 5; ++round)
        for (int mode = 0; mode < 3; ++mode)
            best[mode] = std::min(best[mode], run(mode));
    std::printf("journal: %d replacements of 5 bytes in batches of %zu: %.1f ms without the "
                "journal, %.1f ms recorded (%.2fx), %.1f ms recorded and synced (%.2fx)\n",
                MATCHES, BATCH, best[0] * 1000, best[1] * 1000, best[1] / best[0], best[2] * 1000,
                best[2] / best[0]);
}

// G and Y through the editor, each against the same work without the journal (TAVEK_JOURNAL=off):
// W of one record; J with G over 100,000 matches in 64 MiB; V of 16 bytes in the middle of 1 GiB
// and G of that V, against dd of the file with fsync.
const std::vector<std::string> JOURNAL_OFF = {"TAVEK_JOURNAL=off"};

void bench_undo_write() {
    const std::vector<std::string> &off = JOURNAL_OFF;
    {
        Tavek t;
        write_text_file(t.dir.path("w.bin"), 1 << 20);
        constexpr int N = 100;
        double ms[2] = {};
        for (int k = 0; k < 2; ++k) {
            auto &term = t.start({"w.bin"}, k == 0 ? off : std::vector<std::string>{});
            double total = 0;
            for (int i = 0; i < N; ++i) {
                term.keys(std::string("e") + (i % 2 ? "41" : "42") + "<Esc>");
                term.settle(5);
                auto t0 = Clock::now();
                command(term, "w");
                total += seconds_since(t0);
            }
            ms[k] = total / N * 1000;
            term.keys("q");
            term.wait_exit(5000);
        }
        std::printf("undo: W of 256 bytes, key to prompt: %.3f ms without the journal, %.3f ms "
                    "with it (%+.3f ms; mean of %d)\n",
                    ms[0], ms[1], ms[1] - ms[0], N);
    }
}

void bench_undo_translate() {
    constexpr int RUNS = 3;
    const std::vector<std::string> &off = JOURNAL_OFF;
    {
        Tavek t;
        const std::string original = t.dir.path("many.orig"), path = t.dir.path("many.bin");
        write_translate_file(original);
        double best[2] = {1e9, 1e9};
        for (int i = 0; i < RUNS; ++i)
            for (int k = 0; k < 2; ++k) {
                time_command("cp " + original + " " + path);
                const TranslateRun r = time_translate(t, "many.bin", "jMATCH<Enter>match<Enter>",
                                                      k == 0 ? off : std::vector<std::string>{});
                if (r.seconds >= 0) best[k] = std::min(best[k], r.seconds);
            }
        std::printf("undo: J with G over 64 MiB, %d matches: %.3f s without the journal, %.3f s "
                    "with it, ratio %.2f (best of %d)\n",
                    MATCHES, best[0], best[1], best[1] / best[0], RUNS);
    }
}

// A translate of 1,000,000 matches (every 64th byte of 64,000,000 bytes of text) in one editor:
// J with G from its last key to the prompt, then G and Y of it from the key to their notice, each
// against the translate; best of three, each on a fresh copy in the page cache.
void bench_undo_translate_million() {
    constexpr int RUNS = 3;
    constexpr int COUNT = 1000000;
    constexpr std::int64_t STRIDE = 64;
    Tavek t;
    const std::string original = t.dir.path("million.orig"), name = "million.bin";
    write_text_file(original, COUNT * STRIDE);
    {
        const int fd = ::open(original.c_str(), O_WRONLY | O_CLOEXEC);
        for (int i = 0; i < COUNT; ++i)
            if (::pwrite(fd, "MATCH", 5, static_cast<off_t>(i) * STRIDE) != 5)
                std::perror("pwrite");
        ::close(fd);
    }
    const std::string what = "translate of " + std::to_string(COUNT) + " matches at 0";
    double best[3] = {1e9, 1e9, 1e9}; // J, G, Y
    for (int r = 0; r < RUNS; ++r) {
        time_command("cp " + original + " " + t.dir.path(name));
        auto &term = t.start({name});
        term.keys("c"); // respect case, so only the planted upper-case words match
        term.settle();
        term.keys("jMATCH<Enter>match<Enter>");
        term.wait_text(ROW_PROMPT, 0, "(R) replace", 5000);
        const double j = time_key(term, "g", ROW_PROMPT, 0, "tavek>");
        const double g = time_key(term, "g", ROW_STATUS + 2, 5, "Status:Undone: " + what);
        const double y = time_key(term, "y", ROW_STATUS + 2, 5, "Status:Redone: " + what);
        if (j > 0) best[0] = std::min(best[0], j);
        if (g > 0) best[1] = std::min(best[1], g);
        if (y > 0) best[2] = std::min(best[2], y);
        term.keys("q");
        term.wait_exit(5000);
        ::unlink(journal_file_path(t.dir.path("state"), t.dir.path(name)).c_str());
    }
    std::printf("undo: J with G of %d matches in 64,000,000 bytes %.3f s, G of it %.3f s (ratio "
                "%.2f), Y of it %.3f s (ratio %.2f) (best of %d)\n",
                COUNT, best[0], best[1], best[1] / best[0], best[2], best[2] / best[0], RUNS);
}

// V of 16 bytes in the middle of 1 GiB without the journal, then with it and G of each V, all
// against dd of the file with fsync (measured before and after); best of three, the disk synced
// before every run.
void bench_undo_sections() {
    constexpr int RUNS = 3;
    Tavek t;
    const std::string path = t.dir.path("big.bin"), copy = t.dir.path("dd.out");
    constexpr std::int64_t SIZE = 1LL << 30;
    write_random_file(path, SIZE);
    auto best_dd = [&] {
        double best = 1e9;
        for (int r = 0; r < RUNS; ++r) {
            time_command("sync");
            best = std::min(best, time_command("dd if=" + path + " of=" + copy +
                                               " bs=1M conv=fsync 2>/dev/null"));
            ::unlink(copy.c_str());
        }
        return best;
    };
    double dd = best_dd();
    double v[2] = {1e9, 1e9}, g = 1e9;
    long peak = 0;
    for (int k = 0; k < 2; ++k) {
        auto &term = t.start({"big.bin"}, k == 0 ? JOURNAL_OFF : std::vector<std::string>{});
        term.keys(std::string("n") + std::to_string(SIZE / 2 / 256) + "<Enter>");
        key_command(term, mark_at("<C-b>", 0));
        for (int r = 0; r < RUNS; ++r) {
            key_command(term, mark_at("<C-z>", 15)); // V moves the end to the start
            time_command("sync");
            v[k] = std::min(v[k], time_key(term, "v", ROW_STATUS + 2, 5, "Status:Section deleted"));
            if (k == 0) continue;
            time_command("sync");
            g = std::min(g, time_key(term, "g", ROW_STATUS + 2, 5, "Status:Undone: V of 16"));
        }
        peak = std::max(peak, peak_kib(term.pid()));
        term.keys("q");
        term.wait_exit(5000);
    }
    dd = std::min(dd, best_dd());
    std::printf("undo: V of 16 bytes in the middle of 1 GiB %.3f s without the journal (ratio "
                "%.2f), %.3f s with it (ratio %.2f), G of it %.3f s (ratio %.2f), dd of 1 GiB "
                "with fsync %.3f s, peak memory %ld KiB (best of %d)\n",
                v[0], v[0] / dd, v[1], v[1] / dd, g, g / dd, dd, peak, RUNS);
}

} // namespace

int main(int argc, char **argv) {
    std::string only = argc > 1 ? argv[1] : "";
    auto want = [&](const char *name) { return only.empty() || only == name; };
    if (want("startup")) bench_startup();
    if (want("paging")) bench_paging();
    if (want("edit")) bench_edit();
    if (want("search")) bench_search();
    if (want("translate")) bench_translate();
    if (want("sections")) bench_sections();
    if (want("dump")) bench_dump();
    if (want("journal")) bench_journal();
    if (want("undo") || only == "undo-write") bench_undo_write();
    if (want("undo") || only == "undo-translate") {
        bench_undo_translate();
        bench_undo_translate_million();
    }
    if (only == "undo-million") bench_undo_translate_million();
    if (want("undo") || only == "undo-sections") bench_undo_sections();
    if (want("share")) bench_share(argc > 2 ? argv[2] : "");

    return 0;
}
