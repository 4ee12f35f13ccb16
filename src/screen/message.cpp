// The message line: one bright line for errors and refusals, with a beep, until the next key.
#include "screen/message.h"

#include "screen/display.h"
#include "screen/panels.h"
#include "term/term.h"

namespace {

bool shown = false; // a message stands on the line

} // namespace

void message_line_show(const std::string &text) {
    const PanelSpec &err = panelTable[PANEL_ERR];
    if (err.window == nullptr) return;
    panel_set_attr(PANEL_ERR, PA_BRIGHT);
    term_mvaddstr(err.window, 0, 0, display_fit(text, err.cols - 1));
    term_beep();
    shown = true;
    term_refresh(err.window);
}

void message_line_clear() {
    if (!shown) return;
    TermWindow *err = panelTable[PANEL_ERR].window;
    term_move(err, 0, 0);
    panel_set_attr(PANEL_ERR, PA_NORMAL);
    term_clrtoeol(err);
    shown = false;
    term_refresh(err);
}

bool message_line_shown() {
    return shown;
}
