// The record view on the screen: the offset, hex and character columns of a record, and their
// headers.
#include "screen/view.h"

#include "screen/panels.h"
#include "term/term.h"

#include <cstdio>

#include <algorithm>

namespace {

// Offsets of more than six digits (files beyond 16 MiB) do not fit the offset column. Seven and
// eight digits run on into the frame's gap right of it, so that one blank always stays before the
// hex column; nine and ten digits (up to 1 TiB) move left over the frame's edge and the free screen
// column left of it; longer ones show a '+' and their nine lowest digits.
constexpr int GAP_DIGITS = 2;  // digits the gap takes right of the offset column
constexpr int LEFT_DIGITS = 2; // digits the frame's edge and the free column take
constexpr int MARGIN_COL = 0;  // the free screen column left of the frame
TermWindow *margin = nullptr;  // one column of the record lines at MARGIN_COL
bool wideOffsetsShown = false; // the gap, the frame's edge or the margin hold digits

void draw_line_offset(int line, std::int64_t offset) {
    const PanelSpec &add = panelTable[PANEL_ADD];
    const PanelSpec &dis = panelTable[PANEL_DIS];
    char digits[24];
    std::snprintf(digits, sizeof digits, "%06llX", static_cast<unsigned long long>(offset));
    std::string text = digits;
    const int room = add.cols + GAP_DIGITS + LEFT_DIGITS;
    if (static_cast<int>(text.size()) <= add.cols) {
        term_mvaddstr(add.window, line, 0, text);
        return;
    }
    if (static_cast<int>(text.size()) > room) text = '+' + text.substr(text.size() - (room - 1));
    const int shown = static_cast<int>(text.size());
    const int first = std::min(add.x, add.x + add.cols + GAP_DIGITS - shown); // screen column
    const int word = panel_attr_word(PANEL_ADD, PA_NORMAL);
    const bool colour = colour_mode(CM_QUERY);
    int skip = 0;
    if (first <= MARGIN_COL && margin != nullptr) {
        screen_set_attr(margin, Attr{static_cast<std::uint16_t>(word)}, colour);
        term_mvaddstr(margin, line, 0, text.substr(0, 1));
        skip = 1;
    }
    screen_set_attr(dis.window, Attr{static_cast<std::uint16_t>(word)}, colour);
    term_mvaddstr(dis.window, add.y - dis.y + line, first + skip - dis.x,
                  text.substr(static_cast<std::size_t>(skip)));
    wideOffsetsShown = true;
}

// Gives the cells that wide offsets took back: blanks to the gap and the margin, the frame's edge
// to the frame.
void blank_offset_overflow() {
    const PanelSpec &add = panelTable[PANEL_ADD];
    const PanelSpec &dis = panelTable[PANEL_DIS];
    panel_set_attr(PANEL_DIS, PA_NORMAL);
    const std::string blanks(GAP_DIGITS, ' ');
    for (int line = 0; line < add.lines; ++line)
        term_mvaddstr(dis.window, add.y - dis.y + line, add.x - dis.x + add.cols, blanks);
    term_box(dis.window);
    if (margin != nullptr) {
        screen_set_attr(margin, MONO_NORMAL, colour_mode(CM_QUERY));
        window_blank(margin, add.lines, 1);
        term_refresh(margin);
    }
}

constexpr const char *HEX_HEADER = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
constexpr const char *ASCII_HEADER = "0123456789ABCDEF";

} // namespace

int view_open() {
    const PanelSpec &add = panelTable[PANEL_ADD];
    margin = term_newwin(add.lines, 1, add.y, MARGIN_COL);
    return margin == nullptr ? -1 : 0;
}

void view_close() {
    if (margin != nullptr) term_delwin(margin);
    margin = nullptr;
    wideOffsetsShown = false;
}

void view_repaint() {
    if (margin == nullptr) return;
    term_touch(margin);
    term_refresh(margin);
}

void view_draw(const RecordImage &r) {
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
    if (r.length < VIEW_FULL_RECORD) {
        window_blank(add, panelTable[PANEL_ADD].lines, panelTable[PANEL_ADD].cols);
        window_blank(hex, panelTable[PANEL_HEX].lines, panelTable[PANEL_HEX].cols);
        window_blank(asc, panelTable[PANEL_ASC].lines, panelTable[PANEL_ASC].cols);
    }
    const std::int64_t first = r.offset;
    int remembered = -1;
    for (int i = 0; i < r.length; ++i) {
        const int lit = (r.litBegin <= first + i && first + i < r.litEnd) ? 1 : 0;
        if (lit != remembered) {
            panel_set_attr(PANEL_ASC, lit ? PA_REVERSE : PA_NORMAL);
            panel_set_attr(PANEL_HEX, lit ? PA_REVERSE : PA_NORMAL);
            remembered = lit;
        }
        const unsigned char b = r.bytes[i];
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", b);
        term_mvaddstr(hex, i / 16, (i % 16) * 3, digits);
        const char c = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : SUBSTITUTE_CHAR;
        term_mvaddstr(asc, i / 16, i % 16, std::string(1, c));
        if (i % 16 == 0) draw_line_offset(i / 16, first + i);
    }
    if (frameChanged || wideOffsetsShown) term_refresh(panelTable[PANEL_DIS].window);
    if (wideOffsetsShown && margin != nullptr) term_refresh(margin);
    // Column after column: curses sends a refresh line by line, and a line through all three
    // columns changes colours five times, which costs more than placing the cursor on the line
    // again. The last column is staged, to go with the status fields and the prompt below it.
    term_refresh(add);
    term_refresh(hex);
    term_stage(asc);
}

void draw_headers(HeaderMode mode) {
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
