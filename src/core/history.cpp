// The undo history of the main file: its journal, opened with the file and written by every
// command that changes it, before the change reaches the file.
#include "core/history.h"

#include "core/state.h"

#include <unistd.h>

namespace {

struct History {
    bool wanted = false;
    std::string stateBase;
    Journal journal;
    bool lost = false; // see history_lost
};

History hist;

} // namespace

void history_configure(bool wanted, const std::string &stateBase) {
    hist.wanted = wanted && !stateBase.empty();
    hist.stateBase = stateBase;
}

bool history_wanted() {
    return hist.wanted;
}

int history_open() {
    journal_close(hist.journal);
    hist.lost = false;
    if (!hist.wanted) return JOURNAL_OK;
    const int code = journal_open(hist.journal, hist.stateBase, editor().mainFileName);
    hist.lost = !journal_is_open(hist.journal);
    return code;
}

Journal *history() {
    return journal_is_open(hist.journal) ? &hist.journal : nullptr;
}

bool history_lost() {
    return hist.lost;
}

int history_recorded(int code) {
    if (code == JOURNAL_OK || !journal_is_open(hist.journal)) return code;
    // A change the journal does not know of must never be undone across: a later session would
    // find the old history and could take back changes beneath this one. Without the file, the
    // next open starts a fresh history.
    ::unlink(hist.journal.path.c_str());
    journal_close(hist.journal);
    hist.lost = true;
    return code;
}

void history_sync() {
    if (journal_is_open(hist.journal)) history_recorded(journal_sync(hist.journal));
}
