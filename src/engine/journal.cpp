// The undo history: the kinds of change, their records, the checks against the main file, the
// plans of undo and redo and carrying them out. The record log below it (engine/journal_log) frames
// the records, tells a torn tail from damage, compacts and locks.
//
// What the history relies on, at every moment:
//  1. One session writes a journal at a time: it holds the journal's lock from the first time it
//     needs the journal to its end (JournalLog::open). Another session keeps no journal, so its
//     changes are another program's for this one.
//  2. Every record of a change is written before the change reaches the file; the change, its
//     undo or its redo (an act) ends with a stamp record of the file as the act left it and a
//     commit, synced together.
//  3. G and Y first compare the file with the last stamp: the same device and inode, the same
//     size and modification time to the nanosecond. Anything else means another program (or
//     another session) changed the file since: nothing is changed.
//  4. A change records the stamp of the file it found. When that is not the stamp the act before
//     left, the file moved on in between: no entry before the change can be undone (broken()).
//  5. An act that was recorded but never committed (the session died during it) is settled before
//     anything else is done: when the file holds what the act left, or what it found (or, for a
//     translate or its undo or redo cut short, some matches of each), the index is put right and
//     the file's stamp taken; otherwise the stamp stays old, and 3 and 4 keep
//     the history out of reach. Only the identity can be required of the file then, and only of a
//     change made in place: the bytes and probes decide.
//  6. Beyond the stamp, each entry is checked against the bytes of the file (W, T: the bytes
//     written and overwritten; X, V, I: the lengths and probes around the seams) before it is
//     taken back or made again.
//  7. An entry records only what reached the file: a change that failed or stopped is put back
//     and cancelled where it can be, and recorded as what reached the file where it cannot.
//  8. The loader believes nothing: every record is checked against its CRC whenever it is read,
//     and every number of an entry against the others and the rules of its kind, with checked
//     arithmetic, before the entry is taken into the index; a record that fails makes the journal
//     damaged. Undo and redo change the file's length by no more than the change did.
//  9. A change of nothing records nothing, and never costs the history.
//
// The history's records (inside the log's framing; integers little-endian, i64 and u64 of 8
// bytes, varints of 7 bits a byte, low bits first):
//
//   'S' stamp    stamp                      the file as the last act left it
//                stamp := u64 dev, u64 ino, i64 size, i64 mtime seconds, u32 nanoseconds
//   'B' begin    u64 id, u8 kind, stamp (the file as the change found it), i64 offset,
//                i64 lengthBefore, i64 lengthAfter, i64 count, u8 nAfter, u8 nBefore,
//                probe[nAfter], probe[nBefore], then by kind:
//                  'W'  u32 newCount, u32 oldCount, new[newCount], old[oldCount]
//                  'T'  u32 destCount, dest[destCount]       (the matches follow in 'M')
//                  'X'  u8 pad
//                  'V'  nothing (the removed bytes follow in 'D')
//                  'I'  nothing (the copy file is not kept)
//                probe := i64 offset, u32 length, u32 crc    a window of the file and its CRC
//   'M' matches  u64 id, u32 n, n * match       a translate's matches, rising
//                match := varint gap2, [varint oldCount], old[oldCount]
//                  gap2 >> 1: the match's offset less the end of the previous match's
//                  destination (of the translate, across records; 0 before the first);
//                  gap2 & 1: oldCount follows, fewer than destCount (the file ends first);
//                  else oldCount is destCount
//   'D' data     u64 id, bytes                  V: the removed bytes, in order;
//                                               I: the inserted bytes, kept when undone
//   'U' undone   u64 id, u8 flags               flags 1: I's bytes were not kept, or a translate
//                                               only partly made: either cannot be made again
//   'R' redone   u64 id
//   'K' dropped  u64 id                         a change that never reached the file
//   'Z' barrier  u64 id, u8 kind, i64 offset, i64 count   too large to keep; all before it is
//                                               forgotten
//
// Memory: the index of entries is kept; bytes are read from the journal file when needed, at most
// one record (LOG_MAX_PAYLOAD) at a time, and the main file in windows of a megabyte.
#include "engine/journal.h"

#include "engine/fileio.h"

#include <algorithm>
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

constexpr std::size_t MAX_BYTES = 256 << 10;   // W's bytes, a destination, at most
constexpr std::int64_t MAX_PAD = 0xFFFF;       // X's pad bytes at most (its count is 16 bits)
constexpr std::int64_t PROBE = 4096;           // bytes of a probe on each side of a seam
constexpr std::uint32_t MAX_PROBE = 4 * PROBE; // the longest probe
constexpr std::size_t MATCH_HEAD = 15;         // a match's gap and old count at most
constexpr std::size_t MATCHES_HEAD = 13;       // u8 'M', u64 id, u32 n
constexpr std::size_t DATA_HEAD = 9;           // u8 'D', u64 id
constexpr std::size_t FILE_WINDOW = 1 << 20;   // the main file is read this much at a time
constexpr std::int64_t GATHER_GAP = 4096;      // writes closer than this go out as one

// a + b, or false when it does not fit.
bool add_to(std::int64_t a, std::int64_t b, std::int64_t &sum) {
    return !__builtin_add_overflow(a, b, &sum);
}

std::int64_t fd_length(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t chunks_of(std::int64_t n) {
    return (n + static_cast<std::int64_t>(LOG_DATA_CHUNK) - 1) /
           static_cast<std::int64_t>(LOG_DATA_CHUNK);
}

std::int64_t framed(std::size_t payload) {
    return static_cast<std::int64_t>(LOG_FRAME_HEAD + payload);
}

bool known_kind(unsigned k) {
    switch (static_cast<ChangeKind>(k)) {
    case ChangeKind::Write:
    case ChangeKind::Translate:
    case ChangeKind::Extend:
    case ChangeKind::Delete:
    case ChangeKind::Insert:
        return true;
    }
    return false;
}

bool in_effect(const JournalEntry &e) {
    switch (e.state) {
    case EntryState::Done:
    case EntryState::Redone:
    case EntryState::Incomplete:
        return true;
    case EntryState::Undone:
    case EntryState::UndoneLost:
    case EntryState::Barrier:
        return false;
    }
    return false;
}

// The record builders: one for each record type --------------------------------------------------

void put_stamp(LogWriter &o, const FileStamp &s) {
    o.u64(s.dev);
    o.u64(s.ino);
    o.i64(s.size);
    o.i64(s.sec);
    o.u32(s.nsec);
}

void put_probe(LogWriter &o, const JournalProbe &p) {
    o.i64(p.offset);
    o.u32(p.length);
    o.u32(p.crc);
}

std::string stamp_record(const FileStamp &s) {
    LogWriter o;
    o.u8(static_cast<unsigned>(RecordType::Stamp));
    put_stamp(o, s);
    return o.s;
}

// The begin record of e up to its kind's own part, which the caller appends.
LogWriter begin_record(const JournalEntry &e) {
    LogWriter o;
    o.u8(static_cast<unsigned>(RecordType::Begin));
    o.u64(e.id);
    o.u8(static_cast<unsigned>(e.kind));
    put_stamp(o, e.found);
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
    return o;
}

// The head of a matches record; its n is filled in when the record is closed.
void matches_head(unsigned char *h, std::uint64_t id) {
    h[0] = static_cast<unsigned char>(RecordType::Matches);
    for (int b = 0; b < 8; ++b)
        h[1 + b] = static_cast<unsigned char>((id >> (8 * b)) & 0xFF);
}

std::string data_record(std::uint64_t id, const unsigned char *bytes, std::size_t n) {
    LogWriter o;
    o.s.reserve(DATA_HEAD + n);
    o.u8(static_cast<unsigned>(RecordType::Data));
    o.u64(id);
    o.bytes(bytes, n);
    return o.s;
}

std::string undone_record(std::uint64_t id, bool lost) {
    LogWriter o;
    o.u8(static_cast<unsigned>(RecordType::Undone));
    o.u64(id);
    o.u8(lost ? 1 : 0);
    return o.s;
}

std::string redone_record(std::uint64_t id) {
    LogWriter o;
    o.u8(static_cast<unsigned>(RecordType::Redone));
    o.u64(id);
    return o.s;
}

std::string dropped_record(std::uint64_t id) {
    LogWriter o;
    o.u8(static_cast<unsigned>(RecordType::Dropped));
    o.u64(id);
    return o.s;
}

std::string barrier_record(std::uint64_t id, ChangeKind kind, std::int64_t offset,
                           std::int64_t count) {
    LogWriter o;
    o.u8(static_cast<unsigned>(RecordType::Barrier));
    o.u64(id);
    o.u8(static_cast<unsigned>(kind));
    o.i64(offset);
    o.i64(count);
    return o.s;
}

// The loader ------------------------------------------------------------------------------------

bool read_stamp(LogReader &in, FileStamp &s) {
    s.dev = in.u64();
    s.ino = in.u64();
    s.size = in.i64();
    s.sec = in.i64();
    s.nsec = in.u32();
    return in.ok && s.size >= 0 && s.nsec < 1000000000u;
}

// A probe within a file of the given length.
bool read_probe(LogReader &in, std::int64_t length, JournalProbe &p) {
    p.offset = in.i64();
    p.length = in.u32();
    p.crc = in.u32();
    std::int64_t end = 0;
    return in.ok && p.offset >= 0 && p.length <= MAX_PROBE && add_to(p.offset, p.length, end) &&
           end <= length;
}

JournalEntry *find_entry(Journal &j, std::uint64_t id, std::size_t *index = nullptr) {
    for (std::size_t i = j.entries.size(); i-- > 0;)
        if (j.entries[i].id == id) {
            if (index != nullptr) *index = i;
            return &j.entries[i];
        }
    return nullptr;
}

// One match of a matches record of a translate with a destination of dest bytes: its offset
// (from lastEnd, the end of the previous match's destination, which it moves on) and its old
// bytes' count, checked against len, the file's length as the translate found it at the match
// (moved on when the destination runs past the end). Where the old bytes begin in the payload, or
// 0 when the match is cut off or makes no sense.
inline __attribute__((always_inline)) std::size_t read_match(LogReader &in, std::int64_t dest,
                                                             std::int64_t &lastEnd,
                                                             std::int64_t &len, std::int64_t &off,
                                                             std::uint32_t &oldCount) {
    const std::uint64_t gap2 = in.varint();
    const std::uint64_t gap = gap2 >> 1;
    std::uint64_t count = static_cast<std::uint64_t>(dest);
    if ((gap2 & 1) != 0) {
        count = in.varint();
        if (count >= static_cast<std::uint64_t>(dest)) return 0;
    }
    std::int64_t end = 0;
    if (!in.ok || gap > static_cast<std::uint64_t>(INT64_MAX) ||
        !add_to(lastEnd, static_cast<std::int64_t>(gap), off) || off >= len ||
        !add_to(off, dest, end))
        return 0;
    // A match with fewer old bytes than the destination is the one where the file ended.
    if ((gap2 & 1) != 0 ? off + static_cast<std::int64_t>(count) != len : end > len) return 0;
    const std::size_t at = in.skip(static_cast<std::size_t>(count));
    if (!in.ok) return 0;
    lastEnd = end;
    if ((gap2 & 1) != 0) len = end;
    oldCount = static_cast<std::uint32_t>(count);
    return at;
}

// Notes that an act was recorded: it stays pending until a stamp record follows.
void note_act(Journal &j, RecordType type, std::uint64_t id) {
    j.pending = true;
    j.lastAct = type;
    j.lastActId = id;
}

// The numbers of a begin record, checked against each other and the rules of its kind.
bool begin_is_sound(const JournalEntry &e) {
    std::int64_t sum = 0;
    if (e.lengthBefore < 0 || e.lengthAfter < 0 || e.count < 0 || e.found.size != e.lengthBefore)
        return false;
    switch (e.kind) {
    case ChangeKind::Write: {
        std::int64_t end = 0;
        if (e.count < 1 || e.count > static_cast<std::int64_t>(MAX_BYTES) || e.offset < 0 ||
            e.offset >= e.lengthBefore || !add_to(e.offset, e.count, end))
            return false;
        return static_cast<std::int64_t>(e.newCount) == e.count &&
               static_cast<std::int64_t>(e.oldCount) ==
                   std::min(e.count, e.lengthBefore - e.offset) &&
               e.lengthAfter == std::max(e.lengthBefore, end) && e.after.empty() &&
               e.before.empty();
    }
    case ChangeKind::Translate:
        return e.offset == -1 && e.count == 0 && e.lengthAfter == e.lengthBefore &&
               e.newCount >= 1 && e.newCount <= MAX_BYTES && e.after.empty() && e.before.empty();
    case ChangeKind::Extend:
        return e.count >= 1 && e.count <= MAX_PAD && e.offset == e.lengthBefore &&
               add_to(e.lengthBefore, e.count, sum) && e.lengthAfter == sum &&
               e.after.size() == (e.count > 3 * PROBE ? 2u : 1u) && e.before.size() == 1;
    case ChangeKind::Delete:
        return e.count >= 1 && e.offset >= 0 && add_to(e.offset, e.count, sum) &&
               sum <= e.lengthBefore && e.lengthAfter == e.lengthBefore - e.count &&
               e.after.size() == 1 && e.before.size() == 2;
    case ChangeKind::Insert:
        return e.count >= 1 && e.offset >= 0 && e.offset <= e.lengthBefore &&
               add_to(e.lengthBefore, e.count, sum) && e.lengthAfter == sum &&
               e.after.size() == 2 && e.before.size() == 1;
    }
    return false;
}

bool take_begin(Journal &j, LogReader &in, LogSpan span) {
    JournalEntry e;
    e.id = in.u64();
    const unsigned kind = in.u8();
    if (!known_kind(kind) || !read_stamp(in, e.found)) return false;
    e.kind = static_cast<ChangeKind>(kind);
    e.offset = in.i64();
    e.lengthBefore = in.i64();
    e.lengthAfter = in.i64();
    e.count = in.i64();
    const unsigned nAfter = in.u8(), nBefore = in.u8();
    if (!in.ok || nAfter > 2 || nBefore > 2 || e.lengthBefore < 0 || e.lengthAfter < 0)
        return false;
    e.after.resize(nAfter);
    e.before.resize(nBefore);
    for (JournalProbe &p : e.after)
        if (!read_probe(in, e.lengthAfter, p)) return false;
    for (JournalProbe &p : e.before)
        if (!read_probe(in, e.lengthBefore, p)) return false;
    switch (e.kind) {
    case ChangeKind::Write:
        e.newCount = in.u32();
        e.oldCount = in.u32();
        e.newAt = static_cast<std::uint32_t>(in.skip(e.newCount));
        e.oldAt = static_cast<std::uint32_t>(in.skip(e.oldCount));
        break;
    case ChangeKind::Translate:
        e.newCount = in.u32();
        e.newAt = static_cast<std::uint32_t>(in.skip(e.newCount));
        break;
    case ChangeKind::Extend:
        e.pad = static_cast<unsigned char>(in.u8());
        break;
    case ChangeKind::Delete:
        e.state = EntryState::Incomplete; // until its D records hold every removed byte
        break;
    case ChangeKind::Insert:
        break;
    }
    if (!in.done() || e.id < j.nextId || !begin_is_sound(e)) return false;
    e.begin = span;
    e.bytes = span.size;
    e.prev = j.stamp;
    // A new change drops what could be redone. When the oldest of those was made on a file that
    // had moved on, the file the undo left is not the one the entry below left either: the break
    // goes on below the new change.
    if (j.active < j.entries.size() && j.entries[j.active].broken())
        e.prev = j.entries[j.active].prev;
    j.entries.resize(j.active);
    j.entries.push_back(std::move(e));
    j.active = j.entries.size();
    j.nextId = j.entries.back().id + 1;
    note_act(j, RecordType::Begin, j.entries.back().id);
    return true;
}

bool take_matches(Journal &j, LogReader &in, LogSpan span) {
    JournalEntry *e = find_entry(j, in.u64());
    const std::uint32_t n = in.u32();
    if (e == nullptr || e->kind != ChangeKind::Translate || e->state != EntryState::Done ||
        &j.entries.back() != e || j.active != j.entries.size() || n == 0)
        return false;
    const std::int64_t dest = e->newCount;
    std::int64_t lastEnd = e->lastEnd, first = e->offset, len = e->lengthAfter;
    LogReader matches = in; // a copy of its own, which the loop keeps in registers
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int64_t off = 0;
        std::uint32_t oldCount = 0;
        if (read_match(matches, dest, lastEnd, len, off, oldCount) == 0) return false;
        if (first < 0) first = off;
    }
    if (!matches.done()) return false;
    e->offset = first;
    e->lastEnd = lastEnd;
    e->lengthAfter = len;
    e->count += n;
    e->parts.push_back(span);
    e->bytes += span.size;
    j.pending = true;
    return true;
}

bool take_data(Journal &j, LogReader &in, LogSpan span) {
    std::size_t index = 0;
    JournalEntry *e = find_entry(j, in.u64(), &index);
    if (!in.ok || e == nullptr || index + 1 != j.active) return false;
    const std::int64_t n = static_cast<std::int64_t>(span.size - LOG_FRAME_HEAD - DATA_HEAD);
    if (e->kind == ChangeKind::Delete) {
        if (e->state != EntryState::Incomplete || e->kept + n > e->count) return false;
        e->kept += n;
        if (e->kept == e->count) e->state = EntryState::Done;
    } else if (e->kind == ChangeKind::Insert) {
        // The bytes of one undo follow each other; bytes kept before a record of another kind
        // came in between belong to an undo that never marked the entry (tavek was killed).
        const bool stale =
            !e->parts.empty() &&
            e->parts.back().pos + static_cast<std::int64_t>(e->parts.back().size) != span.pos;
        if (e->state == EntryState::Redone || (e->state == EntryState::Done && stale)) {
            // An undo keeps the inserted bytes afresh; those of the undo before are done with.
            for (const LogSpan &s : e->parts)
                e->bytes -= s.size;
            e->parts.clear();
            e->kept = 0;
            e->state = EntryState::Done;
        }
        if (e->state != EntryState::Done || e->kept + n > e->count) return false;
        e->kept += n;
    } else {
        return false;
    }
    e->parts.push_back(span);
    e->bytes += span.size;
    j.pending = true;
    return true;
}

bool take_undone(Journal &j, LogReader &in) {
    std::size_t index = 0;
    JournalEntry *e = find_entry(j, in.u64(), &index);
    const unsigned flags = in.u8();
    if (!in.done() || e == nullptr || flags > 1 || index + 1 != j.active ||
        (e->state != EntryState::Done && e->state != EntryState::Redone))
        return false;
    const bool lost = (e->kind == ChangeKind::Insert && (flags != 0 || e->kept != e->count)) ||
                      (e->kind == ChangeKind::Translate && flags != 0);
    e->state = lost ? EntryState::UndoneLost : EntryState::Undone;
    j.active = index;
    note_act(j, RecordType::Undone, e->id);
    return true;
}

bool take_redone(Journal &j, LogReader &in) {
    std::size_t index = 0;
    JournalEntry *e = find_entry(j, in.u64(), &index);
    if (!in.done() || e == nullptr || index != j.active || e->state != EntryState::Undone)
        return false;
    e->state = EntryState::Redone; // I keeps its bytes: the redo's rebuild reads them after this
    j.active = index + 1;
    note_act(j, RecordType::Redone, e->id);
    return true;
}

bool take_dropped(Journal &j, LogReader &in) {
    std::size_t index = 0;
    const std::uint64_t id = in.u64();
    JournalEntry *e = find_entry(j, id, &index);
    if (!in.done() || e == nullptr || index + 1 != j.active || !in_effect(*e)) return false;
    j.entries.erase(j.entries.begin() + static_cast<std::ptrdiff_t>(index));
    j.active = index;
    note_act(j, RecordType::Dropped, id);
    return true;
}

bool take_barrier(Journal &j, LogReader &in, LogSpan span) {
    JournalEntry e;
    e.id = in.u64();
    const unsigned kind = in.u8();
    e.offset = in.i64();
    e.count = in.i64();
    if (!in.done() || !known_kind(kind) || e.id < j.nextId || e.offset < 0 || e.count < 0)
        return false;
    e.kind = static_cast<ChangeKind>(kind);
    e.state = EntryState::Barrier;
    e.begin = span;
    e.bytes = span.size;
    e.prev = j.stamp;
    j.entries.clear();
    j.entries.push_back(std::move(e));
    j.active = 1;
    j.nextId = j.entries.back().id + 1;
    note_act(j, RecordType::Barrier, j.entries.back().id);
    return true;
}

// Takes one record into the index. false when the record makes no sense here: the journal is
// damaged.
bool take_record(Journal &j, const unsigned char *payload, std::size_t size, LogSpan span) {
    LogReader in(payload, size);
    switch (static_cast<RecordType>(in.u8())) {
    case RecordType::Stamp: {
        FileStamp s;
        if (!read_stamp(in, s) || !in.done()) return false;
        j.stamp = s;
        j.pending = false;
        return true;
    }
    case RecordType::Begin:
        return take_begin(j, in, span);
    case RecordType::Matches:
        return take_matches(j, in, span);
    case RecordType::Data:
        return take_data(j, in, span);
    case RecordType::Undone:
        return take_undone(j, in);
    case RecordType::Redone:
        return take_redone(j, in);
    case RecordType::Dropped:
        return take_dropped(j, in);
    case RecordType::Barrier:
        return take_barrier(j, in, span);
    }
    return false;
}

void clear_index(Journal &j) {
    j.entries.clear();
    j.active = 0;
    j.nextId = 1;
    j.stamp.reset();
    j.pending = false;
    j.lastAct = RecordType::Stamp;
    j.lastActId = 0;
}

JournalLog::Taker taker(Journal &j) {
    return {[&j] { clear_index(j); }, [&j](const unsigned char *p, std::size_t n,
                                           LogSpan span) { return take_record(j, p, n, span); }};
}

// Reads the index again from the journal file.
bool reload(Journal &j) {
    const std::uint64_t nextId = j.nextId;
    if (j.log.reread(taker(j)) != LogOpen::Ok) return false;
    j.nextId = std::max(j.nextId, nextId);
    return true;
}

// Writing records -------------------------------------------------------------------------------

// The act's first record is about to be written: where the act begins, for journal_cancel.
void act_writes(Journal &j) {
    if (j.actStart < 0) j.actStart = j.log.end();
}

// Writes the payloads with one write at the journal's end and takes them into the index.
bool append(Journal &j, const std::vector<std::string> &payloads) {
    std::string bytes;
    std::size_t total = 0;
    for (const std::string &p : payloads)
        total += LOG_FRAME_HEAD + p.size();
    bytes.reserve(total);
    for (const std::string &p : payloads)
        bytes += log_frame(p);
    const std::int64_t at = j.log.end();
    if (!j.log.append(bytes.data(), bytes.size())) return false;
    std::int64_t pos = at;
    for (const std::string &p : payloads) {
        const LogSpan span{pos, static_cast<std::uint32_t>(LOG_FRAME_HEAD + p.size())};
        if (!take_record(j, reinterpret_cast<const unsigned char *>(p.data()), p.size(), span))
            return false;
        pos += span.size;
    }
    return true;
}

// Writes a new journal file holding only the newest entries, so that extra more bytes fit well
// within the limit. The entries from keepId on are kept whatever their size (keepId 0: none must
// be kept). Each kept entry is preceded by the stamp it followed, so that a break stays one; the
// undone ones are marked last, newest first, as they were undone.
bool compact(Journal &j, std::int64_t extra, std::uint64_t keepId) {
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
        if (e.state == EntryState::Barrier) break; // undo stops there: nothing before is reachable
    }
    // Redo goes oldest undone first: undone entries without the ones before them are no use.
    if (from > j.active) from = j.entries.size();
    std::vector<LogPiece> pieces;
    for (std::size_t i = from; i < j.entries.size(); ++i) {
        const JournalEntry &e = j.entries[i];
        if (e.prev) pieces.push_back({{}, stamp_record(*e.prev)});
        pieces.push_back({e.begin, {}});
        // The bytes an I kept when it was undone are done with once it is redone.
        if (e.kind != ChangeKind::Insert || !in_effect(e))
            for (const LogSpan &s : e.parts)
                pieces.push_back({s, {}});
    }
    for (std::size_t i = j.entries.size(); i-- > std::max(from, j.active);)
        pieces.push_back(
            {{}, undone_record(j.entries[i].id, j.entries[i].state == EntryState::UndoneLost)});
    // An act under way has its stamp before its entry; only a finished one ends with it.
    if (j.stamp && !j.pending && j.actStart < 0) pieces.push_back({{}, stamp_record(*j.stamp)});
    const std::uint64_t nextId = j.nextId;
    if (!j.log.rewrite(pieces, taker(j))) {
        // The old journal stands; read it again.
        reload(j);
        return false;
    }
    j.nextId = std::max(j.nextId, nextId);
    if (j.actStart >= 0) {
        const JournalEntry *e = find_entry(j, j.actEntry);
        if (e == nullptr) return false;
        j.actStart = e->begin.pos;
    }
    return true;
}

// Makes room for extra more bytes: compacts when the journal would pass its limit.
bool make_room(Journal &j, std::int64_t extra, std::uint64_t keepId) {
    if (j.log.end() - j.log.start() + extra <= j.limit) return true;
    return compact(j, extra, keepId);
}

// Reading what the journal holds -----------------------------------------------------------------

// The payload of the begin record of e, checked against its CRC, in buf; null when it cannot be
// read.
const unsigned char *begin_payload(const Journal &j, const JournalEntry &e,
                                   std::vector<unsigned char> &buf) {
    const unsigned char *p = j.log.read(e.begin, buf);
    if (p == nullptr || p[0] != static_cast<unsigned char>(RecordType::Begin)) return nullptr;
    const std::size_t n = e.begin.size - LOG_FRAME_HEAD;
    if (static_cast<std::size_t>(e.newAt) + e.newCount > n ||
        static_cast<std::size_t>(e.oldAt) + e.oldCount > n)
        return nullptr;
    return p;
}

// The file and an entry -------------------------------------------------------------------------

// The state of the file against an entry: is each part of the change in it (after), not in it
// (before), or neither (another program changed it)?
struct Check {
    bool valid = true;       // every part is in one of the two states
    bool afterOnly = false;  // some part is done (and not also undone)
    bool beforeOnly = false; // some part is not done
    bool done() const { return valid && afterOnly && !beforeOnly; }
    bool undone() const { return valid && beforeOnly && !afterOnly; }
};

void note(Check &c, bool after, bool before) {
    if (!after && !before) c.valid = false;
    if (after && !before) c.afterOnly = true;
    if (before && !after) c.beforeOnly = true;
}

// What a pass over a translate's matches does.
enum class MatchPass {
    Check,  // only looks
    PutOld, // writes the old bytes over each match that holds the destination (undo)
    PutNew, // writes the destination over each match that holds its old bytes (redo)
    Repair, // writes the old bytes over each match that holds neither (a write that failed)
};

// The main file read in windows of a megabyte, for a pass over many matches in rising order,
// with the bytes it writes gathered: writes closer together than GATHER_GAP go out as one, with
// the bytes between as they were read.
class MatchFile {
  public:
    MatchFile(int fd, std::size_t dest) : fd_(fd), buf_(std::max(FILE_WINDOW, 2 * dest)) {}
    // The bytes at off..off+n-1 (as many as the file has: *got), in the window.
    unsigned char *at(std::int64_t off, std::size_t n, std::size_t *got) {
        if (!loaded_ || off < start_ ||
            off + static_cast<std::int64_t>(n) > start_ + static_cast<std::int64_t>(buf_.size())) {
            if (!flush()) return nullptr;
            loaded_ = true;
            start_ = off;
            len_ = file_read_at(fd_, buf_.data(), buf_.size(), off, &failed_);
            if (failed_) return nullptr;
        }
        const std::size_t from = static_cast<std::size_t>(off - start_);
        *got = from >= len_ ? 0 : std::min(n, len_ - from);
        return buf_.data() + from;
    }
    // Puts n bytes at off (which at() made part of the window) into the window and the file.
    bool put(std::int64_t off, const unsigned char *bytes, std::size_t n) {
        const std::size_t from = static_cast<std::size_t>(off - start_);
        std::memcpy(buf_.data() + from, bytes, n);
        len_ = std::max(len_, from + n);
        const std::int64_t end = off + static_cast<std::int64_t>(n);
        if (runEnd_ > runStart_ && off - runEnd_ < GATHER_GAP && off >= runStart_) {
            runEnd_ = std::max(runEnd_, end);
            return true;
        }
        if (!flush()) return false;
        runStart_ = off;
        runEnd_ = end;
        return true;
    }
    bool flush() {
        if (runEnd_ <= runStart_) return true;
        const std::size_t from = static_cast<std::size_t>(runStart_ - start_);
        const bool ok =
            file_write_all(fd_, buf_.data() + from, static_cast<std::size_t>(runEnd_ - runStart_),
                           runStart_) == 0;
        runStart_ = runEnd_ = 0;
        return ok;
    }

  private:
    int fd_;
    std::vector<unsigned char> buf_;
    std::int64_t start_ = 0;
    std::size_t len_ = 0;
    bool loaded_ = false;
    bool failed_ = false;
    std::int64_t runStart_ = 0, runEnd_ = 0; // the gathered bytes not yet written
};

// Goes once through the matches of translate e in rising order and notes each in c; the pass
// writes what it says. False when the journal or the file cannot be read, or a write fails.
bool pass_matches(const Journal &j, const JournalEntry &e, int fd, MatchPass pass, Check &c) {
    std::vector<unsigned char> head, rec;
    const unsigned char *b = begin_payload(j, e, head);
    const std::int64_t len = fd_length(fd);
    if (b == nullptr || len < 0) return false;
    const unsigned char *dest = b + e.newAt;
    const std::size_t n = e.newCount;
    MatchFile file(fd, n);
    std::int64_t lastEnd = 0, found = e.lengthBefore; // the file's length as the translate went
    bool extends = false, extendedDone = false;
    for (const LogSpan &s : e.parts) {
        const unsigned char *p = j.log.read(s, rec);
        if (p == nullptr || p[0] != static_cast<unsigned char>(RecordType::Matches)) return false;
        LogReader in(p, s.size - LOG_FRAME_HEAD);
        in.u8();
        in.u64();
        const std::uint32_t count = in.u32();
        for (std::uint32_t i = 0; i < count; ++i) {
            std::int64_t off = 0;
            std::uint32_t oldCount = 0;
            const std::size_t at = read_match(in, e.newCount, lastEnd, found, off, oldCount);
            if (at == 0) return false;
            const unsigned char *old = p + at;
            std::size_t got = 0;
            unsigned char *bytes = file.at(off, n, &got);
            if (bytes == nullptr) return false;
            const bool after = got == n && std::memcmp(bytes, dest, n) == 0;
            bool before = got >= oldCount && std::memcmp(bytes, old, oldCount) == 0;
            if (oldCount < n) {
                // The match where the file ended: the destination made it longer.
                extends = true;
                extendedDone = after && len == off + static_cast<std::int64_t>(n);
                before = before && len == off + oldCount;
            }
            note(c, after, before);
            bool ok = true;
            if (pass == MatchPass::PutOld && after && !before)
                ok = file.put(off, old, oldCount);
            else if (pass == MatchPass::PutNew && before && !after)
                ok = file.put(off, dest, n);
            else if (pass == MatchPass::Repair && !after && !before && got >= oldCount)
                ok = file.put(off, old, oldCount);
            if (!ok) return false;
        }
    }
    if (!file.flush()) return false;
    if (len != (extends && extendedDone ? e.lengthAfter : e.lengthBefore)) c.valid = false;
    return true;
}

bool probe_holds(int fd, const JournalProbe &p) {
    std::vector<unsigned char> b(p.length);
    return file_read_at(fd, b.data(), b.size(), p.offset) == b.size() &&
           log_crc(0, b.data(), b.size()) == p.crc;
}

// Checks the file against entry e. false when the journal or the file cannot be read.
bool check_entry(const Journal &j, const JournalEntry &e, int fd, Check &c) {
    const std::int64_t len = fd_length(fd);
    if (len < 0) return false;
    switch (e.kind) {
    case ChangeKind::Write: {
        std::vector<unsigned char> buf;
        const unsigned char *p = begin_payload(j, e, buf);
        if (p == nullptr) return false;
        FileWindow w(fd, std::max<std::size_t>(e.newCount, 1));
        const bool after = len == e.lengthAfter && w.holds(e.offset, p + e.newAt, e.newCount);
        const bool before = len == e.lengthBefore && w.holds(e.offset, p + e.oldAt, e.oldCount);
        note(c, after, before);
        return !w.failed();
    }
    case ChangeKind::Translate:
        return pass_matches(j, e, fd, MatchPass::Check, c);
    case ChangeKind::Extend:
    case ChangeKind::Delete:
    case ChangeKind::Insert: {
        bool after = len == e.lengthAfter, before = len == e.lengthBefore;
        for (const JournalProbe &p : e.after)
            after = after && probe_holds(fd, p);
        for (const JournalProbe &p : e.before)
            before = before && probe_holds(fd, p);
        note(c, after, before);
        return true;
    }
    }
    return false;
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
    // A probe around a seam near the largest offset would end past it: it ends at the limit.
    std::int64_t end = limit;
    if (__builtin_add_overflow(off, length, &end)) end = limit;
    const std::int64_t to = std::clamp<std::int64_t>(end, from, limit);
    p.offset = from;
    p.length = static_cast<std::uint32_t>(to - from);
    std::vector<unsigned char> b(std::max<std::size_t>(p.length, 1));
    const std::size_t got = p.length == 0 ? 0 : read(from, b.data(), p.length);
    p.crc = log_crc(0, b.data(), got);
    if (got != p.length) p.length = static_cast<std::uint32_t>(got);
    return p;
}

JournalPlan plan_for(const JournalEntry &e, bool redo) {
    JournalPlan p;
    p.kind = e.kind;
    p.redo = redo;
    p.offset = e.offset;
    p.count = e.count;
    p.length = e.newCount;
    p.id = e.id;
    p.insert = (e.kind == ChangeKind::Delete) != redo;
    return p;
}

int write_pad(int fd, unsigned char pad, std::int64_t at, std::int64_t count) {
    std::vector<unsigned char> block(
        static_cast<std::size_t>(std::clamp<std::int64_t>(count, 1, 1 << 16)), pad);
    for (std::int64_t done = 0; done < count;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(count - done, 1 << 16));
        if (file_write_all(fd, block.data(), n, at + done) != 0) return -1;
        done += static_cast<std::int64_t>(n);
    }
    return 0;
}

// Sets the file's length to want, a change of at most most bytes.
bool set_length(int fd, std::int64_t want, std::int64_t most) {
    const std::int64_t len = fd_length(fd);
    if (len < 0 || std::max(len, want) - std::min(len, want) > most) return false;
    return len == want || ::ftruncate(fd, static_cast<off_t>(want)) == 0;
}

// Acts ------------------------------------------------------------------------------------------

void end_act(Journal &j) {
    j.actBegun = false;
    j.actContinuous = false;
    j.actNothing = false;
    j.actStart = -1;
    j.actEntry = 0;
}

// Whether the file holds a translate's destination at some of its matches and the old bytes at the
// others: what an undo or redo of it killed part-way leaves.
bool stopped_part_way(const JournalEntry &e, const Check &c) {
    return e.kind == ChangeKind::Translate && c.valid && c.afterOnly && c.beforeOnly;
}

// Settles an act recorded but never committed (invariant 5): when the file holds what the act
// left, or what it found, the index is put right and the file's stamp taken, so that the history
// goes on from there; otherwise the old stamp stays and keeps the history out of reach.
void settle(Journal &j, int fd) {
    if (!j.pending) return;
    j.pending = false;
    FileStamp now;
    if (!file_stamp(fd, now)) return;
    std::size_t index = 0;
    JournalEntry *e = find_entry(j, j.lastActId, &index);
    if (e != nullptr && e->state != EntryState::Barrier && j.lastAct != RecordType::Dropped) {
        // A change made in place keeps the file: the identity, at least, must be the one the act
        // found.
        const FileStamp &found = j.lastAct == RecordType::Begin || !j.stamp ? e->found : *j.stamp;
        if (change_in_place(e->kind) && !now.same_file(found)) return;
        Check c;
        if (!check_entry(j, *e, fd, c) || !c.valid) return;
        std::string fix;        // the record that makes the index say what the file holds
        bool untouched = false; // the act never reached the file
        switch (j.lastAct) {
        case RecordType::Undone: // the undo reached the file, or never did, or (a translate) part
                                 // of it did: the entry is in effect again, partly, and its undo
                                 // takes the file back to the state before it
            if (c.done() || (stopped_part_way(*e, c) && e->state == EntryState::Undone))
                fix = redone_record(e->id);
            else if (!c.undone())
                return;
            untouched = c.done();
            break;
        case RecordType::Redone: // the redo reached the file, or never did, or (a translate) part
                                 // of it did: the entry stays in effect, partly
            if (c.undone())
                fix = undone_record(e->id, false);
            else if (!c.done() && !stopped_part_way(*e, c))
                return;
            untouched = c.undone();
            break;
        case RecordType::Begin: // done, not done, or a translate cut short: each a state it had
            untouched = c.undone() || (e->kind == ChangeKind::Translate && e->count == 0);
            break;
        case RecordType::Stamp:
        case RecordType::Matches:
        case RecordType::Data:
        case RecordType::Dropped:
        case RecordType::Barrier:
            break;
        }
        // An act that never reached the file left it exactly as the act found it: any other
        // stamp is another program's change, which the history must not take in as its own.
        if (untouched && !(now == found)) return;
        if (!fix.empty() && !append(j, {fix})) return;
    }
    if (append(j, {stamp_record(now)})) j.pending = false;
}

// Begins a change: settles what came before, and notes whether the file is as the last act left
// it (a change of nothing keeps the history only then).
bool begin_act(Journal &j, int fd) {
    if (j.actBegun) return true;
    if (!journal_is_open(j)) return false;
    settle(j, fd);
    FileStamp now;
    if (!file_stamp(fd, now)) return false;
    j.actBegun = true;
    j.actContinuous = j.stamp ? *j.stamp == now : j.entries.empty();
    j.actStart = -1;
    j.actEntry = 0;
    return true;
}

// Drops what the act wrote; with restampFd, the file is back as the act found it and its stamp is
// taken anew (when the act found it as the last act left it).
JournalResult cancel_act(Journal &j, int restampFd) {
    if (!journal_is_open(j)) return JournalResult::IoError;
    bool ok = true;
    if (j.actStart >= 0) ok = j.log.cut(j.actStart) && reload(j);
    FileStamp now;
    if (ok && restampFd >= 0 && j.actContinuous && file_stamp(restampFd, now))
        ok = append(j, {stamp_record(now)});
    end_act(j);
    return ok && j.log.commit() ? JournalResult::Ok : JournalResult::IoError;
}

// Replaces the whole history by a barrier for a change too large to keep.
bool record_barrier(Journal &j, ChangeKind kind, std::int64_t offset, std::int64_t count) {
    j.entries.clear();
    j.active = 0;
    j.actStart = -1;
    if (!compact(j, 0, 0)) return false;
    act_writes(j);
    j.actEntry = j.nextId;
    return append(j, {barrier_record(j.nextId, kind, offset, count)});
}

// Records a change whose begin record is payload (and whose further bytes come to extra).
JournalResult record_change(Journal &j, const JournalEntry &e, const std::string &payload,
                            std::int64_t extra) {
    const std::int64_t need = framed(payload.size()) + extra;
    if (need > j.limit)
        return record_barrier(j, e.kind, std::max<std::int64_t>(e.offset, 0), e.count)
                   ? JournalResult::Ok
                   : JournalResult::IoError;
    if (!make_room(j, need, 0)) return JournalResult::IoError;
    act_writes(j);
    j.actEntry = e.id;
    return append(j, {payload}) ? JournalResult::Ok : JournalResult::IoError;
}

// A new entry of the given kind for the file fd as the act found it.
bool new_entry(Journal &j, int fd, ChangeKind kind, JournalEntry &e) {
    e.id = j.nextId;
    e.kind = kind;
    if (!file_stamp(fd, e.found)) return false;
    e.lengthBefore = e.found.size;
    return true;
}

// The entry X appends count pad bytes to a file of lengthBefore bytes read by old.
void extend_entry(JournalEntry &e, const ReadFn &old, unsigned char pad, std::int64_t lengthBefore,
                  std::int64_t count) {
    e.offset = lengthBefore;
    e.lengthAfter = lengthBefore + count;
    e.count = count;
    e.pad = pad;
    const std::int64_t lb = lengthBefore;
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
}

// Records X of count pad bytes on the file fd, which was found as found.
JournalResult record_extend(Journal &j, int fd, unsigned char pad, const FileStamp &found,
                            std::int64_t count) {
    JournalEntry e;
    e.id = j.nextId;
    e.kind = ChangeKind::Extend;
    e.found = found;
    e.lengthBefore = found.size;
    extend_entry(e, plain_reader(fd), pad, found.size, count);
    LogWriter o = begin_record(e);
    o.u8(pad);
    return record_change(j, e, o.s, 0);
}

// The records that mark the plan's entry undone (or redone), dropping first the newer entries it
// passed over.
std::vector<std::string> mark_records(const JournalPlan &plan, bool lost) {
    std::vector<std::string> out;
    for (std::uint64_t id : plan.skipped)
        out.push_back(dropped_record(id));
    out.push_back(plan.redo ? redone_record(plan.id) : undone_record(plan.id, lost));
    return out;
}

// Whether the file is exactly as the journal's last act left it.
bool stamp_holds(const Journal &j, int fd) {
    FileStamp now;
    return j.stamp && file_stamp(fd, now) && now == *j.stamp;
}

// The newest undone entry's undo, or a skipped entry, is a break: the state before it is not the
// one the entry below it left.
bool break_above(const Journal &j, std::size_t below) {
    return below + 1 < j.entries.size() && j.entries[below + 1].broken();
}

} // namespace

bool change_in_place(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::Write:
    case ChangeKind::Translate:
    case ChangeKind::Extend:
        return true;
    case ChangeKind::Delete:
    case ChangeKind::Insert:
        return false;
    }
    return false;
}

bool file_stamp(int fd, FileStamp &stamp) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    stamp.dev = static_cast<std::uint64_t>(st.st_dev);
    stamp.ino = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return true;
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

std::string journal_file_name(const std::string &realPath) {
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
    return std::string(hex) + "-" + base + ".journal";
}

std::string journal_file_path(const std::string &stateBase, const std::string &realPath) {
    return stateBase + "/tavek/" + journal_file_name(realPath);
}

// The real path of the main file at mainPath, for the journal j of it; false when it has none.
bool name_journal(Journal &j, const std::string &mainPath, std::int64_t limit) {
    char *real = ::realpath(mainPath.c_str(), nullptr);
    if (real == nullptr) return false;
    j.realPath = real;
    std::free(real);
    j.limit = limit;
    return true;
}

LogOpen journal_open(Journal &j, const std::string &stateBase, const std::string &mainPath,
                     std::int64_t limit, bool create) {
    // What journal_preread read stays in the index; anything read again starts it afresh.
    j.log.close();
    end_act(j);
    if (!name_journal(j, mainPath, limit)) {
        journal_close(j);
        return LogOpen::IoError;
    }
    const LogOpen r = j.log.open(stateBase, journal_file_name(j.realPath), j.realPath,
                                 JOURNAL_VERSION, create, taker(j));
    // A journal set aside may have given some records before the one that failed; a fresh one has
    // none.
    if (r != LogOpen::Ok) clear_index(j);
    if (!j.log.is_open()) j.log.forget_preread();
    return r;
}

bool journal_preread(Journal &j, const std::string &stateBase, const std::string &mainPath) {
    journal_close(j);
    if (!name_journal(j, mainPath, JOURNAL_LIMIT)) return false;
    if (j.log.preread(stateBase, journal_file_name(j.realPath), j.realPath, JOURNAL_VERSION,
                      taker(j)))
        return true;
    clear_index(j);
    return false;
}

void journal_close(Journal &j) {
    j.log.close();
    j.log.forget_preread();
    clear_index(j);
    end_act(j);
}

bool journal_is_open(const Journal &j) {
    return j.log.is_open();
}

JournalResult journal_record_write(Journal &j, int fd, std::int64_t offset,
                                   const unsigned char *bytes, std::size_t count) {
    if (count == 0) return JournalResult::Ok; // nothing changes
    if (offset < 0 || count > MAX_BYTES || !begin_act(j, fd)) return JournalResult::IoError;
    JournalEntry e;
    if (!new_entry(j, fd, ChangeKind::Write, e)) return JournalResult::IoError;
    const std::int64_t len = e.lengthBefore;
    std::int64_t end = 0;
    if (offset >= len || !add_to(offset, static_cast<std::int64_t>(count), end))
        return JournalResult::IoError; // tavek writes only bytes it read
    std::vector<unsigned char> old(count);
    bool failed = false;
    old.resize(file_read_at(fd, old.data(), count, offset, &failed));
    if (failed || static_cast<std::int64_t>(old.size()) !=
                      std::min<std::int64_t>(static_cast<std::int64_t>(count), len - offset))
        return JournalResult::IoError;
    e.offset = offset;
    e.lengthAfter = std::max(len, end);
    e.count = static_cast<std::int64_t>(count);
    LogWriter o = begin_record(e);
    o.u32(static_cast<std::uint32_t>(count));
    o.u32(static_cast<std::uint32_t>(old.size()));
    o.bytes(bytes, count);
    o.bytes(old.data(), old.size());
    return record_change(j, e, o.s, 0);
}

JournalResult journal_begin_translate(Journal &j, int fd, const unsigned char *dest,
                                      std::size_t count) {
    if (count > MAX_BYTES || !begin_act(j, fd)) return JournalResult::IoError;
    if (count == 0) { // a destination of nothing writes nothing
        j.actNothing = true;
        return JournalResult::Ok;
    }
    JournalEntry e;
    if (!new_entry(j, fd, ChangeKind::Translate, e)) return JournalResult::IoError;
    e.offset = -1;
    e.lengthAfter = e.lengthBefore;
    LogWriter o = begin_record(e);
    o.u32(static_cast<std::uint32_t>(count));
    o.bytes(dest, count);
    return record_change(j, e, o.s, 0);
}

JournalResult journal_add_matches(Journal &j, int fd, const std::int64_t *offsets,
                                  std::size_t count, const unsigned char *const *old) {
    if (j.actNothing || count == 0) return JournalResult::Ok;
    JournalEntry *e = find_entry(j, j.actEntry);
    if (!j.actBegun || e == nullptr || j.active != j.entries.size()) return JournalResult::IoError;
    if (e->state == EntryState::Barrier) return JournalResult::Ok;
    if (e->kind != ChangeKind::Translate) return JournalResult::IoError;
    const std::uint32_t destCount = e->newCount;
    const std::int64_t dest = destCount;
    // The old bytes the caller does not hand over come from the file in large reads, through a
    // window made only when one is needed.
    std::optional<FileWindow> w;
    // The batch's records are framed in place in one buffer, a record holding up to
    // LOG_DATA_CHUNK; each record's size and CRC are filled in once it is whole. What the records
    // add to the entry is gathered on the way, so that they need not be read back.
    std::vector<unsigned char> buf;
    std::vector<LogSpan> spans; // pos: from the batch's start
    std::int64_t lastEnd = e->lastEnd, len = e->lengthAfter, first = e->offset;
    const std::uint64_t id = e->id;
    std::size_t at = 0, used = 0; // the open record's frame, the bytes in use
    std::uint32_t inRecord = 0;
    auto close_record = [&]() {
        if (inRecord == 0) return;
        unsigned char *f = buf.data() + at;
        log_put_le32(f + LOG_FRAME_HEAD + 9, inRecord);
        log_frame_head(f, used - at - LOG_FRAME_HEAD);
        spans.push_back({static_cast<std::int64_t>(at), static_cast<std::uint32_t>(used - at)});
        inRecord = 0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t off = offsets[i];
        std::int64_t end = 0;
        if (off < lastEnd || off >= len || !add_to(off, dest, end)) return JournalResult::IoError;
        const std::uint32_t oldCount =
            static_cast<std::uint32_t>(std::min<std::int64_t>(destCount, len - off));
        const unsigned char *bytes = old != nullptr ? old[i] : nullptr;
        if (bytes == nullptr) {
            if (!w) w.emplace(fd, std::max<std::size_t>(256 << 10, destCount));
            std::size_t got = 0;
            bytes = w->get(off, oldCount, &got);
            if (got != oldCount || w->failed()) return JournalResult::IoError;
        }
        if (inRecord > 0 && used - at - LOG_FRAME_HEAD + MATCH_HEAD + oldCount > LOG_DATA_CHUNK)
            close_record();
        if (inRecord == 0) {
            // Room for the record at most, or for the rest of the batch when that is less.
            at = used;
            buf.resize(at + LOG_FRAME_HEAD +
                       std::min<std::size_t>(
                           LOG_DATA_CHUNK, MATCHES_HEAD + (count - i) * (MATCH_HEAD + destCount)));
            matches_head(buf.data() + at + LOG_FRAME_HEAD, id);
            used = at + LOG_FRAME_HEAD + MATCHES_HEAD;
        }
        const bool shorter = oldCount < destCount;
        unsigned char *p = buf.data() + used;
        p = log_put_varint(p, static_cast<std::uint64_t>(off - lastEnd) << 1 | (shorter ? 1 : 0));
        if (shorter) p = log_put_varint(p, oldCount);
        if (oldCount > 0) std::memcpy(p, bytes, oldCount);
        used = static_cast<std::size_t>(p - buf.data()) + oldCount;
        ++inRecord;
        if (first < 0) first = off;
        lastEnd = end;
        if (shorter) len = lastEnd;
    }
    close_record();
    buf.resize(used);
    const std::int64_t extra = static_cast<std::int64_t>(used);
    if (e->bytes + extra > j.limit) {
        // The translate is too large to keep: a barrier takes its place, and the rest of its
        // matches are not recorded.
        return record_barrier(j, ChangeKind::Translate, e->offset < 0 ? offsets[0] : e->offset,
                              e->count + static_cast<std::int64_t>(count))
                   ? JournalResult::Ok
                   : JournalResult::IoError;
    }
    if (!make_room(j, extra, id)) return JournalResult::IoError;
    const std::int64_t base = j.log.end();
    if (!j.log.append(buf.data(), buf.size())) return JournalResult::IoError;
    // Making room may have read the index afresh.
    e = find_entry(j, id);
    if (e == nullptr) return JournalResult::IoError;
    for (LogSpan s : spans) {
        s.pos += base;
        e->parts.push_back(s);
    }
    e->offset = first;
    e->lastEnd = lastEnd;
    e->lengthAfter = len;
    e->count += static_cast<std::int64_t>(count);
    e->bytes += extra;
    j.pending = true;
    return JournalResult::Ok;
}

JournalResult journal_record_extend(Journal &j, int fd, unsigned char pad, std::int64_t count) {
    if (count == 0) return JournalResult::Ok; // nothing changes
    FileStamp found;
    if (count < 0 || count > MAX_PAD || !begin_act(j, fd) || !file_stamp(fd, found))
        return JournalResult::IoError;
    return record_extend(j, fd, pad, found, count);
}

JournalResult journal_record_delete(Journal &j, int fd, std::int64_t start, std::int64_t end) {
    if (start < 0 || end < start || !begin_act(j, fd)) return JournalResult::IoError;
    JournalEntry e;
    if (!new_entry(j, fd, ChangeKind::Delete, e)) return JournalResult::IoError;
    const std::int64_t stop = end < e.lengthBefore ? end + 1 : e.lengthBefore;
    e.count = std::max<std::int64_t>(0, stop - start);
    if (e.count == 0) return JournalResult::Ok; // the file is rewritten as it was: no entry
    e.offset = start;
    e.lengthAfter = e.lengthBefore - e.count;
    const ReadFn old = plain_reader(fd);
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
    const JournalResult r =
        record_change(j, e, begin_record(e).s, removed + chunks_of(removed) * framed(DATA_HEAD));
    if (r != JournalResult::Ok || j.entries.empty() ||
        j.entries.back().state == EntryState::Barrier)
        return r;
    // The removed bytes, a record per chunk.
    std::vector<unsigned char> block(
        static_cast<std::size_t>(std::min<std::int64_t>(removed, LOG_DATA_CHUNK)));
    for (std::int64_t done = 0; done < removed;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(removed - done, LOG_DATA_CHUNK));
        if (file_read_at(fd, block.data(), n, start + done) != n ||
            !append(j, {data_record(e.id, block.data(), n)}))
            return JournalResult::IoError;
        done += static_cast<std::int64_t>(n);
    }
    return JournalResult::Ok;
}

JournalResult journal_record_insert(Journal &j, int fd, int copyFd, std::int64_t start) {
    if (start < 0 || !begin_act(j, fd)) return JournalResult::IoError;
    JournalEntry e;
    if (!new_entry(j, fd, ChangeKind::Insert, e)) return JournalResult::IoError;
    const std::int64_t ins = fd_length(copyFd);
    std::int64_t after = 0;
    if (ins < 0 || !add_to(e.lengthBefore, ins, after)) return JournalResult::IoError;
    if (ins == 0) return JournalResult::Ok; // the file is rewritten as it was: no entry
    const std::int64_t at = std::min(start, e.lengthBefore);
    e.offset = at;
    e.count = ins;
    e.lengthAfter = after;
    const ReadFn old = plain_reader(fd);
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
    return record_change(j, e, begin_record(e).s, 0);
}

JournalResult journal_commit(Journal &j, int fd) {
    if (!journal_is_open(j)) return JournalResult::IoError;
    FileStamp now;
    bool ok = true;
    // A change of nothing keeps the stamp only where the file was as the last act left it.
    if ((j.actStart >= 0 || j.actContinuous) && file_stamp(fd, now))
        ok = append(j, {stamp_record(now)});
    end_act(j);
    return ok && j.log.commit() ? JournalResult::Ok : JournalResult::IoError;
}

JournalResult journal_cancel(Journal &j) {
    return cancel_act(j, -1);
}

JournalResult journal_roll_back(Journal &j, int fd) {
    if (!journal_is_open(j)) return JournalResult::IoError;
    const JournalEntry *found = find_entry(j, j.actEntry);
    if (j.actStart < 0 || found == nullptr || found->state == EntryState::Barrier)
        return journal_commit(j, fd); // nothing recorded, or nothing that can be undone
    const JournalEntry e = *found;
    Check c;
    switch (e.kind) {
    case ChangeKind::Write: {
        std::vector<unsigned char> buf;
        const unsigned char *p = begin_payload(j, e, buf);
        if (p != nullptr && file_write_all(fd, p + e.oldAt, e.oldCount, e.offset) == 0)
            set_length(fd, e.lengthBefore, e.count);
        if (!check_entry(j, e, fd, c)) return cancel_act(j, -1);
        if (c.undone()) return cancel_act(j, fd);
        return c.done() ? journal_commit(j, fd) : cancel_act(j, -1);
    }
    case ChangeKind::Translate:
        // The matches the file holds whole, either way, are the state it had; a match left
        // half-written gets its old bytes back.
        if (!pass_matches(j, e, fd, MatchPass::Repair, c)) return cancel_act(j, -1);
        c = Check();
        if (!check_entry(j, e, fd, c)) return cancel_act(j, -1);
        if (!c.valid && set_length(fd, e.lengthBefore, e.newCount)) { // a destination cut short
            c = Check();
            if (!check_entry(j, e, fd, c)) return cancel_act(j, -1);
        }
        return c.valid ? journal_commit(j, fd) : cancel_act(j, -1);
    case ChangeKind::Extend: {
        set_length(fd, e.lengthBefore, e.count);
        if (!check_entry(j, e, fd, c)) return cancel_act(j, -1);
        if (c.undone()) return cancel_act(j, fd);
        if (c.done()) return journal_commit(j, fd);
        // The file could not be cut back: the pad bytes that were written are the change.
        const std::int64_t len = fd_length(fd);
        if (len <= e.lengthBefore || len > e.lengthAfter) return cancel_act(j, -1);
        if (cancel_act(j, -1) != JournalResult::Ok || !begin_act(j, fd))
            return JournalResult::IoError;
        if (record_extend(j, fd, e.pad, e.found, len - e.lengthBefore) != JournalResult::Ok)
            return cancel_act(j, -1);
        const JournalEntry *x = find_entry(j, j.actEntry);
        c = Check();
        if (x == nullptr || !check_entry(j, *x, fd, c) || !c.done()) return cancel_act(j, -1);
        return journal_commit(j, fd);
    }
    case ChangeKind::Delete:
    case ChangeKind::Insert:
        return cancel_act(j, -1); // the rebuild left the file as it was
    }
    return cancel_act(j, -1);
}

JournalResult journal_peek_undo(Journal &j, int fd, JournalPlan &plan) {
    plan = JournalPlan();
    if (!journal_is_open(j)) return JournalResult::IoError;
    settle(j, fd);
    if (j.active == 0) return JournalResult::Nothing;
    if (!stamp_holds(j, fd)) return JournalResult::Changed;
    std::vector<std::uint64_t> skipped;
    for (std::size_t i = j.active; i-- > 0;) {
        const JournalEntry &e = j.entries[i];
        if (break_above(j, i)) return JournalResult::Changed;
        if (e.state == EntryState::Barrier) return JournalResult::Barrier;
        Check c;
        if (!check_entry(j, e, fd, c)) return JournalResult::IoError;
        if (!c.valid) return JournalResult::Changed;
        if (c.undone() || (e.kind == ChangeKind::Translate && e.count == 0)) {
            skipped.push_back(e.id); // its change never reached the file (or changed nothing)
            continue;
        }
        if (e.state == EntryState::Incomplete) return JournalResult::Barrier;
        plan = plan_for(e, false);
        plan.skipped = std::move(skipped);
        return JournalResult::Ok;
    }
    return JournalResult::Nothing;
}

JournalResult journal_peek_redo(Journal &j, int fd, JournalPlan &plan) {
    plan = JournalPlan();
    if (!journal_is_open(j)) return JournalResult::IoError;
    settle(j, fd);
    if (j.active == j.entries.size()) return JournalResult::Nothing;
    if (!stamp_holds(j, fd)) return JournalResult::Changed;
    const JournalEntry &e = j.entries[j.active];
    if (e.state == EntryState::UndoneLost) return JournalResult::Barrier;
    // The change below it in effect must be whole: a translate the file holds only part of (an
    // undo or a redo of it killed part-way, or the translate itself) left a state that no change
    // above it was made on, so nothing above it is made again.
    if (j.active > 0) {
        const JournalEntry &below = j.entries[j.active - 1];
        if (below.kind == ChangeKind::Translate && in_effect(below)) {
            Check b;
            if (!check_entry(j, below, fd, b)) return JournalResult::IoError;
            if (!b.valid || b.beforeOnly) return JournalResult::Changed;
        }
    }
    Check c;
    if (!check_entry(j, e, fd, c)) return JournalResult::IoError;
    if (!c.valid || c.done()) return JournalResult::Changed;
    plan = plan_for(e, true);
    return JournalResult::Ok;
}

JournalResult journal_carry_out(Journal &j, int fd, const JournalPlan &plan) {
    // A compaction keeps the plan's entry, and the newer ones its redo needs, whatever their size.
    if (!change_in_place(plan.kind) || !journal_is_open(j) || !make_room(j, 0, plan.id))
        return JournalResult::IoError;
    const JournalEntry *found = find_entry(j, plan.id);
    if (found == nullptr || found->kind != plan.kind) return JournalResult::IoError;
    const JournalEntry e = *found; // the index changes as the marks are taken in
    // A translate the file holds only part of (it was killed or failed part-way) is undone to the
    // state before it, but making it again would replace matches the file never had replaced.
    bool partial = false;
    if (e.kind == ChangeKind::Translate && !plan.redo) {
        Check c;
        if (!check_entry(j, e, fd, c)) return JournalResult::IoError;
        partial = c.afterOnly && c.beforeOnly;
    }
    j.actBegun = true;
    j.actContinuous = true; // the peek found the file as the last act left it
    act_writes(j);
    if (!append(j, mark_records(plan, partial))) return cancel_act(j, -1);
    const bool redo = plan.redo;
    bool ok = false;
    Check c;
    switch (e.kind) {
    case ChangeKind::Write: {
        std::vector<unsigned char> buf;
        const unsigned char *p = begin_payload(j, e, buf);
        if (p == nullptr) return cancel_act(j, -1);
        const unsigned char *bytes = p + (redo ? e.newAt : e.oldAt);
        ok = file_write_all(fd, bytes, redo ? e.newCount : e.oldCount, e.offset) == 0 &&
             set_length(fd, redo ? e.lengthAfter : e.lengthBefore, e.count);
        if (!ok) { // put back what was there
            file_write_all(fd, p + (redo ? e.oldAt : e.newAt), redo ? e.oldCount : e.newCount,
                           e.offset);
            set_length(fd, redo ? e.lengthBefore : e.lengthAfter, e.count);
        }
        break;
    }
    case ChangeKind::Translate:
        // A translate undone part-way cannot be put back as it was: its stamp is not renewed.
        ok = pass_matches(j, e, fd, redo ? MatchPass::PutNew : MatchPass::PutOld, c) &&
             (redo || set_length(fd, e.lengthBefore, e.newCount));
        if (!ok)
            return cancel_act(j, -1) == JournalResult::Ok ? JournalResult::WriteFailed
                                                          : JournalResult::IoError;
        break;
    case ChangeKind::Extend:
        ok = redo ? write_pad(fd, e.pad, e.lengthBefore, e.count) == 0
                  : set_length(fd, e.lengthBefore, e.count);
        if (!ok && redo) set_length(fd, e.lengthBefore, e.count);
        break;
    case ChangeKind::Delete:
    case ChangeKind::Insert:
        return cancel_act(j, -1);
    }
    if (ok) return JournalResult::Ok;
    // Failed: when the file is back as the act found it, its stamp is renewed.
    c = Check();
    const bool back = check_entry(j, e, fd, c) && (redo ? c.undone() : c.done());
    return cancel_act(j, back ? fd : -1) == JournalResult::Ok ? JournalResult::WriteFailed
                                                              : JournalResult::IoError;
}

JournalResult journal_mark(Journal &j, int fd, const JournalPlan &plan) {
    const JournalEntry *found = find_entry(j, plan.id);
    if (!journal_is_open(j) || found == nullptr || change_in_place(plan.kind))
        return JournalResult::IoError;
    const JournalEntry e = *found; // only its id, offset and count are used once room is made
    bool lost = false;
    const bool keep = e.kind == ChangeKind::Insert && !plan.redo;
    if (keep) {
        // Keep the inserted bytes, which the undo removes, so that it can be redone.
        const std::int64_t need = e.count + chunks_of(e.count) * framed(DATA_HEAD) + 64;
        std::int64_t suffix = 0;
        for (const JournalEntry &x : j.entries)
            if (x.id >= e.id) suffix += x.bytes;
        lost = suffix + need > j.limit;
        if (!lost && !make_room(j, need, e.id)) return JournalResult::IoError;
    }
    j.actBegun = true;
    j.actContinuous = true;
    act_writes(j);
    // The newer entries passed over are dropped first: the kept bytes belong to the newest entry
    // in effect.
    std::vector<std::string> marks = mark_records(plan, lost);
    const std::string mark = std::move(marks.back());
    marks.pop_back();
    if (!marks.empty() && !append(j, marks)) {
        cancel_act(j, -1);
        return JournalResult::IoError;
    }
    if (keep && !lost) {
        std::vector<unsigned char> block(
            static_cast<std::size_t>(std::min<std::int64_t>(e.count, LOG_DATA_CHUNK)));
        for (std::int64_t done = 0; done < e.count;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::int64_t>(e.count - done, LOG_DATA_CHUNK));
            if (file_read_at(fd, block.data(), n, e.offset + done) != n ||
                !append(j, {data_record(e.id, block.data(), n)})) {
                cancel_act(j, -1);
                return JournalResult::IoError;
            }
            done += static_cast<std::int64_t>(n);
        }
    }
    if (append(j, {mark})) return JournalResult::Ok;
    cancel_act(j, -1);
    return JournalResult::IoError;
}

JournalResult journal_plan_bytes(Journal &j, const JournalPlan &plan, JournalFd &out) {
    const JournalEntry *e = find_entry(j, plan.id);
    if (!journal_is_open(j) || e == nullptr || !plan.insert) return JournalResult::IoError;
    if (e->state == EntryState::UndoneLost) return JournalResult::Barrier;
    JournalFd fd(::openat(j.log.dir_fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.fd < 0) {
        std::string name = j.log.dir_path() + "/bytes-XXXXXX";
        fd = JournalFd(::mkostemp(name.data(), O_CLOEXEC));
        if (fd.fd < 0) return JournalResult::IoError;
        ::unlink(name.c_str());
    }
    std::vector<unsigned char> buf;
    std::int64_t pos = 0;
    for (const LogSpan &s : e->parts) {
        const unsigned char *p = j.log.read(s, buf);
        if (p == nullptr || p[0] != static_cast<unsigned char>(RecordType::Data))
            return JournalResult::IoError;
        const std::size_t n = s.size - LOG_FRAME_HEAD - DATA_HEAD;
        if (file_write_all(fd.fd, p + DATA_HEAD, n, pos) != 0) return JournalResult::IoError;
        pos += static_cast<std::int64_t>(n);
    }
    if (pos != e->count) return JournalResult::IoError;
    out = std::move(fd);
    return JournalResult::Ok;
}
