// The undo journal: records each change before it reaches the main file, and takes it back or
// makes it again after checking that the file still holds what was left.
//
// The journal file (version 2). Integers are little-endian; i64 and u64 take 8 bytes; a varint
// takes 7 bits a byte, low bits first, the top bit set on every byte but the last (10 at most).
//
//   file    := "TAVEKJNL" record*
//   record  := u32 size, u32 crc, payload[size]     crc: CRC-32 of the payload,
//                                                   1 <= size <= MAX_PAYLOAD
//   payload := u8 type, then by type:
//     'H' header   u16 version, u32 n, path[n]       the main file's real path; first record
//     'B' begin    u64 id, u8 kind, i64 offset, i64 lengthBefore, i64 lengthAfter, i64 count,
//                  u8 nAfter, u8 nBefore, probe[nAfter], probe[nBefore], then by kind:
//                    'W'  u32 newCount, u32 oldCount, new[newCount], old[oldCount]
//                    'T'  u32 destCount, dest[destCount]       (the matches follow in 'M')
//                    'X'  u8 pad
//                    'V'  nothing (the removed bytes follow in 'D')
//                    'I'  nothing (the copy file is not kept)
//                  probe := i64 offset, u32 length, u32 crc    a window of the file and its CRC
//     'M' matches  u64 id, u32 n, n * match         a translate's matches, rising
//                  match := varint gap2, [varint oldCount], old[oldCount]
//                    gap2 >> 1: the match's offset less the end of the previous match's
//                    destination (of the translate, across records; 0 before the first);
//                    gap2 & 1: oldCount follows, fewer than destCount (the file ends first);
//                    else oldCount is destCount
//     'D' data     u64 id, bytes                     V: the removed bytes, in order;
//                                                    I: the inserted bytes, kept when undone
//     'U' undone   u64 id, u8 flags                  flags 1: I's bytes were not kept
//     'R' redone   u64 id
//     'K' dropped  u64 id                            a change that never reached the file
//     'Z' barrier  u64 id, u8 kind, i64 offset, i64 count   too large to keep; all before it
//                                                    is forgotten
//     'C' commit   i64 offset of this record         written when the journal is synced
//
// Every record of a change is written before the change reaches the file; the journal is synced
// once per command, with its commit record, by one fdatasync. At open, a bad record (short, too
// long, wrong CRC) ends the history. It is the torn tail of the last command, ignored and cut off
// at the next write, when at most one commit stands whole behind it with no whole record behind
// that: the last command's records, its commit among them, may reach the disk in any order. A
// second commit, or whole records behind one, mean a damaged file, set aside; so does a record
// that is whole but makes no sense (an unknown id, bad lengths).
//
// Memory: the index of entries is kept; bytes are read from the journal file when needed, at
// most one record (MAX_PAYLOAD) at a time.
#include "core/journal.h"

#include "engine/fileio.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char MAGIC[8] = {'T', 'A', 'V', 'E', 'K', 'J', 'N', 'L'};
constexpr std::uint16_t VERSION = 1;
constexpr std::size_t FRAME_HEAD = 8;
constexpr std::size_t DATA_CHUNK = 1 << 20;          // bytes of a 'D' or 'M' record at most
constexpr std::size_t MAX_PAYLOAD = DATA_CHUNK + 64; // a record's payload at most
constexpr std::size_t MAX_BYTES = 256 << 10;         // W's bytes, a destination, at most
constexpr std::int64_t PROBE = 4096;                 // bytes of a probe on each side of a seam
constexpr std::size_t MATCH_HEAD = 15;               // a match's gap and old count at most
constexpr std::size_t MATCHES_HEAD = 13;             // u8 'M', u64 id, u32 n
constexpr std::size_t COMMIT_SIZE = 9;               // payload of 'C'
constexpr std::size_t READ_WINDOW = 2 * MAX_PAYLOAD + 2 * FRAME_HEAD;

// CRC-32 (the polynomial of zip and PNG), eight bytes a step through eight tables: table k maps
// a byte to its remainder followed by k zero bytes, so that eight lookups do the work of eight
// byte steps.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
constexpr CrcTables CRC_TABLES = make_crc_tables();

std::uint32_t load_le32(const unsigned char *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint32_t crc_update(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    const CrcTables &t = CRC_TABLES;
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t lo = crc ^ load_le32(p), hi = load_le32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p)
        crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A payload being built.
struct Out {
    std::string s;
    void u8(unsigned v) { s.push_back(static_cast<char>(v & 0xFF)); }
    void u16(unsigned v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void i64(std::int64_t v) { put(static_cast<std::uint64_t>(v), 8); }
    void bytes(const unsigned char *p, std::size_t n) {
        s.append(reinterpret_cast<const char *>(p), n);
    }
    void put(std::uint64_t v, int n) {
        char b[8];
        for (int i = 0; i < n; ++i)
            b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        s.append(b, static_cast<std::size_t>(n));
    }
};

// A payload being read; any read past its end clears ok and gives zeros.
struct In {
    const unsigned char *p;
    std::size_t n;
    std::size_t at = 0;
    bool ok = true;
    In(const unsigned char *b, std::size_t len) : p(b), n(len) {}
    bool has(std::size_t k) {
        if (ok && n - at >= k) return true;
        ok = false;
        return false;
    }
    std::uint64_t get(int k) {
        if (!has(static_cast<std::size_t>(k))) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < k; ++i)
            v |= static_cast<std::uint64_t>(p[at + static_cast<std::size_t>(i)]) << (8 * i);
        at += static_cast<std::size_t>(k);
        return v;
    }
    unsigned u8() { return static_cast<unsigned>(get(1)); }
    // A varint of at most 64 bits; a longer one, or one cut off, clears ok.
    std::uint64_t varint() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (!has(1)) return 0;
            const unsigned b = p[at++];
            if (shift == 63 && b > 1) break;
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return v;
        }
        ok = false;
        return 0;
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
    std::uint64_t u64() { return get(8); }
    std::int64_t i64() { return static_cast<std::int64_t>(get(8)); }
    // Skips k bytes; where they began, or 0 when they are not all there.
    std::size_t skip(std::size_t k) {
        if (!has(k)) return 0;
        std::size_t from = at;
        at += k;
        return from;
    }
    bool done() const { return ok && at == n; }
};

// Writes v as a varint at p; where it ends.
unsigned char *put_varint(unsigned char *p, std::uint64_t v) {
    for (; v >= 0x80; v >>= 7)
        *p++ = static_cast<unsigned char>(v | 0x80);
    *p++ = static_cast<unsigned char>(v);
    return p;
}

void put_le32(unsigned char *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

std::string frame(const std::string &payload) {
    Out o;
    o.s.reserve(FRAME_HEAD + payload.size());
    o.u32(static_cast<std::uint32_t>(payload.size()));
    o.u32(crc_update(0, reinterpret_cast<const unsigned char *>(payload.data()), payload.size()));
    o.s += payload;
    return o.s;
}

std::int64_t fd_length(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// A window of a file read in large blocks, for reading many small pieces in rising order.
struct Window {
    int fd;
    std::vector<unsigned char> buf;
    std::int64_t start = 0;
    std::size_t len = 0;
    bool failed = false;
    Window(int f, std::size_t cap) : fd(f), buf(cap) {}
    // Up to n bytes at off (n at most the window's size); *got says how many the file has.
    const unsigned char *get(std::int64_t off, std::size_t n, std::size_t *got) {
        if (off < start ||
            off + static_cast<std::int64_t>(n) > start + static_cast<std::int64_t>(len)) {
            start = off;
            len = file_read_at(fd, buf.data(), buf.size(), off, &failed);
        }
        const std::size_t from = static_cast<std::size_t>(off - start);
        if (from >= len) {
            *got = 0;
            return buf.data();
        }
        *got = std::min(n, len - from);
        return buf.data() + from;
    }
};

// Whether the n bytes at off of fd are exactly want.
bool file_has(Window &w, std::int64_t off, const unsigned char *want, std::size_t n) {
    std::size_t got = 0;
    const unsigned char *p = w.get(off, n, &got);
    return got == n && (n == 0 || std::memcmp(p, want, n) == 0);
}

// Reads bytes of a file as it is, or as it will be after a change.
using ReadFn = std::function<std::size_t(std::int64_t, unsigned char *, std::size_t)>;

ReadFn plain_reader(int fd) {
    return [fd](std::int64_t off, unsigned char *to, std::size_t n) {
        return off < 0 ? 0 : file_read_at(fd, to, n, off);
    };
}

// The probe of length bytes at off (clipped to 0..limit) of the file read by read.
JournalProbe make_probe(const ReadFn &read, std::int64_t off, std::int64_t length,
                        std::int64_t limit) {
    JournalProbe p;
    const std::int64_t from = std::clamp<std::int64_t>(off, 0, limit);
    const std::int64_t to = std::clamp<std::int64_t>(off + length, from, limit);
    p.offset = from;
    p.length = static_cast<std::uint32_t>(to - from);
    std::vector<unsigned char> b(p.length);
    const std::size_t got = read(from, b.data(), b.size());
    p.crc = crc_update(0, b.data(), got);
    if (got != b.size()) p.length = static_cast<std::uint32_t>(got);
    return p;
}

bool probe_holds(int fd, const JournalProbe &p) {
    std::vector<unsigned char> b(p.length);
    return file_read_at(fd, b.data(), b.size(), p.offset) == b.size() &&
           crc_update(0, b.data(), b.size()) == p.crc;
}

void put_probe(Out &o, const JournalProbe &p) {
    o.i64(p.offset);
    o.u32(p.length);
    o.u32(p.crc);
}

JournalProbe get_probe(In &in) {
    JournalProbe p;
    p.offset = in.i64();
    p.length = in.u32();
    p.crc = in.u32();
    if (p.offset < 0 || p.length > 4 * PROBE) in.ok = false;
    return p;
}

bool mkdir_private(const std::string &dir) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st;
        return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (errno != ENOENT) return false;
    const std::size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    if (!mkdir_private(dir.substr(0, slash))) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string header_payload(const std::string &realPath) {
    Out o;
    o.u8('H');
    o.u16(VERSION);
    o.u32(static_cast<std::uint32_t>(realPath.size()));
    o.bytes(reinterpret_cast<const unsigned char *>(realPath.data()), realPath.size());
    return o.s;
}

std::string id_payload(char type, std::uint64_t id) {
    Out o;
    o.u8(static_cast<unsigned char>(type));
    o.u64(id);
    return o.s;
}

// Reads one match of an 'M' record: its offset (from lastEnd, the end of the previous match's
// destination, which it moves on) and its old bytes' count; where the old bytes begin in the
// payload, or 0 when the match is cut off or makes no sense.
std::size_t read_match(In &in, std::int64_t dest, std::int64_t &lastEnd, std::int64_t &off,
                       std::uint32_t &oldCount) {
    const std::uint64_t gap2 = in.varint();
    const std::uint64_t gap = gap2 >> 1;
    std::uint64_t count = static_cast<std::uint64_t>(dest);
    if ((gap2 & 1) != 0) {
        count = in.varint();
        if (count >= static_cast<std::uint64_t>(dest)) return 0;
    }
    if (!in.ok || gap > static_cast<std::uint64_t>(INT64_MAX - dest - lastEnd)) return 0;
    const std::size_t at = in.skip(static_cast<std::size_t>(count));
    if (!in.ok) return 0;
    off = lastEnd + static_cast<std::int64_t>(gap);
    lastEnd = off + dest;
    oldCount = static_cast<std::uint32_t>(count);
    return at;
}

// The index ----------------------------------------------------------------------------------

JournalEntry *find_entry(Journal &j, std::uint64_t id, std::size_t *index = nullptr) {
    for (std::size_t i = j.entries.size(); i-- > 0;)
        if (j.entries[i].id == id) {
            if (index != nullptr) *index = i;
            return &j.entries[i];
        }
    return nullptr;
}

// Takes one record into the index. payload is the record's payload, span where it lies. false
// when the record makes no sense here: the journal is damaged.
bool apply_record(Journal &j, const unsigned char *payload, std::size_t size, JournalSpan span) {
    In in(payload, size);
    const unsigned type = in.u8();
    const std::int64_t body = span.pos + static_cast<std::int64_t>(FRAME_HEAD);
    switch (type) {
    case 'B': {
        JournalEntry e;
        e.id = in.u64();
        e.kind = static_cast<char>(in.u8());
        e.offset = in.i64();
        e.lengthBefore = in.i64();
        e.lengthAfter = in.i64();
        e.count = in.i64();
        const unsigned nAfter = in.u8(), nBefore = in.u8();
        if (nAfter > 4 || nBefore > 4) return false;
        for (unsigned i = 0; i < nAfter; ++i)
            e.after.push_back(get_probe(in));
        for (unsigned i = 0; i < nBefore; ++i)
            e.before.push_back(get_probe(in));
        if (e.id < j.nextId || e.lengthBefore < 0 || e.lengthAfter < 0 || e.count < 0) return false;
        switch (e.kind) {
        case 'W': {
            e.newCount = in.u32();
            e.oldCount = in.u32();
            e.newPos = body + static_cast<std::int64_t>(in.skip(e.newCount));
            e.oldPos = body + static_cast<std::int64_t>(in.skip(e.oldCount));
            if (e.oldCount > e.newCount || e.offset < 0) return false;
            break;
        }
        case 'T':
            e.newCount = in.u32();
            e.newPos = body + static_cast<std::int64_t>(in.skip(e.newCount));
            e.offset = -1;
            e.count = 0;
            e.lengthAfter = e.lengthBefore;
            break;
        case 'X':
            e.pad = static_cast<unsigned char>(in.u8());
            break;
        case 'V':
        case 'I':
            if (e.offset < 0) return false;
            e.incomplete = e.kind == 'V' && e.count > 0;
            break;
        default:
            return false;
        }
        if (!in.done()) return false;
        e.begin = span;
        e.bytes = span.size;
        // A new change drops what could be redone.
        j.entries.resize(j.active);
        j.entries.push_back(std::move(e));
        j.active = j.entries.size();
        j.nextId = j.entries.back().id + 1;
        return true;
    }
    case 'M': {
        JournalEntry *e = find_entry(j, in.u64());
        const std::uint32_t n = in.u32();
        if (e == nullptr || e->kind != 'T' || e->undone || e->barrier || &j.entries.back() != e)
            return false;
        const std::int64_t dest = e->newCount;
        std::int64_t lastEnd = e->lastEnd, first = e->offset, len = e->lengthAfter;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::int64_t off = 0;
            std::uint32_t oldCount = 0;
            if (read_match(in, dest, lastEnd, off, oldCount) == 0) return false;
            if (first < 0) first = off;
            if (oldCount < dest) len = std::max(len, lastEnd);
        }
        if (!in.done()) return false;
        e->offset = first;
        e->lastEnd = lastEnd;
        e->lengthAfter = len;
        e->count += n;
        e->parts.push_back(span);
        e->bytes += span.size;
        return true;
    }
    case 'D': {
        std::size_t index = 0;
        JournalEntry *e = find_entry(j, in.u64(), &index);
        if (e == nullptr || e->undone || index + 1 != j.active) return false;
        if (e->kind != 'V' && e->kind != 'I') return false;
        if (e->kind == 'I' && e->redone) {
            // An undo keeps the inserted bytes afresh; those of the undo before are done with.
            for (const JournalSpan &s : e->parts)
                e->bytes -= s.size;
            e->parts.clear();
            e->redone = false;
        }
        e->parts.push_back(span);
        e->bytes += span.size;
        if (e->kind == 'V') {
            std::int64_t have = 0;
            for (const JournalSpan &s : e->parts)
                have += s.size - static_cast<std::int64_t>(FRAME_HEAD + 9);
            if (have > e->count) return false;
            e->incomplete = have < e->count;
        }
        return true;
    }
    case 'U': {
        std::size_t index = 0;
        JournalEntry *e = find_entry(j, in.u64(), &index);
        const unsigned flags = in.u8();
        if (e == nullptr || !in.done() || e->barrier) return false;
        if (e->undone) return index == j.active; // an undo carried out again
        if (index + 1 != j.active) return false;
        e->undone = true;
        e->redone = false;
        if (e->kind == 'I') {
            std::int64_t have = 0;
            for (const JournalSpan &s : e->parts)
                have += s.size - static_cast<std::int64_t>(FRAME_HEAD + 9);
            e->unsaved = (flags & 1) != 0 || have != e->count;
        }
        j.active = index;
        return true;
    }
    case 'R': {
        std::size_t index = 0;
        JournalEntry *e = find_entry(j, in.u64(), &index);
        if (e == nullptr || !in.done()) return false;
        if (!e->undone) return index + 1 == j.active; // a redo carried out again
        if (index != j.active) return false;
        e->undone = false;
        e->redone = true; // I keeps its bytes: the redo's rebuild reads them after the mark
        j.active = index + 1;
        return true;
    }
    case 'K': {
        std::size_t index = 0;
        JournalEntry *e = find_entry(j, in.u64(), &index);
        if (e == nullptr || !in.done() || e->undone || index + 1 != j.active) return false;
        j.entries.erase(j.entries.begin() + static_cast<std::ptrdiff_t>(index));
        j.active = index;
        return true;
    }
    case 'Z': {
        JournalEntry e;
        e.id = in.u64();
        e.kind = static_cast<char>(in.u8());
        e.offset = in.i64();
        e.count = in.i64();
        if (!in.done() || e.id < j.nextId) return false;
        e.barrier = true;
        e.begin = span;
        e.bytes = span.size;
        j.entries.clear();
        j.entries.push_back(std::move(e));
        j.active = 1;
        j.nextId = j.entries.back().id + 1;
        return true;
    }
    case 'C':
        return in.i64() == span.pos && in.done();
    default:
        return false;
    }
}

// Whether a whole commit record begins at pos: what tells damage from a torn tail.
bool commit_at(Window &w, std::int64_t pos) {
    std::size_t got = 0;
    const unsigned char *p = w.get(pos, FRAME_HEAD + COMMIT_SIZE, &got);
    if (got != FRAME_HEAD + COMMIT_SIZE) return false;
    In in(p, got);
    if (in.u32() != COMMIT_SIZE) return false;
    const std::uint32_t crc = in.u32();
    if (p[FRAME_HEAD] != 'C' || crc_update(0, p + FRAME_HEAD, COMMIT_SIZE) != crc) return false;
    In body(p + FRAME_HEAD + 1, 8);
    return body.i64() == pos;
}

// Whether a whole record of any kind begins at pos.
bool record_at(Window &w, std::int64_t pos) {
    std::size_t got = 0;
    const unsigned char *p = w.get(pos, FRAME_HEAD, &got);
    if (got != FRAME_HEAD) return false;
    In head(p, FRAME_HEAD);
    const std::uint32_t n = head.u32(), crc = head.u32();
    if (n == 0 || n > MAX_PAYLOAD) return false;
    p = w.get(pos + static_cast<std::int64_t>(FRAME_HEAD), n, &got);
    return got == n && crc_update(0, p, n) == crc;
}

// Whether the bad record at bad is the torn tail of the last command rather than damage. Only the
// last command's records can be missing after a crash: every command before it ended with a sync.
// They may reach the disk in any order, the commit that ends them included, so one commit after
// the bad record may stand whole; but a second one, or whole records behind it, were written
// after a sync that the bad record was part of: that is damage.
bool torn_tail(Window &w, std::int64_t bad, std::int64_t size) {
    int commits = 0;
    for (std::int64_t q = bad + 1; q + static_cast<std::int64_t>(FRAME_HEAD) < size; ++q) {
        if (!commit_at(w, q)) continue;
        const std::int64_t behind = q + static_cast<std::int64_t>(FRAME_HEAD + COMMIT_SIZE);
        if (++commits > 1 || record_at(w, behind)) return false;
    }
    return true;
}

// Reads the journal file into the index.
int load(Journal &j) {
    j.entries.clear();
    j.active = 0;
    j.nextId = 1;
    j.translateId = 0;
    j.undoEnd = -1;
    const int fd = j.file.fd;
    const std::int64_t size = fd_length(fd);
    if (size < 0) return JOURNAL_IO_ERROR;
    j.fileSize = size;
    Window w(fd, READ_WINDOW);
    std::size_t got = 0;
    const unsigned char *p = w.get(0, sizeof MAGIC, &got);
    if (w.failed) return JOURNAL_IO_ERROR;
    if (got != sizeof MAGIC || std::memcmp(p, MAGIC, sizeof MAGIC) != 0) return JOURNAL_FOREIGN;
    std::int64_t pos = sizeof MAGIC;
    bool header = false;
    for (;;) {
        p = w.get(pos, FRAME_HEAD, &got);
        bool bad = got != FRAME_HEAD;
        std::size_t n = 0;
        if (!bad) {
            In head(p, FRAME_HEAD);
            n = head.u32();
            const std::uint32_t crc = head.u32();
            bad = n == 0 || n > MAX_PAYLOAD;
            if (!bad) {
                p = w.get(pos + static_cast<std::int64_t>(FRAME_HEAD), n, &got);
                bad = got != n || crc_update(0, p, n) != crc;
            }
        }
        if (w.failed) return JOURNAL_IO_ERROR;
        if (bad) {
            if (got == 0 && pos == size) break; // the clean end
            if (!header || !torn_tail(w, pos, size)) return JOURNAL_DAMAGED;
            break; // a torn tail: ignored, cut off at the next write
        }
        const JournalSpan span{pos, static_cast<std::uint32_t>(FRAME_HEAD + n)};
        if (!header) {
            In in(p, n);
            if (in.u8() != 'H') return JOURNAL_DAMAGED;
            if (in.get(2) != VERSION) return JOURNAL_FOREIGN;
            const std::uint32_t len = in.u32();
            const std::size_t at = in.skip(len);
            if (!in.done()) return JOURNAL_DAMAGED;
            if (std::string(reinterpret_cast<const char *>(p + at), len) != j.realPath)
                return JOURNAL_FOREIGN;
            header = true;
            j.headerEnd = pos + span.size;
        } else if (!apply_record(j, p, n, span)) {
            return JOURNAL_DAMAGED;
        }
        pos += span.size;
    }
    j.end = pos;
    return JOURNAL_OK;
}

// Creates a fresh journal file at path (replacing one there), synced. The descriptor, or -1.
int create_fresh(const Journal &j, const std::string &path) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    std::string bytes(MAGIC, sizeof MAGIC);
    bytes += frame(header_payload(j.realPath));
    if (file_write_all(fd, bytes.data(), bytes.size(), 0) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

// Reads one whole record at span into buf; its payload, or nullptr when it is not whole.
const unsigned char *read_record(const Journal &j, JournalSpan span,
                                 std::vector<unsigned char> &buf) {
    if (span.size < FRAME_HEAD || span.size > FRAME_HEAD + MAX_PAYLOAD) return nullptr;
    buf.resize(span.size);
    if (file_read_at(j.file.fd, buf.data(), buf.size(), span.pos) != buf.size()) return nullptr;
    In head(buf.data(), FRAME_HEAD);
    const std::uint32_t n = head.u32(), crc = head.u32();
    if (n != span.size - FRAME_HEAD || crc_update(0, buf.data() + FRAME_HEAD, n) != crc)
        return nullptr;
    return buf.data() + FRAME_HEAD;
}

// Writes framed records with one write at the journal's end (cutting a torn tail off first).
// The index is the caller's to update, and j.end to move on.
int write_frames(Journal &j, const void *bytes, std::size_t n) {
    if (!journal_is_open(j)) return JOURNAL_IO_ERROR;
    if (j.fileSize > j.end) {
        if (::ftruncate(j.file.fd, static_cast<off_t>(j.end)) != 0) return JOURNAL_IO_ERROR;
        j.fileSize = j.end;
    }
    if (file_write_all(j.file.fd, bytes, n, j.end) != 0) {
        if (::ftruncate(j.file.fd, static_cast<off_t>(j.end)) == 0) j.fileSize = j.end;
        return JOURNAL_IO_ERROR;
    }
    j.fileSize = j.end + static_cast<std::int64_t>(n);
    j.dirty = true;
    return JOURNAL_OK;
}

// Writes the records with one write at the journal's end, then takes them into the index.
int append(Journal &j, const std::vector<std::string> &payloads) {
    std::string bytes;
    std::size_t total = 0;
    for (const std::string &p : payloads)
        total += FRAME_HEAD + p.size();
    bytes.reserve(total);
    for (const std::string &p : payloads)
        bytes += frame(p);
    if (write_frames(j, bytes.data(), bytes.size()) != JOURNAL_OK) return JOURNAL_IO_ERROR;
    for (const std::string &p : payloads) {
        const JournalSpan span{j.end, static_cast<std::uint32_t>(FRAME_HEAD + p.size())};
        if (!apply_record(j, reinterpret_cast<const unsigned char *>(p.data()), p.size(), span))
            return JOURNAL_IO_ERROR;
        j.end += span.size;
    }
    return JOURNAL_OK;
}

std::int64_t framed(std::size_t payload) {
    return static_cast<std::int64_t>(FRAME_HEAD + payload);
}

// Writes a new journal file holding only the newest entries, so that extra more bytes fit well
// within the limit, and renames it into place. The entries from keepId on are kept whatever
// their size (keepId 0: none must be kept).
int compact(Journal &j, std::int64_t extra, std::uint64_t keepId) {
    std::size_t from = j.entries.size();
    std::int64_t kept = 0;
    std::size_t mustFrom = j.entries.size();
    if (keepId != 0) find_entry(j, keepId, &mustFrom);
    while (from > 0) {
        const JournalEntry &e = j.entries[from - 1];
        const bool must = from - 1 >= mustFrom;
        if (!must && kept + e.bytes + extra > j.limit * 3 / 4) break;
        kept += e.bytes;
        --from;
        if (e.barrier) break; // undo stops there: nothing before it is reachable
    }
    const std::string fresh = j.path + ".new";
    JournalFd out(create_fresh(j, fresh));
    if (out.fd < 0) return JOURNAL_IO_ERROR;
    std::int64_t pos = fd_length(out.fd);
    std::vector<unsigned char> buf;
    auto copy = [&](JournalSpan s) {
        const unsigned char *p = read_record(j, s, buf);
        if (p == nullptr || file_write_all(out.fd, buf.data(), buf.size(), pos) != 0) return false;
        pos += s.size;
        return true;
    };
    bool ok = pos > 0;
    for (std::size_t i = from; i < j.entries.size() && ok; ++i) {
        const JournalEntry &e = j.entries[i];
        ok = copy(e.begin);
        // The bytes an I kept when it was undone are done with once it is redone.
        if (e.kind != 'I' || e.undone)
            for (const JournalSpan &s : e.parts)
                ok = ok && copy(s);
        if (ok && e.undone) {
            Out u;
            u.u8('U');
            u.u64(e.id);
            u.u8(e.unsaved ? 1 : 0);
            const std::string f = frame(u.s);
            ok = file_write_all(out.fd, f.data(), f.size(), pos) == 0;
            pos += static_cast<std::int64_t>(f.size());
        }
    }
    if (ok) {
        Out c;
        c.u8('C');
        c.i64(pos);
        const std::string f = frame(c.s);
        ok = file_write_all(out.fd, f.data(), f.size(), pos) == 0 && ::fsync(out.fd) == 0;
    }
    if (!ok || ::rename(fresh.c_str(), j.path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return JOURNAL_IO_ERROR;
    }
    sync_dir(j.stateDir);
    const std::uint64_t translate = j.translateId;
    const std::uint64_t nextId = j.nextId;
    j.file = std::move(out);
    if (load(j) != JOURNAL_OK) return JOURNAL_IO_ERROR;
    j.nextId = std::max(j.nextId, nextId);
    j.translateId = translate;
    j.dirty = false;
    return JOURNAL_OK;
}

// Makes room for extra more bytes: compacts when the journal would pass its limit.
int make_room(Journal &j, std::int64_t extra, std::uint64_t keepId) {
    if (j.end - j.headerEnd + extra <= j.limit) return JOURNAL_OK;
    return compact(j, extra, keepId);
}

// Remembers the journal as it is, for journal_cancel.
void cancel_point(Journal &j) {
    j.undoEnd = j.end;
    j.undoEntries = j.entries;
    j.undoActive = j.active;
    j.undoTranslate = j.translateId;
}

// Replaces the whole history by a barrier for a change too large to keep.
int record_barrier(Journal &j, char kind, std::int64_t offset, std::int64_t count) {
    j.entries.resize(0);
    j.active = 0;
    if (compact(j, 0, 0) != JOURNAL_OK) return JOURNAL_IO_ERROR;
    cancel_point(j);
    Out o;
    o.u8('Z');
    o.u64(j.nextId);
    o.u8(static_cast<unsigned char>(kind));
    o.i64(offset);
    o.i64(count);
    return append(j, {o.s});
}

std::string begin_payload(const JournalEntry &e) {
    Out o;
    o.u8('B');
    o.u64(e.id);
    o.u8(static_cast<unsigned char>(e.kind));
    o.i64(e.offset);
    o.i64(e.lengthBefore);
    o.i64(e.lengthAfter);
    o.i64(e.count);
    o.u8(static_cast<unsigned>(e.after.size()));
    o.u8(static_cast<unsigned>(e.before.size()));
    for (const JournalProbe &p : e.after)
        put_probe(o, p);
    for (const JournalProbe &p : e.before)
        put_probe(o, p);
    return o.s;
}

// Records a change whose begin record is payload (and whose further bytes come to extra).
int record_change(Journal &j, const std::string &payload, std::int64_t extra, char kind,
                  std::int64_t offset, std::int64_t count) {
    j.translateId = 0;
    const std::int64_t need = framed(payload.size()) + extra;
    if (need > j.limit) return record_barrier(j, kind, offset, count);
    if (make_room(j, need, 0) != JOURNAL_OK) return JOURNAL_IO_ERROR;
    cancel_point(j);
    return append(j, {payload});
}

// The state of the file against an entry: is each part of the change in it (after), not in it
// (before), or neither (another program changed it)?
struct Check {
    bool valid = true;       // every part is in one of the two states
    bool afterOnly = false;  // some part is done (and not also undone)
    bool beforeOnly = false; // some part is not done
};

void note(Check &c, bool after, bool before) {
    if (!after && !before) c.valid = false;
    if (after && !before) c.afterOnly = true;
    if (before && !after) c.beforeOnly = true;
}

// Calls each(offset, old bytes, old count) for every match of a translate; false when the
// journal cannot be read.
bool for_each_match(
    const Journal &j, const JournalEntry &e,
    const std::function<bool(std::int64_t, const unsigned char *, std::uint32_t)> &each) {
    std::vector<unsigned char> buf;
    std::int64_t lastEnd = 0; // offsets count from the end of the match before
    for (const JournalSpan &s : e.parts) {
        const unsigned char *p = read_record(j, s, buf);
        if (p == nullptr) return false;
        In in(p, s.size - FRAME_HEAD);
        if (in.u8() != 'M') return false;
        in.u64();
        const std::uint32_t n = in.u32();
        for (std::uint32_t i = 0; i < n; ++i) {
            std::int64_t off = 0;
            std::uint32_t oldCount = 0;
            const std::size_t at = read_match(in, e.newCount, lastEnd, off, oldCount);
            if (at == 0 || !each(off, p + at, oldCount)) return false;
        }
    }
    return true;
}

bool read_bytes(const Journal &j, std::int64_t pos, std::uint32_t n,
                std::vector<unsigned char> &to) {
    to.resize(n);
    return file_read_at(j.file.fd, to.data(), n, pos) == n;
}

// Checks the file against entry e. false when the journal or the file cannot be read.
bool check_entry(const Journal &j, const JournalEntry &e, int fd, Check &c) {
    const std::int64_t len = fd_length(fd);
    if (len < 0) return false;
    switch (e.kind) {
    case 'W': {
        std::vector<unsigned char> nb, ob;
        if (!read_bytes(j, e.newPos, e.newCount, nb) || !read_bytes(j, e.oldPos, e.oldCount, ob))
            return false;
        Window w(fd, std::max<std::size_t>(e.newCount, 1));
        const bool after = len == e.lengthAfter && file_has(w, e.offset, nb.data(), nb.size());
        const bool before = len == e.lengthBefore && file_has(w, e.offset, ob.data(), ob.size());
        note(c, after, before);
        return true;
    }
    case 'T': {
        std::vector<unsigned char> dest;
        if (!read_bytes(j, e.newPos, e.newCount, dest)) return false;
        Window w(fd, std::max<std::size_t>(64 << 10, e.newCount));
        bool extendedDone = false, extends = false;
        const bool ok = for_each_match(
            j, e, [&](std::int64_t off, const unsigned char *old, std::uint32_t oldCount) {
                const bool after = file_has(w, off, dest.data(), dest.size());
                bool before = file_has(w, off, old, oldCount);
                if (oldCount < dest.size()) {
                    extends = true;
                    extendedDone = after && len == off + static_cast<std::int64_t>(dest.size());
                    before = before && len == off + oldCount;
                }
                note(c, after, before);
                return true;
            });
        if (!ok || w.failed) return false;
        if (len != (extends && extendedDone ? e.lengthAfter : e.lengthBefore)) c.valid = false;
        return true;
    }
    default: {
        bool after = len == e.lengthAfter, before = len == e.lengthBefore;
        for (const JournalProbe &p : e.after)
            after = after && probe_holds(fd, p);
        for (const JournalProbe &p : e.before)
            before = before && probe_holds(fd, p);
        note(c, after, before);
        return true;
    }
    }
}

JournalPlan plan_for(const JournalEntry &e, bool redo) {
    JournalPlan p;
    p.kind = e.kind;
    p.redo = redo;
    p.offset = e.offset;
    p.count = e.count;
    p.id = e.id;
    p.insert = (e.kind == 'V') != redo;
    return p;
}

int write_pad(int fd, unsigned char pad, std::int64_t at, std::int64_t count) {
    std::vector<unsigned char> block(
        static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)), pad);
    for (std::int64_t done = 0; done < count;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(count - done, 1 << 16));
        if (file_write_all(fd, block.data(), n, at + done) != 0) return -1;
        done += static_cast<std::int64_t>(n);
    }
    return 0;
}

// The records that mark the plan's entry undone (or redone), dropping the newer entries it
// passed over first.
std::vector<std::string> mark_payloads(Journal &j, const JournalPlan &plan, bool unsaved) {
    std::vector<std::string> out;
    for (std::uint64_t id : plan.skipped) {
        const JournalEntry *e = find_entry(j, id);
        if (e != nullptr && e->redone) {
            Out o;
            o.u8('U');
            o.u64(id);
            o.u8(e->unsaved ? 1 : 0);
            out.push_back(o.s);
        } else {
            out.push_back(id_payload('K', id));
        }
    }
    if (plan.redo) {
        out.push_back(id_payload('R', plan.id));
    } else {
        Out o;
        o.u8('U');
        o.u64(plan.id);
        o.u8(unsaved ? 1 : 0);
        out.push_back(o.s);
    }
    return out;
}

} // namespace

JournalFd &JournalFd::operator=(JournalFd &&o) noexcept {
    if (this != &o) {
        if (fd >= 0) ::close(fd);
        fd = o.fd;
        o.fd = -1;
    }
    return *this;
}

JournalFd::~JournalFd() {
    if (fd >= 0) ::close(fd);
}

bool journal_wanted(const char *envTavekJournal, bool readOnlyOption) {
    if (readOnlyOption) return false;
    return envTavekJournal == nullptr || std::strcmp(envTavekJournal, "off") != 0;
}

std::string journal_state_base(const char *xdgStateHome, const char *home) {
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return xdgStateHome;
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state";
    return "";
}

std::string journal_file_path(const std::string &stateBase, const std::string &realPath) {
    std::uint64_t h = 0xCBF29CE484222325u; // FNV-1a
    for (unsigned char c : realPath) {
        h ^= c;
        h *= 0x100000001B3u;
    }
    std::string base = realPath.substr(realPath.find_last_of('/') + 1);
    for (char &c : base)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    if (base.size() > 64) base.resize(64);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(h));
    return stateBase + "/tavek/" + hex + "-" + base + ".journal";
}

int journal_open(Journal &j, const std::string &stateBase, const std::string &mainPath,
                 std::int64_t limit) {
    journal_close(j);
    char *real = ::realpath(mainPath.c_str(), nullptr);
    if (real == nullptr || stateBase.empty()) {
        std::free(real);
        return JOURNAL_IO_ERROR;
    }
    j.realPath = real;
    std::free(real);
    j.limit = limit;
    j.stateDir = stateBase + "/tavek";
    j.path = journal_file_path(stateBase, j.realPath);
    if (!mkdir_private(stateBase) || !mkdir_private(j.stateDir)) return JOURNAL_IO_ERROR;
    int fd = ::open(j.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) fd = create_fresh(j, j.path);
    if (fd < 0 && errno != ELOOP) return JOURNAL_IO_ERROR;
    int code = JOURNAL_FOREIGN; // a symbolic link, a directory or another special file
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        j.file = JournalFd(fd);
        code = load(j);
    } else if (fd >= 0) {
        ::close(fd);
    }
    if (code == JOURNAL_OK || code == JOURNAL_IO_ERROR) {
        if (code != JOURNAL_OK) journal_close(j);
        return code;
    }
    // Set the unusable file aside and start afresh.
    j.file = JournalFd();
    const std::string bad = j.path + ".bad";
    if (::rename(j.path.c_str(), bad.c_str()) != 0) return JOURNAL_IO_ERROR;
    j.file = JournalFd(create_fresh(j, j.path));
    if (j.file.fd < 0 || load(j) != JOURNAL_OK) {
        journal_close(j);
        return JOURNAL_IO_ERROR;
    }
    return code;
}

void journal_close(Journal &j) {
    j.file = JournalFd();
    j.entries.clear();
    j.undoEntries.clear();
    j.active = 0;
    j.undoEnd = -1;
    j.translateId = 0;
    j.dirty = false;
}

bool journal_is_open(const Journal &j) {
    return j.file.fd >= 0;
}

int journal_record_write(Journal &j, int mainFd, std::int64_t offset, const unsigned char *bytes,
                         std::size_t count) {
    if (!journal_is_open(j) || offset < 0 || count > MAX_BYTES) return JOURNAL_IO_ERROR;
    const std::int64_t len = fd_length(mainFd);
    if (len < 0 || offset > len) return JOURNAL_IO_ERROR; // past the end would leave a hole
    std::vector<unsigned char> old(count);
    bool failed = false;
    old.resize(offset >= len ? 0 : file_read_at(mainFd, old.data(), count, offset, &failed));
    if (failed) return JOURNAL_IO_ERROR;
    JournalEntry e;
    e.id = j.nextId;
    e.kind = 'W';
    e.offset = offset;
    e.lengthBefore = len;
    e.lengthAfter = std::max(len, offset + static_cast<std::int64_t>(count));
    e.count = static_cast<std::int64_t>(count);
    Out o;
    o.s = begin_payload(e);
    o.u32(static_cast<std::uint32_t>(count));
    o.u32(static_cast<std::uint32_t>(old.size()));
    o.bytes(bytes, count);
    o.bytes(old.data(), old.size());
    return record_change(j, o.s, 0, 'W', offset, e.count);
}

int journal_begin_translate(Journal &j, int mainFd, const unsigned char *dest, std::size_t count) {
    if (!journal_is_open(j) || count > MAX_BYTES) return JOURNAL_IO_ERROR;
    JournalEntry e;
    e.id = j.nextId;
    e.kind = 'T';
    e.offset = -1;
    e.lengthBefore = e.lengthAfter = fd_length(mainFd);
    if (e.lengthBefore < 0) return JOURNAL_IO_ERROR;
    Out o;
    o.s = begin_payload(e);
    o.u32(static_cast<std::uint32_t>(count));
    o.bytes(dest, count);
    const int r = record_change(j, o.s, 0, 'T', 0, 0);
    if (r == JOURNAL_OK) j.translateId = e.id;
    return r;
}

int journal_add_matches(Journal &j, int mainFd, const std::int64_t *offsets, std::size_t count,
                        const unsigned char *const *old) {
    JournalEntry *e = find_entry(j, j.translateId);
    if (e == nullptr || e->kind != 'T' || j.active != j.entries.size()) return JOURNAL_IO_ERROR;
    if (e->barrier || count == 0) return JOURNAL_OK;
    const std::uint32_t destCount = e->newCount;
    const std::int64_t dest = destCount;
    // The old bytes the caller does not hand over come from the file in large reads, through a
    // window made only when one is needed.
    std::optional<Window> w;
    // The batch's records are framed in place in one buffer, a record holding up to DATA_CHUNK;
    // each record's size and CRC are filled in once it is whole. What the records add to the
    // entry is gathered on the way, so that they need not be read back.
    std::vector<unsigned char> buf;
    std::vector<JournalSpan> spans; // pos: from the batch's start
    std::int64_t lastEnd = e->lastEnd, len = e->lengthAfter, first = e->offset;
    const std::uint64_t id = e->id;
    std::size_t at = 0, used = 0; // the open record's frame, the bytes in use
    std::uint32_t inRecord = 0;
    auto close_record = [&]() {
        if (inRecord == 0) return;
        unsigned char *f = buf.data() + at;
        const std::size_t n = used - at - FRAME_HEAD;
        put_le32(f + FRAME_HEAD + 9, inRecord);
        put_le32(f, static_cast<std::uint32_t>(n));
        put_le32(f + 4, crc_update(0, f + FRAME_HEAD, n));
        spans.push_back({static_cast<std::int64_t>(at), static_cast<std::uint32_t>(used - at)});
        inRecord = 0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t off = offsets[i];
        if (off < lastEnd || off >= len) return JOURNAL_IO_ERROR;
        const std::uint32_t oldCount =
            static_cast<std::uint32_t>(std::min<std::int64_t>(destCount, len - off));
        const unsigned char *bytes = old != nullptr ? old[i] : nullptr;
        if (bytes == nullptr) {
            if (!w) w.emplace(mainFd, std::max<std::size_t>(256 << 10, destCount));
            std::size_t got = 0;
            bytes = w->get(off, oldCount, &got);
            if (got != oldCount || w->failed) return JOURNAL_IO_ERROR;
        }
        if (inRecord > 0 && used - at - FRAME_HEAD + MATCH_HEAD + oldCount > DATA_CHUNK)
            close_record();
        if (inRecord == 0) {
            // Room for the record at most, or for the rest of the batch when that is less.
            at = used;
            buf.resize(at + FRAME_HEAD +
                       std::min<std::size_t>(
                           DATA_CHUNK, MATCHES_HEAD + (count - i) * (MATCH_HEAD + destCount)));
            unsigned char *h = buf.data() + at + FRAME_HEAD;
            h[0] = 'M';
            for (int b = 0; b < 8; ++b)
                h[1 + b] = static_cast<unsigned char>((id >> (8 * b)) & 0xFF);
            used = at + FRAME_HEAD + MATCHES_HEAD;
        }
        const bool shorter = oldCount < destCount;
        unsigned char *p = buf.data() + used;
        p = put_varint(p, static_cast<std::uint64_t>(off - lastEnd) << 1 | (shorter ? 1 : 0));
        if (shorter) p = put_varint(p, oldCount);
        if (oldCount > 0) std::memcpy(p, bytes, oldCount);
        used = static_cast<std::size_t>(p - buf.data()) + oldCount;
        ++inRecord;
        if (first < 0) first = off;
        lastEnd = off + dest;
        if (shorter) len = lastEnd;
    }
    close_record();
    buf.resize(used);
    const std::int64_t extra = static_cast<std::int64_t>(used);
    if (e->bytes + extra > j.limit) {
        // The translate is too large to keep: a barrier takes its place, and the rest of its
        // matches are not recorded.
        const std::uint64_t barrierId = j.nextId;
        const int r = record_barrier(j, 'T', e->offset < 0 ? offsets[0] : e->offset,
                                     e->count + static_cast<std::int64_t>(count));
        j.translateId = barrierId;
        return r;
    }
    if (make_room(j, extra, j.translateId) != JOURNAL_OK) return JOURNAL_IO_ERROR;
    cancel_point(j);
    if (write_frames(j, buf.data(), buf.size()) != JOURNAL_OK) return JOURNAL_IO_ERROR;
    // Making room may have read the index afresh.
    e = find_entry(j, j.translateId);
    if (e == nullptr) return JOURNAL_IO_ERROR;
    for (JournalSpan s : spans) {
        s.pos += j.end;
        e->parts.push_back(s);
    }
    e->offset = first;
    e->lastEnd = lastEnd;
    e->lengthAfter = len;
    e->count += static_cast<std::int64_t>(count);
    e->bytes += extra;
    j.end += extra;
    return JOURNAL_OK;
}

int journal_record_extend(Journal &j, int mainFd, unsigned char pad, std::int64_t count) {
    if (!journal_is_open(j) || count < 0) return JOURNAL_IO_ERROR;
    JournalEntry e;
    e.id = j.nextId;
    e.kind = 'X';
    e.lengthBefore = fd_length(mainFd);
    if (e.lengthBefore < 0) return JOURNAL_IO_ERROR;
    e.offset = e.lengthBefore;
    e.lengthAfter = e.lengthBefore + count;
    e.count = count;
    const ReadFn old = plain_reader(mainFd);
    const std::int64_t lb = e.lengthBefore;
    const ReadFn grown = [&](std::int64_t off, unsigned char *to, std::size_t n) {
        std::size_t got = 0;
        if (off < lb)
            got = old(off, to, static_cast<std::size_t>(std::min<std::int64_t>(n, lb - off)));
        if (off + static_cast<std::int64_t>(got) < lb) return got;
        std::memset(to + got, pad, n - got);
        return n;
    };
    const std::int64_t tail = std::min<std::int64_t>(count, 3 * PROBE);
    e.after.push_back(make_probe(grown, lb - PROBE, PROBE + tail, e.lengthAfter));
    if (count > tail)
        e.after.push_back(make_probe(grown, e.lengthAfter - PROBE, PROBE, e.lengthAfter));
    e.before.push_back(make_probe(old, lb - PROBE, PROBE, lb));
    Out o;
    o.s = begin_payload(e);
    o.u8(pad);
    return record_change(j, o.s, 0, 'X', e.offset, count);
}

int journal_record_delete(Journal &j, int mainFd, std::int64_t start, std::int64_t end) {
    if (!journal_is_open(j) || start < 0 || end < start) return JOURNAL_IO_ERROR;
    JournalEntry e;
    e.id = j.nextId;
    e.kind = 'V';
    e.offset = start;
    e.lengthBefore = fd_length(mainFd);
    if (e.lengthBefore < 0) return JOURNAL_IO_ERROR;
    const std::int64_t stop = std::min(end + 1, e.lengthBefore);
    e.count = std::max<std::int64_t>(0, stop - start);
    e.lengthAfter = e.lengthBefore - e.count;
    const ReadFn old = plain_reader(mainFd);
    const std::int64_t removed = e.count;
    const ReadFn cut = [&](std::int64_t off, unsigned char *to, std::size_t n) {
        std::size_t got = 0;
        if (off < start)
            got = old(off, to, static_cast<std::size_t>(std::min<std::int64_t>(n, start - off)));
        if (got < n && off + static_cast<std::int64_t>(got) >= start)
            got += old(off + static_cast<std::int64_t>(got) + removed, to + got, n - got);
        return got;
    };
    e.after.push_back(make_probe(cut, start - PROBE, 2 * PROBE, e.lengthAfter));
    e.before.push_back(make_probe(old, start - PROBE, 2 * PROBE, e.lengthBefore));
    e.before.push_back(make_probe(old, start + removed - PROBE, 2 * PROBE, e.lengthBefore));
    const std::int64_t chunks = (removed + static_cast<std::int64_t>(DATA_CHUNK) - 1) /
                                static_cast<std::int64_t>(DATA_CHUNK);
    const int r =
        record_change(j, begin_payload(e), removed + chunks * framed(9), 'V', start, removed);
    if (r != JOURNAL_OK || j.entries.empty() || j.entries.back().barrier) return r;
    // The removed bytes, a record per chunk.
    std::vector<unsigned char> block(
        static_cast<std::size_t>(std::min<std::int64_t>(removed, DATA_CHUNK)));
    for (std::int64_t done = 0; done < removed;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(removed - done, DATA_CHUNK));
        if (file_read_at(mainFd, block.data(), n, start + done) != n) return JOURNAL_IO_ERROR;
        Out o;
        o.u8('D');
        o.u64(e.id);
        o.bytes(block.data(), n);
        if (append(j, {o.s}) != JOURNAL_OK) return JOURNAL_IO_ERROR;
        done += static_cast<std::int64_t>(n);
    }
    return JOURNAL_OK;
}

int journal_record_insert(Journal &j, int mainFd, int copyFd, std::int64_t start) {
    if (!journal_is_open(j) || start < 0) return JOURNAL_IO_ERROR;
    JournalEntry e;
    e.id = j.nextId;
    e.kind = 'I';
    e.lengthBefore = fd_length(mainFd);
    const std::int64_t ins = fd_length(copyFd);
    if (e.lengthBefore < 0 || ins < 0) return JOURNAL_IO_ERROR;
    const std::int64_t at = std::min(start, e.lengthBefore);
    e.offset = at;
    e.count = ins;
    e.lengthAfter = e.lengthBefore + ins;
    const ReadFn old = plain_reader(mainFd);
    const ReadFn copy = plain_reader(copyFd);
    const ReadFn grown = [&](std::int64_t off, unsigned char *to, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            const std::int64_t x = off + static_cast<std::int64_t>(got);
            std::size_t r = 0;
            if (x < at)
                r = old(x, to + got,
                        static_cast<std::size_t>(std::min<std::int64_t>(n - got, at - x)));
            else if (x < at + ins)
                r = copy(x - at, to + got,
                         static_cast<std::size_t>(std::min<std::int64_t>(n - got, at + ins - x)));
            else
                r = old(x - ins, to + got, n - got);
            if (r == 0) break;
            got += r;
        }
        return got;
    };
    e.after.push_back(make_probe(grown, at - PROBE, 2 * PROBE, e.lengthAfter));
    e.after.push_back(make_probe(grown, at + ins - PROBE, 2 * PROBE, e.lengthAfter));
    e.before.push_back(make_probe(old, at - PROBE, 2 * PROBE, e.lengthBefore));
    return record_change(j, begin_payload(e), 0, 'I', at, ins);
}

int journal_cancel(Journal &j) {
    if (!journal_is_open(j) || j.undoEnd < 0) return JOURNAL_IO_ERROR;
    if (::ftruncate(j.file.fd, static_cast<off_t>(j.undoEnd)) != 0) return JOURNAL_IO_ERROR;
    j.end = j.fileSize = j.undoEnd;
    j.entries = std::move(j.undoEntries);
    j.active = j.undoActive;
    j.translateId = j.undoTranslate;
    j.undoEntries.clear();
    j.undoEnd = -1;
    j.dirty = true;
    return JOURNAL_OK;
}

int journal_sync(Journal &j) {
    if (!journal_is_open(j)) return JOURNAL_IO_ERROR;
    if (!j.dirty) return JOURNAL_OK;
    Out c;
    c.u8('C');
    c.i64(j.end);
    const std::int64_t keep = j.undoEnd;
    // One sync for the command's records and the commit that ends them: after a crash the reader
    // tells their torn tail from damage (torn_tail).
    if (append(j, {c.s}) != JOURNAL_OK || ::fdatasync(j.file.fd) != 0) return JOURNAL_IO_ERROR;
    j.undoEnd = keep;
    j.dirty = false;
    return JOURNAL_OK;
}

int journal_peek_undo(Journal &j, int mainFd, JournalPlan &plan) {
    plan = JournalPlan();
    if (!journal_is_open(j)) return JOURNAL_IO_ERROR;
    // An undo that was recorded but never reached the file is carried out again.
    if (j.active < j.entries.size()) {
        const JournalEntry &u = j.entries[j.active];
        Check c;
        if (!check_entry(j, u, mainFd, c)) return JOURNAL_IO_ERROR;
        if (c.valid && c.afterOnly && !u.barrier) {
            plan = plan_for(u, false);
            return JOURNAL_OK;
        }
    }
    std::vector<std::uint64_t> skipped;
    for (std::size_t i = j.active; i-- > 0;) {
        const JournalEntry &e = j.entries[i];
        if (e.barrier) return JOURNAL_BARRIER;
        Check c;
        if (!check_entry(j, e, mainFd, c)) return JOURNAL_IO_ERROR;
        if (!c.valid) return JOURNAL_CHANGED;
        if ((c.beforeOnly && !c.afterOnly) || (e.kind == 'T' && e.count == 0)) {
            skipped.push_back(e.id); // its change never reached the file (or changed nothing)
            continue;
        }
        if (e.incomplete) return JOURNAL_BARRIER;
        plan = plan_for(e, false);
        plan.skipped = std::move(skipped);
        return JOURNAL_OK;
    }
    plan.skipped = std::move(skipped);
    return JOURNAL_NOTHING;
}

int journal_peek_redo(Journal &j, int mainFd, JournalPlan &plan) {
    plan = JournalPlan();
    if (!journal_is_open(j)) return JOURNAL_IO_ERROR;
    // A redo that was recorded but never reached the file is carried out again.
    if (j.active > 0 && j.entries[j.active - 1].redone) {
        const JournalEntry &r = j.entries[j.active - 1];
        Check c;
        if (!check_entry(j, r, mainFd, c)) return JOURNAL_IO_ERROR;
        if (c.valid && c.beforeOnly) {
            plan = plan_for(r, true);
            return JOURNAL_OK;
        }
    }
    if (j.active == j.entries.size()) return JOURNAL_NOTHING;
    const JournalEntry &e = j.entries[j.active];
    if (e.unsaved) return JOURNAL_BARRIER;
    Check c;
    if (!check_entry(j, e, mainFd, c)) return JOURNAL_IO_ERROR;
    if (!c.valid) return JOURNAL_CHANGED;
    plan = plan_for(e, true);
    return JOURNAL_OK;
}

int journal_carry_out(Journal &j, int mainFd, const JournalPlan &plan) {
    if (plan.kind != 'W' && plan.kind != 'T' && plan.kind != 'X') return JOURNAL_IO_ERROR;
    if (make_room(j, 0, 0) != JOURNAL_OK) return JOURNAL_IO_ERROR;
    const JournalEntry *found = find_entry(j, plan.id);
    if (found == nullptr) return JOURNAL_IO_ERROR;
    const JournalEntry e = *found; // the index changes as the marks are taken in
    cancel_point(j);
    if (append(j, mark_payloads(j, plan, false)) != JOURNAL_OK) return JOURNAL_IO_ERROR;
    const bool redo = plan.redo;
    const std::int64_t len = fd_length(mainFd);
    if (len < 0) return JOURNAL_IO_ERROR;
    int r = 0;
    switch (e.kind) {
    case 'W': {
        std::vector<unsigned char> b;
        if (!read_bytes(j, redo ? e.newPos : e.oldPos, redo ? e.newCount : e.oldCount, b))
            return JOURNAL_IO_ERROR;
        r = file_write_all(mainFd, b.data(), b.size(), e.offset);
        if (r == 0 && !redo && len != e.lengthBefore)
            r = ::ftruncate(mainFd, static_cast<off_t>(e.lengthBefore));
        break;
    }
    case 'T': {
        std::vector<unsigned char> dest;
        if (!read_bytes(j, e.newPos, e.newCount, dest)) return JOURNAL_IO_ERROR;
        Window w(mainFd, std::max<std::size_t>(64 << 10, e.newCount));
        const bool ok = for_each_match(
            j, e, [&](std::int64_t off, const unsigned char *old, std::uint32_t oldCount) {
                const bool after = file_has(w, off, dest.data(), dest.size());
                const bool before = file_has(w, off, old, oldCount) &&
                                    (oldCount == dest.size() || len == off + oldCount);
                if (!redo && after && !before)
                    return file_write_all(mainFd, old, oldCount, off) == 0;
                if (redo && before && !after)
                    return file_write_all(mainFd, dest.data(), dest.size(), off) == 0;
                return true;
            });
        r = ok ? 0 : -1;
        if (r == 0 && !redo && fd_length(mainFd) != e.lengthBefore)
            r = ::ftruncate(mainFd, static_cast<off_t>(e.lengthBefore));
        break;
    }
    case 'X':
        if (!redo)
            r = ::ftruncate(mainFd, static_cast<off_t>(e.lengthBefore));
        else if (len == e.lengthBefore)
            r = write_pad(mainFd, e.pad, e.lengthBefore, e.count);
        break;
    }
    return r == 0 ? JOURNAL_OK : JOURNAL_IO_ERROR;
}

int journal_mark(Journal &j, int mainFd, const JournalPlan &plan) {
    const JournalEntry *found = find_entry(j, plan.id);
    if (found == nullptr || (plan.kind != 'V' && plan.kind != 'I')) return JOURNAL_IO_ERROR;
    const JournalEntry e = *found; // only its id, offset and count are used once room is made
    bool unsaved = false;
    if (e.kind == 'I' && !plan.redo && !e.undone) {
        // Keep the inserted bytes, which the undo removes, so that it can be redone.
        const std::int64_t chunks = (e.count + static_cast<std::int64_t>(DATA_CHUNK) - 1) /
                                    static_cast<std::int64_t>(DATA_CHUNK);
        const std::int64_t need = e.count + chunks * framed(9) + 64;
        std::int64_t suffix = 0;
        for (std::size_t i = 0; i < j.entries.size(); ++i)
            if (j.entries[i].id >= e.id) suffix += j.entries[i].bytes;
        unsaved = suffix + need > j.limit;
        if (!unsaved && make_room(j, need, e.id) != JOURNAL_OK) return JOURNAL_IO_ERROR;
    }
    cancel_point(j);
    if (e.kind == 'I' && !plan.redo && !e.undone && !unsaved) {
        std::vector<unsigned char> block(
            static_cast<std::size_t>(std::min<std::int64_t>(e.count, DATA_CHUNK)));
        for (std::int64_t done = 0; done < e.count;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::int64_t>(e.count - done, DATA_CHUNK));
            Out o;
            o.u8('D');
            o.u64(e.id);
            if (file_read_at(mainFd, block.data(), n, e.offset + done) != n ||
                (o.bytes(block.data(), n), append(j, {o.s})) != JOURNAL_OK) {
                journal_cancel(j);
                return JOURNAL_IO_ERROR;
            }
            done += static_cast<std::int64_t>(n);
        }
    }
    return append(j, mark_payloads(j, plan, unsaved));
}

int journal_plan_bytes(Journal &j, const JournalPlan &plan, JournalFd &out) {
    const JournalEntry *e = find_entry(j, plan.id);
    if (e == nullptr || !plan.insert) return JOURNAL_IO_ERROR;
    if (e->kind == 'I' && e->unsaved) return JOURNAL_BARRIER;
    JournalFd fd(::open(j.stateDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.fd < 0) {
        std::string name = j.stateDir + "/bytes-XXXXXX";
        fd = JournalFd(::mkostemp(name.data(), O_CLOEXEC));
        if (fd.fd < 0) return JOURNAL_IO_ERROR;
        ::unlink(name.c_str());
    }
    std::vector<unsigned char> buf;
    std::int64_t pos = 0;
    for (const JournalSpan &s : e->parts) {
        const unsigned char *p = read_record(j, s, buf);
        if (p == nullptr || p[0] != 'D') return JOURNAL_IO_ERROR;
        const std::size_t n = s.size - FRAME_HEAD - 9;
        if (file_write_all(fd.fd, p + 9, n, pos) != 0) return JOURNAL_IO_ERROR;
        pos += static_cast<std::int64_t>(n);
    }
    if (pos != e->count) return JOURNAL_IO_ERROR;
    out = std::move(fd);
    return JOURNAL_OK;
}
