// Edit mode's screen: the cursor cells, the side headers and the key loop over edit_apply_key.
#include "edit/edit.h"

#include "core/message.h"
#include "core/state.h"
#include "core/status.h"
#include "core/text.h"
#include "core/view.h"
#include "edit/edit_logic.h"
#include "screen/panels.h"
#include "screen/popup.h"
#include "term/term.h"

namespace {

struct EditScreen {
    EditCursor c;
    int shownCursor = 0; // the nibble drawn highlighted at the moment
};

std::string byte_char(unsigned char b) {
    return std::string(1, (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : SUBSTITUTE_CHAR);
}

void draw_digit(int p, int kind) {
    panel_set_attr(PANEL_HEX, kind);
    term_mvaddstr(panelTable[PANEL_HEX].window, edit_hex_row(p), edit_hex_col(p),
                  strprintf("%X", edit_nibble(editor().recordBuffer, p)));
}

void draw_digits(int p, int kind) {
    p &= ~1;
    panel_set_attr(PANEL_HEX, kind);
    term_mvaddstr(panelTable[PANEL_HEX].window, edit_hex_row(p), edit_hex_col(p),
                  strprintf("%02X", editor().recordBuffer[p / 2]));
}

void draw_char(int p, int kind) {
    panel_set_attr(PANEL_ASC, kind);
    term_mvaddstr(panelTable[PANEL_ASC].window, edit_hex_row(p), edit_asc_col(p),
                  byte_char(editor().recordBuffer[p / 2]));
}

// Puts the old cursor cell back to normal and highlights the new one, on both panels.
void cursor_redraw(EditScreen &s, int p) {
    TermWindow *hex = panelTable[PANEL_HEX].window, *asc = panelTable[PANEL_ASC].window;
    if (p != s.shownCursor) {
        if (s.c.asciiSide)
            draw_digits(s.shownCursor, PA_NORMAL);
        else
            draw_digit(s.shownCursor, PA_NORMAL);
        draw_char(s.shownCursor, PA_NORMAL);
    }
    if (s.c.asciiSide) {
        draw_char(p, PA_REVERSE);
        draw_digits(p, PA_BRIGHT);
        term_refresh(hex);
        term_refresh(asc);
    } else {
        draw_digit(p, PA_REVERSE);
        draw_char(p, PA_BRIGHT);
        term_refresh(asc);
        term_refresh(hex);
    }
    s.shownCursor = p;
}

// Moves the cursor to the high-order digit of its byte and draws that byte normal.
void settle_cursor(EditScreen &s) {
    s.c.cursor &= ~1;
    s.shownCursor &= ~1;
    draw_digits(s.c.cursor, PA_NORMAL);
    draw_char(s.c.cursor, PA_NORMAL);
    term_refresh(panelTable[PANEL_HEX].window);
    term_refresh(panelTable[PANEL_ASC].window);
}

// The edit-mode help: one line per command of the key table.
void edit_help() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        for (const EditCommand &c : EDIT_COMMANDS)
            out.push_back(popup_key_line(c.name, c.help, 11));
        return out;
    }();
    if (popup_show("Edit Mode Help", "Press any key to retun to editing", lines) != 0)
        show_message("Cannot open window(s)");
}

void headers(int mode) {
    draw_headers(mode);
    term_refresh(panelTable[PANEL_DIS].window);
}

} // namespace

void run_edit_mode() {
    EditorState &ed = editor();
    if (!edit_can_start(ed.recordLength)) {
        show_message("No bytes to edit in this record");
        return;
    }
    set_status_text("Entering edit mode, use F1 or Cntrl-H for help");
    update_status();
    ed.statusText.clear();
    headers(HEAD_HEX);
    EditScreen s;
    draw_record(HL_NONE);
    cursor_redraw(s, 0);
    ed.inEditMode = 1;
    for (;;) {
        int key = term_getkey(panelTable[s.c.asciiSide ? PANEL_ASC : PANEL_HEX].window);
        clear_message();
        const int typedAt = s.c.cursor / 2;
        const unsigned char before = ed.recordBuffer[typedAt];
        EditAction action = edit_apply_key(s.c, key, ed.recordBuffer, ed.recordLength);
        if (action == EA_TYPED && ed.recordBuffer[typedAt] != before) ed.recordModified = 1;
        if (action == EA_EXIT) break;
        switch (action) {
        case EA_MOVED:
        case EA_TYPED:
            cursor_redraw(s, s.c.cursor);
            break;
        case EA_NOT_HEX:
            show_message("Hex digits must be input in this mode");
            cursor_redraw(s, s.c.cursor);
            break;
        case EA_TOGGLE:
            headers(s.c.asciiSide ? HEAD_ASCII : HEAD_HEX);
            settle_cursor(s);
            cursor_redraw(s, s.c.cursor);
            break;
        case EA_MARK_START:
        case EA_MARK_END: {
            std::int64_t mark = edit_mark_offset(ed.currentRecord, ed.recordSize, s.c.cursor);
            (action == EA_MARK_START ? ed.sectionStart : ed.sectionEnd) = mark;
            update_status();
            break;
        }
        case EA_HELP:
            edit_help();
            break;
        case EA_UNKNOWN:
            show_message("Unkown command - press F1 or Cntrl-H for edit mode help");
            break;
        default:
            break;
        }
    }
    headers(HEAD_PLAIN);
    settle_cursor(s);
    draw_record(HL_SECTION);
    ed.inEditMode = 0;
    update_status();
}
