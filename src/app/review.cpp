// Review mode: the key loop at the "tavek>" prompt and its table of commands.
#include "app/review.h"

#include "app/commands.h"
#include "core/mainfile.h"
#include "core/message.h"
#include "core/prompt.h"
#include "core/state.h"
#include "core/text.h"
#include "core/view.h"
#include "dump/dump.h"
#include "edit/edit.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "search/search.h"
#include "sections/sections.h"
#include "undo/undo.h"

#include <string>
#include <vector>

namespace {

constexpr const char *REVIEW_PROMPT = "tavek>";

// What a review command tells the loop: go on with the next key, or end review mode.
enum class Next { GO_ON, QUIT };
using enum Next;

// A review command that always goes on: the command function called with the arguments.
template <auto Command, auto... Args> Next go_on() {
    static_cast<void>(Command(Args...));
    return GO_ON;
}

// Q and Esc: quits at once, or asks first when the record on the screen has edits W has not
// written. A keyboard that has gone cannot answer: the editor then quits without writing.
Next quit_review() {
    if (!editor().recordModified) return QUIT;
    const int key = upcase_key(prompt_input(
        "Record not written: (W) write and quit, (Q) quit anyway, other key returns:", nullptr));
    if (key == 'Q' || screen().input_gone()) return QUIT;
    if (key == 'W' && write_record() == 0) return QUIT;
    return GO_ON;
}

void review_help();

// What a command does to the record on the screen: keeps it, or reads another record into the view
// (or another file), which takes the place of edits W has not written.
enum class RecordUse { KEEPS_RECORD, READS_RECORD };
using enum RecordUse;

// One review command: its key name and text in the help, what it runs (null: not bound yet, the
// key answers as unknown), what it does to the record on the screen, and the keys that run it,
// letters in upper case (unused places are 0).
struct ReviewCommand {
    const char *name;
    const char *help;
    Next (*run)();
    RecordUse record;
    int keys[3];
};

// The review commands in the order of the help, two to a line.
constexpr ReviewCommand REVIEW_COMMANDS[] = {
    {"Q", "Quit tavek", quit_review, KEEPS_RECORD, {'Q', TK_ESC}},
    {"A", "Jump to an address", go_on<jump_command, true>, READS_RECORD, {'A'}},
    {"B", "Beginning of file", go_on<show_first_record>, READS_RECORD, {'B', TK_HOME}},
    {"C", "Toggle ignore search case", go_on<toggle_search_case>, KEEPS_RECORD, {'C'}},
    {"D", "Dump file to print image", go_on<dump_to_print_image, true>, KEEPS_RECORD, {'D'}},
    {"E", "Enter the EDIT mode", go_on<run_edit_mode>, KEEPS_RECORD, {'E'}},
    {"F", "Specify a new file", go_on<new_main_file>, READS_RECORD, {'F'}},
    {"H", "Set record size", go_on<set_record_size>, READS_RECORD, {'H'}},
    {"J", "Translate string", go_on<translate_file, TRANSLATE_STRING>, READS_RECORD, {'J'}},
    {"K", "Translate pattern", go_on<translate_file, TRANSLATE_HEX>, READS_RECORD, {'K'}},
    {"M", "Move section", go_on<move_section>, KEEPS_RECORD, {'M'}},
    {"N", "Set current record number", go_on<jump_command, false>, READS_RECORD, {'N'}},
    {"O", "Specify copyfile", go_on<specify_copy_file>, KEEPS_RECORD, {'O'}},
    {"P", "Dump current record", go_on<dump_to_print_image, false>, KEEPS_RECORD, {'P'}},
    {"S", "Search for a string", go_on<search_file, SEARCH_STRING>, READS_RECORD, {'S'}},
    {"T", "Search for a pattern", go_on<search_file, SEARCH_HEX>, READS_RECORD, {'T'}},
    {"R", "Search/translate next", go_on<search_file, SEARCH_NEXT>, READS_RECORD, {'R'}},
    {"U", "Pad copyfile", go_on<pad_or_extend, PAD_COPY_FILE>, KEEPS_RECORD, {'U'}},
    {"W", "Write current record", go_on<write_record>, KEEPS_RECORD, {'W'}},
    {"V", "Delete section", go_on<delete_section>, READS_RECORD, {'V'}},
    // X reads the current record again, to show the new length.
    {"X", "Extend file", go_on<pad_or_extend, PAD_MAIN_FILE>, READS_RECORD, {'X'}},
    {"Z", "Jump to end of file", go_on<show_last_record>, READS_RECORD, {'Z', TK_END}},
    {"UP", "Back one record", go_on<show_previous_record>, READS_RECORD, {'-', TK_UP, TK_PPAGE}},
    {"DOWN", "Forward one record", go_on<show_next_record>, READS_RECORD, {'+', TK_DOWN, TK_NPAGE}},
    {"?", "Display review mode help", go_on<review_help>, KEEPS_RECORD, {'?', TK_F1}},
    {"I", "Insert copyfile @section", go_on<insert_copy_file>, READS_RECORD, {'I'}},
    {"G", "Go back (undo a change)", go_on<undo_change>, READS_RECORD, {'G'}},
    {"Y", "Redo the change undone", go_on<redo_change>, READS_RECORD, {'Y'}},
};

// Before a command that reads another record into the view: while the record on the screen has
// edits W has not written, asks what becomes of them. W writes them, D drops them (the record shows
// its bytes as read again, also when the command then reads nothing); both go on. Any other key,
// and a W that could not write, keep the edits: the result is false and the command does not run.
bool unwritten_edits_settled() {
    if (!editor().recordModified) return true;
    const int key = upcase_key(prompt_input(
        "Record not written: (W) write it, (D) drop the edits, other key returns:", nullptr));
    if (key == 'W') return write_record() == 0;
    if (key != 'D') return false;
    drop_record_edits();
    draw_record(HL_SECTION);
    return true;
}

// The help: two commands to a line, those that ask first about edits not written marked '*'.
void review_help() {
    static const std::vector<HelpRow> rows = [] {
        std::vector<HelpRow> out;
        for (const ReviewCommand &c : REVIEW_COMMANDS)
            out.push_back({c.name, std::string(c.help) + (c.record == READS_RECORD ? " *" : "")});
        out.push_back({"", "* asks first about edits not written: (W) write or (D) drop them"});
        return out;
    }();
    if (screen().popup("Review Mode Help", "Press any key to return to review mode", rows,
                       HelpLayout::TWO_A_LINE) != 0)
        show_message(CANNOT_OPEN_WINDOWS);
}

const ReviewCommand *command_of(int key) {
    for (const ReviewCommand &c : REVIEW_COMMANDS)
        for (int k : c.keys)
            if (k != 0 && k == key) return c.run ? &c : nullptr;
    return nullptr;
}

// Shows the review prompt and waits for one key; returns its code. Ctrl-L draws the whole screen
// again, as in other full-screen programs (after another program wrote on the terminal, say),
// and waits on.
int read_review_key() {
    for (;;) {
        const int key = prompt_input(REVIEW_PROMPT, nullptr);
        if (key != TK_CTRL_L) return key;
        screen().repaint();
    }
}

} // namespace

void review_loop() {
    if (open_main_file() != 0) return;
    show_record(0, HL_SECTION);
    note_unfinished_rebuild();
    Next next = GO_ON;
    while (next == GO_ON && main_file_is_open()) {
        const ReviewCommand *c = command_of(upcase_key(read_review_key()));
        if (c == nullptr)
            show_message("Unkown command - press ? or F1 for review mode help");
        else if (c->record == KEEPS_RECORD || unwritten_edits_settled())
            next = c->run();
    }
}
