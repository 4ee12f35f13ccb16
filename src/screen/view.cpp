// The record view on the screen: the offset, hex and character columns of a record, and their
// headers.
#include "screen/view.h"

#include "screen/panels.h"
#include "term/term.h"

#include <cstdint>
#include <cstdio>

namespace {

// Offsets of up to six digits stand in the offset column; seven and eight run on into the frame's
// gap right of it, so that one blank always stays before the hex column. A longer offset (beyond
// 4 GiB) shows a '+' and its seven lowest digits there, and its higher digits stand in the frame's
// top line above the column: the two together are the whole offset. The frame's left edge is never
// written over.
constexpr int OFFSET_ROOM = 8;              // digits the offset column and the gap take
constexpr int LOW_DIGITS = OFFSET_ROOM - 1; // digits after the '+'
constexpr int LOW_BITS = 4 * LOW_DIGITS;
bool wideOffsetsShown = false; // the gap or the frame's top line hold digits

std::string hex_text(std::uint64_t v, const char *format) {
    char digits[24];
    std::snprintf(digits, sizeof digits, format, static_cast<unsigned long long>(v));
    return digits;
}

// Whether the offset has more digits than the offset column and the gap hold.
bool offset_is_wide(std::uint64_t offset) {
    return (offset >> (4 * OFFSET_ROOM)) != 0;
}

// Writes text into the frame at a screen place inside it, in the offset column's colours.
void frame_put(int screenRow, int screenCol, const std::string &text) {
    const PanelSpec &dis = panelTable[PANEL_DIS];
    const int word = panel_attr_word(PANEL_ADD, PA_NORMAL);
    screen_set_attr(dis.window, Attr{static_cast<std::uint16_t>(word)}, colour_mode(CM_QUERY));
    term_mvaddstr(dis.window, screenRow - dis.y, screenCol - dis.x, text);
    wideOffsetsShown = true;
}

void draw_line_offset(int line, std::uint64_t offset) {
    const PanelSpec &add = panelTable[PANEL_ADD];
    const std::uint64_t low = offset & ((std::uint64_t{1} << LOW_BITS) - 1);
    const std::string text =
        offset_is_wide(offset) ? hex_text(low, "+%07llX") : hex_text(offset, "%06llX");
    if (static_cast<int>(text.size()) <= add.cols)
        term_mvaddstr(add.window, line, 0, text);
    else
        frame_put(add.y + line, add.x, text);
}

// The high digits of a record's wide offsets stand above the offset column in the frame's top
// line: those of its first wide line, and after a slash those of the lines that carried past them
// (a record that crosses a multiple of 2^28).
struct HighDigits {
    bool any = false;
    std::uint64_t first = 0, last = 0;

    void add(std::uint64_t offset) {
        if (!offset_is_wide(offset)) return;
        if (!any) first = offset >> LOW_BITS;
        last = offset >> LOW_BITS;
        any = true;
    }
    void draw() const {
        if (!any) return;
        std::string text = hex_text(first, "%llX");
        if (last != first) {
            text += '/';
            text += hex_text(last, "%llX");
        }
        frame_put(panelTable[PANEL_DIS].y, panelTable[PANEL_ADD].x, text);
    }
};

// Gives the cells that wide offsets took back: blanks to the gap, the top line to the frame.
void blank_offset_overflow() {
    const PanelSpec &add = panelTable[PANEL_ADD];
    const PanelSpec &dis = panelTable[PANEL_DIS];
    panel_set_attr(PANEL_DIS, PA_NORMAL);
    const std::string blanks(OFFSET_ROOM - add.cols, ' ');
    for (int line = 0; line < add.lines; ++line)
        term_mvaddstr(dis.window, add.y - dis.y + line, add.x - dis.x + add.cols, blanks);
    term_box(dis.window);
}

constexpr const char *HEX_HEADER = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
constexpr const char *ASCII_HEADER = "0123456789ABCDEF";

} // namespace

void view_close() {
    wideOffsetsShown = false;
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
    HighDigits high;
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
        if (i % 16 == 0) {
            const std::uint64_t lineOffset = static_cast<std::uint64_t>(first + i);
            draw_line_offset(i / 16, lineOffset);
            high.add(lineOffset);
        }
    }
    high.draw();
    if (frameChanged || wideOffsetsShown) term_refresh(panelTable[PANEL_DIS].window);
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
