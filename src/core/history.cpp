// The undo history of the main file in this session: its journal, found the first time a command
// needs it, and the one protocol every change to the main file follows.
#include "core/history.h"

#include "core/message.h"
#include "core/state.h"

namespace {

// Where the main file's journal stands in this session.
enum class HistoryState {
    Off,         // no journals are kept (-r, TAVEK_JOURNAL=off)
    Closed,      // not needed yet since the file was opened: nothing read, nothing locked
    Open,        // read and locked: every change is recorded
    Unavailable, // cannot be used until the file is opened again
};

struct History {
    bool wanted = false;
    std::string stateBase;
    HistoryState state = HistoryState::Off;
    bool told = false; // "Undo journal unavailable" was said since the file was opened
    // What the journal has to say about the change being made, said once the change is made and
    // has said its own (see notify).
    const char *notice = nullptr;
    Journal journal;
};

History hist;

// The message of a journal that was set aside when it was opened; null for the other codes.
const char *set_aside_text(LogOpen r) {
    switch (r) {
    case LogOpen::Damaged:
    case LogOpen::Foreign:
        return "Undo journal damaged: set aside";
    case LogOpen::OtherVersion:
        return "Undo journal of another version: set aside";
    case LogOpen::NotPrivate:
        return "Undo journal not private: set aside";
    case LogOpen::Ok:
    case LogOpen::Missing:
    case LogOpen::Locked:
    case LogOpen::Refused:
    case LogOpen::IoError:
        break;
    }
    return nullptr;
}

// Opens the journal for its first use (create: for a change). The code of the open.
LogOpen open_journal(bool create) {
    const LogOpen r =
        journal_open(hist.journal, hist.stateBase, editor().mainFileName, JOURNAL_LIMIT, create);
    if (journal_is_open(hist.journal))
        hist.state = HistoryState::Open;
    else if (r != LogOpen::Missing && set_aside_text(r) == nullptr)
        hist.state = HistoryState::Unavailable;
    return r;
}

// Says once for the file that its changes are not recorded.
void tell_unavailable() {
    if (!hist.told) hist.notice = JOURNAL_UNAVAILABLE;
}

// Shows the journal's notice after a change was made: on the message line, while the change's
// own notice stands in "Status:". Where the command left a message of its own (its failure, a
// record it could not read), that one stays and the journal's waits for the next change, since a
// message is written over another without clearing it.
void notify() {
    if (hist.notice == nullptr || message_is_shown()) return;
    if (hist.notice == JOURNAL_UNAVAILABLE) hist.told = true;
    show_message(hist.notice);
    hist.notice = nullptr;
}

// A change the journal does not know of must never be undone across: a later session would find
// the old history and could take back changes beneath this one. The journal file goes; the lock
// stays, so that no other session starts a history the changes of this one would not be in.
void drop_history() {
    if (journal_is_open(hist.journal)) {
        hist.journal.log.remove();
        hist.state = HistoryState::Unavailable;
    }
    tell_unavailable();
}

// The journal for a change, opened (and made) the first time; null when none is kept.
Journal *journal_for_change() {
    switch (hist.state) {
    case HistoryState::Off:
        return nullptr;
    case HistoryState::Open:
        return &hist.journal;
    case HistoryState::Unavailable:
        tell_unavailable();
        return nullptr;
    case HistoryState::Closed:
        break;
    }
    const LogOpen r = open_journal(true);
    if (const char *text = set_aside_text(r)) hist.notice = text;
    if (hist.state == HistoryState::Open) return &hist.journal;
    tell_unavailable();
    return nullptr;
}

// Forgets the journal of the file before: nothing of the new one is read or locked yet.
void history_reset() {
    journal_close(hist.journal);
    hist.told = false;
    hist.notice = nullptr;
    if (!hist.wanted)
        hist.state = HistoryState::Off;
    else if (hist.stateBase.empty())
        hist.state = HistoryState::Unavailable; // no HOME: nowhere to keep one
    else
        hist.state = HistoryState::Closed;
}

} // namespace

void history_configure(bool wanted, const std::string &stateBase) {
    hist.wanted = wanted;
    hist.stateBase = stateBase;
    history_reset();
}

void history_file_opened() {
    history_reset();
    // An existing journal is read now, as the file is, so that the first change does not wait for
    // it; it is locked (and read again if another session wrote it since) when first needed.
    if (hist.state == HistoryState::Closed)
        journal_preread(hist.journal, hist.stateBase, editor().mainFileName);
}

Journal *history_for_undo(const char **refusal) {
    *refusal = nullptr;
    switch (hist.state) {
    case HistoryState::Off:
        return nullptr;
    case HistoryState::Open:
        return &hist.journal;
    case HistoryState::Unavailable:
        *refusal = JOURNAL_UNAVAILABLE;
        return nullptr;
    case HistoryState::Closed:
        break;
    }
    const LogOpen r = open_journal(false);
    if (hist.state == HistoryState::Open) return &hist.journal;
    if (const char *text = set_aside_text(r))
        *refusal = text;
    else if (r != LogOpen::Missing)
        *refusal = JOURNAL_UNAVAILABLE;
    return nullptr;
}

HistoryChange::~HistoryChange() {
    cancel();
}

Journal *HistoryChange::journal() {
    if (!used_) {
        used_ = true;
        journal_ = journal_for_change();
    }
    return journal_;
}

JournalResult HistoryChange::check(JournalResult r) {
    if (journal_ == nullptr) return r;
    switch (r) {
    case JournalResult::Ok:
    case JournalResult::Nothing:
    case JournalResult::Changed:
    case JournalResult::Barrier:
    case JournalResult::WriteFailed:
        return r;
    case JournalResult::IoError:
        break;
    }
    journal_ = nullptr;
    drop_history();
    return r;
}

void HistoryChange::write(int fd, std::int64_t offset, const unsigned char *bytes,
                          std::size_t count) {
    if (count > 0 && journal() != nullptr)
        check(journal_record_write(*journal_, fd, offset, bytes, count));
}

void HistoryChange::begin_translate(int fd, const unsigned char *dest, std::size_t count) {
    if (count > 0 && journal() != nullptr)
        check(journal_begin_translate(*journal_, fd, dest, count));
}

void HistoryChange::add_matches(int fd, const std::int64_t *offsets, std::size_t count,
                                const unsigned char *const *old) {
    if (count > 0 && journal_ != nullptr)
        check(journal_add_matches(*journal_, fd, offsets, count, old));
}

void HistoryChange::extend(int fd, unsigned char pad, std::int64_t count) {
    if (count > 0 && journal() != nullptr) check(journal_record_extend(*journal_, fd, pad, count));
}

void HistoryChange::remove(int fd, std::int64_t start, std::int64_t end) {
    if (journal() != nullptr) check(journal_record_delete(*journal_, fd, start, end));
}

void HistoryChange::insert(int fd, int copyFd, std::int64_t start) {
    if (journal() != nullptr) check(journal_record_insert(*journal_, fd, copyFd, start));
}

void HistoryChange::commit(int fd) {
    if (journal_ != nullptr) check(journal_commit(*journal_, fd));
    journal_ = nullptr;
    if (used_) notify();
}

void HistoryChange::fail(int fd) {
    if (journal_ != nullptr) check(journal_roll_back(*journal_, fd));
    journal_ = nullptr;
}

void HistoryChange::cancel() {
    if (journal_ != nullptr) check(journal_cancel(*journal_));
    journal_ = nullptr;
}
