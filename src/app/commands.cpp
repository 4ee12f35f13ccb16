// The review commands of the editor itself: moving through the file, A, N, H, F, W and C.
#include "app/commands.h"

#include "core/history.h"
#include "core/mainfile.h"
#include "core/message.h"
#include "core/numbers.h"
#include "core/prompt.h"
#include "core/state.h"
#include "core/status.h"
#include "core/text.h"
#include "core/view.h"
#include "core/writing.h"
#include "engine/rebuild.h"

#include <string>

namespace {

constexpr const char *BAD_NUMBER = "Invalid numeric input";

// Says in "Status:" that the main file cannot be written, after what stands there (the title at
// start-up).
void note_read_only() {
    const EditorState &ed = editor();
    if (main_file_may_write()) return;
    set_status_text(ed.statusText.empty() ? std::string(READ_ONLY)
                                          : ed.statusText + " - file is read-only");
}

// Opens the named file as the main file, which shows in "Open:" (and in "Status:" when it is
// read-only); 0, or -1 after "Cannot open: %s" with the old main file as it was.
int open_named(const std::string &name) {
    if (main_file_open(name) != 0) {
        show_message(CANNOT_OPEN + name);
        return -1;
    }
    status_set_open(name);
    note_read_only();
    // The undo journal of the file before is closed; this file's is read when a command first
    // needs it, so that viewing a file leaves no trace.
    history_file_opened();
    return 0;
}

} // namespace

int open_main_file() {
    EditorState &ed = editor();
    if (open_named(ed.mainFileName) == 0) return 0;
    ed.mainFileName.clear();
    status_set_open("");
    return -1;
}

void show_next_record() {
    show_record(editor().currentRecord + 1, HL_SECTION);
}

void show_previous_record() {
    if (editor().currentRecord == 0)
        show_message("At first block");
    else
        show_record(editor().currentRecord - 1, HL_SECTION);
}

void show_first_record() {
    show_record(0, HL_SECTION);
}

void show_last_record() {
    // The last record that holds bytes, also when the length is a multiple of the record size.
    const std::int64_t length = main_file_length();
    show_record(length == 0 ? 0 : (length - 1) / editor().recordSize, HL_SECTION);
}

void toggle_search_case() {
    editor().searchCase = !editor().searchCase;
    update_status();
}

int write_record() {
    EditorState &ed = editor();
    if (!ready_to_write()) return -1;
    int written = 0;
    switch (write_record_back(&written)) {
    case RECORD_WRITTEN:
        break;
    case RECORD_MERGED:
        draw_record(HL_SECTION); // the record now shows the other program's bytes too
        break;
    case RECORD_CHANGED_ON_DISK:
        show_message("Record changed on disk: nothing written");
        return -1;
    case RECORD_WRITE_FAILED:
        show_message(WRITE_FAILED);
        return -1;
    }
    ed.recordModified = false;
    set_status_text(strprintf("%d bytes written", written));
    update_status();
    return 0;
}

void jump_command(bool byAddress) {
    EditorState &ed = editor();
    std::string answer;
    if (!byAddress) {
        prompt_input("Enter block number:", &answer);
        bool overflow = false;
        const std::int64_t record = decimal_value(answer, &overflow);
        if (overflow) {
            show_message(BAD_NUMBER);
            return;
        }
        show_record(record, HL_SECTION);
        return;
    }
    prompt_input("Enter address (precede with '$' if hex):", &answer);
    const std::int64_t v = parse_number(answer);
    if (v < 0) {
        show_message(BAD_NUMBER);
        return;
    }
    show_record(v / ed.recordSize, HL_SECTION);
}

void set_record_size() {
    EditorState &ed = editor();
    std::string answer;
    prompt_input("Enter Record size:", &answer);
    const std::int64_t v = decimal_value(answer);
    ed.recordSize = (v >= 1 && v <= MAX_RECORD_SIZE) ? static_cast<int>(v) : MAX_RECORD_SIZE;
    show_record(0, HL_SECTION);
}

void new_main_file() {
    std::string name;
    prompt_input("Enter file name:", &name);
    // The new file is opened first: a name that cannot be opened leaves the old file in place.
    if (open_named(name) != 0) return;
    show_new_record(0, HL_SECTION);
    note_unfinished_rebuild();
}

void note_unfinished_rebuild() {
    // A write-back that was cut short left the only complete new contents beside the file.
    std::string kept;
    if (rebuild_leftover(editor().mainFileName.c_str(), kept) == 0)
        show_message(REBUILD_UNFINISHED_TEXT + kept);
}
