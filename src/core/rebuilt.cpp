// The main file after a rebuild: the result shown and the file opened again, shared by V, I and
// the undo of either.
#include "core/rebuilt.h"

#include "core/copyfile.h"
#include "core/mainfile.h"
#include "core/message.h"
#include "core/state.h"
#include "core/status.h"
#include "core/view.h"
#include "screen/screen.h"

#include <string>

namespace {

// After V or I: a copy file that was the main file (by its name, a link or another hard link)
// still reads the contents the rebuild replaced, so it is opened again by its name, which leads
// to the new file. When that fails no copy file is open.
void reopen_copy_file_if_main() {
    if (!copy_file_is_open() || !main_file_is(copy_file_fd())) return;
    const std::string name = copy_file_name();
    if (copy_file_open(name) == 0) return;
    status_set_copy("");
    show_message(CANNOT_OPEN + name);
}

// The one message of a rebuild that failed; empty when it did not fail (done, or stopped by a key).
std::string rebuild_failure(const RebuildResult &r) {
    switch (r.code) {
    case REBUILD_BAD_SECTION:
        return BAD_SECTION;
    case REBUILD_NOT_REGULAR:
        return "Not a regular file: sections are deleted and inserted in regular files only";
    case REBUILD_NO_TEMP:
        return "Cannot open temporary file";
    case REBUILD_WRITE_ERROR:
        return TEMP_WRITE_FAILED;
    case REBUILD_MAIN_ERROR:
        return MAIN_SEEK_FAILED;
    case REBUILD_READ_ERROR:
        return MAIN_READ_FAILED;
    case REBUILD_COPY_ERROR:
        return "Read error in copy file";
    case REBUILD_CHANGED:
        return "Main file changed by another program: not replaced";
    case REBUILD_COPY_CHANGED:
        return "Copy file changed by another program: nothing inserted";
    case REBUILD_UNFINISHED:
        return REBUILD_UNFINISHED_TEXT + r.tempPath;
    case REBUILD_REPLACE_ERROR:
        return "Cannot replace main file: nothing changed";
    default:
        return "";
    }
}

} // namespace

bool reopen_rebuilt_file(const RebuildResult &r, const char *notice, HistoryChange &change) {
    reopen_copy_file_if_main();
    if (main_file_reopen() != 0) {
        show_message("Cannot re-open main file");
        change.commit(-1); // recorded, but the file it left cannot be looked at
        return false;
    }
    // A write-back that failed part-way left the main file neither old nor new: no notice then,
    // and the change is not one the journal can take back.
    if (r.code == REBUILD_WRITE_BACK_ERROR)
        change.cancel();
    else
        set_status_text(notice);
    return true;
}

void close_replaced_file() {
    // The old file goes once the result is on the screen: a large file replaced frees its blocks
    // as it is closed, which takes a while.
    screen().flush();
    main_file_close_replaced();
}

void show_rebuilt_file(const RebuildResult &r, const char *notice, HistoryChange &change) {
    EditorState &ed = editor();
    if (!reopen_rebuilt_file(r, notice, change)) return;
    // After a failed write-back: the record as the file now holds it, and the name of the
    // complete new contents.
    show_new_record(ed.sectionStart / ed.recordSize, HL_SECTION);
    show_rebuild_messages(r);
    change.commit(main_file_fd()); // the new file's stamp, after the command's own message
    close_replaced_file();
}

void show_rebuild_messages(const RebuildResult &r) {
    if (r.code == REBUILD_WRITE_BACK_ERROR)
        show_message("Write-back failed: the new contents are in " + r.tempPath);
    // Another program wrote to the old file as it was replaced: its bytes are in the kept file.
    if (!r.oldPath.empty())
        show_message("Main file changed by another program: kept as " + r.oldPath);
}

bool rebuild_done(const RebuildResult &r, Progress &p, const char *aborted) {
    progress_finish(p, aborted, rebuild_failure(r));
    return r.code == REBUILD_OK || r.code == REBUILD_WRITE_BACK_ERROR;
}
