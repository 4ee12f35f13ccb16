// Questions on the prompt line, the line editor, numeric answers and the commands A, N, H and F.
#include "core/prompt.h"

#include "core/record.h"
#include "core/state.h"
#include "panels/panels.h"
#include "term/term.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

int line_input(TermWindow *w, std::string &text, int limit) {
    text.clear();
    for (;;) {
        int key = term_getkey(w);
        if (key == TK_BACKSPACE) {
            if (!text.empty()) {
                text.pop_back();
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
    TermWindow *pro = panelTable[PRO].window;
    term_mvaddstr(pro, 0, 0, prompt);
    term_refresh(pro);
    int result = 0;
    if (answer) {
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

namespace {

// Reads a number as strtoll does, telling apart "nothing to scan" and "no number here".
std::int64_t scan_number(const char *s, int base) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
    if (*s == '\0') return NUMBER_NOTHING;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, base);
    if (end == s) return NUMBER_INVALID;
    if (errno == ERANGE && base == 16) {
        // Beyond 63 bits: read as the unsigned number would be, so that all F's still mean -1.
        unsigned long long u = std::strtoull(s, nullptr, base);
        v = static_cast<long long>(u);
    }
    return v;
}

} // namespace

std::int64_t parse_number(const std::string &text) {
    if (!text.empty() && text[0] == '$') return scan_number(text.c_str() + 1, 16);
    if (!text.empty() && text[0] == '^')
        return text.size() > 1 ? static_cast<unsigned char>(text[1]) : 0;
    return scan_number(text.c_str(), 10);
}

std::int64_t decimal_value(const std::string &text) {
    const char *s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    if (*s != '+' && *s != '-' && !std::isdigit(static_cast<unsigned char>(*s))) return 0;
    return std::strtoll(s, nullptr, 10);
}

void ask_main_file_name() {
    EditorState &ed = editor();
    prompt_input("Enter file name:", &ed.mainFileName);
    close_main_file();
}

int ask_record_size() {
    EditorState &ed = editor();
    prompt_input("Enter Record size:", &ed.scratchLine);
    std::int64_t v = decimal_value(ed.scratchLine);
    return (v >= 1 && v <= MAX_RECORD_SIZE) ? static_cast<int>(v) : MAX_RECORD_SIZE;
}

void jump_command(bool byAddress) {
    EditorState &ed = editor();
    if (!byAddress) {
        prompt_input("Enter block number:", &ed.scratchLine);
        show_record(decimal_value(ed.scratchLine), HL_SECTION);
        return;
    }
    prompt_input("Enter address (precede with '$' if hex):", &ed.scratchLine);
    std::int64_t v = parse_number(ed.scratchLine);
    if (v == NUMBER_INVALID) {
        show_message("Invalid numeric input");
        return;
    }
    show_record(v / ed.recordSize, HL_SECTION);
}
