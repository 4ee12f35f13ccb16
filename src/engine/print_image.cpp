// The print image of the main file or of one record: listings, pages and output, no screen.
//
// The listing is built by hand rather than with printf: whole data lines are formatted from byte
// tables, or with vector instructions where the processor has them, into a large output buffer
// that is written out in big blocks; the main file is read in large runs of whole records. So a
// whole-file dump costs little more than writing its output.
#include "engine/print_image.h"

#include "engine/fileio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr char CRLF[] = "\r\n";
constexpr char PAGE_START[] = "\r\n\r\n"; // two blank lines at the top of each page

// The column heading: the labels, a lone CR, and the underscores that underline them on paper.
constexpr char HEADING[] = "OFFSET  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
                           "     0123456789ABCDEF\r"
                           "______  __ __ __ __ __ __ __ __ __ __ __ __ __ __ __ __ "
                           "    ________________\r\n";

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr char SUBSTITUTE = '.'; // the character cell of a byte outside 0x20..0x7E

// Per byte value: its hex cell (two digits, a blank and one spare byte, so that a cell is one
// four-byte copy), its two hex digits alone, and its character cell.
struct ByteTables {
    std::array<std::array<char, 4>, 256> cell{};
    std::array<std::array<char, 2>, 256> digits{};
    std::array<char, 256> shown{};
    std::array<std::array<char, 2>, 100> decimal{}; // 00 to 99
};

constexpr ByteTables make_tables() {
    ByteTables t;
    for (int b = 0; b < 256; ++b) {
        const char hi = HEX_DIGITS[b >> 4];
        const char lo = HEX_DIGITS[b & 15];
        t.cell[b] = {hi, lo, ' ', ' '};
        t.digits[b] = {hi, lo};
        t.shown[b] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : SUBSTITUTE;
    }
    for (int v = 0; v < 100; ++v)
        t.decimal[v] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    return t;
}

constexpr ByteTables TABLES = make_tables();

// Longest data line: a 64-bit offset in sixteen hex digits, then the 71 columns and CR LF after it.
constexpr std::size_t DATA_LINE_MAX = 16 + 2 + 3 * DUMP_LINE_BYTES + 4 + DUMP_LINE_BYTES + 3;
constexpr int MAX_DATA_LINES = DUMP_MAX_RECORD / DUMP_LINE_BYTES;
// Bytes that the vector lines may write past the end of the last line.
constexpr std::size_t VECTOR_SLACK = 16;

// Hex digits of the offset column: at least six.
int offset_digits(std::uint64_t offset) {
    return std::max(6, (static_cast<int>(std::bit_width(offset)) + 3) / 4);
}

// The offset column: upper-case hex with at least six digits, two digits per table lookup.
char *put_offset(char *p, std::uint64_t offset) {
    char *const end = p + offset_digits(offset);
    char *q = end;
    for (; q - p >= 2; offset >>= 8) {
        q -= 2;
        std::memcpy(q, TABLES.digits[offset & 0xFF].data(), 2);
    }
    if (q > p) *p = HEX_DIGITS[offset & 15];
    return end;
}

// Data line of the record positions first..first+15 of a block of recordSize bytes with n held,
// 0 <= n <= recordSize, cell by cell; writes it with its CR LF at p and returns the end.
char *put_data_line(char *p, std::uint64_t offset, const unsigned char *bytes, int first, int n,
                    int recordSize) {
    p = put_offset(p, offset);
    std::memcpy(p, "  ", 2);
    char *hex = p + 2;
    char *shown = hex + 3 * DUMP_LINE_BYTES + 4;
    for (int j = 0; j < DUMP_LINE_BYTES; ++j) {
        const int k = first + j;
        if (k >= recordSize) {
            std::memcpy(hex + 3 * j, "   ", 3);
            shown[j] = ' ';
        } else if (k >= n) {
            std::memcpy(hex + 3 * j, "-- ", 3);
            shown[j] = SUBSTITUTE;
        } else {
            std::memcpy(hex + 3 * j, TABLES.cell[bytes[k]].data(), 3);
            shown[j] = TABLES.shown[bytes[k]];
        }
    }
    std::memcpy(hex + 3 * DUMP_LINE_BYTES, "   |", 4);
    std::memcpy(shown + DUMP_LINE_BYTES, "|\r\n", 3);
    return shown + DUMP_LINE_BYTES + 3;
}

// count data lines from offset on whose sixteen positions all hold bytes, from the byte tables;
// returns the end.
char *put_full_lines_table(char *p, std::uint64_t offset, const unsigned char *b, int count) {
    for (int s = 0; s < count; ++s, offset += DUMP_LINE_BYTES, b += DUMP_LINE_BYTES) {
        p = put_offset(p, offset);
        std::memcpy(p, "  ", 2);
        char *hex = p + 2;
        char *shown = hex + 3 * DUMP_LINE_BYTES + 4;
        // Each cell copy writes one byte too many, which the next cell, or the bar, overwrites.
        for (int j = 0; j < DUMP_LINE_BYTES; ++j) {
            std::memcpy(hex + 3 * j, TABLES.cell[b[j]].data(), 4);
            shown[j] = TABLES.shown[b[j]];
        }
        std::memcpy(hex + 3 * DUMP_LINE_BYTES, "   |", 4);
        std::memcpy(shown + DUMP_LINE_BYTES, "|\r\n", 3);
        p = shown + DUMP_LINE_BYTES + 3;
    }
    return p;
}

#if defined(__x86_64__)
#define DUMP_VECTOR_LINES 1

// Byte shuffles and constants for the vector lines. The 32 hex digits of a line (digit pairs of
// bytes 0..7 in one register, of bytes 8..15 in another) are spread over the 48 columns of the
// hex cells, three registers of output, with the blank between cells added; 0x80 gives a zero
// byte. The sixteen digits of an offset are moved left so that the column starts with its last
// width digits, and the two blanks after the column are added to the same register.
struct LineShuffles {
    alignas(16) std::array<std::array<std::uint8_t, 16>, 3> low{};    // digits from bytes 0..7
    alignas(16) std::array<std::array<std::uint8_t, 16>, 3> high{};   // digits from bytes 8..15
    alignas(16) std::array<std::array<std::uint8_t, 16>, 3> blanks{}; // 0x20 between cells
    alignas(16) std::array<std::array<std::uint8_t, 16>, 17> skip{};  // by width: drop digits
    alignas(16) std::array<std::array<std::uint8_t, 16>, 17> gap{};   // by width: the blanks
    alignas(16) std::array<char, 16> bar{};  // "   |" in its last four bytes
    alignas(16) std::array<char, 16> tail{}; // "|\r\n" in its first three
};

constexpr LineShuffles make_shuffles() {
    LineShuffles t;
    for (int q = 0; q < 3 * DUMP_LINE_BYTES; ++q) {
        const int cell = q / 3, part = q % 3, digit = 2 * cell + part;
        std::uint8_t &low = t.low[q / 16][q % 16];
        std::uint8_t &high = t.high[q / 16][q % 16];
        low = high = 0x80;
        if (part == 2)
            t.blanks[q / 16][q % 16] = ' ';
        else if (digit < 16)
            low = static_cast<std::uint8_t>(digit);
        else
            high = static_cast<std::uint8_t>(digit - 16);
    }
    for (int width = 0; width <= 16; ++width)
        for (int j = 0; j < 16; ++j) {
            const int from = 16 - width + j;
            t.skip[width][j] = j < width ? static_cast<std::uint8_t>(from) : 0x80;
            t.gap[width][j] = j == width || j == width + 1 ? ' ' : 0;
        }
    t.bar[12] = t.bar[13] = t.bar[14] = ' ';
    t.bar[15] = '|';
    t.tail[0] = '|';
    t.tail[1] = '\r';
    t.tail[2] = '\n';
    return t;
}

constexpr LineShuffles SHUFFLES = make_shuffles();

__m128i load16(const void *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
void store16(char *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// put_full_lines_table with vector instructions: the same bytes, in six 16-byte stores a line.
// Stores run past the end of a piece; what comes next overwrites them, and the last line
// writes up to VECTOR_SLACK bytes past its end.
__attribute__((target("ssse3"))) char *put_full_lines_vector(char *p, std::uint64_t offset,
                                                             const unsigned char *b, int count) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i digits = load16(HEX_DIGITS);
    // The first output register takes digits of bytes 0..7 only, the last of bytes 8..15 only.
    const __m128i low0 = load16(SHUFFLES.low[0].data());
    const __m128i low1 = load16(SHUFFLES.low[1].data()), high1 = load16(SHUFFLES.high[1].data());
    const __m128i high2 = load16(SHUFFLES.high[2].data());
    const __m128i blank0 = load16(SHUFFLES.blanks[0].data());
    const __m128i blank1 = load16(SHUFFLES.blanks[1].data());
    const __m128i blank2 = load16(SHUFFLES.blanks[2].data());
    const __m128i bar = load16(SHUFFLES.bar.data()), tail = load16(SHUFFLES.tail.data());
    const __m128i below = _mm_set1_epi8(0x1F), above = _mm_set1_epi8(0x7F);
    const __m128i substitute = _mm_set1_epi8(SUBSTITUTE);
    for (int s = 0; s < count; ++s, offset += DUMP_LINE_BYTES, b += DUMP_LINE_BYTES) {
        // The offset: its sixteen digits, most significant first, then the leading ones dropped.
        const int width = offset_digits(offset);
        const __m128i o = _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(offset)));
        const __m128i oHi = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(o, 4), nibble));
        const __m128i oLo = _mm_shuffle_epi8(digits, _mm_and_si128(o, nibble));
        const __m128i column =
            _mm_shuffle_epi8(_mm_unpacklo_epi8(oHi, oLo), load16(SHUFFLES.skip[width].data()));
        store16(p, _mm_or_si128(column, load16(SHUFFLES.gap[width].data())));
        if (width > 14) std::memcpy(p + width, "  ", 2);
        char *hex = p + width + 2;

        const __m128i v = load16(b);
        const __m128i hi = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        const __m128i lo = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
        const __m128i first = _mm_unpacklo_epi8(hi, lo);
        const __m128i second = _mm_unpackhi_epi8(hi, lo);
        store16(hex, _mm_or_si128(_mm_shuffle_epi8(first, low0), blank0));
        store16(hex + 16, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(first, low1),
                                                    _mm_shuffle_epi8(second, high1)),
                                       blank1));
        store16(hex + 32, _mm_or_si128(_mm_shuffle_epi8(second, high2), blank2));
        // Bytes 0x20..0x7E as themselves, all others (0x80..0xFF are negative here) as '.';
        // then "   |", the sixteen characters and "|\r\n" in two stores.
        const __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
        const __m128i shown =
            _mm_or_si128(_mm_and_si128(plain, v), _mm_andnot_si128(plain, substitute));
        store16(hex + 48, _mm_alignr_epi8(shown, bar, 12));
        store16(hex + 64, _mm_alignr_epi8(tail, shown, 12));
        p = hex + 4 * DUMP_LINE_BYTES + 7;
    }
    return p;
}

bool vector_available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#else
bool vector_available() {
    return false;
}
#endif

bool useVector = vector_available();

// The data lines of a block of recordSize bytes with n held, 0 <= n <= recordSize: those full
// of bytes in one run, then the rest cell by cell. Returns the end.
char *put_data_lines(char *p, std::uint64_t offset, const unsigned char *bytes, int n,
                     int recordSize, int lines) {
    const int full = n / DUMP_LINE_BYTES;
#ifdef DUMP_VECTOR_LINES
    if (useVector)
        p = put_full_lines_vector(p, offset, bytes, full);
    else
        p = put_full_lines_table(p, offset, bytes, full);
#else
    p = put_full_lines_table(p, offset, bytes, full);
#endif
    for (int s = full; s < lines; ++s) {
        const int first = s * DUMP_LINE_BYTES;
        p = put_data_line(p, offset + static_cast<std::uint64_t>(first), bytes, first, n,
                          recordSize);
    }
    return p;
}

// Unsigned decimal, as "%lu" writes it, two digits per table lookup.
char *put_decimal(char *p, std::uint64_t v) {
    int length = 1;
    for (std::uint64_t bound = 10; length < 20 && v >= bound; bound *= 10)
        ++length;
    char *const end = p + length;
    char *q = end;
    for (; v >= 10; v /= 100) {
        q -= 2;
        std::memcpy(q, TABLES.decimal[v % 100].data(), 2);
    }
    if (q > p) *p = static_cast<char>('0' + v);
    return end;
}

// A time or date field, as "%02d" writes it: at least two characters, a minus sign included.
char *put_two_digits(char *p, long long v) {
    if (v >= 0 && v < 100) {
        std::memcpy(p, TABLES.decimal[v].data(), 2);
        return p + 2;
    }
    if (v < 0) {
        *p++ = '-';
        return put_decimal(p, static_cast<std::uint64_t>(-(v + 1)) + 1);
    }
    return put_decimal(p, static_cast<std::uint64_t>(v));
}

// A piece of the header line, formatted once and copied as a whole: a fixed-size copy, of
// which only the first length bytes count.
template <std::size_t N> struct HeaderPiece {
    std::array<char, N> text{};
    std::size_t length = 0;
    char *put(char *p) const {
        std::memcpy(p, text.data(), N);
        return p + length;
    }
};

// The parts of the header line that a whole-file dump repeats for every block, kept from the
// last listing, so that mostly the block number alone is formatted anew.
struct HeaderParts {
    std::int64_t fileLength = -1;
    int recordSize = 0;
    std::tm time{};
    HeaderPiece<48> size;  // "  Size: %lu   Block: "
    HeaderPiece<32> count; // " of %lu  "
    HeaderPiece<80> when;  // "HH:MM:SS  MM/DD/YY" and CR LF
};

HeaderParts headerParts;

bool same_time(const std::tm &a, const std::tm &b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
           a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

void format_sizes(HeaderParts &h, std::int64_t fileLength, int recordSize) {
    const std::uint64_t length = static_cast<std::uint64_t>(fileLength);
    const std::uint64_t r = static_cast<std::uint64_t>(recordSize);
    const std::uint64_t blocks = length / r + (length % r != 0 ? 1 : 0);
    char *p = h.size.text.data();
    std::memcpy(p, "  Size: ", 8);
    p = put_decimal(p + 8, length);
    std::memcpy(p, "   Block: ", 10);
    h.size.length = static_cast<std::size_t>(p + 10 - h.size.text.data());
    p = h.count.text.data();
    std::memcpy(p, " of ", 4);
    p = put_decimal(p + 4, blocks);
    std::memcpy(p, "  ", 2);
    h.count.length = static_cast<std::size_t>(p + 2 - h.count.text.data());
    h.fileLength = fileLength;
    h.recordSize = recordSize;
}

void format_time(HeaderParts &h, const std::tm &now) {
    char *p = h.when.text.data();
    p = put_two_digits(p, now.tm_hour);
    *p++ = ':';
    p = put_two_digits(p, now.tm_min);
    *p++ = ':';
    p = put_two_digits(p, now.tm_sec);
    std::memcpy(p, "  ", 2);
    p = put_two_digits(p + 2, static_cast<long long>(now.tm_mon) + 1);
    *p++ = '/';
    p = put_two_digits(p, now.tm_mday);
    *p++ = '/';
    // The year's last two digits, in every century.
    const long long year = static_cast<long long>(now.tm_year) + 1900;
    p = put_two_digits(p, (year % 100 + 100) % 100);
    std::memcpy(p, CRLF, 2);
    h.when.length = static_cast<std::size_t>(p + 2 - h.when.text.data());
    h.time = now;
}

// The header line after the file name: sizes, block numbers, time and date, CR LF. Writes up
// to HEADER_TAIL_MAX bytes at p; returns the end of the line.
char *put_header_tail(char *p, std::int64_t blockNumber, std::int64_t fileLength, int recordSize,
                      const std::tm &now) {
    HeaderParts &h = headerParts;
    if (fileLength != h.fileLength || recordSize != h.recordSize)
        format_sizes(h, fileLength, recordSize);
    if (!same_time(now, h.time) || h.when.length == 0) format_time(h, now);
    p = h.size.put(p);
    p = put_decimal(p, static_cast<std::uint64_t>(blockNumber));
    p = h.count.put(p);
    return h.when.put(p);
}

// The most a listing writes in one stretch of the output buffer: "File: ", a name of up to
// NAME_ROOM bytes, the rest of the header line, the heading and the data lines.
constexpr std::size_t NAME_ROOM = 256;
constexpr std::size_t HEADER_TAIL_MAX = 48 + 20 + 32 + 80;
constexpr std::size_t LISTING_ROOM = 6 + NAME_ROOM + HEADER_TAIL_MAX + sizeof HEADING - 1 +
                                     MAX_DATA_LINES * DATA_LINE_MAX + VECTOR_SLACK;
static_assert(LISTING_ROOM <= DUMP_OUTPUT_MIN);

bool record_size_ok(int recordSize) {
    return recordSize >= 1 && recordSize <= DUMP_MAX_RECORD;
}

// Data lines of a block: one per sixteen record positions, the last one partly used.
int data_lines(int recordSize) {
    return recordSize / DUMP_LINE_BYTES + (recordSize % DUMP_LINE_BYTES != 0 ? 1 : 0);
}

} // namespace

DumpOutput::DumpOutput(int fd, std::size_t capacity, ProgressFn progress)
    : fd_(fd), capacity_(std::max(capacity, DUMP_OUTPUT_MIN)), progress_(std::move(progress)),
      buf_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

DumpOutput::~DumpOutput() {
    if (!failed_) flush();
}

int DumpOutput::write_out(const char *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
        // A non-blocking output that is full: wait until it takes more, in short steps while
        // someone may stop the dump.
        pollfd ready{fd_, POLLOUT, 0};
        ::poll(&ready, 1, progress_ ? DUMP_WAIT_STEP_MS : -1);
        if (progress_ && progress_(reportAt_)) {
            stopped_ = true;
            return -1;
        }
    }
    return 0;
}

int DumpOutput::flush() {
    if (!failed_ && used_ > 0 && write_out(buf_.get(), used_) != 0) failed_ = true;
    used_ = 0;
    return failed_ ? -1 : 0;
}

char *DumpOutput::room(std::size_t len) {
    if (capacity_ - used_ < len) flush();
    return failed_ ? nullptr : buf_.get() + used_;
}

int DumpOutput::put(const char *s, std::size_t len) {
    while (len > 0 && !failed_) {
        if (used_ == capacity_) flush();
        const std::size_t part = std::min(len, capacity_ - used_);
        std::memcpy(buf_.get() + used_, s, part);
        used_ += part;
        s += part;
        len -= part;
    }
    return failed_ ? -1 : 0;
}

std::tm dump_local_time(void *ctx) {
    DumpClock own;
    DumpClock &clock = ctx != nullptr ? *static_cast<DumpClock *>(ctx) : own;
    const std::time_t t = std::time(nullptr);
    if (t != clock.last) {
        if (localtime_r(&t, &clock.local) == nullptr) clock.local = std::tm{};
        clock.last = t;
    }
    return clock.local;
}

int dump_block_listing(DumpOutput &out, std::int64_t offset, const unsigned char *bytes, int n,
                       int recordSize, std::int64_t blockNumber, const char *fileName,
                       std::int64_t fileLength, const std::tm &now) {
    if (!record_size_ok(recordSize)) return -1;
    n = std::clamp(n, 0, recordSize);

    // A file name of usual length goes with the rest of the listing into one stretch of the
    // buffer; a longer one is put first.
    const std::size_t nameLength = std::strlen(fileName);
    const bool nameInRoom = nameLength <= NAME_ROOM;
    if (!nameInRoom) {
        out.put("File: ", 6);
        out.put(fileName, nameLength);
    }
    char *const start = out.room(LISTING_ROOM);
    if (start == nullptr) return -1;
    char *p = start;
    if (nameInRoom) {
        std::memcpy(p, "File: ", 6);
        std::memcpy(p + 6, fileName, nameLength);
        p += 6 + nameLength;
    }
    p = put_header_tail(p, blockNumber, fileLength, recordSize, now);
    std::memcpy(p, HEADING, sizeof HEADING - 1);
    p += sizeof HEADING - 1;
    const int lines = data_lines(recordSize);
    p = put_data_lines(p, static_cast<std::uint64_t>(offset), bytes, n, recordSize, lines);
    out.advance(static_cast<std::size_t>(p - start));
    return out.failed() ? -1 : lines + 1;
}

DumpResult dump_file(DumpState &state, int out, int in, const char *fileName, int recordSize,
                     DumpClockFn clock, void *clockCtx, const ProgressFn &progress,
                     std::size_t readSize, std::size_t outputSize) {
    if (!record_size_ok(recordSize)) return DUMP_BAD_RECORD_SIZE;
    // The length as seeking to the end gives it, which is also a block device's size (its
    // status reports 0). Reads use pread, so the position moved here belongs to nobody. Only
    // this many bytes are listed: what the file gains meanwhile, such as the listing itself when
    // the print image is the main file, is never read.
    const off_t end = ::lseek(in, 0, SEEK_END);
    if (end < 0) return DUMP_READ_FAILED;
    const std::int64_t fileLength = end;

    DumpClock ownClock;
    if (clock == nullptr) {
        clock = dump_local_time;
        clockCtx = &ownClock;
    }

    DumpOutput o(out, outputSize, progress);
    if (state.recordPageOpen) {
        // End the page of the current-record dumps written before.
        o.put(DUMP_FORM_FEED);
        state.recordPageOpen = false;
        state.recordDumps = 0;
        state.pageLines = 0;
    }

    const std::int64_t perPage = DUMP_PAGE_LINES / (recordSize / DUMP_LINE_BYTES + 4);
    const std::size_t r = static_cast<std::size_t>(recordSize);
    const std::size_t chunk = std::max<std::size_t>(1, readSize / r) * r;
    auto buf = std::make_unique_for_overwrite<unsigned char[]>(chunk);

    DumpResult result = DUMP_DONE;
    std::int64_t offset = 0;
    for (bool more = true; more && result == DUMP_DONE;) {
        const std::size_t want = static_cast<std::size_t>(
            std::min(static_cast<std::int64_t>(chunk), fileLength - offset));
        if (want == 0) break;
        bool readFailed = false;
        const std::size_t got = file_read_at(in, buf.get(), want, offset, &readFailed);
        for (std::size_t pos = 0; pos < got && result == DUMP_DONE; pos += r) {
            const int n = static_cast<int>(std::min(r, got - pos));
            const std::int64_t block = offset / recordSize;
            if (progress && progress(offset)) result = DUMP_ABORTED;
            o.report_at(offset);
            if (block % perPage == 0) {
                if (block != 0) o.put(DUMP_FORM_FEED);
                o.put(PAGE_START, 4);
            }
            if (dump_block_listing(o, offset, buf.get() + pos, n, recordSize, block, fileName,
                                   fileLength, clock(clockCtx)) < 0)
                return o.stopped() ? DUMP_ABORTED : DUMP_WRITE_FAILED;
            o.put(CRLF, 2);
            offset += n;
        }
        if (readFailed && result == DUMP_DONE) result = DUMP_READ_FAILED;
        more = got == want;
    }
    o.put(DUMP_FORM_FEED);
    if (o.flush() != 0) return o.stopped() ? DUMP_ABORTED : DUMP_WRITE_FAILED;
    return result;
}

DumpResult dump_record(DumpState &state, int out, const unsigned char *bytes, int n, int recordSize,
                       std::int64_t recordOffset, const char *fileName, std::int64_t fileLength,
                       const std::tm &now, const ProgressFn &progress) {
    if (!record_size_ok(recordSize)) return DUMP_BAD_RECORD_SIZE;
    DumpOutput o(out, 4096, progress);
    o.report_at(recordOffset);
    state.recordPageOpen = true;
    if (state.pageLines == 0 ||
        recordSize / DUMP_LINE_BYTES + state.pageLines + 4 > DUMP_PAGE_LINES) {
        if (state.recordDumps > 0) o.put(DUMP_FORM_FEED);
        o.put(PAGE_START, 4);
        state.pageLines = 2;
    }
    state.pageLines = static_cast<std::int16_t>(state.pageLines + 1); // the header line
    const int lines = dump_block_listing(o, recordOffset, bytes, n, recordSize,
                                         recordOffset / recordSize, fileName, fileLength, now);
    if (lines < 0) return o.stopped() ? DUMP_ABORTED : DUMP_WRITE_FAILED;
    state.pageLines = static_cast<std::int16_t>(state.pageLines + lines);
    o.put(CRLF, 2);
    state.pageLines = static_cast<std::int16_t>(state.pageLines + 1);
    // Only "any dump yet" matters, so the count stops at its limit rather than wrapping.
    if (state.recordDumps < INT16_MAX) ++state.recordDumps;
    if (o.flush() != 0) return o.stopped() ? DUMP_ABORTED : DUMP_WRITE_FAILED;
    return DUMP_DONE;
}

bool dump_use_vector(bool wanted) {
    useVector = wanted && vector_available();
    return useVector;
}

int dump_open_output(const char *name) {
    int fd;
    do {
        fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

int dump_close_output(int fd) {
    return ::close(fd);
}
