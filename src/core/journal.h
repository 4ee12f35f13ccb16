// The undo journal: the history of changes made to one main file, kept across sessions in a
// private state directory, written before each change and checked against the file before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Result codes of the journal functions. The caller shows one message for each code but
// JOURNAL_OK.
enum JournalCode {
    JOURNAL_OK = 0,
    JOURNAL_NOTHING = 1,  // nothing to undo (or redo)
    JOURNAL_CHANGED = 2,  // the file no longer holds what the change (or its undo) left: another
                          // program changed it; nothing was changed
    JOURNAL_BARRIER = 3,  // the change was too large to keep: it cannot be undone (or redone)
    JOURNAL_DAMAGED = 4,  // journal_open: the journal file was damaged; it was set aside (.bad)
                          // and a fresh one started
    JOURNAL_FOREIGN = 5,  // journal_open: the journal file is not a journal of this version, or
                          // belongs to another file; set aside (.bad), a fresh one started
    JOURNAL_IO_ERROR = -1 // the journal or the main file could not be read or written
};

// The default limit of the bytes a journal file holds; the oldest changes go first.
constexpr std::int64_t JOURNAL_LIMIT = 64LL << 20;

// Whether the program keeps a journal: not with option -r (nothing is written) nor when the
// environment variable TAVEK_JOURNAL is "off". The caller reads the environment once.
bool journal_wanted(const char *envTavekJournal, bool readOnlyOption);
// The base of the state directory: $XDG_STATE_HOME when it is an absolute path, else
// $HOME/.local/state; "" when neither is known (no journal then). Journals live in its "tavek"
// folder.
std::string journal_state_base(const char *xdgStateHome, const char *home);
// The journal file of the main file with the given real path (symbolic links resolved).
std::string journal_file_path(const std::string &stateBase, const std::string &realPath);

// A descriptor closed when it goes out of scope.
struct JournalFd {
    int fd = -1;
    JournalFd() = default;
    explicit JournalFd(int f) : fd(f) {}
    JournalFd(JournalFd &&o) noexcept : fd(o.fd) { o.fd = -1; }
    JournalFd &operator=(JournalFd &&o) noexcept;
    JournalFd(const JournalFd &) = delete;
    JournalFd &operator=(const JournalFd &) = delete;
    ~JournalFd();
};

// Where a record of the journal file lies.
struct JournalSpan {
    std::int64_t pos = 0;   // offset of the record's frame in the journal file
    std::uint32_t size = 0; // the whole frame: its 8-byte head and its payload
};

// A window of a file's bytes, so the journal's checks read the file in large blocks.
struct JournalProbe {
    std::int64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t crc = 0; // CRC-32 of the bytes
};

// One change in the index kept in memory. Its bytes stay in the journal file.
struct JournalEntry {
    std::uint64_t id = 0;
    char kind = 0;           // 'W', 'T' (translate), 'X', 'V', 'I'
    bool barrier = false;    // too large to keep: cannot be undone
    bool undone = false;     // taken back; it can be redone
    bool redone = false;     // redone at least once since it was last undone
    bool incomplete = false; // V whose removed bytes are not all in the journal
    bool unsaved = false;    // I undone without keeping its bytes: cannot be redone
    std::int64_t offset = 0; // W, X, V, I: where; T: the first match (-1 before any)
    std::int64_t lengthBefore = 0;
    std::int64_t lengthAfter = 0;
    std::int64_t count = 0;   // W: bytes written, T: matches, X: pad bytes, V: removed, I: inserted
    std::int64_t lastEnd = 0; // T: the end of the last match's destination
    unsigned char pad = 0;    // X: the pad byte
    std::vector<JournalProbe> after;  // V, I, X: the file just after the change
    std::vector<JournalProbe> before; // V, I, X: the file just before it
    std::int64_t newPos = 0;          // W: new bytes, T: destination, in the journal file
    std::uint32_t newCount = 0;
    std::int64_t oldPos = 0; // W: the bytes overwritten
    std::uint32_t oldCount = 0;
    JournalSpan begin;              // the record that opens the entry (or the barrier)
    std::vector<JournalSpan> parts; // T: match records; V: removed bytes; I: bytes kept at undo
    std::int64_t bytes = 0;         // size of the entry's records, counted against the limit
};

// An open journal. Closed (and its descriptor freed) when it goes out of scope.
struct Journal {
    JournalFd file;                     // the journal file, opened for reading and writing
    std::string path;                   // its name
    std::string stateDir;               // the tavek folder of the state directory
    std::string realPath;               // the main file it belongs to
    std::int64_t limit = JOURNAL_LIMIT; // most bytes of changes kept
    std::int64_t headerEnd = 0;         // where the records after the header begin
    std::int64_t end = 0;               // end of the valid records; a torn tail lies beyond
    std::int64_t fileSize = 0;          // the journal file's length
    std::vector<JournalEntry> entries;  // oldest first; the undone ones form the tail
    std::size_t active = 0;             // entries[0..active) are in effect
    std::uint64_t nextId = 1;
    bool dirty = false;            // records written since the last sync
    std::uint64_t translateId = 0; // the translate that journal_add_matches extends
    // What journal_cancel restores: the journal's end and index before the last recording.
    std::int64_t undoEnd = -1;
    std::vector<JournalEntry> undoEntries;
    std::size_t undoActive = 0;
    std::uint64_t undoTranslate = 0;
};

// Opens (or creates) the journal of the main file at mainPath, in stateBase's "tavek" folder
// (directories made as needed, mode 0700; the journal file mode 0600). JOURNAL_OK, or
// JOURNAL_DAMAGED / JOURNAL_FOREIGN with a fresh journal open (the old one renamed with the
// suffix ".bad"), or JOURNAL_IO_ERROR with none open.
int journal_open(Journal &j, const std::string &stateBase, const std::string &mainPath,
                 std::int64_t limit = JOURNAL_LIMIT);
void journal_close(Journal &j);
bool journal_is_open(const Journal &j);

// Recording, always before the change reaches the file. Each returns JOURNAL_OK or
// JOURNAL_IO_ERROR (then the caller decides whether to make the change without a journal).
// A change larger than the limit is recorded as a barrier: undo stops there.

// W: count bytes about to be written at offset (the bytes they overwrite are read from mainFd).
int journal_record_write(Journal &j, int mainFd, std::int64_t offset, const unsigned char *bytes,
                         std::size_t count);
// A translate: the destination once; then the matches as they are found, in batches, each
// batch before any of its matches is written. Offsets rise, and no destination written reaches
// the next match (the translate resumes behind it). One write to the journal per batch.
// old, when given, holds for each match the bytes it replaces as the caller read them (as many as
// the destination holds, fewer where the file ends first), or null where the caller does not
// hold them all: those are read from mainFd.
int journal_begin_translate(Journal &j, int mainFd, const unsigned char *dest, std::size_t count);
int journal_add_matches(Journal &j, int mainFd, const std::int64_t *offsets, std::size_t count,
                        const unsigned char *const *old = nullptr);
// X: count bytes of pad about to be appended to the main file.
int journal_record_extend(Journal &j, int mainFd, unsigned char pad, std::int64_t count);
// V: bytes start..end (both included; clipped to the file) about to be removed.
int journal_record_delete(Journal &j, int mainFd, std::int64_t start, std::int64_t end);
// I: the copy file about to be inserted in front of the byte at start (at the end when start
// lies past it). The copy file's bytes are not kept.
int journal_record_insert(Journal &j, int mainFd, int copyFd, std::int64_t start);
// Drops what the last recording (or journal_mark) wrote, when its change failed before it
// touched the file. Once only, and only before the next recording.
int journal_cancel(Journal &j);
// Makes the records written so far durable. Called once at the end of each command.
int journal_sync(Journal &j);

// What undo or redo will do, for the caller to carry out (W, T, X: journal_carry_out) or to do
// with the section rebuild (V, I) after journal_mark, and to report ("Undone: W of 256 bytes at
// 1F00").
struct JournalPlan {
    char kind = 0;           // 'W', 'T', 'X', 'V', 'I'
    bool redo = false;       // a redo, not an undo
    std::int64_t offset = 0; // where the change was made (T: its first match)
    std::int64_t count = 0;  // W: bytes, T: matches, X: pad bytes, V: removed, I: inserted
    // V and I, the rebuild the caller runs: insert the bytes of journal_plan_bytes at offset
    // (undo of V, redo of I), or delete bytes offset..offset+count-1 (undo of I, redo of V).
    bool insert = false;
    std::uint64_t id = 0;               // the entry
    std::vector<std::uint64_t> skipped; // newer entries whose change never reached the file
};

// The next change to undo: the newest in effect whose bytes the file still holds. An entry
// whose change never reached the file (its bytes are still the old ones) is passed over and
// dropped when the plan is carried out. JOURNAL_OK with the plan, JOURNAL_NOTHING,
// JOURNAL_CHANGED, JOURNAL_BARRIER or JOURNAL_IO_ERROR.
int journal_peek_undo(Journal &j, int mainFd, JournalPlan &plan);
// The next change to redo: the one undone last. Same codes.
int journal_peek_redo(Journal &j, int mainFd, JournalPlan &plan);
// Carries out a W, T or X plan on mainFd (opened for writing): records the undo or redo, then
// puts the bytes back (or again) and sets the length. JOURNAL_OK or JOURNAL_IO_ERROR.
int journal_carry_out(Journal &j, int mainFd, const JournalPlan &plan);
// For V and I, before the caller's rebuild: records the undo or redo; undoing I first keeps the
// inserted bytes (read from mainFd) so that it can be redone. If the rebuild fails, call
// journal_cancel. JOURNAL_OK or JOURNAL_IO_ERROR.
int journal_mark(Journal &j, int mainFd, const JournalPlan &plan);
// The bytes an undo of V (or a redo of I) inserts, in an unnamed file of their own (read from
// its start), for the rebuild to read. JOURNAL_OK, JOURNAL_BARRIER (an I undone without keeping
// its bytes) or JOURNAL_IO_ERROR.
int journal_plan_bytes(Journal &j, const JournalPlan &plan, JournalFd &out);
