// G and Y: taking back the main file's last change, and making again the one taken back last,
// from the file's undo journal. Before anything is written the journal checks that the file is as
// its last act left it and still holds what the change (or its undo) left.
#include "undo/undo.h"

#include "core/history.h"
#include "core/mainfile.h"
#include "core/message.h"
#include "core/progress.h"
#include "core/rebuilt.h"
#include "core/state.h"
#include "core/text.h"
#include "core/view.h"
#include "core/writing.h"
#include "engine/rebuild.h"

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
    const bool translate = plan.kind == ChangeKind::Translate;
    const char *what = translate ? "matches" : "bytes";
    if (plan.count == 1) what = translate ? "match" : "byte";
    const std::string name = translate ? "translate" : std::string(1, static_cast<char>(plan.kind));
    return strprintf("%s of %lld %s at %s", name.c_str(), static_cast<long long>(plan.count), what,
                     hex_offset(plan.offset).c_str());
}

// The bytes of the file that hold the change after it was carried out: those put back or made
// again; none when the carrying-out removed bytes.
void changed_span(const JournalPlan &plan, std::int64_t &begin, std::int64_t &end) {
    begin = end = plan.offset;
    switch (plan.kind) {
    case ChangeKind::Write:
        end = plan.offset + plan.count;
        break;
    case ChangeKind::Translate:
        // The first match: the destination is written over as many bytes as it holds.
        end = plan.offset + plan.length;
        break;
    case ChangeKind::Extend:
    case ChangeKind::Insert:
        if (plan.redo) end = plan.offset + plan.count;
        break;
    case ChangeKind::Delete:
        if (!plan.redo) end = plan.offset + plan.count;
        break;
    }
}

// The one message of a journal result that is not Ok.
const char *refusal(const Direction &d, JournalResult r) {
    switch (r) {
    case JournalResult::Nothing:
        return d.nothing;
    case JournalResult::Changed:
        return d.changed;
    case JournalResult::Barrier:
        return d.tooLarge;
    case JournalResult::Ok:
    case JournalResult::WriteFailed:
    case JournalResult::IoError:
        break;
    }
    return d.failed;
}

// V and I, and their undo: the rebuild that removes the bytes again or puts them back. True when
// the new contents are in place (the change committed); the journal's mark is taken back
// otherwise.
bool rebuild_change(Journal &j, HistoryChange &change, const JournalPlan &plan, const Direction &d,
                    RebuildResult &result) {
    JournalFd bytes;
    if (plan.insert) {
        const JournalResult r = change.check(journal_plan_bytes(j, plan, bytes));
        if (r != JournalResult::Ok) {
            show_message(refusal(d, r));
            return false;
        }
    }
    if (change.check(journal_mark(j, main_file_fd(), plan)) != JournalResult::Ok) {
        show_message(d.failed);
        return false;
    }
    const char *name = editor().mainFileName.c_str();
    Progress p = progress_start();
    result = plan.insert
                 ? rebuild_insert(main_file_fd(), name, bytes.fd, plan.offset, progress_callback(p))
                 : rebuild_delete(main_file_fd(), name, plan.offset, plan.offset + plan.count - 1,
                                  progress_callback(p));
    return rebuild_done(result, p, d.aborted); // else the change cancels the mark
}

void take_back_or_again(const Direction &d) {
    // A file replaced under its name has moved on as much as one another program wrote.
    if (!main_file_view_only() && main_file_replaced()) {
        show_message(d.changed);
        return;
    }
    if (!ready_to_write()) return;
    const char *why = nullptr;
    Journal *j = history_for_undo(&why);
    if (j == nullptr) {
        show_message(why != nullptr ? why : d.nothing);
        return;
    }
    HistoryChange change;
    change.adopt(j);
    JournalPlan plan;
    const JournalResult peek = change.check(d.redo ? journal_peek_redo(*j, main_file_fd(), plan)
                                                   : journal_peek_undo(*j, main_file_fd(), plan));
    if (peek != JournalResult::Ok) {
        show_message(refusal(d, peek));
        change.commit(main_file_fd()); // what settling the journal found
        return;
    }
    const std::string notice = std::string(d.done) + ": " + change_text(plan);
    std::int64_t begin = 0, end = 0;
    changed_span(plan, begin, end);
    if (!change_in_place(plan.kind)) {
        RebuildResult r;
        if (!rebuild_change(*j, change, plan, d, r) ||
            !reopen_rebuilt_file(r, notice.c_str(), change))
            return;
        // The record of the change; an empty file shows an empty view, not a read error.
        if (r.code == REBUILD_WRITE_BACK_ERROR)
            show_new_record(editor().sectionStart / editor().recordSize, HL_SECTION);
        else
            show_change(plan.offset, begin, end);
        show_rebuild_messages(r);
        change.commit(main_file_fd());
        close_replaced_file();
        return;
    }
    if (change.check(journal_carry_out(*j, main_file_fd(), plan)) != JournalResult::Ok) {
        show_message(d.failed);
        return;
    }
    change.commit(main_file_fd());
    set_status_text(notice);
    show_change(plan.offset, begin, end);
}

} // namespace

void undo_change() {
    take_back_or_again(UNDO);
}

void redo_change() {
    take_back_or_again(REDO);
}
