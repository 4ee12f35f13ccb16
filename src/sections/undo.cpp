// G and Y: taking back the main file's last change, and making again the one taken back last,
// from the file's undo journal. Before anything is written the journal checks that the file still
// holds what the change (or its undo) left.
#include "sections/undo.h"

#include "core/history.h"
#include "core/mainfile.h"
#include "core/message.h"
#include "core/progress.h"
#include "core/state.h"
#include "core/text.h"
#include "core/view.h"
#include "core/writing.h"
#include "engine/rebuild.h"
#include "sections/rebuilt.h"

#include <string>

namespace {

// The words of one direction.
struct Direction {
    bool redo;
    const char *done;     // "Undone", the start of the notice in "Status:"
    const char *nothing;  // nothing to take back (or make again)
    const char *changed;  // another program changed the file since
    const char *tooLarge; // the change was too large to keep
    const char *failed;   // the journal or the file could not be read or written
    const char *aborted;  // a key stopped the rebuild
};

constexpr Direction UNDO = {false,
                            "Undone",
                            "Nothing to undo",
                            "File changed since: nothing undone",
                            "Change too large to undo",
                            "Undo failed",
                            "Undo aborted"};
constexpr Direction REDO = {true,
                            "Redone",
                            "Nothing to redo",
                            "File changed since: nothing redone",
                            "Change too large to redo",
                            "Redo failed",
                            "Redo aborted"};

// What a change was, as the notice names it: "W of 256 bytes at 1F00".
std::string change_text(const JournalPlan &plan) {
    const char *what = "bytes";
    std::string name(1, plan.kind);
    if (plan.kind == 'T') {
        name = "translate";
        what = "matches";
    }
    if (plan.count == 1) what = plan.kind == 'T' ? "match" : "byte";
    return strprintf("%s of %lld %s at %s", name.c_str(), static_cast<long long>(plan.count), what,
                     hex_offset(plan.offset).c_str());
}

// The bytes of the file that hold the change after it was carried out: those put back or made
// again; none when the carrying-out removed bytes.
void changed_span(const Journal &j, const JournalPlan &plan, std::int64_t &begin,
                  std::int64_t &end) {
    begin = end = plan.offset;
    switch (plan.kind) {
    case 'W':
        end = plan.offset + plan.count;
        break;
    case 'T':
        // The first match: the destination is written over as many bytes as it holds.
        for (const JournalEntry &e : j.entries)
            if (e.id == plan.id) end = plan.offset + e.newCount;
        break;
    case 'X':
    case 'I':
        if (plan.redo) end = plan.offset + plan.count;
        break;
    case 'V':
        if (!plan.redo) end = plan.offset + plan.count;
        break;
    }
}

// The one message of a journal code that is not JOURNAL_OK.
const char *refusal(const Direction &d, int code) {
    switch (code) {
    case JOURNAL_NOTHING:
        return d.nothing;
    case JOURNAL_CHANGED:
        return d.changed;
    case JOURNAL_BARRIER:
        return d.tooLarge;
    default:
        return d.failed;
    }
}

// V and I, and their undo: the rebuild that removes the bytes again or puts them back. True when
// the new contents are in place; the journal's mark is taken back otherwise.
bool rebuild_change(Journal &j, const JournalPlan &plan, const Direction &d,
                    RebuildResult &result) {
    JournalFd bytes;
    if (plan.insert) {
        const int code = journal_plan_bytes(j, plan, bytes);
        if (code != JOURNAL_OK) {
            show_message(refusal(d, code));
            return false;
        }
    }
    if (journal_mark(j, main_file_fd(), plan) != JOURNAL_OK) {
        show_message(d.failed);
        return false;
    }
    if (plan.count == 0) {
        result.code = REBUILD_OK;
        return true;
    }
    const char *name = editor().mainFileName.c_str();
    Progress p = progress_start();
    result = plan.insert
                 ? rebuild_insert(main_file_fd(), name, bytes.fd, plan.offset, progress_callback(p))
                 : rebuild_delete(main_file_fd(), name, plan.offset, plan.offset + plan.count - 1,
                                  progress_callback(p));
    if (rebuild_done(result, p, d.aborted)) return true;
    history_recorded(journal_cancel(j));
    return false;
}

void take_back_or_again(const Direction &d) {
    // A file replaced under its name has moved on as much as one another program wrote.
    if (!main_file_view_only() && main_file_replaced()) {
        show_message(d.changed);
        return;
    }
    if (!ready_to_write()) return;
    Journal *j = history();
    if (j == nullptr) {
        show_message(history_lost() ? "Undo journal unavailable" : d.nothing);
        return;
    }
    JournalPlan plan;
    const int code = d.redo ? journal_peek_redo(*j, main_file_fd(), plan)
                            : journal_peek_undo(*j, main_file_fd(), plan);
    if (code != JOURNAL_OK) {
        show_message(refusal(d, code));
        return;
    }
    const std::string notice = std::string(d.done) + ": " + change_text(plan);
    std::int64_t begin = 0, end = 0;
    if (plan.kind == 'V' || plan.kind == 'I') {
        RebuildResult r;
        const bool done = rebuild_change(*j, plan, d, r);
        history_sync();
        if (!done) return;
        if (r.code == REBUILD_OK && plan.count == 0) {
            set_status_text(notice);
            show_change(plan.offset, plan.offset, plan.offset);
            return;
        }
        show_rebuilt_file(r, notice.c_str());
        if (!main_file_is_open() || r.code != REBUILD_OK) return;
    } else {
        const int done = journal_carry_out(*j, main_file_fd(), plan);
        history_sync();
        if (done != JOURNAL_OK) {
            show_message(d.failed);
            return;
        }
        set_status_text(notice);
    }
    changed_span(*j, plan, begin, end);
    show_change(plan.offset, begin, end);
}

} // namespace

void undo_change() {
    take_back_or_again(UNDO);
}

void redo_change() {
    take_back_or_again(REDO);
}
