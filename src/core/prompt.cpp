// Questions on the prompt line: a line of text or a single key, and the small line editor.
#include "core/prompt.h"

#include "core/message.h"
#include "core/state.h"
#include "panels/panels.h"
#include "term/term.h"

// Collects typed answers on the prompt panel. prompt_input draws the prompt, then either lets
// line_input gather printable characters until another key ends the line, or takes one key itself.
int line_input(TermWindow *w, std::string &text, int limit) {
    text.clear();
    for (;;) {
        int key = term_getkey(w);
        if (key == TK_BACKSPACE) {
            if (!text.empty()) {
                text.pop_back();
                // Stepping back, overprinting a blank and stepping back again wipes the last
                // character and leaves the cursor in its cell.
                term_addch(w, 8);
                term_addch(w, ' ');
                term_addch(w, 8);
                term_refresh(w);
            }
        } else if (key >= 0x20 && key <= 0x7E) {
            if (limit == 0 || static_cast<int>(text.size()) < limit) {
                text.push_back(static_cast<char>(key));
                term_addch(w, key);
                term_refresh(w);
            }
        } else {
            return key;
        }
    }
}

int prompt_input(const std::string &prompt, std::string *answer, int room) {
    TermWindow *pro = panelTable[PANEL_PRO].window;
    term_mvaddstr(pro, 0, 0, prompt);
    term_refresh(pro);
    int result = 0;
    if (answer) {
        // The answer shares the line with the prompt, so a longer prompt leaves less room. At
        // least one character stays possible, because line_input takes 0 as no limit.
        int limit = ANSWER_LINE_WIDTH - static_cast<int>(prompt.size());
        if (limit < 1) limit = 1;
        if (room > 0 && room < limit) limit = room;
        line_input(pro, *answer, limit);
    } else {
        result = term_getkey(pro);
    }
    clear_message();
    editor().statusText.clear();
    term_move(pro, 0, 0);
    term_clrtoeol(pro);
    term_refresh(pro);
    return result;
}
