// Questions on the prompt line: a line of text or a single key, and the small line editor.
#include "screen/prompt.h"

#include "screen/display.h"
#include "screen/keys.h"
#include "screen/message.h"
#include "screen/panels.h"
#include "term/term.h"

#include <string_view>

namespace {

// The bytes of the last character of a typed text: a whole UTF-8 sequence where the locale's
// characters are UTF-8 and the text ends in one, else one byte.
std::size_t last_char_length(const std::string &text) {
    if (display_is_utf8()) {
        for (std::size_t n = 2; n <= 4 && n <= text.size(); ++n) {
            const std::string_view tail = std::string_view(text).substr(text.size() - n);
            if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0xC0 && display_text(tail) == tail)
                return n;
        }
    }
    return text.empty() ? 0 : 1;
}

// Shows the text from the column where the answer began, as it may be shown and cut to the
// window's width, and blanks the rest of the line.
void echo_answer(TermWindow *w, int startCol, const std::string &text) {
    term_move(w, 0, startCol);
    term_addstr(w, display_fit(text, term_width(w) - startCol - 1));
    term_clrtoeol(w);
    term_refresh(w);
}

// Edits text on the window from the cursor's column, keeping it at most limit bytes (0: no limit):
// printable characters and bytes above 0x7F are typed, Backspace takes back the last character,
// any other key ends the input and is returned.
int line_input(TermWindow *w, std::string &text, int limit) {
    text.clear();
    const int startCol = term_cursor_col(w);
    for (;;) {
        const int key = term_getkey(w);
        if (key == TK_BACKSPACE) {
            if (!text.empty()) {
                text.erase(text.size() - last_char_length(text));
                echo_answer(w, startCol, text);
            }
        } else if ((key >= 0x20 && key <= 0x7E) || (key >= 0x80 && key <= 0xFF)) {
            // Bytes above 0x7F belong to the answer too (the bytes of "é" in a UTF-8 terminal).
            if (limit == 0 || static_cast<int>(text.size()) < limit) {
                text.push_back(static_cast<char>(key));
                echo_answer(w, startCol, text);
            }
        } else {
            return key;
        }
    }
}

// After the answer: the message line and the prompt line are cleared.
void prompt_done(TermWindow *pro) {
    message_line_clear();
    term_move(pro, 0, 0);
    term_clrtoeol(pro);
    term_refresh(pro);
}

} // namespace

int prompt_ask_line(const std::string &prompt, std::string &answer, int room) {
    TermWindow *pro = panelTable[PANEL_PRO].window;
    term_mvaddstr(pro, 0, 0, prompt);
    term_refresh(pro);
    int limit = ANSWER_LINE_WIDTH - static_cast<int>(prompt.size());
    if (limit < 1) limit = 1;
    if (room > 0 && room < limit) limit = room;
    const int key = line_input(pro, answer, limit);
    prompt_done(pro);
    return key;
}

int prompt_ask_key(const std::string &prompt) {
    TermWindow *pro = panelTable[PANEL_PRO].window;
    term_mvaddstr(pro, 0, 0, prompt);
    term_refresh(pro);
    const int key = term_getkey(pro);
    prompt_done(pro);
    return key;
}
