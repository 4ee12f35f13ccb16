// The undo history of the main file in this session: its journal, found the first time a command
// needs it, and the one protocol every change to the main file follows.
#pragma once

#include "engine/journal.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The message of a journal that cannot be used: no state directory of the user's own, another
// session holding the journal, a journal write that failed.
constexpr const char *JOURNAL_UNAVAILABLE = "Undo journal unavailable";

// Set once at start-up: whether journals are kept (not with option -r, nor when the environment
// turns them off) and the base of the state directory they live in ("" when there is none: then
// the journal is unavailable).
void history_configure(bool wanted, const std::string &stateBase);
// The main file was opened (at start-up, or another by F): the journal of the one before is
// closed and its lock released. The new file's journal, when it has one that no other session
// holds, is read ahead (nothing is made, nothing stays locked); it is locked, made or set aside
// only when a command first needs it, so that a file that is only viewed leaves no trace.
void history_file_opened();

// For G and Y: the main file's journal, read (and locked) the first time; null when there is
// none, with *refusal the message to show (null: there is nothing to undo or redo). A journal
// that has to be set aside is said so here.
Journal *history_for_undo(const char **refusal);

// One change to the main file (or an undo or redo of one), from before its bytes reach the file
// until they did: recorded in the journal first, then committed, or rolled back and cancelled.
// Going out of scope without a commit cancels what was recorded, so that no command can leave an
// entry behind that claims a change the file never saw.
//
// The journal is found at the first recording: a change of nothing (0 bytes) touches none. When
// it cannot be used or written, the change goes ahead unrecorded and "Undo journal unavailable"
// is said on the message line once the change is made (once for the file; its own notice stands
// in "Status:"); a journal that failed a write is removed, so that no later session undoes
// anything from beneath the change it never recorded. A journal set aside is said so the same
// way. A command that shows a message of its own commits after it (the journal's notice then
// waits for the next change).
class HistoryChange {
  public:
    HistoryChange() = default;
    ~HistoryChange();
    HistoryChange(const HistoryChange &) = delete;
    HistoryChange &operator=(const HistoryChange &) = delete;

    // Recording, before the bytes reach the file fd (see engine/journal.h).
    void write(int fd, std::int64_t offset, const unsigned char *bytes, std::size_t count);
    void begin_translate(int fd, const unsigned char *dest, std::size_t count);
    void add_matches(int fd, const std::int64_t *offsets, std::size_t count,
                     const unsigned char *const *old);
    void extend(int fd, unsigned char pad, std::int64_t count);
    void remove(int fd, std::int64_t start, std::int64_t end);
    void insert(int fd, int copyFd, std::int64_t start);
    // G and Y: adopts the journal that history_for_undo gave, whose act this is.
    void adopt(Journal *j) { journal_ = j; }
    // Takes the result of a journal call made for this change; anything but Ok (or Nothing,
    // Changed, Barrier, which change nothing) drops the history.
    JournalResult check(JournalResult r);

    // Whether the change is being recorded.
    bool recorded() const { return journal_ != nullptr; }
    // The change reached the file as recorded; fd is the main file as it is now (after a rebuild,
    // the new one). Then the journal's notice, if any, is shown.
    void commit(int fd);
    // The change failed or stopped part-way on fd: see journal_roll_back.
    void fail(int fd);
    // The change never touched the file (a rebuild that failed or was stopped).
    void cancel();

  private:
    Journal *journal();
    Journal *journal_ = nullptr;
    bool used_ = false; // the journal was asked for
};
