// Popup text screens: sizing, drawing and closing the popup, and the lines of help screens.
#include "screen/popup.h"

#include "screen/panels.h"
#include "term/term.h"

#include <algorithm>

namespace {

// Characters 0x20..0x7E of the text.
int visible_length(const std::string &text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
    }));
}

// Appends a highlighted key name and blanks up to the visible column.
void add_key(std::string &line, const char *key, int column) {
    line += POPUP_TOGGLE;
    line += key;
    line += POPUP_TOGGLE;
    int shown = visible_length(line);
    if (shown < column) line.append(static_cast<std::size_t>(column - shown), ' ');
}

// Writes a title or footer framed by one blank each side, centred over text lines w wide. A framed
// text holds at most 81 characters.
void put_framed(TermWindow *window, int line, int w, const char *text) {
    std::string framed = (std::string(" ") + text + " ").substr(0, 81);
    term_mvaddstr(window, line, (w + 4 - static_cast<int>(framed.size())) / 2, framed);
}

// A help line: a blank, the key name highlighted, and its text from visible column textCol.
std::string key_line(const HelpRow &row, int textCol) {
    std::string line = " ";
    add_key(line, row.key.c_str(), textCol);
    return line + row.text;
}

// A help line of two keys: the first key's text from column 6, the second key at column 35 and
// its text from column 40.
std::string key_pair_line(const HelpRow &a, const HelpRow &b) {
    std::string line = key_line(a, 6);
    const int shown = visible_length(line);
    if (shown < 35) line.append(static_cast<std::size_t>(35 - shown), ' ');
    add_key(line, b.key.c_str(), 40);
    return line + b.text;
}

} // namespace

std::vector<std::string> popup_help_lines(const std::vector<HelpRow> &rows, HelpLayout layout) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HelpRow &r = rows[i];
        if (r.key.empty())
            lines.push_back(" " + r.text);
        else if (layout == HelpLayout::ONE_A_LINE)
            lines.push_back(key_line(r, 11));
        else if (i + 1 < rows.size() && !rows[i + 1].key.empty())
            lines.push_back(key_pair_line(r, rows[++i]));
        else
            lines.push_back(key_line(r, 6));
    }
    return lines;
}

namespace {

// Opens the popup row's window sized to the lines, with title and footer (either may be null).
// 0, or -1 when the window cannot be made.
int popup_open(int row, const char *title, const char *footer,
               const std::vector<std::string> &lines) {
    PanelSpec &p = panelTable[row];
    int t = (!p.box && title) ? 1 : 0;
    int f = (!p.box && footer) ? 1 : 0;
    int n = static_cast<int>(lines.size());
    int w = 0;
    for (const std::string &line : lines)
        w = std::max(w, visible_length(line));
    p.lines = 2 * p.box + n + t + f;
    p.cols = 2 * p.box + w + 2;
    p.window = term_newwin(p.lines, p.cols, p.y, p.x);
    if (p.window == nullptr) return -1;
    if (colour_mode(CM_QUERY))
        panel_paint(row);
    else
        term_erase(p.window);
    if (p.box) term_box(p.window);
    if (title) put_framed(p.window, 0, w, title);
    if (footer) put_framed(p.window, p.lines - 1, w, footer);
    int kind = PA_NORMAL, setKind = -1;
    for (int i = 0; i < n; ++i) {
        term_move(p.window, p.box + t + i, p.box);
        for (char c : lines[static_cast<std::size_t>(i)]) {
            if (c == POPUP_TOGGLE) {
                kind = kind == PA_BRIGHT ? PA_NORMAL : PA_BRIGHT;
            } else if (c == POPUP_NORMAL) {
                kind = PA_NORMAL;
            } else {
                if (kind != setKind) {
                    panel_set_attr(row, kind);
                    setKind = kind;
                }
                term_addch(p.window, c);
            }
        }
    }
    term_refresh(p.window);
    return 0;
}

// Paints again every panel whose rectangle meets (or touches) that of the row at index.
void panels_repaint_overlapping(int index) {
    const PanelSpec &e = panelTable[index];
    for (int i = 0; panelTable[i].lines != 0; ++i) {
        const PanelSpec &p = panelTable[i];
        if (i == index || p.window == nullptr) continue;
        if (p.y + p.lines >= e.y && e.y + e.lines >= p.y && p.x + p.cols >= e.x &&
            e.x + e.cols >= p.x) {
            term_touch(p.window);
            term_refresh(p.window);
        }
    }
}

// Deletes the popup row's window, if there is one, and paints the panels it covered again.
void popup_close(int row) {
    if (panelTable[row].window == nullptr) return;
    term_delwin(panelTable[row].window);
    panelTable[row].window = nullptr;
    panels_repaint_overlapping(row);
}

} // namespace

int popup_show(const char *title, const char *footer, const std::vector<std::string> &lines) {
    if (popup_open(PANEL_POPUP, title, footer, lines) != 0) return -1;
    term_getkey_screen();
    popup_close(PANEL_POPUP);
    return 0;
}
