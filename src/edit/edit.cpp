// Edit mode's screen: the cursor cells, the side headers and the key loop over edit_apply_key.
#include "edit/edit.h"

#include "core/message.h"
#include "core/state.h"
#include "core/status.h"
#include "core/text.h"
#include "core/view.h"
#include "edit/edit_logic.h"
#include "screen/screen.h"

#include <vector>

namespace {

struct EditScreen {
    EditCursor c;
    int shownCursor = 0;         // the nibble drawn highlighted at the moment
    std::vector<EditCell> cells; // drawn at the next show_cells
};

std::string byte_char(unsigned char b) {
    return std::string(1, (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : SUBSTITUTE_CHAR);
}

void draw_digit(EditScreen &s, int p, CellLook look) {
    s.cells.push_back({false, edit_hex_row(p), edit_hex_col(p),
                       strprintf("%X", edit_nibble(editor().recordBuffer, p)), look});
}

void draw_digits(EditScreen &s, int p, CellLook look) {
    p &= ~1;
    s.cells.push_back({false, edit_hex_row(p), edit_hex_col(p),
                       strprintf("%02X", editor().recordBuffer[p / 2]), look});
}

void draw_char(EditScreen &s, int p, CellLook look) {
    s.cells.push_back(
        {true, edit_hex_row(p), edit_asc_col(p), byte_char(editor().recordBuffer[p / 2]), look});
}

// Shows the cells drawn since the last time, the hex side last when hexLast.
void show_cells(EditScreen &s, bool hexLast) {
    screen().show_edit_cells(s.cells, hexLast);
    s.cells.clear();
}

// Puts the old cursor cell back to normal and highlights the new one, on both panels.
void cursor_redraw(EditScreen &s, int p) {
    if (p != s.shownCursor) {
        if (s.c.asciiSide)
            draw_digits(s, s.shownCursor, LOOK_NORMAL);
        else
            draw_digit(s, s.shownCursor, LOOK_NORMAL);
        draw_char(s, s.shownCursor, LOOK_NORMAL);
    }
    if (s.c.asciiSide) {
        draw_char(s, p, LOOK_CURSOR);
        draw_digits(s, p, LOOK_ECHO);
        show_cells(s, false);
    } else {
        draw_digit(s, p, LOOK_CURSOR);
        draw_char(s, p, LOOK_ECHO);
        show_cells(s, true);
    }
    s.shownCursor = p;
}

// Moves the cursor to the high-order digit of its byte and draws that byte normal.
void settle_cursor(EditScreen &s) {
    s.c.cursor &= ~1;
    s.shownCursor &= ~1;
    draw_digits(s, s.c.cursor, LOOK_NORMAL);
    draw_char(s, s.c.cursor, LOOK_NORMAL);
    show_cells(s, false);
}

// The edit-mode help: one line per command of the key table.
void edit_help() {
    static const std::vector<HelpRow> rows = [] {
        std::vector<HelpRow> out;
        for (const EditCommand &c : EDIT_COMMANDS)
            out.push_back({c.name, c.help});
        return out;
    }();
    if (screen().popup("Edit Mode Help", "Press any key to retun to editing", rows,
                       HelpLayout::ONE_A_LINE) != 0)
        show_message(CANNOT_OPEN_WINDOWS);
}

void headers(HeaderMode mode) {
    screen().show_headers(mode);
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
    for (;;) {
        int key = screen().edit_key(s.c.asciiSide);
        clear_message();
        const int typedAt = s.c.cursor / 2;
        const unsigned char before = ed.recordBuffer[typedAt];
        EditAction action = edit_apply_key(s.c, key, ed.recordBuffer, ed.recordLength);
        if (action == EA_TYPED && ed.recordBuffer[typedAt] != before) ed.recordModified = true;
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
    update_status();
}
