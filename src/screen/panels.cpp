// The panel table and everything done through it: colours, attribute kinds, windows and fields.
#include "screen/panels.h"

#include "screen/display.h"
#include "term/term.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr PanelSpec DEFAULT_TABLE[PANEL_ROWS] = {
    {"PRO", nullptr, 1, 80, 23, 0, WHI, BLA, 0, -1, 0},         // prompt line
    {"DIS", nullptr, 19, 77, 0, 1, WHI, BLU, 1, -1, 0},         // boxed frame
    {"HEX", nullptr, 16, 47, 2, 11, WHI, GRE, 0, PANEL_DIS, 0}, // byte columns
    {"ADD", nullptr, 16, 6, 2, 2, WHI, MAG, 0, PANEL_DIS, 0},   // offset column
    {"ASC", nullptr, 16, 16, 2, 61, WHI, RED, 0, PANEL_DIS, 0}, // character column
    {"STA", nullptr, 3, 80, 20, 0, YEL, CYA, 0, -1, 0},         // status fields
    {"ERR", nullptr, 1, 80, 24, 0, RED, BLA, 0, -1, 0},         // message line
    {"SEA", nullptr, 22, 75, 1, 2, CYA, RED, 1, -1, PF_NO_REFRESH | PF_ON_DEMAND}, // popup
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},                                 // end of table
};

// The attributes of the kinds in monochrome mode: normal, reverse, bright, underline.
constexpr Attr MONO_ATTR[4] = {MONO_NORMAL, MONO_REVERSE, MONO_BRIGHT, MONO_UNDERLINE};

bool colourSwitch = false; // true colour, false monochrome

constexpr int SHORT_SCREEN_LINES = 24; // the smallest screen: no blank line above the status

} // namespace

PanelSpec panelTable[PANEL_ROWS] = {
    DEFAULT_TABLE[0], DEFAULT_TABLE[1], DEFAULT_TABLE[2], DEFAULT_TABLE[3], DEFAULT_TABLE[4],
    DEFAULT_TABLE[5], DEFAULT_TABLE[6], DEFAULT_TABLE[7], DEFAULT_TABLE[8],
};

void panels_reset_colours() {
    for (int i = 0; i < PANEL_ROWS; ++i) {
        panelTable[i].colour_a = DEFAULT_TABLE[i].colour_a;
        panelTable[i].colour_b = DEFAULT_TABLE[i].colour_b;
    }
}

const char *panel_keyword(int row) {
    return row >= 0 && row < PANEL_COUNT ? DEFAULT_TABLE[row].keyword : nullptr;
}

bool colour_mode_with(ColourRequest request, bool terminalHasColours) {
    if (request == CM_MONO) colourSwitch = false;
    if (request == CM_AUTO && terminalHasColours) colourSwitch = true;
    return colourSwitch;
}

bool colour_mode(ColourRequest request) {
    return colour_mode_with(request, request == CM_AUTO && term_has_colours());
}

int panel_attr_word(int row, int kind) {
    if (kind < PA_NORMAL || kind > PA_MARK) return -1;
    if (!colourSwitch) return MONO_ATTR[kind].word;
    const PanelSpec &p = panelTable[row];
    unsigned fg = 0, bg = 0;
    switch (kind) {
    case PA_NORMAL:
        fg = p.colour_a & 0xFF;
        bg = p.colour_b;
        break;
    case PA_REVERSE:
        fg = p.colour_b & 0xFF;
        bg = p.colour_a;
        break;
    case PA_BRIGHT:
        fg = (p.colour_a & 0xFF) | PC_BRIGHT;
        bg = p.colour_b;
        break;
    case PA_MARK:
        fg = (p.colour_b & 0xFF) | 1;
        bg = p.colour_a;
        break;
    }
    return Attr::of(fg, bg).word;
}

void panel_set_attr(int row, int kind) {
    int word = panel_attr_word(row, kind);
    if (word < 0 || panelTable[row].window == nullptr) return;
    screen_set_attr(panelTable[row].window, Attr{static_cast<std::uint16_t>(word)}, colourSwitch);
}

void screen_set_attr(TermWindow *w, Attr a, bool colour) {
    if (colour) {
        term_set_colours(w, static_cast<int>(a.fg()), static_cast<int>(a.bg()));
        return;
    }
    TermMono mono = TERM_MONO_NORMAL;
    if (a == MONO_REVERSE) mono = TERM_MONO_REVERSE;
    if (a == MONO_BRIGHT) mono = TERM_MONO_BOLD;
    if (a == MONO_UNDERLINE) mono = TERM_MONO_UNDERLINE;
    term_set_mono(w, mono);
}

void window_blank(TermWindow *w, int lines, int cols) {
    std::string blanks(static_cast<std::size_t>(cols), ' ');
    for (int i = 0; i < lines; ++i)
        term_mvaddstr(w, i, 0, blanks);
}

void panel_paint(int row) {
    if (!colourSwitch) return;
    panel_set_attr(row, PA_NORMAL);
    window_blank(panelTable[row].window, panelTable[row].lines, panelTable[row].cols);
}

void panels_fit_lines(int lines) {
    const int up = lines == SHORT_SCREEN_LINES ? 1 : 0;
    for (int row : {PANEL_STA, PANEL_PRO, PANEL_ERR})
        panelTable[row].y = DEFAULT_TABLE[row].y - up;
}

int panels_create() {
    for (int i = 0; panelTable[i].lines != 0; ++i) {
        PanelSpec &p = panelTable[i];
        if (p.flags & PF_ON_DEMAND) continue;
        if (p.parent >= 0)
            p.window = term_subwin(panelTable[p.parent].window, p.lines, p.cols, p.y, p.x);
        else
            p.window = term_newwin(p.lines, p.cols, p.y, p.x);
        if (p.window == nullptr) return -1;
        panel_paint(i);
        if (p.box) term_box(p.window);
    }
    return 0;
}

void panels_refresh() {
    for (int i = 0; panelTable[i].lines != 0; ++i)
        if (panelTable[i].window && !(panelTable[i].flags & PF_NO_REFRESH))
            term_refresh(panelTable[i].window);
}

void panels_delete() {
    // Sub-windows first: a child row always comes after its parent, so walk backwards.
    for (int i = PANEL_ROWS - 1; i >= 0; --i) {
        if (panelTable[i].window) {
            term_delwin(panelTable[i].window);
            panelTable[i].window = nullptr;
        }
    }
}

namespace {

// Writes text at (y, x), cut at the window's right edge so that it never wraps onto the next line.
void put_clipped(TermWindow *w, int y, int x, const std::string &text, int cols) {
    if (x >= cols) return;
    term_mvaddstr(w, y, x, display_cut(text, cols - x));
}

// Draws one field with its slot moved `shift` columns to the right; returns the column after
// the last cell it wrote.
int field_draw_at(int row, const FieldSpec &f, int labelWidth, int shift) {
    TermWindow *w = panelTable[row].window;
    const int cols = panelTable[row].cols;
    const int col = f.col + shift;
    panel_set_attr(row, PA_NORMAL);
    int labelLength = static_cast<int>(std::strlen(f.label));
    put_clipped(w, f.row, col + labelWidth - labelLength, f.label, cols);
    const int valueCol = col + labelWidth;
    if (valueCol >= cols) return cols;
    term_move(w, f.row, valueCol);
    if (f.width != 0) term_clrtocol(w, valueCol + f.width - 1);
    if (!f.value || f.value->empty()) return valueCol;
    panel_set_attr(row, PA_BRIGHT);
    put_clipped(w, f.row, valueCol, *f.value, cols);
    return std::min(cols, valueCol + display_cells(*f.value));
}

constexpr int FIELD_LINES = 8;                 // lines of a panel that hold fields
bool linePushed[PANEL_ROWS][FIELD_LINES] = {}; // a line was drawn with fields moved right

} // namespace

void fields_draw(int row, const FieldSpec *fields) {
    int width = 0, count = 0;
    for (; fields[count].label; ++count)
        width = std::max(width, static_cast<int>(std::strlen(fields[count].label)));
    // A value that runs into the label of the next field on its line, or reaches right up to it,
    // would be covered by it or read as one word with it; that field and those after it then
    // move right, so that one blank stands between the value and the label. A line that would
    // then run past the panel's edge, where the last value would be cut (a record size of 256
    // shown as 2), is laid out again without the blanks.
    std::vector<int> shift(static_cast<std::size_t>(count), 0);
    int lastEnd[FIELD_LINES];
    bool pushed[FIELD_LINES] = {};
    int gap[FIELD_LINES];
    std::fill(gap, gap + FIELD_LINES, 1);
    auto lay_out = [&] {
        std::fill(lastEnd, lastEnd + FIELD_LINES, -1);
        std::fill(pushed, pushed + FIELD_LINES, false);
        for (int i = 0; i < count; ++i) {
            const FieldSpec &f = fields[i];
            if (f.row < 0 || f.row >= FIELD_LINES) continue;
            int labelLength = static_cast<int>(std::strlen(f.label));
            int labelStart = f.col + width - labelLength;
            int s = std::max(0, lastEnd[f.row] + 1 + gap[f.row] - labelStart);

            shift[static_cast<std::size_t>(i)] = s;
            if (s > 0) pushed[f.row] = true;
            int valueLength = f.value ? display_cells(*f.value) : 0;
            lastEnd[f.row] = f.col + s + width + valueLength - 1;
        }
    };
    lay_out();
    bool again = false;
    for (int line = 0; line < FIELD_LINES; ++line) {
        if (pushed[line] && lastEnd[line] >= panelTable[row].cols) {
            gap[line] = 0;
            again = true;
        }
    }
    if (again) lay_out();
    for (int line = 0; line < FIELD_LINES && line < panelTable[row].lines; ++line) {
        if (pushed[line] || linePushed[row][line]) {
            panel_set_attr(row, PA_NORMAL);
            term_mvaddstr(panelTable[row].window, line, 0,
                          std::string(static_cast<std::size_t>(panelTable[row].cols), ' '));
        }
        linePushed[row][line] = pushed[line];
    }
    for (int i = 0; i < count; ++i)
        field_draw_at(row, fields[i], width, shift[static_cast<std::size_t>(i)]);
    term_stage(panelTable[row].window);
}
