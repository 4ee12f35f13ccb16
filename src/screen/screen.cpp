// The curses screen: the editor's verbs carried out on the panels, and the choice of screen.
#include "screen/screen.h"

#include "screen/display.h"
#include "screen/message.h"
#include "screen/panels.h"
#include "screen/popup.h"
#include "screen/prompt.h"
#include "screen/status.h"
#include "screen/view.h"
#include "term/term.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The editor's names of the keys the terminal decodes, handed to it at the start.
constexpr TermKeyCodes KEY_CODES = {.esc = TK_ESC,
                                    .enter = TK_ENTER,
                                    .backspace = TK_BACKSPACE,
                                    .down = TK_DOWN,
                                    .up = TK_UP,
                                    .left = TK_LEFT,
                                    .right = TK_RIGHT,
                                    .home = TK_HOME,
                                    .end = TK_END,
                                    .pageUp = TK_PPAGE,
                                    .pageDown = TK_NPAGE,
                                    .insert = TK_INSERT,
                                    .del = TK_DELETE,
                                    .f1 = TK_F1,
                                    .other = TK_OTHER};

// Paints every panel again from its window's contents (the popup too, while one is open).
void repaint_panels() {
    // The standard screen is cleared and refreshed first, so that it has no changes of its own
    // left that a later key read on it would paint over the panels.
    term_clear_screen();
    for (int i = 0; panelTable[i].lines != 0; ++i) {
        if (panelTable[i].window) {
            term_touch(panelTable[i].window);
            term_refresh(panelTable[i].window);
        }
    }
}

std::string too_small_text(int lines, int cols) {
    char text[96];
    std::snprintf(text, sizeof text, "The screen must be at least %d x %d; it is %d x %d",
                  SCREEN_MIN_COLS, SCREEN_MIN_LINES, cols, lines);
    return text;
}

// After a resize: while the terminal is too small for the panels it shows only a notice of the
// size needed, and keys wait; once it is large enough the panels are laid out for it and the
// whole screen is painted again. A larger terminal keeps every panel where it is.
void on_resize(int lines, int cols) {
    if (lines < SCREEN_MIN_LINES || cols < SCREEN_MIN_COLS) {
        term_hold(display_cut(too_small_text(lines, cols), cols));
        return;
    }
    panels_fit_screen(lines, cols);
    term_release();
    repaint_panels();
}

// Edit mode's cells are drawn in these kinds.
constexpr int LOOK_KIND[] = {PA_NORMAL, PA_REVERSE, PA_BRIGHT}; // in CellLook order

class CursesScreen final : public Screen {
  public:
    int start(bool envTerm, bool mono, std::string *why) override {
        if (term_start(envTerm ? nullptr : TERM_FIXED_TYPE, KEY_CODES, why) != 0) return -1;
        colour_mode(CM_AUTO);
        const char *noColour = std::getenv("NO_COLOR");
        if (mono || (noColour != nullptr && *noColour != '\0')) colour_mode(CM_MONO);
        term_input_modes();
        term_clear_screen();
        panels_fit_lines(term_lines());
        if (panels_create() != 0) {
            // The screen is ended before anything is written, so the terminal is never left raw.
            const int lines = term_lines(), cols = term_cols();
            panels_delete();
            term_end();
            if (why) *why = too_small_text(lines, cols);
            return -1;
        }
        term_set_resize_handler(on_resize);
        term_keypad(panelTable[PANEL_PRO].window, true);
        term_keypad(panelTable[PANEL_HEX].window, true);
        term_keypad(panelTable[PANEL_ASC].window, true);
        panel_set_attr(PANEL_PRO, PA_REVERSE);
        term_move(panelTable[PANEL_PRO].window, 0, 0);
        term_clrtoeol(panelTable[PANEL_PRO].window);
        draw_headers(HEAD_PLAIN);
        panels_refresh();
        return 0;
    }

    void end() override {
        view_close();
        panels_delete();
        term_clear_screen();
        term_end();
    }

    void repaint() override { repaint_panels(); }
    void flush() override { term_flush(); }

    void draw_record_image(const RecordImage &record) override { view_draw(record); }

    void show_headers(HeaderMode mode) override {
        draw_headers(mode);
        term_refresh(panelTable[PANEL_DIS].window);
    }

    void set_status(StatusField field, const std::string &text) override {
        status_field_set(field, text);
    }
    void draw_status() override { status_fields_draw(); }

    void show_message(const std::string &text) override { message_line_show(text); }
    void clear_message() override { message_line_clear(); }
    bool message_shown() override { return message_line_shown(); }

    int ask_line(const std::string &prompt, std::string &answer, int room) override {
        return prompt_ask_line(prompt, answer, room);
    }
    int ask_key(const std::string &prompt) override { return prompt_ask_key(prompt); }
    int edit_key(bool asciiSide) override {
        return term_getkey(panelTable[asciiSide ? PANEL_ASC : PANEL_HEX].window);
    }
    int wait_key() override { return term_getkey_screen(); }
    bool key_waiting() override { return term_key_waiting(); }
    bool input_gone() override { return term_input_gone(); }

    int popup(const char *title, const char *footer, const std::vector<HelpRow> &rows,
              HelpLayout layout) override {
        return popup_show(title, footer, popup_help_lines(rows, layout));
    }

    void show_edit_cells(const std::vector<EditCell> &cells, bool hexLast) override {
        for (const EditCell &c : cells) {
            const int row = c.ascii ? PANEL_ASC : PANEL_HEX;
            panel_set_attr(row, LOOK_KIND[static_cast<int>(c.look)]);
            term_mvaddstr(panelTable[row].window, c.row, c.col, c.text);
        }
        TermWindow *hex = panelTable[PANEL_HEX].window, *asc = panelTable[PANEL_ASC].window;
        term_refresh(hexLast ? asc : hex);
        term_refresh(hexLast ? hex : asc);
    }
};

CursesScreen cursesScreen;
Screen *current = &cursesScreen;

} // namespace

Screen &screen() {
    return *current;
}

void screen_use(Screen *other) {
    current = other != nullptr ? other : &cursesScreen;
}

int screen_console_key() {
    return console_read_char();
}
