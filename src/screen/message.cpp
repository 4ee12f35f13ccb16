// The message line: one bright line for errors and refusals, with a beep, until the next key.
#include "core/message.h"

#include "core/state.h"
#include "screen/display.h"
#include "screen/panels.h"
#include "term/term.h"

void show_message(const std::string &text) {
    EditorState &ed = editor();
    const PanelSpec &err = panelTable[PANEL_ERR];
    if (err.window == nullptr) return;
    panel_set_attr(PANEL_ERR, PA_BRIGHT);
    term_mvaddstr(err.window, 0, 0, display_fit(text, err.cols - 1));
    term_beep();
    ed.messageShown = 1;
    term_refresh(err.window);
}

void clear_message() {
    EditorState &ed = editor();
    if (!ed.messageShown) return;
    TermWindow *err = panelTable[PANEL_ERR].window;
    term_move(err, 0, 0);
    panel_set_attr(PANEL_ERR, PA_NORMAL);
    term_clrtoeol(err);
    ed.messageShown = 0;
    term_refresh(err);
}

int message_is_shown() {
    return editor().messageShown;
}
