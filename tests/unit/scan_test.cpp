// Tests of the forward scan: hand-picked cases, tiny read blocks, aborts, and a reference scan.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/scan.h"
#include "files.h"
#include "unreadable_block.h"

namespace {

using namespace std::string_literals;

using testfiles::TempFile;

unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

// The scan written as the plain byte-by-byte loop over the file's bytes; -1 for the end of the
// file. With case ignored a string's bytes and the file's are compared in upper case.
std::int64_t reference_scan(const std::string &file, std::int64_t start, const std::string &seq,
                            bool isHex, bool ignoreCase) {
    const std::int64_t size = static_cast<std::int64_t>(file.size());
    const std::int64_t length = static_cast<std::int64_t>(seq.size());
    const bool fold = !isHex && ignoreCase;
    auto equal = [&](char a, char b) {
        unsigned char x = static_cast<unsigned char>(a), y = static_cast<unsigned char>(b);
        return fold ? upper(x) == upper(y) : x == y;
    };
    for (std::int64_t p = start;; ++p) {
        if (p >= size) return -1;
        if (!equal(file[p], seq[0])) continue;
        if (length == 1) return p;
        if (size - p - 1 < length - 1) return -1; // fewer bytes follow than are compared
        bool same = true;
        for (std::int64_t k = 1; k < length && same; ++k)
            same = equal(file[p + k], seq[k]);
        if (same) return p;
    }
}

ScanResult scan(std::FILE *f, std::int64_t start, const std::string &seq, bool isHex,
                bool ignoreCase, std::size_t block, ProgressFn progress = nullptr) {
    ScanPattern pat{reinterpret_cast<const unsigned char *>(seq.data()),
                    static_cast<int>(seq.size()), isHex, ignoreCase};
    std::fflush(f); // the scan reads the file itself, not the stream's buffer
    return scan_forward(fileno(f), start, pat, progress, block);
}

// The offset found, or -1 when the scan reached the end of the file.
std::int64_t found(const ScanResult &r) {
    EXPECT_NE(r.outcome, SCAN_ABORTED);
    return r.outcome == SCAN_MATCH ? r.offset : -1;
}

const std::size_t BLOCKS[] = {1, 2, 3, 7, 16, SCAN_BLOCK_SIZE};

TEST(ScanForward, FindsTheFirstMatchFromTheStartInAnyBlockSize) {
    const std::string filler(254, '.');
    struct Case {
        const char *what;
        std::string file;
        std::string seq;
        bool isHex;
        bool ignoreCase;
        std::int64_t start;
        std::int64_t want; // -1: end of the file
    } cases[] = {
        {"case ignored finds every case form", "xxaBcx", "ABC", false, true, 0, 2},
        {"case respected", "ABC aBc abc", "abc", false, false, 0, 8},
        {"upper-case sequence, case respected", "abc ABC", "ABC", false, false, 0, 4},
        {"hex ignores the case flag", "\x61\x42\x41\x42", "\x41\x42", true, true, 0, 2},
        {"overlapping start", "aab", "ab", false, false, 0, 1},
        {"first byte of the file", "abcd", "AB", false, true, 0, 0},
        {"last bytes of the file", "xxxab", "AB", false, true, 0, 3},
        {"one byte, the last", "xxxz", "Z", false, true, 0, 3},
        {"first byte only near the end", "xxxxaq", "AQR", false, true, 0, -1},
        {"sequence longer than the file", "ab", "abc", false, false, 0, -1},
        {"across a record boundary", filler + "WXYZ..", "WXYZ", false, false, 0, 254},
        {"stored lower case matches every form with case ignored", "xABC", "abc", false, true, 0,
         1},
        {"stored mixed case matches every form", "xxAbC", "aBc", false, true, 0, 2},
        {"lower-case one-byte sequence with case ignored", "xA", "a", false, true, 0, 1},
        {"case respected after a lower-case store", "aBc ABC abc", "abc", false, false, 0, 8},
        {"bytes above 0x7F are not folded", "\xC1\xE1", "\xE1", false, true, 0, 1},
        {"bytes above 0x7F are not folded, upper", "\xE1\xC1", "\xC1", false, true, 0, 1},
        {"only letters fold: braces", "{[", "[", false, true, 0, 1},
        {"only letters fold: grave and at", "`@", "@", false, true, 0, 1},
        {"only letters fold: later byte", "a{a[", "A[", false, true, 0, 2},
        {"only letters fold: later at and grave", "a`A@", "a@", false, true, 0, 2},
        {"zero bytes", "a\0\0b\0c"s, "\0c"s, true, false, 0, 4},
        {"start in the middle", "abcabc", "abc", false, false, 1, 3},
        {"start on the match", "abcabc", "abc", false, false, 3, 3},
        {"start after the last match", "abcabc", "abc", false, false, 4, -1},
        {"start at the end", "abc", "c", false, false, 3, -1},
        {"start beyond the end", "abc", "a", false, false, 10, -1},
        {"empty file", "", "a", false, true, 0, -1},
        {"empty sequence", "abc", "", false, true, 0, -1},
    };
    for (const Case &c : cases) {
        TempFile t(c.file);
        for (std::size_t block : BLOCKS)
            EXPECT_EQ(found(scan(t.stream(), c.start, c.seq, c.isHex, c.ignoreCase, block)), c.want)
                << c.what << ", block " << block;
    }
}

TEST(ScanForward, SeesWritesBetweenScans) {
    // The translate writes through the same stream between scans.
    TempFile t("..abc..abc..");
    for (std::size_t block : BLOCKS) {
        std::fseek(t.stream(), 0, SEEK_SET);
        std::fwrite("..abc..abc..", 1, 12, t.stream());
        EXPECT_EQ(found(scan(t.stream(), 0, "ABC", false, true, block)), 2);
        ASSERT_EQ(std::fseek(t.stream(), 2, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("xyz", 1, 3, t.stream()), 3u);
        EXPECT_EQ(found(scan(t.stream(), 0, "ABC", false, true, block)), 7) << "block " << block;
        ASSERT_EQ(std::fseek(t.stream(), 12, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("ab", 1, 2, t.stream()), 2u); // the file grows
        EXPECT_EQ(found(scan(t.stream(), 8, "AB", false, true, block)), 12) << "block " << block;
    }
}

struct Progress {
    std::vector<std::int64_t> offsets;
    std::size_t abortAt = SIZE_MAX; // call number that asks to abort
};

ProgressFn record_progress(Progress &p) {
    return [&p](std::int64_t offset) {
        p.offsets.push_back(offset);
        return p.offsets.size() == p.abortAt;
    };
}

TEST(ScanForward, ProgressThatAsksToStopAbortsTheScan) {
    std::string file(5000, 'x');
    file += "needle";
    TempFile t(file);
    for (std::size_t block : {std::size_t(1), std::size_t(7), std::size_t(1000)}) {
        Progress p;
        p.abortAt = 3;
        ScanResult r = scan(t.stream(), 10, "needle", false, false, block, record_progress(p));
        EXPECT_EQ(r.outcome, SCAN_ABORTED) << "block " << block;
        ASSERT_EQ(p.offsets.size(), 3u);
        EXPECT_EQ(r.offset, p.offsets.back());
        EXPECT_GT(r.offset, 10);
        EXPECT_LT(r.offset, 5000);
        // Without an abort the same scan goes on to the match.
        Progress q;
        r = scan(t.stream(), 10, "needle", false, false, block, record_progress(q));
        EXPECT_EQ(r.outcome, SCAN_MATCH);
        EXPECT_EQ(r.offset, 5000);
    }
}

TEST(ScanForward, ProgressComesOftenAndInOrder) {
    // Few candidate bytes and large blocks: the callback must still come at least once per span.
    const std::size_t size = 5 * SCAN_REPORT_SPAN + 123;
    std::string file(size, 'x');
    file[size / 2] = 'n';
    TempFile t(file);
    Progress p;
    ScanResult r = scan(t.stream(), 0, "n!", false, false, SCAN_BLOCK_SIZE, record_progress(p));
    EXPECT_EQ(r.outcome, SCAN_END_OF_FILE);
    std::int64_t last = 0;
    for (std::int64_t offset : p.offsets) {
        EXPECT_GT(offset, last);
        EXPECT_LE(offset - last, static_cast<std::int64_t>(SCAN_REPORT_SPAN));
        last = offset;
    }
    EXPECT_GE(last + static_cast<std::int64_t>(SCAN_REPORT_SPAN), static_cast<std::int64_t>(size));
}

TEST(ScanForward, MatchesReferenceScan) {
    const std::string alphabet = "aAbB\x00\xe1\xc1@`"s;
    std::mt19937 rng(20240611);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const std::size_t blocks[] = {1, 2, 3, 7, 16, 33, 4096};
    for (int round = 0; round < 400; ++round) {
        std::string file(pick(200), ' ');
        for (char &c : file)
            c = alphabet[pick(alphabet.size())];
        TempFile t(file);
        for (int trial = 0; trial < 8; ++trial) {
            std::string seq(1 + pick(4), ' ');
            for (char &c : seq)
                c = alphabet[pick(alphabet.size())];
            const bool isHex = pick(2) == 1;
            const bool ignoreCase = pick(2) == 1;
            const std::int64_t start = static_cast<std::int64_t>(pick(file.size() + 2));
            const std::int64_t want = reference_scan(file, start, seq, isHex, ignoreCase);
            for (std::size_t block : blocks) {
                ScanResult r = scan(t.stream(), start, seq, isHex, ignoreCase, block);
                ASSERT_EQ(found(r), want)
                    << "round " << round << " start " << start << " seq length " << seq.size()
                    << " hex " << isHex << " ignore case " << ignoreCase << " block " << block;
            }
        }
    }
}

TEST(ScanForward, FindsMatchesAcrossPageAlignedBlockSeams) {
    // Blocks of two pages and more are read to memory aligned like the file offsets: from the
    // starts used here, blocks of 8192 end at multiples of 4096 and blocks of 8197 at 8197 and
    // 16389. Put a match across each of those seams, at every overlap.
    const std::string seq = "QuiRK\xe1z";
    std::string file(5 * 4096, 'q');
    TempFile t(file);
    for (std::int64_t seam : {4096, 8192, 8197, 12288, 16389}) {
        for (std::int64_t at = seam - static_cast<std::int64_t>(seq.size()); at <= seam; ++at) {
            std::string placed = file;
            placed.replace(static_cast<std::size_t>(at), seq.size(), seq);
            ASSERT_EQ(std::fseek(t.stream(), 0, SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(placed.data(), 1, placed.size(), t.stream()), placed.size());
            for (std::size_t block : {std::size_t(8192), std::size_t(8192 + 5)}) {
                for (std::int64_t start : {std::int64_t(0), std::int64_t(3), at - 4097, at}) {
                    if (start < 0) continue;
                    EXPECT_EQ(found(scan(t.stream(), start, seq, true, false, block)), at)
                        << "at " << at << " block " << block << " start " << start;
                }
            }
        }
    }
}

// Sparse files are built in units of UNIT bytes, each all hole or all data: file systems with
// blocks up to that size report the holes where they were left.
constexpr std::int64_t UNIT = 4096;

// A sparse file after a layout of units: '.' a hole, 'D' data of random bytes from alphabet.
struct SparseFile {
    TempFile t{""};
    std::string image; // the file's bytes, holes as zeros
    std::string layout;

    SparseFile(const std::string &units, const std::string &alphabet, std::mt19937 &rng)
        : image(units.size() * UNIT, '\0'), layout(units) {
        const int fd = fileno(t.stream());
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(image.size())), 0);
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        for (std::size_t u = 0; u < units.size(); ++u) {
            if (units[u] != 'D') continue;
            for (std::int64_t i = 0; i < UNIT; ++i)
                image[u * UNIT + i] = alphabet[pick(rng)];
            EXPECT_EQ(::pwrite(fd, image.data() + u * UNIT, UNIT, static_cast<off_t>(u * UNIT)),
                      UNIT);
        }
    }

    // Whether the file system reports each unit as the layout says.
    bool holes_reported() const {
        const int fd = fileno(t.stream());
        for (std::size_t u = 0; u < layout.size(); ++u) {
            const off_t at = static_cast<off_t>(u * UNIT);
            const off_t data = ::lseek(fd, at, SEEK_DATA);
            if (layout[u] == 'D' ? data != at : (data >= 0 && data <= at)) return false;
            if (data < 0 && errno != ENXIO) return false;
        }
        return true;
    }

    // The offsets where data meets a hole, and both ends of the file.
    std::vector<std::int64_t> edges() const {
        std::vector<std::int64_t> e{0, static_cast<std::int64_t>(image.size())};
        for (std::size_t u = 1; u < layout.size(); ++u)
            if (layout[u] != layout[u - 1]) e.push_back(static_cast<std::int64_t>(u * UNIT));
        return e;
    }
};

TEST(ScanForward, SparseFilesMatchReferenceScan) {
    // Sequences are cut from the file across the edges of its holes, so that matches straddle
    // them, then varied: letters flipped in case, made all zeros, or drawn at random.
    const std::string alphabet = "aAbB\x00\x00\x00\xe1@"s;
    std::mt19937 rng(20240612);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const std::size_t blocks[] = {1, 7, 2 * UNIT + 5, SCAN_BLOCK_SIZE};
    for (const char *layout : {"..D...D...", "D..DD...D", "....", ".D", "D."}) {
        SparseFile sf(layout, alphabet, rng);
        if (!sf.holes_reported())
            std::printf("[   NOTE   ] holes of layout %s are not reported by this file system: "
                        "the scan reads them, compared with the reference only\n",
                        layout);
        const std::vector<std::int64_t> edges = sf.edges();
        const std::int64_t size = static_cast<std::int64_t>(sf.image.size());
        for (int trial = 0; trial < 48; ++trial) {
            const std::int64_t length = 1 + static_cast<std::int64_t>(pick(6));
            const std::int64_t edge = edges[pick(edges.size())];
            const std::int64_t at = std::clamp<std::int64_t>(
                edge - static_cast<std::int64_t>(pick(static_cast<std::size_t>(length) + 1)), 0,
                std::max<std::int64_t>(0, size - length));
            std::string seq =
                sf.image.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
            if (seq.empty()) seq = "a";
            switch (pick(4)) {
            case 0:
                break;
            case 1:
                for (char &c : seq)
                    if (std::isalpha(static_cast<unsigned char>(c))) c ^= 0x20;
                break;
            case 2:
                seq.assign(seq.size(), '\0');
                break;
            default:
                for (char &c : seq)
                    c = alphabet[pick(alphabet.size())];
            }
            const bool isHex = pick(3) == 0;
            const bool ignoreCase = pick(2) == 1;
            const std::int64_t starts[] = {0, at, at + 1,
                                           std::max<std::int64_t>(0, edge - UNIT - 3),
                                           static_cast<std::int64_t>(pick(sf.image.size() + 2))};
            for (std::int64_t start : starts) {
                const std::int64_t want = reference_scan(sf.image, start, seq, isHex, ignoreCase);
                for (std::size_t block : blocks) {
                    if (block == 1 && trial % 4 != 0) continue; // one byte a read is slow
                    ASSERT_EQ(found(scan(sf.t.stream(), start, seq, isHex, ignoreCase, block)),
                              want)
                        << "layout " << layout << " sequence at " << at << " length " << length
                        << " start " << start << " hex " << isHex << " ignore case " << ignoreCase
                        << " block " << block;
                }
            }
        }
    }
}

TEST(ScanForward, StepsOverHoles) {
    // 4 GiB, all hole but one unit near the end, which begins with "dle" and ends with "need".
    const std::int64_t size = std::int64_t(1) << 32;
    const std::int64_t data = size - 2 * UNIT;
    TempFile t("");
    const int fd = fileno(t.stream());
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    std::string unit(UNIT, 'x');
    unit.replace(0, 3, "dle");
    unit.replace(UNIT - 4, 4, "need");
    ASSERT_EQ(::pwrite(fd, unit.data(), UNIT, static_cast<off_t>(data)), UNIT);
    if (::lseek(fd, 0, SEEK_DATA) != data || ::lseek(fd, data, SEEK_HOLE) != data + UNIT)
        GTEST_SKIP() << "holes are not reported by this file system";
    ASSERT_EQ(::lseek(fd, 77, SEEK_SET), 77);

    struct Want {
        std::string seq;
        bool isHex, ignoreCase;
        ScanOutcome outcome;
        std::int64_t offset;
    } wants[] = {
        {"\0\0DLE"s, false, true, SCAN_MATCH, data - 2},         // across the end of the long hole
        {"need\0\0"s, true, false, SCAN_MATCH, data + UNIT - 4}, // into the hole at the end
        {"needle", false, false, SCAN_END_OF_FILE, size - 5},
        {"\0\0\0"s, true, false, SCAN_MATCH, 1000}, // zeros match inside a hole
    };
    for (const Want &w : wants) {
        Progress p;
        ScanResult r = scan(t.stream(), 1000, w.seq, w.isHex, w.ignoreCase, SCAN_BLOCK_SIZE,
                            record_progress(p));
        EXPECT_EQ(r.outcome, w.outcome) << w.seq;
        EXPECT_EQ(r.offset, w.offset) << w.seq;
        EXPECT_LE(p.offsets.size(), 3u) << w.seq << ": the hole was read";
        if (w.offset > 1000) { // the skip tells where reading goes on
            EXPECT_TRUE(std::find(p.offsets.begin(), p.offsets.end(), data) != p.offsets.end())
                << w.seq;
        }
    }
    // A key at the skip stops the scan there.
    Progress p;
    p.abortAt = 1;
    ScanResult r = scan(t.stream(), 0, "DLE", false, true, SCAN_BLOCK_SIZE, record_progress(p));
    EXPECT_EQ(r.outcome, SCAN_ABORTED);
    ASSERT_EQ(p.offsets.size(), 1u);
    EXPECT_EQ(p.offsets[0], data);
    EXPECT_LE(r.offset, data);
    // lseek moves the file offset, which the stream over the descriptor relies on: it is back
    // in place by the time the progress callback runs, and after the scan.
    struct Seen {
        int fd;
        off_t offset = -1;
    } seen{fd};
    auto look = [&seen](std::int64_t) {
        seen.offset = ::lseek(seen.fd, 0, SEEK_CUR);
        return true;
    };
    EXPECT_EQ(scan(t.stream(), 0, "DLE", false, true, SCAN_BLOCK_SIZE, look).outcome, SCAN_ABORTED);
    EXPECT_EQ(seen.offset, 77);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 77);
}

// At the end of a file of the largest size (2^63 - 1 bytes, on tmpfs), where the offsets the scan
// looks ahead to would lie past the largest offset, and the file system reports no data in the
// last page: a match there is found, and a scan past the last match ends.
TEST(ScanForward, FindsMatchesAtTheEndOfTheLargestFile) {
    testfiles::TempDir shm("/dev/shm");
    const std::string path = shm.path("largest.bin");
    if (shm.path().empty() || !testfiles::make_sparse(path, INT64_MAX, INT64_MAX - 4, "abc"))
        GTEST_SKIP() << "no sparse file of 2^63 - 1 bytes on /dev/shm";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "abc", 3, INT64_MAX - 20000), 3);
    const std::string seq = "ABC";
    const ScanPattern pat{reinterpret_cast<const unsigned char *>(seq.data()), 3, false, true};
    for (std::size_t block : {std::size_t(7), SCAN_BLOCK_SIZE}) {
        SCOPED_TRACE(block);
        const struct {
            std::int64_t from;
            ScanOutcome outcome;
            std::int64_t offset;
        } steps[] = {
            {INT64_MAX - 300000, SCAN_MATCH, INT64_MAX - 20000},
            {INT64_MAX - 19999, SCAN_MATCH, INT64_MAX - 4},
            {INT64_MAX - 3, SCAN_END_OF_FILE, INT64_MAX - 2},
        };
        for (const auto &s : steps) {
            const ScanResult r = scan_forward(fd, s.from, pat, nullptr, block);
            EXPECT_EQ(r.outcome, s.outcome) << s.from;
            EXPECT_EQ(r.offset, s.offset) << s.from;
        }
    }
    ::close(fd);
}

TEST(ScanForward, ReadsADeviceThatReportsNoHoles) {
    const int fd = ::open("/dev/zero", O_RDONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/zero";
    const std::string zeros(3, '\0');
    const ScanPattern z{reinterpret_cast<const unsigned char *>(zeros.data()), 3, true, false};
    EXPECT_EQ(found(scan_forward(fd, 5, z, nullptr)), 5);
    const ScanPattern x{reinterpret_cast<const unsigned char *>("x"), 1, false, true};
    Progress p;
    p.abortAt = 3;
    ScanResult r = scan_forward(fd, 0, x, record_progress(p));
    EXPECT_EQ(r.outcome, SCAN_ABORTED);
    EXPECT_EQ(p.offsets, (std::vector<std::int64_t>{1 * SCAN_REPORT_SPAN, 2 * SCAN_REPORT_SPAN,
                                                    3 * SCAN_REPORT_SPAN}));
    ::close(fd);
}

// What a translate under G does with a scan: at each match the destination goes into the file,
// written at once or gathered, and the scan goes on behind it (behind the match for an empty
// destination). Returns the matches in order; the file is then as the translate left it.
std::vector<std::int64_t> scan_translate(int fd, std::int64_t start, const std::string &seq,
                                         const std::string &dst, bool isHex, bool ignoreCase,
                                         std::size_t block, bool gather,
                                         ProgressFn progress = nullptr) {
    const ScanPattern pat{reinterpret_cast<const unsigned char *>(seq.data()),
                          static_cast<int>(seq.size()), isHex, ignoreCase};
    const auto *bytes = reinterpret_cast<const unsigned char *>(dst.data());
    const std::int64_t step = static_cast<std::int64_t>(dst.empty() ? seq.size() : dst.size());
    std::vector<std::int64_t> matches;
    Scan scan(fd, pat, progress, block);
    for (ScanResult r = scan.next(start); r.outcome == SCAN_MATCH; r = scan.next(r.offset + step)) {
        matches.push_back(r.offset);
        // The block gives the bytes about to be replaced as the file holds them (gathered ones
        // included), or nothing when they run past it; a block that took in the whole file holds
        // every match the file has room for.
        std::string now(dst.size(), '\0');
        const ssize_t got = ::pread(fd, now.data(), now.size(), static_cast<off_t>(r.offset));
        const unsigned char *held = scan.held(r.offset, dst.size());
        if (held != nullptr) {
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(held), dst.size()), now)
                << "held at " << r.offset;
        }
        struct stat st {};
        if (block >= 4096 && ::fstat(fd, &st) == 0 && st.st_size <= 4096) {
            EXPECT_EQ(held != nullptr, got == static_cast<ssize_t>(dst.size()))
                << "at " << r.offset;
        }
        const int written = gather ? scan.put(r.offset, bytes, dst.size())
                                   : scan.write(r.offset, bytes, dst.size());
        EXPECT_EQ(written, 0);
    }
    EXPECT_EQ(scan.flush(), 0);
    return matches;
}

// The same on the file's bytes with the reference scan.
std::vector<std::int64_t> reference_translate(std::string &file, std::int64_t start,
                                              const std::string &seq, const std::string &dst,
                                              bool isHex, bool ignoreCase) {
    const std::int64_t step = static_cast<std::int64_t>(dst.empty() ? seq.size() : dst.size());
    std::vector<std::int64_t> matches;
    for (std::int64_t p = start; (p = reference_scan(file, p, seq, isHex, ignoreCase)) >= 0;
         p += step) {
        matches.push_back(p);
        const std::size_t at = static_cast<std::size_t>(p);
        if (file.size() < at + dst.size()) file.resize(at + dst.size());
        file.replace(at, dst.size(), dst);
    }
    return matches;
}

TEST(Scan, GoesOnBehindEachReplacement) {
    // Destinations shorter than the source (their tail is scanned again), as long, longer (they
    // overwrite what follows and extend the file at its end) and empty; tiny blocks put matches
    // and replacements across every seam.
    const std::string alphabet = "aAbB\x00@"s;
    std::mt19937 rng(20261221);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const std::size_t blocks[] = {1, 2, 3, 7, 16, 4096};
    for (int round = 0; round < 300; ++round) {
        std::string file(pick(120), ' ');
        for (char &c : file)
            c = alphabet[pick(alphabet.size())];
        std::string seq(1 + pick(3), ' '), dst(pick(5), ' ');
        for (char &c : seq)
            c = alphabet[pick(alphabet.size())];
        for (char &c : dst)
            c = alphabet[pick(alphabet.size())];
        const bool isHex = pick(2) == 1;
        const bool ignoreCase = pick(2) == 1;
        const std::int64_t start = static_cast<std::int64_t>(pick(file.size() + 1));
        std::string want = file;
        const std::vector<std::int64_t> wantMatches =
            reference_translate(want, start, seq, dst, isHex, ignoreCase);
        for (std::size_t block : blocks) {
            for (bool gather : {false, true}) {
                TempFile t(file);
                const std::vector<std::int64_t> matches =
                    scan_translate(t.fd(), start, seq, dst, isHex, ignoreCase, block, gather);
                const std::string why = "round " + std::to_string(round) + " block " +
                                        std::to_string(block) + " gather " +
                                        std::to_string(gather) + " start " + std::to_string(start);
                ASSERT_EQ(matches, wantMatches) << why;
                ASSERT_EQ(testfiles::read_fd(t.fd()), want) << why;
            }
        }
    }
}

TEST(Scan, ProgressGoesOnOverMatches) {
    // Matches every few bytes: the scan goes on from each, and still reports at least once per
    // span, in order, and stops at once when asked to.
    std::string file;
    while (file.size() < 5 * SCAN_REPORT_SPAN)
        file += "abxx";
    TempFile t(file);
    Progress p;
    scan_translate(t.fd(), 0, "AB", "XY", false, true, SCAN_BLOCK_SIZE, true, record_progress(p));
    std::int64_t last = 0;
    for (std::int64_t offset : p.offsets) {
        EXPECT_GT(offset, last);
        EXPECT_LE(offset - last, static_cast<std::int64_t>(SCAN_REPORT_SPAN));
        last = offset;
    }
    EXPECT_GE(last + static_cast<std::int64_t>(SCAN_REPORT_SPAN),
              static_cast<std::int64_t>(file.size()));

    // Stopped at its second report: what was gathered before it is in the file, nothing after.
    TempFile u(file);
    Progress stop;
    stop.abortAt = 2;
    const std::vector<std::int64_t> matches = scan_translate(
        u.fd(), 0, "AB", "XY", false, true, SCAN_BLOCK_SIZE, true, record_progress(stop));
    ASSERT_EQ(stop.offsets.size(), 2u);
    ASSERT_FALSE(matches.empty());
    EXPECT_LE(matches.back(), stop.offsets[1]);
    std::string want = file;
    for (std::int64_t m : matches)
        want.replace(static_cast<std::size_t>(m), 2, "XY");
    EXPECT_TRUE(testfiles::read_fd(u.fd()) == want);
}

TEST(Scan, GatheredBytesLeaveHolesAlone) {
    // Matches in the data on both sides of holes, replaced under gathering: the bytes between
    // them, holes included, are not written, so the holes stay holes.
    const std::string layout = "D..D.D";
    std::mt19937 rng(7);
    SparseFile sf(layout, "abc", rng);
    if (!sf.holes_reported()) GTEST_SKIP() << "holes are not reported by this file system";
    const int fd = fileno(sf.t.stream());
    for (std::int64_t at : {std::int64_t(0), UNIT - 5, 3 * UNIT, 3 * UNIT + 100, 6 * UNIT - 5}) {
        ASSERT_EQ(::pwrite(fd, "MATCH", 5, static_cast<off_t>(at)), 5);
        sf.image.replace(static_cast<std::size_t>(at), 5, "MATCH");
    }
    for (std::size_t block : {std::size_t(7), std::size_t(2 * UNIT + 5), SCAN_BLOCK_SIZE}) {
        std::string want = sf.image;
        reference_translate(want, 0, "MATCH", "match", true, false);
        scan_translate(fd, 0, "MATCH", "match", true, false, block, true);
        EXPECT_TRUE(testfiles::read_fd(fd) == want) << "block " << block;
        EXPECT_TRUE(sf.holes_reported()) << "block " << block << ": a hole was written";
        reference_translate(sf.image, 0, "match", "MATCH", true, false);
        scan_translate(fd, 0, "match", "MATCH", true, false, block, true);
    }
}

TEST(Scan, FailedWritesAreReported) {
    TempFile t("..ab..ab..");
    const std::string path = "/proc/self/fd/" + std::to_string(t.fd());
    const int fd = ::open(path.c_str(), O_RDONLY); // reads, but every write fails
    ASSERT_GE(fd, 0);
    const ScanPattern pat{reinterpret_cast<const unsigned char *>("ab"), 2, false, false};
    const auto *xy = reinterpret_cast<const unsigned char *>("XY");
    {
        Scan scan(fd, pat, nullptr, 4);
        ASSERT_EQ(scan.next(0).offset, 2);
        EXPECT_EQ(scan.write(2, xy, 2), -1);
    }
    for (std::size_t block : {std::size_t(4), SCAN_BLOCK_SIZE}) {
        // Gathered: the failure comes when the block moves on or at the flush, and the flush
        // reports it once.
        Scan scan(fd, pat, nullptr, block);
        ScanResult r = scan.next(0);
        ASSERT_EQ(r.outcome, SCAN_MATCH);
        EXPECT_EQ(scan.put(r.offset, xy, 2), 0);
        r = scan.next(r.offset + 2);
        ASSERT_EQ(r.outcome, SCAN_MATCH);
        EXPECT_EQ(r.offset, 6);
        EXPECT_EQ(scan.flush(), -1) << "block " << block;
        EXPECT_EQ(scan.flush(), 0) << "block " << block;
    }
    ::close(fd);
    EXPECT_EQ(testfiles::read_fd(t.fd()), "..ab..ab..");
}

// A block that cannot be read ends the scan with its offset; a match wholly before it is found
// first, and one that reaches into it is not taken for the end of the file.
TEST(ScanForward, ReadErrorEndsTheScanAtTheBlock) {
    using unreadable::Block;
    Block b;
    if (!b.usable()) GTEST_SKIP() << "no memory with an unmapped page to read through /proc";
    b.put(Block::FIRST + 100, "first");
    b.put(Block::HOLE - 2, "ed");
    b.put(Block::AFTER + 10, "needle");
    const int fd = ::open(Block::path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const struct Case {
        const char *what;
        std::string seq;
        std::uintptr_t start;
        ScanOutcome outcome;
        std::uintptr_t offset;
    } cases[] = {
        {"match before the block", "first", Block::FIRST, SCAN_MATCH, Block::FIRST + 100},
        {"match only behind the block", "needle", Block::FIRST, SCAN_READ_ERROR, Block::HOLE},
        {"match reaching into the block", "edge", Block::FIRST, SCAN_READ_ERROR, Block::HOLE},
        {"start behind the block", "needle", Block::AFTER, SCAN_MATCH, Block::AFTER + 10},
    };
    for (const Case &c : cases) {
        const ScanPattern pat{reinterpret_cast<const unsigned char *>(c.seq.data()),
                              static_cast<int>(c.seq.size()), false, true};
        for (std::size_t block : BLOCKS) {
            const ScanResult r =
                scan_forward(fd, static_cast<std::int64_t>(c.start), pat, nullptr, block);
            EXPECT_EQ(r.outcome, c.outcome) << c.what << ", block " << block;
            EXPECT_EQ(r.offset, static_cast<std::int64_t>(c.offset))
                << c.what << ", block " << block;
        }
    }
    ::close(fd);
}

TEST(FoldSearchString, FoldsOnlyAsciiLetters) {
    std::string s = "az AZ @[`{ \x7f\xe1\xc1\xff 09";
    std::string want = "AZ AZ @[`{ \x7f\xe1\xc1\xff 09";
    fold_search_string(reinterpret_cast<unsigned char *>(s.data()), static_cast<int>(s.size()));
    EXPECT_EQ(s, want);
}

} // namespace

// A destination longer than its match at the end of a file of 2^63 - 1 bytes (on tmpfs) would
// run past the largest offset: written at once or put into the block, it fails, the block keeps
// the file's bytes, and a scan from the largest offset, where a translate resumes, ends there.
TEST(Scan, ReplacementsPastTheLargestOffsetFail) {
    testfiles::TempDir shm("/dev/shm");
    const std::string path = shm.path("largest.bin");
    if (shm.path().empty() || !testfiles::make_sparse(path, INT64_MAX, INT64_MAX - 3, "END"))
        GTEST_SKIP() << "no sparse file of 2^63 - 1 bytes on /dev/shm";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string seq = "END";
    const ScanPattern pat{reinterpret_cast<const unsigned char *>(seq.data()), 3, false, false};
    const unsigned char dest[] = {'E', 'N', 'D', 'X', 'Y'};
    for (bool gather : {false, true}) {
        SCOPED_TRACE(gather ? "put" : "write");
        Scan scan(fd, pat, nullptr);
        const ScanResult r = scan.next(INT64_MAX - 100);
        ASSERT_EQ(r.outcome, SCAN_MATCH);
        ASSERT_EQ(r.offset, INT64_MAX - 3);
        EXPECT_EQ(gather ? scan.put(r.offset, dest, sizeof dest)
                         : scan.write(r.offset, dest, sizeof dest),
                  -1);
        EXPECT_EQ(scan.flush(), 0);
        const unsigned char *held = scan.held(INT64_MAX - 3, 3);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(held), 3), "END");
        const ScanResult end = scan.next(INT64_MAX);
        EXPECT_EQ(end.outcome, SCAN_END_OF_FILE);
    }
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, INT64_MAX);
    char tail[3] = {};
    ASSERT_EQ(::pread(fd, tail, 3, INT64_MAX - 3), 3);
    EXPECT_EQ(std::string(tail, 3), "END");
    ::close(fd);
}
