// Start-up, the review loop with its key table, and shut-down.
#include "core/editor.h"

#include "config/config.h"
#include "core/banner.h"
#include "core/prompt.h"
#include "core/record.h"
#include "core/state.h"
#include "core/text.h"
#include "edit/edit.h"
#include "panels/panels.h"
#include "panels/popup.h"
#include "search/search.h"
#include "term/term.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char *REVIEW_PROMPT = "tavek>";

// The 1 ends review_loop; of the commands here, only this one and a failed open in cmd_file return
// it.
int cmd_quit() { return 1; }

int cmd_next() {
    show_record(editor().currentRecord + 1, HL_SECTION);
    return 0;
}

int cmd_previous() {
    // Record numbers start at 0, so this test keeps the subtraction below from going under it.
    if (editor().currentRecord == 0)
        show_message("At first block");
    else
        show_record(editor().currentRecord - 1, HL_SECTION);
    return 0;
}

int cmd_first() {
    show_record(0, HL_SECTION);
    return 0;
}

int cmd_last() {
    const EditorState &ed = editor();
    // Whole division gives the number of the record that holds the tail: 1000 bytes in records of
    // 256 give 3, since records 0 to 2 cover 768 bytes and record 3 the other 232.
    show_record(file_length(ed.mainFile) / ed.recordSize, HL_SECTION);
    return 0;
}

int cmd_case() {
    editor().searchCase = ~editor().searchCase;
    update_status();
    return 0;
}

int cmd_write() {
    write_record();
    return 0;
}

int cmd_address() {
    jump_command(true);
    return 0;
}

int cmd_record_number() {
    jump_command(false);
    return 0;
}

int cmd_record_size() {
    // A record number stands for another place in the file once the size changes, so the display
    // starts again at record 0.
    editor().recordSize = ask_record_size();
    show_record(0, HL_SECTION);
    return 0;
}

int cmd_file() {
    ask_main_file_name();
    // Without an open main file there is nothing to review, so a failed open ends the loop.
    if (open_main_file() != 0) return 1;
    show_record(0, HL_SECTION);
    return 0;
}

int cmd_help() {
    help_screen();
    return 0;
}

int cmd_edit() {
    run_edit_mode();
    return 0;
}

int cmd_search_string() {
    search_file(SEARCH_STRING);
    return 0;
}

int cmd_search_hex() {
    search_file(SEARCH_HEX);
    return 0;
}

int cmd_search_next() {
    search_file(SEARCH_NEXT);
    return 0;
}

int cmd_translate_string() {
    translate_file(TRANSLATE_STRING);
    return 0;
}

int cmd_translate_hex() {
    translate_file(TRANSLATE_HEX);
    return 0;
}

struct KeyBinding {
    int key;
    ReviewCommand run;
};

// Review mode's keys, after folding letters to upper case.
constexpr KeyBinding REVIEW_KEYS[] = {
    {TK_ESC, cmd_quit},     {'Q', cmd_quit},         {'+', cmd_next},      {TK_DOWN, cmd_next},
    {TK_NPAGE, cmd_next},   {'-', cmd_previous},     {TK_UP, cmd_previous}, {TK_PPAGE, cmd_previous},
    {'B', cmd_first},       {TK_HOME, cmd_first},    {'C', cmd_case},      {'W', cmd_write},
    {'Z', cmd_last},        {TK_END, cmd_last},      {'A', cmd_address},   {'N', cmd_record_number},
    {'H', cmd_record_size}, {'F', cmd_file},         {'?', cmd_help},      {TK_F1, cmd_help},
    {'E', cmd_edit},        {'S', cmd_search_string}, {'T', cmd_search_hex}, {'R', cmd_search_next},
    {'J', cmd_translate_string}, {'K', cmd_translate_hex},
};

} // namespace

// Only 'a' to 'z' change ('q', 113, becomes 113 - 97 + 65 = 81, 'Q'); special key codes outside
// that range pass through as they are.
int upcase_key(int key) { return (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key; }

void editor_repaint() {
    // The standard screen is cleared and refreshed first, so that it has no changes of its own
    // left that a later key read on it would paint over the panels.
    term_clear_screen();
    // An entry with 0 lines ends the table; entries without a window are skipped.
    for (int i = 0; panelTable[i].lines != 0; ++i) {
        if (panelTable[i].window) {
            // The contents have not changed, so the window is marked as touched to make the
            // refresh draw it whole.
            term_touch(panelTable[i].window);
            term_refresh(panelTable[i].window);
        }
    }
}

// Returns 0 with the screen up and the panels drawn, or -1 once the reason is on stderr.
int editor_startup() {
    EditorState &ed = editor();
    if (!ed.envTermOption) setenv("TERM", "bios-pc", 1);
    // Read before the screen starts, so the message goes to the plain terminal; errors here only
    // pause the start and do not stop it.
    if (config_load() == -1) {
        std::fputs("Configuration file errors, press any key to continue\n", stderr);
        console_read_char();
    }
    std::string why;
    if (term_start(ed.envTermOption ? nullptr : TERM_FIXED_TYPE, &why) != 0) {
        std::fprintf(stderr, "Cannot open window(s)\a\n%s\n", why.c_str());
        return -1;
    }
    colour_mode(CM_AUTO);
    // Comes after the automatic choice so that the option overrides it.
    if (ed.monoOption) colour_mode(CM_MONO);
    term_input_modes();
    term_clear_screen();
    if (panels_create() != 0) {
        // The screen is ended before anything is written, so the terminal is never left raw.
        int lines = term_lines(), cols = term_cols();
        // The size was taken above while the screen was still up, because the message needs it
        // after term_end.
        panels_delete();
        term_end();
        std::fprintf(stderr, "Cannot open window(s)\a\nThe screen must be at least 80 x 25; it is %d x %d\n",
                     cols, lines);
        return -1;
    }
    // Set only now because editor_repaint walks the panel windows, which must exist by then.
    term_set_resize_handler(editor_repaint);
    set_status_text(strprintf("%s/%u", PRODUCT_TITLE, REVISION));
    term_keypad(panelTable[PRO].window, true);
    term_keypad(panelTable[HEX].window, true);
    term_keypad(panelTable[ASC].window, true);
    panel_set_attr(PRO, PA_REVERSE);
    term_move(panelTable[PRO].window, 0, 0);
    term_clrtoeol(panelTable[PRO].window);
    draw_headers(HEAD_PLAIN);
    panels_refresh();
    return 0;
}

int read_review_key() { return prompt_input(REVIEW_PROMPT, nullptr); }

void review_loop() {
    if (open_main_file() != 0) return;
    show_record(0, HL_SECTION);
    for (;;) {
        int key = upcase_key(read_review_key());
        ReviewCommand run = nullptr;
        // The search runs through the whole table, so if a key were listed twice the later entry
        // would win.
        for (const KeyBinding &b : REVIEW_KEYS)
            if (b.key == key) run = b.run;
        if (run == nullptr) {
            show_message("Unkown command - press ? or F1 for review mode help");
            continue;
        }
        if (run() != 0) return;
    }
}

void editor_shutdown() {
    EditorState &ed = editor();
    // Waits for a key while a message is still up, so that it can be read before the screen is
    // cleared.
    if (message_is_shown()) term_getkey_screen();
    panels_delete();
    close_main_file();
    // Null when no copy file was opened; it is reset below so that the closed stream is not used
    // again.
    if (ed.copyFile) std::fclose(ed.copyFile);
    ed.copyFile = nullptr;
    term_clear_screen();
    term_end();
}
