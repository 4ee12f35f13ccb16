// The forward scan of a file for a byte sequence, without any screen work.
//
// The result is the one of the plain byte-by-byte scan, but the file is read in large blocks, the
// holes of a sparse file are stepped over, and candidates are found with a vector filter. Each
// sequence position k accepts the file bytes x with (x | mask[k]) == value[k]: mask is 0x20 for a
// letter compared with case ignored (value its lower-case form), which accepts exactly its two
// case forms, and 0 otherwise. An offset p matches when every byte of the window p..p+length-1
// is accepted. The plain scan's end-of-file rule (a first byte with fewer than length-1 bytes
// behind it ends the scan) cannot hide a match, since every later offset has even fewer bytes
// behind it; so offsets whose window runs past the end are simply never matches.
#include "engine/scan.h"

#include "engine/fileio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SCAN_X86 1
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t SCAN_PAGE = 4096;
constexpr std::size_t SCAN_FIRST_READ = 4096;
constexpr std::int64_t SCAN_NO_END = INT64_MAX;
// Bytes put into the block further than this behind the bytes gathered are written apart: writing
// more than a page of unchanged bytes costs more than one more write.
constexpr std::size_t SCAN_GATHER_GAP = SCAN_PAGE;

// offset + n, or the largest offset where that would lie beyond it (at the end of a file of
// 2^63 - 1 bytes): the report and region offsets ahead of the scan never pass the file's end.
std::int64_t ahead(std::int64_t offset, std::size_t n) {
    const std::int64_t step = static_cast<std::int64_t>(n);
    return offset > INT64_MAX - step ? INT64_MAX : offset + step;
}

unsigned char *align_up(unsigned char *p, std::size_t align) {
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    return p + (align - a % align) % align;
}

bool is_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The accepted file bytes for each position of the sequence.
struct Matcher {
    std::size_t length = 0;
    std::size_t last = 0;             // the second position the vector filter checks
    std::vector<unsigned char> mask;  // ORed into the file byte before the compare
    std::vector<unsigned char> value; // what the file byte must then equal
    bool allZero = true;              // every byte is zero: the holes of a file can match

    explicit Matcher(const ScanPattern &pat)
        : length(static_cast<std::size_t>(pat.length)), last(length - 1), mask(length, 0),
          value(pat.seq, pat.seq + pat.length) {
        const bool fold = pat.ignoreCase && !pat.isHex;
        for (std::size_t k = 0; k < length; ++k) {
            if (fold && is_letter(value[k])) {
                mask[k] = 0x20;
                value[k] = static_cast<unsigned char>(value[k] | 0x20);
            }
            if (value[k] != 0) allZero = false;
        }
    }

    bool accepts(std::size_t k, unsigned char c) const {
        return static_cast<unsigned char>(c | mask[k]) == value[k];
    }

    bool matches_at(const unsigned char *w) const {
        for (std::size_t k = 0; k < length; ++k)
            if (!accepts(k, w[k])) return false;
        return true;
    }
};

// The plain loop, for the last few offsets of a block and for hosts without a vector filter.
std::size_t find_plain(const unsigned char *buf, std::size_t i, std::size_t end, const Matcher &m) {
    for (; i < end; ++i)
        if (m.accepts(0, buf[i]) && m.accepts(m.last, buf[i + m.last]) && m.matches_at(buf + i))
            return i;
    return end;
}

#if defined(SCAN_X86)
// The vector filters keep the offsets whose first and last bytes are accepted, then compare the
// whole window for each of them. Random data leaves about one candidate in 65536 offsets, so the
// loops run at the speed of loading the block from the cache it was just read into.

std::size_t find_sse2(const unsigned char *buf, std::size_t i, std::size_t end, const Matcher &m) {
    const __m128i mask0 = _mm_set1_epi8(static_cast<char>(m.mask[0]));
    const __m128i value0 = _mm_set1_epi8(static_cast<char>(m.value[0]));
    const __m128i maskL = _mm_set1_epi8(static_cast<char>(m.mask[m.last]));
    const __m128i valueL = _mm_set1_epi8(static_cast<char>(m.value[m.last]));
    const unsigned char *tail = buf + m.last;
    auto hits = [&](std::size_t at) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + at));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tail + at));
        return _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(x, mask0), value0),
                             _mm_cmpeq_epi8(_mm_or_si128(y, maskL), valueL));
    };
    // Sixty-four offsets at a time, with one branch while nothing is found.
    for (; i + 64 <= end; i += 64) {
        __m128i h0 = hits(i), h1 = hits(i + 16), h2 = hits(i + 32), h3 = hits(i + 48);
        __m128i any = _mm_or_si128(_mm_or_si128(h0, h1), _mm_or_si128(h2, h3));
        if (_mm_movemask_epi8(any) == 0) continue;
        std::uint64_t bits =
            std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(h0))) |
            std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(h1))) << 16 |
            std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(h2))) << 32 |
            std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(h3))) << 48;
        while (bits != 0) {
            std::size_t j = i + static_cast<std::size_t>(__builtin_ctzll(bits));
            if (m.matches_at(buf + j)) return j;
            bits &= bits - 1;
        }
    }
    return find_plain(buf, i, end, m);
}

__attribute__((target("avx2"))) std::size_t find_avx2(const unsigned char *buf, std::size_t i,
                                                      std::size_t end, const Matcher &m) {
    const __m256i mask0 = _mm256_set1_epi8(static_cast<char>(m.mask[0]));
    const __m256i value0 = _mm256_set1_epi8(static_cast<char>(m.value[0]));
    const __m256i maskL = _mm256_set1_epi8(static_cast<char>(m.mask[m.last]));
    const __m256i valueL = _mm256_set1_epi8(static_cast<char>(m.value[m.last]));
    const unsigned char *tail = buf + m.last;
    for (; i + 64 <= end; i += 64) {
        __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + i));
        __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + i + 32));
        __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tail + i));
        __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tail + i + 32));
        __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(x0, mask0), value0),
                                      _mm256_cmpeq_epi8(_mm256_or_si256(y0, maskL), valueL));
        __m256i hi = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(x1, mask0), value0),
                                      _mm256_cmpeq_epi8(_mm256_or_si256(y1, maskL), valueL));
        if (_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi))) continue;
        std::uint64_t bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
                             std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi)))
                                 << 32;
        while (bits != 0) {
            std::size_t j = i + static_cast<std::size_t>(__builtin_ctzll(bits));
            if (m.matches_at(buf + j)) return j;
            bits &= bits - 1;
        }
    }
    return find_sse2(buf, i, end, m);
}

// Set before main: the CPU's feature table is filled in first, whatever the order of start-up.
bool scan_cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool SCAN_HAS_AVX2 = scan_cpu_has_avx2();
#endif

// The first i in [pos, end) at which the window buf[i..i+length) matches, or end. The caller
// guarantees that every such window lies inside the bytes read.
std::size_t find_match(const unsigned char *buf, std::size_t pos, std::size_t end,
                       const Matcher &m) {
#if defined(SCAN_X86)
    return SCAN_HAS_AVX2 ? find_avx2(buf, pos, end, m) : find_sse2(buf, pos, end, m);
#else
    return find_plain(buf, pos, end, m);
#endif
}

// Where the data and the holes of a file lie, as the file system reports them. A file system
// that does not report holes, or a descriptor that is not a regular file, makes the whole file
// count as data, read as it is.
class HoleMap {
  public:
    explicit HoleMap(int fd) : fd_(fd) {}

    // Whether offset lies in a hole; *end is where its data or hole region ends (SCAN_NO_END
    // when not known). An offset at or past the end of the file counts as data, for the read to
    // find the end. lseek moves the file offset, which a stream over the same descriptor relies
    // on, so the offset is put back before the answer.
    bool in_hole(std::int64_t offset, std::int64_t *end) {
        *end = SCAN_NO_END;
        if (!asked_) {
            asked_ = true;
            struct stat st;
            if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) saved_ = ::lseek(fd_, 0, SEEK_CUR);
        }
        if (saved_ < 0) return false;
        bool hole = false;
        const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
        const int error = data < 0 ? errno : 0;
        struct stat st;
        if (data > offset) {
            *end = data;
            hole = true;
        } else if (data == offset) {
            const off_t next = ::lseek(fd_, static_cast<off_t>(offset), SEEK_HOLE);
            if (next > offset) *end = next;
        } else if (error == ENXIO && ::fstat(fd_, &st) == 0 && offset < st.st_size) {
            // The hole that ends the file, but for its last page: tmpfs never reports the data of
            // the last page of a file of 2^63 - 1 bytes, so that page is read.
            const std::int64_t lastPage = static_cast<std::int64_t>(st.st_size - 1) &
                                          ~static_cast<std::int64_t>(SCAN_PAGE - 1);
            if (offset < lastPage) {
                *end = lastPage;
                hole = true;
            }
        }
        ::lseek(fd_, saved_, SEEK_SET);
        if (data < 0 && error != ENXIO) saved_ = -1; // holes not reported: read the file as it is
        return hole;
    }

  private:
    int fd_;
    bool asked_ = false; // the descriptor has been looked at
    off_t saved_ = -1;   // its file offset; -1 when holes are not reported
};

} // namespace

struct Scan::State {
    int fd;
    ProgressFn progress;
    std::size_t blockSize;
    Matcher m;
    std::size_t align = 1;            // file offset modulo this is the block's address modulo it
    std::vector<unsigned char> store; // the block, with room before and behind it
    unsigned char *region = nullptr;  // where blocks are read to, in store
    std::size_t chunk = 0;            // bytes the next read asks for
    unsigned char *window = nullptr;  // bytes read and not yet dropped; window[0] is at base
    std::size_t have = 0;             // bytes in window
    std::size_t pos = 0;              // next offset to test, as an index into window
    std::int64_t base = 0;
    bool atEnd = false;     // the last read came up short: no more bytes follow
    bool readError = false; // it came up short because the file could not be read
    std::size_t span = 0;
    std::int64_t nextReport = 0;
    HoleMap holes;
    bool inHole = false;
    std::int64_t regionEnd = 0; // where the data or hole region being read ends
    // Bytes put into the window and not yet written: window[dirtyFrom..dirtyTo).
    std::size_t dirtyFrom = 0, dirtyTo = 0;
    bool writeFailed = false;         // a gathered write failed since the last flush
    std::function<bool()> writeCheck; // asked before each write; empty: always allowed

    // Writes to the file, after the caller's check. 0, or -1.
    int write_file(const unsigned char *bytes, std::size_t count, std::int64_t offset) {
        if (writeCheck && !writeCheck()) return -1;
        return file_write_all(fd, bytes, count, offset);
    }

    State(int fd_, const ScanPattern &pat, ProgressFn progress_, std::size_t block)
        : fd(fd_), progress(std::move(progress_)),
          blockSize(std::clamp<std::size_t>(block, 1, std::size_t(1) << 28)), m(pat), holes(fd_) {
        // Each block is read to an address that agrees with its file offset modulo the page size,
        // so that the reads past the stream's own buffer land on page boundaries: copying into
        // unaligned memory makes reading several times slower. Tiny test blocks need no alignment.
        align = blockSize >= 2 * SCAN_PAGE ? SCAN_PAGE : 1;
        // Room before the block for the untested tail of the previous one, so that a window across
        // the seam is whole, and behind it for the zeros that finish that tail at a hole.
        const std::size_t keep = m.length - 1;
        store.resize(keep + SCAN_PAGE + std::max(blockSize, keep));
        region = align_up(store.data() + keep, align);
        span = std::min(blockSize, SCAN_REPORT_SPAN);
    }

    // Drops what was read and starts reading at from.
    void restart(std::int64_t from) {
        gathered_write();
        // The first read is small and each one after it twice as large, up to the block size: a
        // search that finds its match close by must not pay for a whole block.
        chunk = std::min(blockSize, SCAN_FIRST_READ);
        window = region;
        have = pos = 0;
        base = from;
        atEnd = readError = false;
        nextReport = ahead(from, span);
        inHole = false;
        // The first read is taken as data: a scan that ends inside it needs no word from the file
        // system.
        regionEnd = ahead(from, chunk);
    }

    // Writes the gathered bytes, if any, in one write.
    void gathered_write() {
        if (dirtyTo > dirtyFrom && write_file(window + dirtyFrom, dirtyTo - dirtyFrom,
                                              base + static_cast<std::int64_t>(dirtyFrom)) != 0)
            writeFailed = true;
        dirtyFrom = dirtyTo = 0;
    }

    // Copies the bytes at offset that lie in the window into it; returns whether all of them do.
    // Bytes that would lie past the largest offset (a destination longer than its match at the
    // end of a file of 2^63 - 1 bytes) are never in the window.
    bool patch(std::int64_t offset, const unsigned char *bytes, std::size_t count) {
        const std::int64_t end = ahead(offset, count);
        const bool fits = end - offset == static_cast<std::int64_t>(count);
        const std::int64_t from = std::max(offset, base);
        const std::int64_t to = std::min(end, base + static_cast<std::int64_t>(have));
        if (from < to)
            std::memcpy(window + (from - base), bytes + (from - offset),
                        static_cast<std::size_t>(to - from));
        return fits && from == offset && to == end;
    }

    ScanResult run();
};

ScanResult Scan::State::run() {
    const std::size_t length = m.length;
    for (;;) {
        // Offsets below end have their whole window in the buffer.
        const std::size_t end = have >= length ? have - length + 1 : 0;
        while (pos < end) {
            const std::size_t limit = std::min(end, static_cast<std::size_t>(nextReport - base));
            const std::size_t i = find_match(window, pos, limit, m);
            if (i < limit) {
                pos = i;
                return {SCAN_MATCH, base + static_cast<std::int64_t>(i)};
            }
            pos = limit;
            if (base + static_cast<std::int64_t>(pos) == nextReport) {
                if (progress && progress(nextReport)) return {SCAN_ABORTED, nextReport};
                nextReport = ahead(nextReport, span);
            }
        }
        if (atEnd && readError) return {SCAN_READ_ERROR, base + static_cast<std::int64_t>(have)};
        if (atEnd) return {SCAN_END_OF_FILE, base + static_cast<std::int64_t>(pos)};
        // The block moves on: what was gathered in it goes to the file first.
        gathered_write();
        // Keep the offsets not yet tested (fewer than length) just before the next block.
        const std::size_t carry = have - pos;
        const std::int64_t next = base + static_cast<std::int64_t>(have);
        const std::size_t skew = static_cast<std::size_t>(next % static_cast<std::int64_t>(align));
        unsigned char *const dest = region + skew;
        std::memmove(dest - carry, window + pos, carry);
        window = dest - carry;
        base = next - static_cast<std::int64_t>(carry);
        have = carry;
        pos = 0;
        if (next == INT64_MAX) { // no byte lies past the largest offset: the file ends here
            atEnd = true;
            continue;
        }
        if (next >= regionEnd) inHole = holes.in_hole(next, &regionEnd);
        const std::int64_t left = regionEnd - next;
        if (inHole && !m.allZero && left >= static_cast<std::int64_t>(length - 1)) {
            // A sequence with a non-zero byte matches only where its window reaches data. Finish
            // the offsets before the hole with its first zeros, then go on with the last zeros
            // before the data that follows: the offsets between see zeros only.
            std::memset(dest, 0, length - 1);
            have = carry + length - 1;
            const std::size_t i = find_match(window, 0, carry, m);
            if (i < carry) {
                pos = i;
                return {SCAN_MATCH, base + static_cast<std::int64_t>(i)};
            }
            window = dest;
            have = length - 1;
            base = regionEnd - static_cast<std::int64_t>(have);
            nextReport = ahead(regionEnd, span);
            if (progress && progress(regionEnd)) return {SCAN_ABORTED, base};
            continue;
        }
        const std::size_t room = std::min(blockSize - skew, chunk);
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(room), left));
        chunk = std::min(blockSize, chunk * 2);
        if (inHole) {
            std::memset(dest, 0, want); // the zeros of a hole that a sequence of zeros can match
            have += want;
            continue;
        }
        const std::size_t got = file_read_at(fd, dest, want, next, &readError);
        if (got < want) atEnd = true;
        have += got;
    }
}

Scan::Scan(int fd, const ScanPattern &pat, ProgressFn progress, std::size_t blockSize) {
    if (fd >= 0 && pat.seq != nullptr && pat.length > 0)
        s_ = std::make_unique<State>(fd, pat, std::move(progress), blockSize);
}

Scan::~Scan() {
    if (s_) s_->gathered_write();
}

ScanResult Scan::next(std::int64_t from) {
    if (!s_ || from < 0) return {SCAN_END_OF_FILE, from};
    State &s = *s_;
    const std::int64_t held = s.base + static_cast<std::int64_t>(s.have);
    if (s.window == nullptr || from < s.base || from > held) {
        s.restart(from);
    } else {
        s.pos = static_cast<std::size_t>(from - s.base);
        // A jump over a report offset reports there, as reading on to it would have.
        if (from > s.nextReport) {
            while (s.nextReport < from)
                s.nextReport = ahead(s.nextReport, s.span);
            if (s.progress && s.progress(from)) return {SCAN_ABORTED, from};
        }
    }
    return s.run();
}

int Scan::write(std::int64_t offset, const unsigned char *bytes, std::size_t count) {
    if (!s_) return -1;
    if (count == 0) return 0;
    if (s_->write_file(bytes, count, offset) != 0) return -1;
    s_->patch(offset, bytes, count);
    return 0;
}

int Scan::put(std::int64_t offset, const unsigned char *bytes, std::size_t count) {
    if (!s_) return -1;
    if (count == 0) return 0;
    State &s = *s_;
    if (s.window == nullptr || !s.patch(offset, bytes, count)) return write(offset, bytes, count);
    const std::size_t from = static_cast<std::size_t>(offset - s.base);
    const std::size_t to = from + count;
    if (s.dirtyTo > s.dirtyFrom && (from > s.dirtyTo + SCAN_GATHER_GAP || to < s.dirtyFrom))
        s.gathered_write();
    if (s.dirtyTo == s.dirtyFrom) {
        s.dirtyFrom = from;
        s.dirtyTo = to;
    } else {
        s.dirtyFrom = std::min(s.dirtyFrom, from);
        s.dirtyTo = std::max(s.dirtyTo, to);
    }
    return 0;
}

const unsigned char *Scan::held(std::int64_t offset, std::size_t count) const {
    if (!s_ || s_->window == nullptr) return nullptr;
    const State &s = *s_;
    if (offset < s.base ||
        offset - s.base > static_cast<std::int64_t>(s.have) - static_cast<std::int64_t>(count))
        return nullptr;
    return s.window + (offset - s.base);
}

void Scan::set_write_check(std::function<bool()> check) {
    if (s_) s_->writeCheck = std::move(check);
}

int Scan::flush() {
    if (!s_) return 0;
    s_->gathered_write();
    const bool failed = s_->writeFailed;
    s_->writeFailed = false;
    return failed ? -1 : 0;
}

ScanResult scan_forward(int fd, std::int64_t start, const ScanPattern &pat,
                        const ProgressFn &progress, std::size_t blockSize) {
    Scan scan(fd, pat, progress, blockSize);
    return scan.next(start);
}

void fold_search_string(unsigned char *seq, int length) {
    for (int i = 0; i < length; ++i)
        if (seq[i] >= 'a' && seq[i] <= 'z') seq[i] = static_cast<unsigned char>(seq[i] - 32);
}
