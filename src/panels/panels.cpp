// The panel table and everything done through it: colours, attribute kinds, windows and fields.
#include "panels/panels.h"

#include "term/term.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Colour numbers of the PC text display.
enum : std::uint16_t { BLA = 0, BLU = 1, GRE = 2, CYA = 3, RED = 4, MAG = 5, YEL = 6, WHI = 7 };

// Row order matters: panels_create walks forward, so a parent such as DIS must come before the
// rows that name it. The closing row is recognised by its zero line count, which every real row
// must therefore avoid.
constexpr PanelSpec DEFAULT_TABLE[PANEL_ROWS] = {
    {nullptr, 1, 80, 23, 0, WHI, BLA, 0, -1, 0},                           // PRO prompt line
    {nullptr, 19, 77, 0, 1, WHI, BLU, 1, -1, 0},                           // DIS boxed frame
    {nullptr, 16, 47, 2, 11, WHI, GRE, 0, DIS, 0},                         // HEX byte columns
    {nullptr, 16, 6, 2, 2, WHI, MAG, 0, DIS, 0},                           // ADD offset column
    {nullptr, 16, 16, 2, 61, WHI, RED, 0, DIS, 0},                         // ASC character column
    {nullptr, 3, 80, 20, 0, YEL, CYA, 0, -1, 0},                           // STA status fields
    {nullptr, 1, 80, 24, 0, RED, BLA, 0, -1, 0},                           // ERR message line
    {nullptr, 22, 75, 1, 2, CYA, RED, 1, -1, PF_NO_REFRESH | PF_ON_DEMAND}, // popup (help) panel
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},                                  // end of table
};

// Attribute words of the kinds in monochrome mode: normal, reverse, bright, underline.
constexpr std::uint16_t MONO_WORD[4] = {0x0700, 0x7000, 0x0F00, 0x0100};

int colourSwitch = 0; // 1 colour, 0 monochrome

} // namespace

// The working copy: windows are stored here, while the constant defaults stay available for
// resetting colours.
PanelSpec panelTable[PANEL_ROWS] = {
    DEFAULT_TABLE[0], DEFAULT_TABLE[1], DEFAULT_TABLE[2], DEFAULT_TABLE[3], DEFAULT_TABLE[4],
    DEFAULT_TABLE[5], DEFAULT_TABLE[6], DEFAULT_TABLE[7], DEFAULT_TABLE[8],
};

// Restores only the two colours, leaving windows and positions alone. Nothing is repainted here.
void panels_reset_colours() {
    for (int i = 0; i < PANEL_ROWS; ++i) {
        panelTable[i].colour_a = DEFAULT_TABLE[i].colour_a;
        panelTable[i].colour_b = DEFAULT_TABLE[i].colour_b;
    }
}

// CM_AUTO on a terminal without colours keeps the current setting instead of forcing monochrome. A
// request other than these two just reads the switch.
int colour_mode_with(int request, bool terminalHasColours) {
    if (request == CM_MONO) colourSwitch = 0;
    if (request == CM_AUTO && terminalHasColours) colourSwitch = 1;
    return colourSwitch;
}

int colour_mode(int request) {
    return colour_mode_with(request, request == CM_AUTO && term_has_colours());
}

// Returns int so that -1, for an unknown kind, stays distinct from every 16-bit word. The row is
// not range-checked.
int panel_attr_word(int row, int kind) {
    if (kind < PA_NORMAL || kind > PA_MARK) return -1;
    if (!colourSwitch) return MONO_WORD[kind];
    const PanelSpec &p = panelTable[row];
    unsigned fg = 0, bg = 0;
    // For HEX (white 7 on green 2) the words are 0x2700 normal, 0x7200 reverse, 0x2F00 bright and
    // 0x7300 mark: bright adds 8 to the foreground, mark swaps the colours and sets the lowest
    // foreground bit.
    switch (kind) {
    case PA_NORMAL: fg = p.colour_a & 0xFF; bg = p.colour_b; break;
    case PA_REVERSE: fg = p.colour_b & 0xFF; bg = p.colour_a; break;
    case PA_BRIGHT: fg = (p.colour_a & 0xFF) | 8; bg = p.colour_b; break;
    case PA_MARK: fg = (p.colour_b & 0xFF) | 1; bg = p.colour_a; break;
    }
    return static_cast<std::uint16_t>(fg << 8 | bg << 12);
}

void panel_set_attr(int row, int kind) {
    int word = panel_attr_word(row, kind);
    // A row without a window, such as the popup before it is opened, is silently skipped.
    if (word < 0 || panelTable[row].window == nullptr) return;
    term_set_attr(panelTable[row].window, static_cast<std::uint16_t>(word), colourSwitch != 0);
}

void window_blank(TermWindow *w, int lines, int cols) {
    std::string blanks(static_cast<std::size_t>(cols), ' ');
    for (int i = 0; i < lines; ++i)
        term_mvaddstr(w, i, 0, blanks);
}

void panel_paint(int row) {
    if (!colourSwitch) return;
    // The attribute must be set before the blanks are written, so that they carry the panel's
    // background.
    panel_set_attr(row, PA_NORMAL);
    window_blank(panelTable[row].window, panelTable[row].lines, panelTable[row].cols);
}

int panels_create() {
    for (int i = 0; panelTable[i].lines != 0; ++i) {
        PanelSpec &p = panelTable[i];
        if (p.flags & PF_ON_DEMAND) continue;
        if (p.parent >= 0)
            p.window = term_subwin(panelTable[p.parent].window, p.lines, p.cols, p.y, p.x);
        else
            p.window = term_newwin(p.lines, p.cols, p.y, p.x);
        // Windows made before the failure stay in the table, where panels_delete finds them.
        if (p.window == nullptr) return -1;
        // Painting comes before the box, because the blanks cover the full width and height and
        // would erase the border.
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
            // Clearing the pointer makes a second call harmless and lets panel_set_attr skip the
            // row.
            panelTable[i].window = nullptr;
        }
    }
}

// Returns the number standing directly between a '%' and the letter, in either case, or 0 if there
// is none. For 'm', "%3d %12M" gives 12: the 3 is passed over because 'd' follows it.
int format_width(const char *text, char letter) {
    const char *s = text;
    while (*s) {
        if (s[0] == '%' && std::isdigit(static_cast<unsigned char>(s[1]))) {
            ++s;
            int n = 0;
            while (std::isdigit(static_cast<unsigned char>(*s))) {
                // The cap also prevents overflow: the largest intermediate value is 9999 * 10 + 9.
                n = std::min(n * 10 + (*s - '0'), 9999); // wider than any screen
                ++s;
            }
            if (std::toupper(static_cast<unsigned char>(*s)) ==
                std::toupper(static_cast<unsigned char>(letter)))
                return n;
            // The character after the digits is examined again, since it may be the next '%' or
            // the terminating zero.
            continue;
        }
        ++s;
    }
    return 0;
}

void field_draw(int row, const FieldSpec *fields, int index, int labelWidth) {
    TermWindow *w = panelTable[row].window;
    const FieldSpec &f = fields[index];
    panel_set_attr(row, PA_NORMAL);
    int labelLength = static_cast<int>(std::strlen(f.label));
    // Labels are right-aligned so that values line up: with column 2, width 8 and a 5-character
    // label, the label starts at 5 and the value at 10.
    term_mvaddstr(w, f.row, f.col + labelWidth - labelLength, f.label);
    int n = format_width(f.width_format, 'm');
    // Clears the value's area while the normal attribute is set, so a shorter or empty value
    // leaves no old characters. A width of 12 starting at column 10 ends at column 21.
    if (n != 0) term_clrtocol(w, f.col + labelWidth + n - 1);
    if (f.value && !f.value->empty()) {
        panel_set_attr(row, PA_BRIGHT);
        term_addstr(w, *f.value);
    }
}

// The widest label must be known before the first field is drawn, hence two passes. A null label
// ends the array, and the window is refreshed once, after the last field.
void fields_draw(int row, const FieldSpec *fields) {
    int width = 0;
    for (int i = 0; fields[i].label; ++i)
        width = std::max(width, static_cast<int>(std::strlen(fields[i].label)));
    for (int i = 0; fields[i].label; ++i)
        field_draw(row, fields, i, width);
    term_refresh(panelTable[row].window);
}
