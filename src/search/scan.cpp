// The forward scan of a file for a byte sequence, without any screen work.
//
// The result is the one of the plain byte-by-byte scan, but the file is read in large blocks and
// the first bytes are found with fast filters. Each offset p has a set of accepted bytes per
// sequence position (one or two values, or none); p matches when every byte of the window
// p..p+length-1 is in its set. The plain scan's end-of-file rule (a first byte with fewer than
// length-1 bytes behind it ends the scan) cannot hide a match, since every later offset has even
// fewer bytes behind it; so offsets whose window runs past the end are simply never matches.
#include "search/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t SCAN_PAGE = 4096;
constexpr std::size_t SCAN_FIRST_READ = 4096;

// The read buffer, kept from one scan to the next: its size depends on the block size only.
std::vector<unsigned char> &scan_store(std::size_t size) {
    static std::vector<unsigned char> store;
    if (store.size() < size) store.resize(size);
    return store;
}

// Reads up to want bytes at offset; fewer only at the end of the file or on a read error.
std::size_t read_at(int fd, unsigned char *dest, std::size_t want, std::int64_t offset) {
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, dest + got, want - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

unsigned char *align_up(unsigned char *p, std::size_t align) {
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    return p + (align - a % align) % align;
}

bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// The accepted file bytes for each position of the sequence.
struct Matcher {
    std::size_t length = 0;
    std::vector<unsigned char> one;   // first accepted byte
    std::vector<unsigned char> other; // second accepted byte; equal to one when there is one only
    bool impossible = false;          // some position accepts no byte at all
    std::size_t anchor = 0;           // second position checked by the block filter

    explicit Matcher(const ScanPattern &pat)
        : length(static_cast<std::size_t>(pat.length)), one(pat.seq, pat.seq + pat.length),
          other(pat.seq, pat.seq + pat.length) {
        bool fold = pat.ignoreCase && !pat.isHex;
        if (fold) {
            // First byte: equal, or a lower-case letter whose upper case is equal.
            if (is_upper(one[0])) other[0] = static_cast<unsigned char>(one[0] + 32);
            // Later bytes: the file byte upper-cased must be equal, so a lower-case sequence
            // byte is never met, and an upper-case one accepts both forms.
            for (std::size_t k = 1; k < length; ++k) {
                if (is_upper(one[k])) other[k] = static_cast<unsigned char>(one[k] + 32);
                else if (is_lower(one[k])) impossible = true;
            }
        }
        anchor = length - 1;
    }

    bool accepts(std::size_t k, unsigned char c) const { return c == one[k] || c == other[k]; }

    bool matches_at(const unsigned char *w) const {
        for (std::size_t k = 0; k < length; ++k)
            if (!accepts(k, w[k])) return false;
        return true;
    }
};

// The first i in [pos, end) at which the window buf[i..i+length) matches, or end. The caller
// guarantees that every such window lies inside the bytes read.
std::size_t find_match(const unsigned char *buf, std::size_t pos, std::size_t end, const Matcher &m) {
    if (m.impossible) return end;
    std::size_t i = pos;
#if defined(__SSE2__)
    // Sixteen offsets at a time: keep those whose first byte and anchor byte are accepted, then
    // compare the whole window for each of them.
    const __m128i one0 = _mm_set1_epi8(static_cast<char>(m.one[0]));
    const __m128i other0 = _mm_set1_epi8(static_cast<char>(m.other[0]));
    const __m128i oneK = _mm_set1_epi8(static_cast<char>(m.one[m.anchor]));
    const __m128i otherK = _mm_set1_epi8(static_cast<char>(m.other[m.anchor]));
    for (; i + 16 <= end; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i + m.anchor));
        __m128i hit0 = _mm_or_si128(_mm_cmpeq_epi8(x, one0), _mm_cmpeq_epi8(x, other0));
        __m128i hitK = _mm_or_si128(_mm_cmpeq_epi8(y, oneK), _mm_cmpeq_epi8(y, otherK));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(hit0, hitK)));
        while (bits != 0) {
            std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (m.matches_at(buf + j)) return j;
            bits &= bits - 1;
        }
    }
#endif
    if (m.one[0] == m.other[0]) {
        while (i < end) {
            const void *hit = std::memchr(buf + i, m.one[0], end - i);
            if (hit == nullptr) return end;
            i = static_cast<std::size_t>(static_cast<const unsigned char *>(hit) - buf);
            if (m.matches_at(buf + i)) return i;
            ++i;
        }
        return end;
    }
    // Two first bytes: remember where each occurs next, so that neither is searched twice.
    constexpr std::size_t UNKNOWN = static_cast<std::size_t>(-1);
    std::size_t nextOne = UNKNOWN, nextOther = UNKNOWN;
    auto find_from = [&](unsigned char c) {
        const void *hit = std::memchr(buf + i, c, end - i);
        return hit == nullptr ? end : static_cast<std::size_t>(static_cast<const unsigned char *>(hit) - buf);
    };
    while (i < end) {
        if (nextOne == UNKNOWN || nextOne < i) nextOne = find_from(m.one[0]);
        if (nextOther == UNKNOWN || nextOther < i) nextOther = find_from(m.other[0]);
        i = std::min(nextOne, nextOther);
        if (i == end) return end;
        if (m.matches_at(buf + i)) return i;
        ++i;
    }
    return end;
}

} // namespace

ScanResult scan_forward(int fd, std::int64_t start, const ScanPattern &pat, ProgressFn progress, void *ctx,
                        std::size_t blockSize) {
    if (fd < 0 || pat.seq == nullptr || pat.length <= 0 || start < 0) return {SCAN_END_OF_FILE, start};
    blockSize = std::clamp<std::size_t>(blockSize, 1, std::size_t(1) << 28);

    const Matcher m(pat);
    const std::size_t length = m.length;
    // Each block is read to an address that agrees with its file offset modulo the page size, so
    // that the reads past the stream's own buffer land on page boundaries: copying into unaligned
    // memory makes reading several times slower. Tiny test blocks need no alignment.
    const std::size_t align = blockSize >= 2 * SCAN_PAGE ? SCAN_PAGE : 1;
    // Room before the block for the untested tail of the previous one, so that a window across
    // the seam is whole.
    std::vector<unsigned char> &store = scan_store(length - 1 + SCAN_PAGE + blockSize);
    unsigned char *const region = align_up(store.data() + (length - 1), align);
    // The first read is small and each one after it twice as large, up to the block size: a
    // translate scans again from every match, and matches close together must not each cost a
    // whole block.
    std::size_t chunk = std::min(blockSize, SCAN_FIRST_READ);
    unsigned char *window = region; // bytes read and not yet dropped; window[0] is at offset base
    std::size_t have = 0;           // bytes in window
    std::size_t pos = 0;            // next offset to test, as an index into window
    std::int64_t base = start;
    bool atEnd = false;             // the last read came up short: no more bytes follow
    const std::size_t span = std::min(blockSize, SCAN_REPORT_SPAN);
    std::int64_t nextReport = start + static_cast<std::int64_t>(span);

    for (;;) {
        // Offsets below end have their whole window in the buffer.
        const std::size_t end = have >= length ? have - length + 1 : 0;
        while (pos < end) {
            const std::size_t limit = std::min(end, static_cast<std::size_t>(nextReport - base));
            const std::size_t i = find_match(window, pos, limit, m);
            if (i < limit) return {SCAN_MATCH, base + static_cast<std::int64_t>(i)};
            pos = limit;
            if (base + static_cast<std::int64_t>(pos) == nextReport) {
                if (progress != nullptr && progress(ctx, nextReport)) return {SCAN_ABORTED, nextReport};
                nextReport += static_cast<std::int64_t>(span);
            }
        }
        if (atEnd) return {SCAN_END_OF_FILE, base + static_cast<std::int64_t>(pos)};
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
        const std::size_t want = std::min(blockSize - skew, chunk);
        chunk = std::min(blockSize, chunk * 2);
        const std::size_t got = read_at(fd, dest, want, next);
        if (got < want) atEnd = true;
        have += got;
    }
}

void fold_search_string(unsigned char *seq, int length) {
    for (int i = 0; i < length; ++i)
        if (is_lower(seq[i])) seq[i] = static_cast<unsigned char>(seq[i] - 32);
}
