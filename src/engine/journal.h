// The undo history of one main file: the changes tavek made to it, recorded in its journal before
// they reach the file and kept across sessions; each is checked against the file before it is
// taken back or made again, so that the file only ever returns to a state it really had.
#pragma once

#include "engine/journal_log.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The layout of the history's records; a journal of another version is set aside.
constexpr int JOURNAL_VERSION = 3;
// The default limit of the bytes a journal file holds; the oldest changes go first.
constexpr std::int64_t JOURNAL_LIMIT = 64LL << 20;

// The kinds of change, by the letter the journal and the notices use.
enum class ChangeKind : char {
    Write = 'W',     // W: bytes of the record written in place
    Translate = 'T', // a translate: matches overwritten by the destination
    Extend = 'X',    // X: pad bytes appended
    Delete = 'V',    // V: a section removed, by a rebuild
    Insert = 'I',    // I: the copy file inserted, by a rebuild
};
// Whether the change is made in the file itself (W, T, X), which keeps its device and inode,
// rather than by a rebuild that puts a new file in its place (V, I).
bool change_in_place(ChangeKind kind);

// What a journal function did.
enum class JournalResult {
    Ok,
    Nothing, // nothing to undo (or redo)
    Changed, // the file is not as the journal's last act left it, or does not hold what the
             // change (or its undo) left: another program changed it; nothing was changed
    Barrier, // the change cannot be undone (or redone): too large to keep, or its bytes not kept
    WriteFailed, // the main file could not be written: it was put back as far as it could be,
                 // and the journal stands as it was
    IoError,     // the journal (or the main file, to check it) could not be read or written
};

// The types of the history's records (see journal.cpp for their layout).
enum class RecordType : unsigned char {
    Stamp = 'S',   // the file as the last act left it
    Begin = 'B',   // a change, before it reaches the file
    Matches = 'M', // a translate's matches
    Data = 'D',    // V: removed bytes; I: inserted bytes kept at its undo
    Undone = 'U',
    Redone = 'R',
    Dropped = 'K', // a change that never reached the file
    Barrier = 'Z', // a change too large to keep
};

// Which file the main file is and the state it is in: its identity (device and inode) and its
// size and modification time to the nanosecond.
struct FileStamp {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t sec = 0;
    std::uint32_t nsec = 0;
    bool operator==(const FileStamp &) const = default;
    bool same_file(const FileStamp &o) const { return dev == o.dev && ino == o.ino; }
};
// The stamp of the open file fd; false when it cannot be taken.
bool file_stamp(int fd, FileStamp &stamp);

// Whether the program keeps a journal: not with option -r (nothing is written) nor when the
// environment variable TAVEK_JOURNAL is "off". The caller reads the environment once.
bool journal_wanted(const char *envTavekJournal, bool readOnlyOption);
// The base of the state directory: $XDG_STATE_HOME when it is an absolute path, else
// $HOME/.local/state; "" when neither is known (no journal then). Journals live in its "tavek"
// folder.
std::string journal_state_base(const char *xdgStateHome, const char *home);
// The name of the journal of the main file with the given real path, in the "tavek" folder, and
// its full path below stateBase.
std::string journal_file_name(const std::string &realPath);
std::string journal_file_path(const std::string &stateBase, const std::string &realPath);

// A window of a file and its CRC: how the journal tells whether a rebuilt file holds what it did.
struct JournalProbe {
    std::int64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
};

// Where an entry stands. The records move it on (the journal is read, and written, by these
// transitions only):
//
//   from                  record  to                     when
//   -                     B       Done                   a change; V: Incomplete until its D
//                                                        records hold every byte it removes
//   Incomplete            D       Incomplete, Done       V's removed bytes, in order
//   Done, Redone          D       Done                   I's inserted bytes, kept by its undo
//   Done, Redone          U       Undone, UndoneLost     the newest in effect; an I whose bytes
//                                                        were not all kept, or a translate the
//                                                        file held only part of, cannot be made
//                                                        again
//   Undone                R       Redone                 the newest undone
//   Done, Redone,         K       (gone)                 the newest in effect, found never to
//   Incomplete                                           have reached the file
//   any                   Z       Barrier                a change too large to keep: every entry
//                                                        before it is forgotten
enum class EntryState {
    Done,       // made, and in effect
    Redone,     // made again after an undo, and in effect (an I's kept bytes are done with)
    Undone,     // taken back: can be made again
    UndoneLost, // an I taken back without its bytes kept, or a translate taken back that the
                // file held only part of: cannot be made again
    Incomplete, // a V whose removed bytes are not all in the journal: cannot be undone
    Barrier,    // too large to keep: cannot be undone, nor anything before it
};

// One change in the index kept in memory. Its bytes stay in the journal file.
struct JournalEntry {
    std::uint64_t id = 0;
    ChangeKind kind = ChangeKind::Write;
    EntryState state = EntryState::Done;
    FileStamp found;               // the file as the change found it
    std::optional<FileStamp> prev; // the file as the act before the change left it, when known
    std::int64_t offset = 0;       // W, X, V, I: where; T: the first match (-1 before any)
    std::int64_t lengthBefore = 0;
    std::int64_t lengthAfter = 0;
    std::int64_t count = 0;   // W: bytes written, T: matches, X: pad bytes, V: removed, I: inserted
    std::int64_t lastEnd = 0; // T: the end of the last match's destination
    std::int64_t kept = 0;    // V: removed bytes in its D records; I: inserted bytes kept
    unsigned char pad = 0;    // X: the pad byte
    std::vector<JournalProbe> after;  // V, I, X: the file just after the change
    std::vector<JournalProbe> before; // V, I, X: the file just before it
    std::uint32_t newCount = 0;       // W: bytes written; T: the destination's length
    std::uint32_t oldCount = 0;       // W: bytes overwritten
    std::uint32_t newAt = 0;          // where those lie in the payload of the begin record
    std::uint32_t oldAt = 0;
    LogSpan begin;              // the record that opens the entry (or the barrier)
    std::vector<LogSpan> parts; // T: match records; V: removed bytes; I: bytes kept at undo
    std::int64_t bytes = 0;     // size of the entry's records, counted against the limit
    // Whether another program changed the file between the act before and this change: nothing
    // before the change can be undone across it.
    bool broken() const { return prev.has_value() && !(*prev == found); }
};

// An open journal. Closed (its lock released) when it goes out of scope.
struct Journal {
    JournalLog log;
    std::string realPath;               // the main file it belongs to
    std::int64_t limit = JOURNAL_LIMIT; // most bytes of changes kept
    std::vector<JournalEntry> entries;  // oldest first; the undone ones form the tail
    std::size_t active = 0;             // entries[0..active) are in effect
    std::uint64_t nextId = 1;
    std::optional<FileStamp> stamp; // the file as the last committed act left it
    // Acts recorded after that stamp and never committed (the session died during one): the last
    // of them, to be settled before anything else is done (see settle in journal.cpp).
    bool pending = false;
    RecordType lastAct = RecordType::Stamp;
    std::uint64_t lastActId = 0;
    // The act being made: a change, an undo or a redo, from its first record to its commit.
    bool actBegun = false;
    bool actContinuous = false; // the file was as the last act left it when the act began
    bool actNothing = false;    // a translate whose destination is empty: it changes nothing
    std::int64_t actStart = -1; // where its records begin; -1 while it has written none
    std::uint64_t actEntry = 0; // the entry it opened (0: none)
};

// Opens the journal of the main file at mainPath in stateBase's "tavek" folder, locked for this
// session, and reads it. With create the folders, the lock file and the journal file are made
// as needed and a journal set aside is replaced by a fresh one; without it, a missing journal is
// LogOpen::Missing and nothing is made. See LogOpen for the rest; the journal is open after Ok,
// and after a set-aside code when create was given.
LogOpen journal_open(Journal &j, const std::string &stateBase, const std::string &mainPath,
                     std::int64_t limit = JOURNAL_LIMIT, bool create = true);
// Reads the journal of the main file at mainPath ahead of its first use, when it has one that no
// session holds, making nothing and keeping no lock (see JournalLog::preread): journal_open then
// needs to read it again only when it changed meanwhile. true when it was read.
bool journal_preread(Journal &j, const std::string &stateBase, const std::string &mainPath);
void journal_close(Journal &j);
bool journal_is_open(const Journal &j);

// Recording a change to the main file fd, always before it reaches the file. Each returns Ok or
// IoError (the caller then makes the change without a journal). A change of nothing records no
// entry. A change larger than the limit is recorded as a barrier: undo stops there. After the
// change comes journal_commit, or journal_roll_back when it failed or stopped part-way.

// W: count bytes about to be written at offset (the bytes they overwrite are read from fd).
JournalResult journal_record_write(Journal &j, int fd, std::int64_t offset,
                                   const unsigned char *bytes, std::size_t count);
// A translate: the destination once; then the matches as they are found, in batches, each batch
// before any of its matches is written. Offsets rise, and no destination written reaches the next
// match (the translate resumes behind it). One write to the journal per batch. old, when given,
// holds for each match the bytes it replaces as the caller read them (as many as the destination
// holds, fewer where the file ends first), or null where the caller does not hold them all: those
// are read from fd.
JournalResult journal_begin_translate(Journal &j, int fd, const unsigned char *dest,
                                      std::size_t count);
JournalResult journal_add_matches(Journal &j, int fd, const std::int64_t *offsets,
                                  std::size_t count, const unsigned char *const *old = nullptr);
// X: count bytes of pad about to be appended.
JournalResult journal_record_extend(Journal &j, int fd, unsigned char pad, std::int64_t count);
// V: bytes start..end (both included; clipped to the file) about to be removed.
JournalResult journal_record_delete(Journal &j, int fd, std::int64_t start, std::int64_t end);
// I: the copy file about to be inserted in front of the byte at start (at the end when start lies
// past it). The copy file's bytes are not kept.
JournalResult journal_record_insert(Journal &j, int fd, int copyFd, std::int64_t start);

// Ends the act (a change, an undo or a redo) that reached the file as recorded: records the
// file's stamp (fd: the main file as it is now, the new one after a rebuild) and commits.
JournalResult journal_commit(Journal &j, int fd);
// Drops the records of an act that never touched the file (a rebuild that failed or was stopped)
// and commits.
JournalResult journal_cancel(Journal &j);
// For a change that failed or stopped part-way on fd: puts the file back as it was where that can
// be done (W: the old bytes written back, X: cut back to its old length, a translate: the matches
// left half-written given their old bytes) and cancels the entry, or records what did reach the
// file (X: the pad bytes that were written; a translate: its matches). When neither can be done
// the entry is dropped and the file's stamp is not renewed: the history before it stays out of
// reach ("File changed since"). V and I are cancelled. Commits.
JournalResult journal_roll_back(Journal &j, int fd);

// What undo or redo will do, for the caller to carry out (W, T, X: journal_carry_out) or to do
// with the section rebuild (V, I) after journal_mark, and to report ("Undone: W of 256 bytes at
// 1F00").
struct JournalPlan {
    ChangeKind kind = ChangeKind::Write;
    bool redo = false;        // a redo, not an undo
    std::int64_t offset = 0;  // where the change was made (T: its first match)
    std::int64_t count = 0;   // W: bytes, T: matches, X: pad bytes, V: removed, I: inserted
    std::uint32_t length = 0; // W: bytes written; T: the destination's length
    // V and I, the rebuild the caller runs: insert the bytes of journal_plan_bytes at offset
    // (undo of V, redo of I), or delete bytes offset..offset+count-1 (undo of I, redo of V).
    bool insert = false;
    std::uint64_t id = 0;               // the entry
    std::vector<std::uint64_t> skipped; // newer entries whose change never reached the file
};

// The next change to undo: the newest in effect whose bytes the file still holds. First the file
// must be exactly as the journal's last act left it (its stamp); an entry whose change never
// reached the file is passed over and dropped when the plan is carried out. Ok with the plan,
// Nothing, Changed, Barrier or IoError.
JournalResult journal_peek_undo(Journal &j, int fd, JournalPlan &plan);
// The next change to redo: the one undone last. Same codes.
JournalResult journal_peek_redo(Journal &j, int fd, JournalPlan &plan);
// Carries out a W, T or X plan on fd (opened for writing): records the undo or redo, then puts
// the bytes back (or again) and sets the length. Ok, for journal_commit to follow; WriteFailed
// when the file could not be written (the undo or redo is cancelled, the file put back where it
// could be), IoError when the journal could not be.
JournalResult journal_carry_out(Journal &j, int fd, const JournalPlan &plan);
// For V and I, before the caller's rebuild: records the undo or redo; undoing I first keeps the
// inserted bytes (read from fd) so that it can be redone. journal_commit follows the rebuild,
// journal_cancel a rebuild that failed. Ok or IoError.
JournalResult journal_mark(Journal &j, int fd, const JournalPlan &plan);
// The bytes an undo of V (or a redo of I) inserts, in an unnamed file of their own (read from its
// start), for the rebuild to read. Ok, Barrier (an I undone without keeping its bytes) or IoError.
JournalResult journal_plan_bytes(Journal &j, const JournalPlan &plan, JournalFd &out);
