// The print image of the main file or of one record: listings, pages and output, without any
// screen.
//
// The listing is built by hand rather than with printf: whole data lines are formatted from byte
// tables into a large output buffer, which is written out in big blocks, so that a whole-file
// dump runs at the speed of the disk.
#include "dump/print_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char CRLF[] = "\r\n";
constexpr char PAGE_START[] = "\r\n\r\n"; // two blank lines at the top of each page

// The column heading: the labels, a lone CR, and the underscores that underline them on paper.
constexpr char HEADING[] = "OFFSET  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
                           "     0123456789ABCDEF\r"
                           "______  __ __ __ __ __ __ __ __ __ __ __ __ __ __ __ __ "
                           "    ________________\r\n";

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Per byte value: its hex cell (two digits, a blank and one spare byte, so that a cell is one
// four-byte copy), its two hex digits alone, and its character cell.
struct ByteTables {
    std::array<std::array<char, 4>, 256> cell{};
    std::array<std::array<char, 2>, 256> digits{};
    std::array<char, 256> shown{};
};

constexpr ByteTables make_tables() {
    ByteTables t;
    for (int b = 0; b < 256; ++b) {
        const char hi = HEX_DIGITS[b >> 4];
        const char lo = HEX_DIGITS[b & 15];
        t.cell[b] = {hi, lo, ' ', ' '};
        t.digits[b] = {hi, lo};
        t.shown[b] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    }
    return t;
}

constexpr ByteTables TABLES = make_tables();

// Longest data line: a 64-bit offset in sixteen hex digits, then the 71 columns and CR LF after it.
constexpr std::size_t DATA_LINE_MAX = 16 + 2 + 3 * DUMP_LINE_BYTES + 4 + DUMP_LINE_BYTES + 3;
static_assert(DATA_LINE_MAX <= DUMP_OUTPUT_MIN);

// The offset column: upper-case hex with at least six digits.
char *put_offset(char *p, std::uint64_t offset) {
    if (offset < (std::uint64_t(1) << 24)) {
        std::memcpy(p, TABLES.digits[(offset >> 16) & 0xFF].data(), 2);
        std::memcpy(p + 2, TABLES.digits[(offset >> 8) & 0xFF].data(), 2);
        std::memcpy(p + 4, TABLES.digits[offset & 0xFF].data(), 2);
        return p + 6;
    }
    int digits = 6;
    while (digits < 16 && (offset >> (4 * digits)) != 0)
        ++digits;
    for (int i = digits - 1; i >= 0; --i)
        *p++ = HEX_DIGITS[(offset >> (4 * i)) & 15];
    return p;
}

// Data line of the record positions first..first+15 of a block of recordSize bytes with n held,
// 0 <= n <= recordSize; writes it with its CR LF at p and returns the end.
char *put_data_line(char *p, std::uint64_t offset, const unsigned char *bytes, int first, int n,
                    int recordSize) {
    p = put_offset(p, offset);
    p[0] = ' ';
    p[1] = ' ';
    char *hex = p + 2;
    char *shown = hex + 3 * DUMP_LINE_BYTES + 4;
    if (first + DUMP_LINE_BYTES <= n) {
        // Every position holds a byte. Each cell copy writes one byte too many, which the next
        // cell, or the bar after the last, overwrites.
        const unsigned char *b = bytes + first;
        for (int j = 0; j < DUMP_LINE_BYTES; ++j) {
            std::memcpy(hex + 3 * j, TABLES.cell[b[j]].data(), 4);
            shown[j] = TABLES.shown[b[j]];
        }
    } else {
        for (int j = 0; j < DUMP_LINE_BYTES; ++j) {
            const int k = first + j;
            if (k >= recordSize) {
                std::memcpy(hex + 3 * j, "   ", 3);
                shown[j] = ' ';
            } else if (k >= n) {
                std::memcpy(hex + 3 * j, "-- ", 3);
                shown[j] = '.';
            } else {
                std::memcpy(hex + 3 * j, TABLES.cell[bytes[k]].data(), 3);
                shown[j] = TABLES.shown[bytes[k]];
            }
        }
    }
    std::memcpy(hex + 3 * DUMP_LINE_BYTES, "   |", 4);
    std::memcpy(shown + DUMP_LINE_BYTES, "|\r\n", 3);
    return shown + DUMP_LINE_BYTES + 3;
}

// Unsigned decimal, as "%lu" writes it.
char *put_decimal(char *p, std::uint64_t v) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (count > 0)
        *p++ = digits[--count];
    return p;
}

// A time or date field, as "%02d" writes it: at least two characters, a minus sign included.
char *put_two_digits(char *p, long long v) {
    if (v < 0) {
        *p++ = '-';
        return put_decimal(p, static_cast<std::uint64_t>(-(v + 1)) + 1);
    }
    if (v < 10) *p++ = '0';
    return put_decimal(p, static_cast<std::uint64_t>(v));
}

// The header line after the file name: sizes, block numbers, time and date, CR LF.
std::size_t format_header_tail(char *start, std::int64_t blockNumber, std::int64_t fileLength,
                               int recordSize, const std::tm &now) {
    const std::uint64_t length = static_cast<std::uint64_t>(fileLength);
    const std::uint64_t r = static_cast<std::uint64_t>(recordSize);
    const std::uint64_t blocks = length / r + (length % r != 0 ? 1 : 0);
    char *p = start;
    std::memcpy(p, "  Size: ", 8);
    p = put_decimal(p + 8, length);
    std::memcpy(p, "   Block: ", 10);
    p = put_decimal(p + 10, static_cast<std::uint64_t>(blockNumber));
    std::memcpy(p, " of ", 4);
    p = put_decimal(p + 4, blocks);
    std::memcpy(p, "  ", 2);
    p = put_two_digits(p + 2, now.tm_hour);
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
    return static_cast<std::size_t>(p + 2 - start);
}

// Reads up to want bytes at offset; fewer only at the end of the file or on a read error, which
// sets failed.
std::size_t read_at(int fd, unsigned char *dest, std::size_t want, std::int64_t offset,
                    bool &failed) {
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, dest + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

bool record_size_ok(int recordSize) {
    return recordSize >= 1 && recordSize <= DUMP_MAX_RECORD;
}

// Data lines of a block: one per sixteen record positions, the last one partly used.
int data_lines(int recordSize) {
    return recordSize / DUMP_LINE_BYTES + (recordSize % DUMP_LINE_BYTES != 0 ? 1 : 0);
}

} // namespace

DumpOutput::DumpOutput(int fd, std::size_t capacity)
    : fd_(fd), capacity_(std::max(capacity, DUMP_OUTPUT_MIN)),
      buf_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

DumpOutput::~DumpOutput() {
    if (!failed_) flush();
}

int DumpOutput::flush() {
    std::size_t done = 0;
    while (!failed_ && done < used_) {
        const ssize_t n = ::write(fd_, buf_.get() + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            failed_ = true;
        else
            done += static_cast<std::size_t>(n);
    }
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

    char tail[160];
    out.put("File: ", 6);
    out.put(fileName, std::strlen(fileName));
    out.put(tail, format_header_tail(tail, blockNumber, fileLength, recordSize, now));
    out.put(HEADING, sizeof HEADING - 1);

    const int lines = data_lines(recordSize);
    const std::uint64_t base = static_cast<std::uint64_t>(offset);
    for (int s = 0; s < lines; ++s) {
        char *p = out.room(DATA_LINE_MAX);
        if (p == nullptr) return -1;
        const int first = s * DUMP_LINE_BYTES;
        char *end =
            put_data_line(p, base + static_cast<std::uint64_t>(first), bytes, first, n, recordSize);
        out.advance(static_cast<std::size_t>(end - p));
    }
    return out.failed() ? -1 : lines + 1;
}

DumpResult dump_file(DumpState &state, int out, int in, const char *fileName, int recordSize,
                     DumpClockFn clock, void *clockCtx, ProgressFn progress, void *progressCtx,
                     std::size_t readSize, std::size_t outputSize) {
    if (!record_size_ok(recordSize)) return DUMP_BAD_RECORD_SIZE;
    struct stat st;
    if (::fstat(in, &st) != 0) return DUMP_READ_FAILED;
    const std::int64_t fileLength = st.st_size;
    DumpClock ownClock;
    if (clock == nullptr) {
        clock = dump_local_time;
        clockCtx = &ownClock;
    }

    DumpOutput o(out, outputSize);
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
        bool readFailed = false;
        const std::size_t got = read_at(in, buf.get(), chunk, offset, readFailed);
        for (std::size_t pos = 0; pos < got && result == DUMP_DONE; pos += r) {
            const int n = static_cast<int>(std::min(r, got - pos));
            const std::int64_t block = offset / recordSize;
            if (progress != nullptr && progress(progressCtx, offset)) result = DUMP_ABORTED;
            if (block % perPage == 0) {
                if (block != 0) o.put(DUMP_FORM_FEED);
                o.put(PAGE_START, 4);
            }
            if (dump_block_listing(o, offset, buf.get() + pos, n, recordSize, block, fileName,
                                   fileLength, clock(clockCtx)) < 0)
                return DUMP_WRITE_FAILED;
            o.put(CRLF, 2);
            offset += n;
        }
        if (readFailed && result == DUMP_DONE) result = DUMP_READ_FAILED;
        more = got == chunk;
    }
    o.put(DUMP_FORM_FEED);
    return o.flush() != 0 ? DUMP_WRITE_FAILED : result;
}

DumpResult dump_record(DumpState &state, int out, const unsigned char *bytes, int n, int recordSize,
                       std::int64_t recordOffset, const char *fileName, std::int64_t fileLength,
                       const std::tm &now) {
    if (!record_size_ok(recordSize)) return DUMP_BAD_RECORD_SIZE;
    DumpOutput o(out, 4096);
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
    if (lines < 0) return DUMP_WRITE_FAILED;
    state.pageLines = static_cast<std::int16_t>(state.pageLines + lines);
    o.put(CRLF, 2);
    state.pageLines = static_cast<std::int16_t>(state.pageLines + 1);
    // Only "any dump yet" matters, so the count stops at its limit rather than wrapping.
    if (state.recordDumps < INT16_MAX) ++state.recordDumps;
    return o.flush() != 0 ? DUMP_WRITE_FAILED : DUMP_DONE;
}

int dump_open_output(const char *name) {
    return ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

int dump_close_output(int fd) {
    return ::close(fd);
}
