// The record view: the offset, hex and character columns of the current record, and their headers.
#include "core/view.h"

#include "core/mainfile.h"
#include "core/message.h"
#include "core/state.h"
#include "core/status.h"
#include "core/text.h"
#include "panels/panels.h"
#include "term/term.h"

namespace {

// Offsets of more than six digits (files beyond 16 MiB) do not fit the offset column. They are
// written through the frame, in the offset column's colours, over the three free columns between
// the offset and hex columns: nine digits reach 64 GiB; beyond that the lowest eight digits are
// shown behind a '+'.
constexpr int OFFSET_ROOM = 9;
bool wideOffsetsShown = false; // the frame holds digits of wide offsets

void draw_line_offset(int line, std::int64_t offset) {
    const PanelSpec &add = panelTable[PANEL_ADD];
    const PanelSpec &dis = panelTable[PANEL_DIS];
    std::string text = strprintf("%06llX", static_cast<unsigned long long>(offset));
    if (static_cast<int>(text.size()) <= add.cols) {
        term_mvaddstr(add.window, line, 0, text);
        return;
    }
    if (text.size() > OFFSET_ROOM) text = '+' + text.substr(text.size() - (OFFSET_ROOM - 1));
    int word = panel_attr_word(PANEL_ADD, PA_NORMAL);
    term_set_attr(dis.window, static_cast<std::uint16_t>(word), colour_mode(CM_QUERY) != 0);
    term_mvaddstr(dis.window, add.y - dis.y + line, add.x - dis.x, text);
    wideOffsetsShown = true;
}

// Gives the frame's cells right of the offset column back to the frame.
void blank_offset_overflow() {
    const PanelSpec &add = panelTable[PANEL_ADD];
    const PanelSpec &dis = panelTable[PANEL_DIS];
    panel_set_attr(PANEL_DIS, PA_NORMAL);
    std::string blanks(static_cast<std::size_t>(OFFSET_ROOM - add.cols), ' ');
    for (int line = 0; line < add.lines; ++line)
        term_mvaddstr(dis.window, add.y - dis.y + line, add.x - dis.x + add.cols, blanks);
}

constexpr const char *HEX_HEADER = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
constexpr const char *ASCII_HEADER = "0123456789ABCDEF";

} // namespace

void show_record(std::int64_t record, int mode) {
    EditorState &ed = editor();
    std::int64_t offset = 0;
    const bool overflow =
        __builtin_mul_overflow(record, static_cast<std::int64_t>(ed.recordSize), &offset);
    if (overflow || offset < 0 || !main_file_is_open()) {
        if (overflow)
            offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(record) *
                                               static_cast<std::uint64_t>(ed.recordSize));
        show_message("No seek @" + hex_offset(offset));
        update_status();
        return;
    }
    if (read_record(offset) != 0) {
        show_message("No read @" + hex_offset(offset));
        update_status();
        return;
    }
    ed.currentRecord = record;
    draw_record(mode);
    update_status();
}

bool is_highlighted(int mode, std::int64_t f) {
    const EditorState &ed = editor();
    if (mode == HL_SECTION)
        return ed.sectionStart != ed.sectionEnd && ed.sectionStart <= f && f <= ed.sectionEnd;
    if (mode == HL_MATCH) return ed.matchOffset <= f && f < ed.matchOffset + ed.searchLength;
    return false;
}

void draw_record(int mode) {
    const EditorState &ed = editor();
    TermWindow *hex = panelTable[PANEL_HEX].window;
    TermWindow *asc = panelTable[PANEL_ASC].window;
    TermWindow *add = panelTable[PANEL_ADD].window;
    panel_set_attr(PANEL_ASC, PA_NORMAL);
    panel_set_attr(PANEL_HEX, PA_NORMAL);
    const bool frameChanged = wideOffsetsShown;
    if (wideOffsetsShown) {
        blank_offset_overflow();
        wideOffsetsShown = false;
    }
    if (ed.recordLength < MAX_RECORD_SIZE) {
        window_blank(add, panelTable[PANEL_ADD].lines, panelTable[PANEL_ADD].cols);
        window_blank(hex, panelTable[PANEL_HEX].lines, panelTable[PANEL_HEX].cols);
        window_blank(asc, panelTable[PANEL_ASC].lines, panelTable[PANEL_ASC].cols);
    }
    const std::int64_t first = ed.currentRecord * ed.recordSize;
    int remembered = -1;
    for (int i = 0; i < ed.recordLength; ++i) {
        const int lit = is_highlighted(mode, first + i) ? 1 : 0;
        if (lit != remembered) {
            panel_set_attr(PANEL_ASC, lit ? PA_REVERSE : PA_NORMAL);
            panel_set_attr(PANEL_HEX, lit ? PA_REVERSE : PA_NORMAL);
            remembered = lit;
        }
        const unsigned char b = ed.recordBuffer[i];
        term_mvaddstr(hex, i / 16, (i % 16) * 3, strprintf("%02X", b));
        const char c = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : SUBSTITUTE_CHAR;
        term_mvaddstr(asc, i / 16, i % 16, std::string(1, c));
        if (i % 16 == 0) draw_line_offset(i / 16, first + i);
    }
    if (frameChanged || wideOffsetsShown) term_refresh(panelTable[PANEL_DIS].window);
    term_refresh(add);
    term_refresh(hex);
    term_refresh(asc);
}

void draw_headers(int mode) {
    TermWindow *dis = panelTable[PANEL_DIS].window;
    panel_set_attr(PANEL_DIS, PA_MARK);
    term_mvaddstr(dis, 1, 1, "OFFSET");
    if (mode == HEAD_HEX) {
        term_mvaddstr(dis, 1, 60, ASCII_HEADER);
        panel_set_attr(PANEL_DIS, PA_BRIGHT);
        term_mvaddstr(dis, 1, 10, HEX_HEADER);
    } else if (mode == HEAD_ASCII) {
        term_mvaddstr(dis, 1, 10, HEX_HEADER);
        panel_set_attr(PANEL_DIS, PA_BRIGHT);
        term_mvaddstr(dis, 1, 60, ASCII_HEADER);
    } else {
        term_mvaddstr(dis, 1, 10, HEX_HEADER);
        term_mvaddstr(dis, 1, 60, ASCII_HEADER);
    }
}
