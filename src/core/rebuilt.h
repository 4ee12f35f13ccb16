// The main file after a rebuild: the result shown and the file opened again, shared by V, I and
// the undo of either.
#pragma once

#include "core/history.h"
#include "core/progress.h"
#include "engine/rebuild.h"

constexpr const char *TEMP_WRITE_FAILED = "Write error in temporary file";

// After a rebuild ran under the "@Record:" count: true when the new contents are in place;
// otherwise the one message that says why not (the main file is as it was).
bool rebuild_done(const RebuildResult &r, Progress &p, const char *aborted);
// After a rebuild that put new contents in place: the main file on disk is new, so it is opened
// again, the record that holds the section start is shown afresh (edits of the old record belong
// to the old file), with the notice in "Status:", and the change committed to the undo history
// with the new file's stamp (cancelled after a failed write-back). When it cannot be opened there
// is no main file any more, which ends the review loop.
void show_rebuilt_file(const RebuildResult &r, const char *notice, HistoryChange &change);
// The part of show_rebuilt_file before the record is shown: true when the main file is open
// again (the change is not committed yet). The caller shows a record, commits, then calls
// close_replaced_file.
bool reopen_rebuilt_file(const RebuildResult &r, const char *notice, HistoryChange &change);
void close_replaced_file();
// The messages of a rebuild that put new contents in place: a write-back that failed part-way (the
// name of the complete new contents), and another program's bytes kept under the old file's name.
void show_rebuild_messages(const RebuildResult &r);
