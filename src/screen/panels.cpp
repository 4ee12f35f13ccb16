// The panel table and everything done through it: colours, attribute kinds, windows and fields.
#include "screen/panels.h"

#include "screen/display.h"
#include "term/term.h"

#include <algorithm>
#include <cstring>
#include <string_view>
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

// The rows stand in the order of their names.
constexpr bool row_is(int row, std::string_view keyword) {
    return DEFAULT_TABLE[row].keyword == keyword;
}
static_assert(row_is(PANEL_PRO, "PRO") && row_is(PANEL_DIS, "DIS") && row_is(PANEL_HEX, "HEX") &&
              row_is(PANEL_ADD, "ADD") && row_is(PANEL_ASC, "ASC") && row_is(PANEL_STA, "STA") &&
              row_is(PANEL_ERR, "ERR") && row_is(PANEL_POPUP, "SEA") &&
              PANEL_COUNT == PANEL_POPUP + 1 && DEFAULT_TABLE[PANEL_COUNT].lines == 0);

// The attributes of the kinds in monochrome mode: normal, reverse, bright, underline.
constexpr Attr MONO_ATTR[4] = {MONO_NORMAL, MONO_REVERSE, MONO_BRIGHT, MONO_UNDERLINE};

bool colourSwitch = false; // true colour, false monochrome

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

void panels_apply_colours(const ColourScheme &scheme) {
    for (int i = 0; i < PANEL_COUNT; ++i) {
        const PanelColours &c = scheme[static_cast<std::size_t>(i)];
        if (!c.set) continue;
        panelTable[i].colour_a = c.fore;
        panelTable[i].colour_b = c.back;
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
    const int up = lines == SCREEN_MIN_LINES ? 1 : 0;
    for (int row : {PANEL_STA, PANEL_PRO, PANEL_ERR})
        panelTable[row].y = DEFAULT_TABLE[row].y - up;
}

void panels_fit_screen(int lines, int cols) {
    const int before = panelTable[PANEL_STA].y;
    panels_fit_lines(lines);
    // Curses takes a size only when every window fits it: the lower panels move up before the
    // screen gets shorter, and down after it got taller.
    const bool up = panelTable[PANEL_STA].y < before;
    if (!up) term_resize(lines, cols);
    for (int row : {PANEL_STA, PANEL_PRO, PANEL_ERR})
        if (panelTable[row].window)
            term_mvwin(panelTable[row].window, panelTable[row].y, panelTable[row].x);
    if (up) term_resize(lines, cols);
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

constexpr int FIELD_LINES = 8;                // lines of a panel that hold fields
bool lineMoved[PANEL_ROWS][FIELD_LINES] = {}; // a line was drawn with fields out of their places

int label_length(const FieldSpec &f) {
    return static_cast<int>(std::strlen(f.label));
}

// A value cut to at most `cells` cells, its end marked with '~'; empty when not even that fits.
std::string shortened(const std::string &value, int cells) {
    if (display_cells(value) <= cells) return value;
    if (cells < 1) return {};
    return display_cut(value, cells - 1) + "~";
}

// Draws one field at its place.
void field_draw_at(int row, const FieldSpec &f, const FieldPlace &at) {
    TermWindow *w = panelTable[row].window;
    const int cols = panelTable[row].cols;
    panel_set_attr(row, PA_NORMAL);
    put_clipped(w, f.row, at.labelCol, f.label, cols);
    const int valueCol = at.labelCol + label_length(f);
    if (valueCol >= cols) return;
    term_move(w, f.row, valueCol);
    if (f.width != 0) term_clrtocol(w, valueCol + f.width - 1);
    if (at.value.empty()) return;
    panel_set_attr(row, PA_BRIGHT);
    put_clipped(w, f.row, valueCol, at.value, cols);
}

} // namespace

std::vector<FieldPlace> fields_lay_out(const FieldSpec *fields, int cols) {
    int width = 0, count = 0;
    for (; fields[count].label; ++count)
        width = std::max(width, label_length(fields[count]));
    std::vector<FieldPlace> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const FieldSpec &f = fields[i];
        out[static_cast<std::size_t>(i)].labelCol = f.col + width - label_length(f);
        out[static_cast<std::size_t>(i)].value = f.value ? *f.value : std::string();
    }
    for (int line = 0; line < FIELD_LINES; ++line) {
        std::vector<int> on; // the fields of the line, in table order
        for (int i = 0; i < count; ++i)
            if (fields[i].row == line) on.push_back(i);
        if (on.empty()) continue;
        auto place = [&](int k) -> FieldPlace & { return out[static_cast<std::size_t>(on[k])]; };
        auto length = [&](int k) {
            return label_length(fields[on[k]]) + display_cells(place(k).value);
        };
        const int n = static_cast<int>(on.size());
        // A value that runs into the label of the next field, or reaches right up to it, would be
        // covered by it or read as one word with it: the next field and those after it move right,
        // so that one blank stands between the value and the label.
        for (int k = 1; k < n; ++k) {
            const int end = place(k - 1).labelCol + length(k - 1) - 1;
            place(k).labelCol = std::max(place(k).labelCol, end + 2);
        }
        if (place(n - 1).labelCol + length(n - 1) <= cols) continue;
        // The line runs past the panel's edge: from the last field back, each field moves left as
        // far as it must to end one blank before the next (the last at the edge), into the room
        // of values shorter than their areas. Every value stays whole; only a value that may be
        // shortened (a file name) gives up cells, from its end, when the first field would have
        // to start left of the panel.
        std::vector<int> pushedCol(on.size());
        for (int k = 0; k < n; ++k)
            pushedCol[static_cast<std::size_t>(k)] = place(k).labelCol;
        for (int pass = 0; pass < 2; ++pass) {
            int limit = cols; // the column the field must end before
            for (int k = n - 1; k >= 0; --k) {
                place(k).labelCol =
                    std::min(pushedCol[static_cast<std::size_t>(k)], limit - length(k));
                limit = place(k).labelCol - 1;
            }
            int missing = -place(0).labelCol;
            if (missing <= 0) break;
            for (int k = 0; k < n && missing > 0; ++k) {
                if (!fields[on[k]].shortens) continue;
                const int cells = display_cells(place(k).value);
                place(k).value = shortened(place(k).value, cells - missing);
                missing -= cells - display_cells(place(k).value);
            }
        }
        // A line that holds more than the panel whatever its layout (a "Status:" text longer than
        // its line) keeps its places, and its last value is cut at the edge.
        if (place(0).labelCol < 0)
            for (int k = 0; k < n; ++k)
                place(k).labelCol = pushedCol[static_cast<std::size_t>(k)];
    }
    return out;
}

void fields_draw(int row, const FieldSpec *fields) {
    int width = 0, count = 0;
    for (; fields[count].label; ++count)
        width = std::max(width, label_length(fields[count]));
    const std::vector<FieldPlace> places = fields_lay_out(fields, panelTable[row].cols);
    // A line drawn with a field out of its place, now or the time before, is blanked first, so
    // that nothing of another layout stays.
    bool moved[FIELD_LINES] = {};
    for (int i = 0; i < count; ++i) {
        const FieldSpec &f = fields[i];
        const FieldPlace &at = places[static_cast<std::size_t>(i)];
        if (f.row >= 0 && f.row < FIELD_LINES &&
            (at.labelCol != f.col + width - label_length(f) ||
             at.value != (f.value ? *f.value : std::string())))
            moved[f.row] = true;
    }
    for (int line = 0; line < FIELD_LINES && line < panelTable[row].lines; ++line) {
        if (moved[line] || lineMoved[row][line]) {
            panel_set_attr(row, PA_NORMAL);
            term_mvaddstr(panelTable[row].window, line, 0,
                          std::string(static_cast<std::size_t>(panelTable[row].cols), ' '));
        }
        lineMoved[row][line] = moved[line];
    }
    for (int i = 0; i < count; ++i)
        field_draw_at(row, fields[i], places[static_cast<std::size_t>(i)]);
    term_stage(panelTable[row].window);
}
