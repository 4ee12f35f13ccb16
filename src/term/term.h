// The binding to the curses library and the direct console: the only place that includes curses.
#pragma once

#include <cstdint>
#include <string>

// A curses window, opaque to everything outside src/term.
struct TermWindow;

// Curses is started on this terminal type unless the user asks for the environment's.
constexpr const char *TERM_FIXED_TYPE = "xterm";

// What the key reads return for the keys the terminal decodes (characters are returned as they
// are, 0..255): the screen names the keys, the terminal only decodes them.
struct TermKeyCodes {
    int esc;       // also what every read gives once the keyboard has gone
    int enter;     // the keypad's Enter
    int backspace; // the key the terminal calls backspace
    int down, up, left, right, home, end, pageUp, pageDown, insert, del;
    int f1;    // f1 + n - 1 is function key n, up to F12
    int other; // any other key the terminal decoded
};

// Starts curses on the named terminal type (nullptr: the environment's TERM, or the fixed type when
// TERM is unset); its key reads answer with codes. Returns 0, or -1 with a reason in *why when the
// terminal cannot be driven.
int term_start(const char *type, const TermKeyCodes &codes, std::string *why);
// Clears nothing; restores the terminal (endwin). The signals of the terminal's keys (Ctrl-C,
// Ctrl-\, Ctrl-Z) and of resizes are blocked from before the terminal gets its modes back until
// the program ends, so that a key typed as the editor ends cannot interrupt the end.
void term_end();
bool term_has_colours();
int term_lines();
int term_cols();
void term_input_modes();  // nonl, raw, noecho, in this order
void term_clear_screen(); // wclear and wrefresh of the standard screen
// Tells curses the terminal's size; every window must fit it.
void term_resize(int lines, int cols);
// Holds the screen while the terminal is too small for it: the terminal shows only the notice (one
// line, already cut to the terminal's width). Until term_release nothing else is sent and no key
// is read: keys typed meanwhile wait. The caller paints everything again after term_release.
void term_hold(const std::string &notice);
void term_release();

TermWindow *term_newwin(int lines, int cols, int y, int x);
TermWindow *term_subwin(TermWindow *parent, int lines, int cols, int y, int x);
void term_delwin(TermWindow *w);
void term_mvwin(TermWindow *w, int y, int x); // moves a window of its own (not a sub-window)
void term_keypad(TermWindow *w, bool on);

// Makes the colours current: foreground and background PC colours 0..15 (8..15 bright; a bright
// foreground is bold where the terminal has only eight colours).
void term_set_colours(TermWindow *w, int fg, int bg);
// The attributes of monochrome mode.
enum TermMono { TERM_MONO_NORMAL, TERM_MONO_REVERSE, TERM_MONO_BOLD, TERM_MONO_UNDERLINE };
// Makes the monochrome attribute current.
void term_set_mono(TermWindow *w, TermMono mono);

void term_box(TermWindow *w);
void term_move(TermWindow *w, int y, int x);
void term_addch(TermWindow *w, int ch);
void term_addstr(TermWindow *w, const std::string &s);
void term_mvaddstr(TermWindow *w, int y, int x, const std::string &s);
void term_clrtoeol(TermWindow *w);
void term_clrtocol(TermWindow *w, int col); // blanks cursor..col inclusive; the cursor stays
int term_cursor_col(TermWindow *w);
int term_width(TermWindow *w); // columns of the window
void term_erase(TermWindow *w);
void term_touch(TermWindow *w);
void term_refresh(TermWindow *w); // sends the window, and every one staged before it
// Copies the window to the screen image without sending it: it goes to the terminal, together
// with what changed in the windows refreshed or staged after it, at the next refresh or before
// the next key is read or looked for. Curses sends the changes of one refresh line by line, so
// the last of the record columns and the status fields below it are staged and go with the
// prompt, each line once, while the columns before them are sent one after the other.
void term_stage(TermWindow *w);
// Sends what was staged now.
void term_flush();
void term_beep();

// Reads one key from the window, decoded to a TermKey code. A terminal resize is handled here
// (by the resize handler) and never returned as a key.
int term_getkey(TermWindow *w);
// True once the keyboard has gone (the end of the terminal's input); from then on every key read
// gives Esc, so that every key loop ends.
bool term_input_gone();
// Waits for any key on the standard screen; a function key's whole sequence is consumed.
int term_getkey_screen();
// True when a key is waiting; the key is then read and discarded.
bool term_key_waiting();
// Called with the terminal's size (lines, columns) after it was resized, while a key is read or
// looked for: it lays the screen out again and paints it, or holds it.
void term_set_resize_handler(void (*handler)(int lines, int cols));

// Before curses starts: reads one character from standard input, unbuffered and without echo.
int console_read_char();
