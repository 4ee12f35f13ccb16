// The review commands of the editor itself: moving through the file, A, N, H, F, W and C.
#include "app/commands.h"

#include "core/mainfile.h"
#include "core/message.h"
#include "core/numbers.h"
#include "core/prompt.h"
#include "core/state.h"
#include "core/status.h"
#include "core/text.h"
#include "core/view.h"

#include <string>

int open_main_file() {
    EditorState &ed = editor();
    if (main_file_open(ed.mainFileName) == 0) {
        status_set_open(ed.mainFileName);
        return 0;
    }
    const std::string message = "Cannot open: " + ed.mainFileName;
    ed.mainFileName.clear();
    status_set_open("");
    show_message(message);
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
    show_record(main_file_length() / editor().recordSize, HL_SECTION);
}

void toggle_search_case() {
    editor().searchCase = ~editor().searchCase;
    update_status();
}

void write_record() {
    EditorState &ed = editor();
    if (!main_file_is_open() || ed.recordOffset < 0) {
        show_message("Seek failed");
        return;
    }
    if (main_file_write(ed.recordOffset, ed.recordBuffer, ed.recordLength) != 0) {
        show_message("Write failed");
        return;
    }
    set_status_text(strprintf("%d bytes written", ed.recordLength));
    update_status();
}

void jump_command(bool byAddress) {
    EditorState &ed = editor();
    std::string answer;
    if (!byAddress) {
        prompt_input("Enter block number:", &answer);
        show_record(decimal_value(answer), HL_SECTION);
        return;
    }
    prompt_input("Enter address (precede with '$' if hex):", &answer);
    const std::int64_t v = parse_number(answer);
    if (v == NUMBER_INVALID) {
        show_message("Invalid numeric input");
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
    EditorState &ed = editor();
    prompt_input("Enter file name:", &ed.mainFileName);
    main_file_close();
    if (open_main_file() == 0) show_record(0, HL_SECTION);
}
