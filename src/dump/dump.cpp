// The print-image commands of review mode: the output name, the dump with its progress, the
// notices.
#include "dump/dump.h"

#include "core/mainfile.h"
#include "core/message.h"
#include "core/progress.h"
#include "core/prompt.h"
#include "core/state.h"
#include "core/status.h"
#include "core/text.h"
#include "engine/print_image.h"

#include <string>

namespace {

DumpState dumpState; // the output name and the page of current-record dumps, for the run

// The failures of a dump that the whole-file and the current-record dump share.
std::string write_error() {
    return "Error writing to " + dumpState.outputName;
}
std::string bad_record_size() {
    return strprintf("Cannot dump records of %d bytes", editor().recordSize);
}

// Opens the print-image file, asking for its name first when none is held. The descriptor, or -1
// after "Cannot open:", with the name emptied so that the next dump asks again.
int open_output() {
    DumpState &d = dumpState;
    if (d.outputName.empty()) prompt_input("Enter output file name:", &d.outputName, DUMP_NAME_MAX);
    const int fd = dump_open_output(d.outputName.c_str());
    if (fd < 0) {
        show_message(CANNOT_OPEN + d.outputName);
        d.outputName.clear();
    }
    return fd;
}

// The whole main file, read from its descriptor (the record buffer and the view are left alone),
// with "@Record:" counting the blocks and any key stopping it. The failure message, or an empty
// text: done (the notice is set), or stopped by a key (progress_finish says so).
std::string dump_whole_file(int out, Progress &p) {
    const EditorState &ed = editor();
    switch (dump_file(dumpState, out, main_file_fd(), ed.mainFileName.c_str(), ed.recordSize,
                      nullptr, nullptr, progress_callback(p))) {
    case DUMP_DONE:
        set_status_text(strprintf("%s dumped to %s", status_open_value().c_str(),
                                  dumpState.outputName.c_str()));
        return "";
    case DUMP_ABORTED:
        return "";
    case DUMP_READ_FAILED:
        return "Error reading " + ed.mainFileName;
    case DUMP_WRITE_FAILED:
        return write_error();
    case DUMP_BAD_RECORD_SIZE:
        break;
    }
    return bad_record_size();
}

// The current record from the record buffer, unwritten edits included; the main file is not read.
// A key stops it only while an output that is not a regular file cannot take the listing. The
// failure message, or an empty text: done (the notice is set), or stopped by a key.
std::string dump_current_record(int out, Progress &p) {
    const EditorState &ed = editor();
    switch (dump_record(dumpState, out, ed.recordBuffer, ed.recordLength, ed.recordSize,
                        ed.recordOffset, ed.mainFileName.c_str(), main_file_length(),
                        dump_local_time(nullptr), progress_callback(p))) {
    case DUMP_DONE:
        set_status_text("Current record dumped to " + dumpState.outputName);
        return "";
    case DUMP_WRITE_FAILED:
        return write_error();
    case DUMP_ABORTED:
        return "";
    case DUMP_READ_FAILED:
    case DUMP_BAD_RECORD_SIZE:
        break;
    }
    return bad_record_size();
}

} // namespace

void dump_to_print_image(bool wholeFile) {
    const int out = open_output();
    if (out < 0) return;
    Progress p = progress_start();
    std::string failure = wholeFile ? dump_whole_file(out, p) : dump_current_record(out, p);
    // A close can be the first to report that the data did not reach the disk.
    if (dump_close_output(out) != 0 && failure.empty()) failure = write_error();
    if (!failure.empty()) editor().statusText.clear();
    // The failure, or "Dump aborted" when a key stopped the dump; "@Record:" the current record.
    progress_finish(p, "Dump aborted", failure);
}
