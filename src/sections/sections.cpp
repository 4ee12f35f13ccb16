// The copy file and section commands: O, U, X, M, V and I.
#include "sections/sections.h"

#include "core/copyfile.h"
#include "core/history.h"
#include "core/mainfile.h"
#include "core/message.h"
#include "core/numbers.h"
#include "core/progress.h"
#include "core/prompt.h"
#include "core/rebuilt.h"
#include "core/state.h"
#include "core/status.h"
#include "core/view.h"
#include "core/writing.h"
#include "engine/copy.h"
#include "engine/rebuild.h"
#include "screen/screen.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace {

constexpr const char *NO_COPY_FILE = "No copy file open";
constexpr const char *COPY_WRITE_FAILED = "Error writing to copy file";
constexpr const char *MAIN_WRITE_FAILED = "Error writing to main file";

// M and V take a section of at least two bytes: the end after the start.
bool section_is_marked() {
    const EditorState &ed = editor();
    if (ed.sectionEnd > ed.sectionStart) return true;
    show_message(BAD_SECTION);
    return false;
}

// Whether the file U (PAD_COPY_FILE) or X writes may be written now; otherwise its refusal is
// shown.
bool pad_target_ready(PadTarget target) {
    return target == PAD_COPY_FILE ? copy_ready_to_write() : ready_to_write();
}

void say_data_copied() {
    set_status_text("Data copied to " + copy_file_name());
    update_status();
}

// The one message of a move that failed; empty when it did not fail (done, or stopped by a key).
const char *move_failure(CopyCode code) {
    switch (code) {
    case COPY_SEEK_ERROR:
        return MAIN_SEEK_FAILED;
    case COPY_READ_ERROR:
        return MAIN_READ_FAILED;
    case COPY_WRITE_ERROR:
        return COPY_WRITE_FAILED;
    default:
        return "";
    }
}

} // namespace

void specify_copy_file() {
    copy_file_close();
    std::string name;
    prompt_input("Enter copy file name:", &name);
    if (copy_file_open(name) == 0) {
        status_set_copy(name);
    } else {
        show_message(CANNOT_OPEN + name);
        status_set_copy("");
    }
    update_status();
}

void pad_or_extend(PadTarget target) {
    EditorState &ed = editor();
    if (target == PAD_COPY_FILE && !copy_file_is_open()) {
        show_message(NO_COPY_FILE);
        return;
    }
    // The target is checked before the questions and again before the write, since another
    // program may replace it while they are answered.
    if (!pad_target_ready(target)) return;
    std::string answer;
    prompt_input("Enter pad character (precede with '$' if hex):", &answer);
    const int pad = parse_pad_byte(answer);
    if (pad == PAD_INVALID) {
        show_message("Improper hex input");
        return;
    }
    prompt_input("Enter number of bytes:", &answer);
    if (answer.empty() || !pad_target_ready(target)) return;
    const unsigned count = pad_count(answer);
    const unsigned char byte = static_cast<unsigned char>(pad);
    if (target == PAD_COPY_FILE) {
        const CopyCode code = copy_pad(copy_file_fd(), byte, count);
        say_data_copied();
        if (code != COPY_OK) show_message(COPY_WRITE_FAILED);
        return;
    }
    // No file grows past the largest file offset: a count beyond it fails before anything is
    // written or recorded, since the length after it cannot even be computed.
    if (static_cast<std::int64_t>(count) > INT64_MAX - main_file_length()) {
        show_message(MAIN_WRITE_FAILED);
        return;
    }
    HistoryChange change;
    change.extend(main_file_fd(), byte, count);
    const CopyCode code = copy_pad(main_file_fd(), byte, count);
    // A pad that stopped part-way (a full disk, a file size limit) is cut back off.
    if (code == COPY_OK)
        change.commit(main_file_fd());
    else
        change.fail(main_file_fd());
    if (code == COPY_SEEK_ERROR) {
        show_message(MAIN_SEEK_FAILED);
        return;
    }
    // The current record is read again, so that "Records:" and a short last record show the new
    // length.
    show_record(ed.recordOffset / ed.recordSize, HL_SECTION);
    if (code != COPY_OK) show_message(MAIN_WRITE_FAILED);
}

void move_section() {
    const EditorState &ed = editor();
    if (!section_is_marked()) return;
    if (!copy_file_is_open()) {
        show_message(NO_COPY_FILE);
        return;
    }
    if (!copy_ready_to_write()) return;
    Progress p = progress_start();
    const CopyCode code = copy_section(main_file_fd(), copy_file_fd(), ed.sectionStart,
                                       ed.sectionEnd, progress_callback(p));
    // A move that failed or was stopped left the copy file as it was: no notice then.
    if (code == COPY_OK) say_data_copied();
    progress_finish(p, "Move aborted", move_failure(code));
}

void delete_section() {
    const EditorState &ed = editor();
    if (!section_is_marked() || !ready_to_write()) return;
    const std::int64_t start = ed.sectionStart, end = ed.sectionEnd;
    HistoryChange change;
    change.remove(main_file_fd(), start, end);
    Progress p = progress_start();
    const RebuildResult r =
        rebuild_delete(main_file_fd(), ed.mainFileName.c_str(), start, end, progress_callback(p));
    if (!rebuild_done(r, p, "Delete aborted")) return; // the main file is as it was
    editor().sectionEnd = start; // the section is gone: M and V refuse until a new end is marked
    show_rebuilt_file(r, "Section deleted", change);
}

void insert_copy_file() {
    const EditorState &ed = editor();
    if (!copy_file_is_open()) {
        show_message(NO_COPY_FILE);
        return;
    }
    if (!ready_to_write()) return;
    // New contents longer than the largest file offset fit no file: refused before anything is
    // written or recorded.
    struct stat copySt {};
    if (::fstat(copy_file_fd(), &copySt) == 0 && copySt.st_size > INT64_MAX - main_file_length()) {
        show_message(TEMP_WRITE_FAILED);
        return;
    }
    HistoryChange change;
    change.insert(main_file_fd(), copy_file_fd(), ed.sectionStart);
    Progress p = progress_start();
    const RebuildResult r = rebuild_insert(main_file_fd(), ed.mainFileName.c_str(), copy_file_fd(),
                                           ed.sectionStart, progress_callback(p));
    if (rebuild_done(r, p, "Insert aborted")) show_rebuilt_file(r, "Section inserted", change);
}
