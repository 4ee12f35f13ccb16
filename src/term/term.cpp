// The curses binding: screen start and end, windows, attributes, output and decoded key input.
#include "term/term.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

SCREEN *theScreen = nullptr;
bool staged = false;    // a window was staged and not yet sent
bool inputGone = false; // the keyboard has gone (end of input): every key read gives Esc

// SIGHUP and SIGTERM end the editor with the terminal as the user had it: the modes saved before
// curses started are put back and the strings that leave the alternate screen, show the cursor
// and reset the attributes are written, all with calls that are safe in a signal handler. The
// modes are read before newterm, which already turns off echo and the CR handling; the normal
// end puts back the same modes.
termios shellModes{};
bool shellModesSaved = false;

void save_shell_modes() {
    shellModesSaved = tcgetattr(STDIN_FILENO, &shellModes) == 0;
}

void restore_shell_modes() {
    if (shellModesSaved) tcsetattr(STDIN_FILENO, TCSANOW, &shellModes);
}
char leaveSequence[256] = {};
std::size_t leaveLength = 0;
constexpr int END_SIGNALS[] = {SIGHUP, SIGTERM};

extern "C" void on_end_signal(int sig) {
    if (leaveLength > 0) (void)!::write(STDOUT_FILENO, leaveSequence, leaveLength);
    restore_shell_modes();
    signal(sig, SIG_DFL);
    raise(sig);
}

void append_leave(const char *capability) {
    const char *s = tigetstr(capability);
    if (s == nullptr || s == reinterpret_cast<char *>(-1)) return;
    const std::size_t n = std::strlen(s);
    if (leaveLength + n >= sizeof leaveSequence) return;
    std::memcpy(leaveSequence + leaveLength, s, n);
    leaveLength += n;
}

// Catches the ending signals, except one the editor was started with ignored (as under nohup).
void catch_end_signals() {
    leaveLength = 0;
    for (const char *cap : {"sgr0", "cnorm", "rmcup"})
        append_leave(cap);
    for (int sig : END_SIGNALS) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = on_end_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

void release_end_signals() {
    for (int sig : END_SIGNALS) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == on_end_signal)
            signal(sig, SIG_DFL);
    }
}
void (*resizeHandler)(int lines, int cols) = nullptr;
bool manyColours = false; // the terminal has 16 colours: bright is a colour, not bold
// The colour pair of (background << 4 | foreground); 0 = none yet.
std::array<short, 256> pairOfColours{};
short nextPair = 1;

// Terminal resizes are caught here rather than by curses, which would shrink every window that no
// longer fits and leave it shrunk when the terminal grows again. The resize handler is told the
// terminal's new size and decides: it gives curses a size that every window fits (term_resize), or
// holds the screen (term_hold) while the terminal is too small for it. The signal handler also
// writes a byte into a pipe that every key wait watches besides the keyboard, so a resize is
// answered at once, whenever it comes.
volatile std::sig_atomic_t resizePending = 0;
int winchPipe[2] = {-1, -1};
struct sigaction previousWinch {};
bool winchCaught = false;

// While the screen is held, nothing but the notice reaches the terminal: refreshes only update
// curses' picture of the screen, which is sent whole once the screen is let go, and no key is read
// (keys typed meanwhile wait for the screen to show again).
bool held = false;

extern "C" void on_winch(int) {
    int saved = errno;
    resizePending = 1;
    if (winchPipe[1] >= 0) (void)!::write(winchPipe[1], "", 1);
    errno = saved;
}

void catch_winch() {
    if (::pipe2(winchPipe, O_NONBLOCK | O_CLOEXEC) != 0) winchPipe[0] = winchPipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART; // output and reads go on undisturbed; the pipe wakes the key wait
    winchCaught = sigaction(SIGWINCH, &sa, &previousWinch) == 0;
}

void release_winch() {
    if (winchCaught) sigaction(SIGWINCH, &previousWinch, nullptr);
    winchCaught = false;
    for (int &fd : winchPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    resizePending = 0;
    held = false;
}

// The signals of the terminal's own keys (Ctrl-C, Ctrl-\, Ctrl-Z) and of resizes. In raw mode
// the keys are plain keys; but from the moment curses gives the terminal its modes back, a key
// typed then would run curses' handlers on a screen that is being freed. They are blocked before
// the screen ends and stay blocked until the program ends, which is all that is left to do by
// then: the keys end nothing early and the exit code stays the editor's. The dispositions the
// program started with are put back, so that no handler of curses outlives its screen.
constexpr int KEY_SIGNALS[] = {SIGINT, SIGQUIT, SIGTSTP, SIGWINCH};
constexpr int KEY_SIGNALS_SAVED = 3; // SIGWINCH is put back by release_winch
struct sigaction startDispositions[KEY_SIGNALS_SAVED] = {};
bool dispositionsSaved = false;

void save_dispositions() {
    dispositionsSaved = true;
    for (int i = 0; i < KEY_SIGNALS_SAVED; ++i)
        if (sigaction(KEY_SIGNALS[i], nullptr, &startDispositions[i]) != 0)
            dispositionsSaved = false;
}

void block_key_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : KEY_SIGNALS)
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void restore_dispositions() {
    if (!dispositionsSaved) return;
    for (int i = 0; i < KEY_SIGNALS_SAVED; ++i)
        sigaction(KEY_SIGNALS[i], &startDispositions[i], nullptr);
    dispositionsSaved = false;
}

// Ends curses on the screen newterm made and gives the terminal back, with the signals of the
// terminal's keys blocked from before the modes come back.
void end_screen() {
    block_key_signals();
    endwin();
    delscreen(theScreen);
    theScreen = nullptr;
    restore_shell_modes();
    release_winch();
    restore_dispositions();
}

// The terminal's size now, or curses' idea of it when the terminal does not say.
void terminal_size(int *lines, int *cols) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        *lines = ws.ws_row;
        *cols = ws.ws_col;
    } else {
        *lines = LINES;
        *cols = COLS;
    }
}

// Tells the resize handler the terminal's size (after a resize, or when curses reports one).
void handle_resize() {
    resizePending = 0;
    char drain[64];
    while (winchPipe[0] >= 0 && ::read(winchPipe[0], drain, sizeof drain) > 0) {
    }
    int lines = 0, cols = 0;
    terminal_size(&lines, &cols);
    if (resizeHandler) {
        resizeHandler(lines, cols);
    } else if (!held) {
        wrefresh(curscr);
    }
}

// Waits until a key or a resize may be there. -1 when the keyboard is gone. While the screen is
// held, only a resize (or the keyboard's end) ends the wait: keys are left for later.
int wait_for_input() {
    pollfd fds[2] = {{STDIN_FILENO, static_cast<short>(held ? 0 : POLLIN), 0},
                     {winchPipe[0], POLLIN, 0}};
    int n = ::poll(fds, winchPipe[0] >= 0 ? 2 : 1, -1);
    if (n < 0) return errno == EINTR ? 0 : -1;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) return -1;
    return 0;
}

WINDOW *win(TermWindow *w) {
    return reinterpret_cast<WINDOW *>(w);
}

// PC colour numbers (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 yellow, 7 white) in
// curses' numbering.
constexpr short CURSES_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Key sequences of common emulators that a terminal description may not list. Each is bound only
// when the description leaves it free, so the description always wins.
struct ExtraKey {
    const char *sequence;
    int code;
};
constexpr ExtraKey EXTRA_KEYS[] = {
    {"\033[A", KEY_UP},     {"\033[B", KEY_DOWN},   {"\033[C", KEY_RIGHT}, {"\033[D", KEY_LEFT},
    {"\033OA", KEY_UP},     {"\033OB", KEY_DOWN},   {"\033OC", KEY_RIGHT}, {"\033OD", KEY_LEFT},
    {"\033[H", KEY_HOME},   {"\033OH", KEY_HOME},   {"\033[1~", KEY_HOME}, {"\033[7~", KEY_HOME},
    {"\033[F", KEY_END},    {"\033OF", KEY_END},    {"\033[4~", KEY_END},  {"\033[8~", KEY_END},
    {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE}, {"\033[2~", KEY_IC},   {"\033[3~", KEY_DC},
    {"\033OP", KEY_F(1)},   {"\033[11~", KEY_F(1)}, {"\033[[A", KEY_F(1)},
};

// The codes of the decoded keys, as the screen gave them at the start.
TermKeyCodes keyCodes{};

// The curses code of each decoded key, and where its code stands among keyCodes.
struct KeyMap {
    int curses;
    int TermKeyCodes::*code;
};
constexpr KeyMap KEY_MAP[] = {
    {KEY_DOWN, &TermKeyCodes::down},
    {KEY_UP, &TermKeyCodes::up},
    {KEY_LEFT, &TermKeyCodes::left},
    {KEY_RIGHT, &TermKeyCodes::right},
    {KEY_HOME, &TermKeyCodes::home},
    {KEY_END, &TermKeyCodes::end},
    {KEY_PPAGE, &TermKeyCodes::pageUp},
    {KEY_NPAGE, &TermKeyCodes::pageDown},
    {KEY_IC, &TermKeyCodes::insert},
    {KEY_DC, &TermKeyCodes::del},
    {KEY_BACKSPACE, &TermKeyCodes::backspace},
    {KEY_ENTER, &TermKeyCodes::enter},
    {KEY_A1, &TermKeyCodes::home},
    {KEY_C1, &TermKeyCodes::end},
    {KEY_A3, &TermKeyCodes::pageUp},
    {KEY_C3, &TermKeyCodes::pageDown},
};

int decode(int c) {
    if (c >= 0 && c <= 255) return c;
    for (const KeyMap &k : KEY_MAP)
        if (k.curses == c) return keyCodes.*k.code;
    if (c >= KEY_F(1) && c <= KEY_F(12)) return keyCodes.f1 + (c - KEY_F(1));
    return keyCodes.other;
}

// Sends what was staged: the screen is up to date before a key is waited for or looked at. While
// the screen is held it stays staged, to go with the whole screen when it is let go.
void send_staged() {
    if (!staged || held) return;
    staged = false;
    doupdate();
}

// Answers a resize while a key is read on w: after the screen was painted again, the terminal's
// cursor goes back to the window that waits for the key (a wait for any key on the standard
// screen leaves it where the painting put it: on a popup, say).
void resize_while_reading(WINDOW *w) {
    handle_resize();
    if (!held && w != stdscr) wrefresh(w);
}

// Reads a key; a resize is answered by repainting and reading on. The key is taken without
// waiting in curses, so that the wait itself can watch for resizes too. While the screen is held
// no key is read. A keyboard that is gone reads as Esc, so that every key loop ends instead of
// spinning.
int read_key(WINDOW *w) {
    int emptyReads = 0; // reads that found nothing although the keyboard had something
    send_staged();
    for (;;) {
        if (resizePending) resize_while_reading(w);
        if (held) {
            if (wait_for_input() != 0) {
                inputGone = true;
                return keyCodes.esc;
            }
            continue;
        }
        nodelay(w, TRUE);
        int c = wgetch(w);
        nodelay(w, FALSE);
        if (c == KEY_RESIZE) {
            resize_while_reading(w);
            continue;
        }
        if (c != ERR) return decode(c);
        if (emptyReads > 1 || wait_for_input() != 0) {
            inputGone = true;
            return keyCodes.esc;
        }
        // Readable input that curses cannot read is an end of file; a resize alone is not.
        emptyReads = resizePending ? 0 : emptyReads + 1;
    }
}

short colour_pair(int fg, int bg) {
    int index = (bg & 0xF) << 4 | (fg & 0xF);
    if (fg == COLOR_WHITE && bg == COLOR_BLACK) return 0; // pair 0 is white on black already
    if (pairOfColours[index] == 0 && nextPair < COLOR_PAIRS) {
        init_pair(nextPair, static_cast<short>(fg), static_cast<short>(bg));
        pairOfColours[index] = nextPair++;
    }
    return pairOfColours[index];
}

} // namespace

int term_start(const char *type, const TermKeyCodes &codes, std::string *why) {
    keyCodes = codes;
    if (type == nullptr) {
        type = std::getenv("TERM");
        if (type == nullptr || *type == '\0') type = TERM_FIXED_TYPE;
    }
    save_dispositions(); // before newterm, which catches some of them
    catch_winch();       // before newterm, so that curses leaves the signal to us
    save_shell_modes();
    theScreen = newterm(type, stdout, stdin);
    if (theScreen == nullptr) {
        restore_shell_modes();
        release_winch();
        restore_dispositions();
        if (why) *why = std::string("Unknown terminal type: ") + type;
        return -1;
    }
    set_term(theScreen);
    // A terminal that cannot put the cursor anywhere would paint the panels onto a line or two.
    const char *cup = tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<char *>(-1)) {
        end_screen();
        if (why) *why = std::string("The terminal type ") + type + " cannot move the cursor";
        return -1;
    }
    catch_end_signals();
    set_escdelay(25); // Esc must act at once: it leaves edit mode and quits review mode
    for (const ExtraKey &k : EXTRA_KEYS)
        if (key_defined(k.sequence) == 0) define_key(k.sequence, k.code);
    if (has_colors()) {
        start_color();
        manyColours = COLORS >= 16;
    }
    return 0;
}

void term_end() {
    if (theScreen == nullptr) return;
    end_screen();
    release_end_signals();
}

bool term_input_gone() {
    return inputGone;
}

bool term_has_colours() {

    return has_colors();
}
int term_lines() {
    return LINES;
}
int term_cols() {
    return COLS;
}

void term_input_modes() {
    nonl();
    raw();
    noecho();
}

void term_clear_screen() {
    wclear(stdscr);
    if (held) {
        wnoutrefresh(stdscr);
        return;
    }
    wrefresh(stdscr);
    staged = false;
}

void term_resize(int lines, int cols) {
    if (lines != LINES || cols != COLS) resize_term(lines, cols);
}

void term_hold(const std::string &notice) {
    held = true;
    werase(stdscr);
    mvwaddstr(stdscr, 0, 0, notice.c_str());
    clearok(stdscr, TRUE);
    wrefresh(stdscr);
}

void term_release() {
    held = false;
}

TermWindow *term_newwin(int lines, int cols, int y, int x) {
    if (y + lines > LINES || x + cols > COLS) return nullptr;
    return reinterpret_cast<TermWindow *>(newwin(lines, cols, y, x));
}

void term_mvwin(TermWindow *w, int y, int x) {
    mvwin(win(w), y, x);
}

TermWindow *term_subwin(TermWindow *parent, int lines, int cols, int y, int x) {
    if (parent == nullptr) return nullptr;
    return reinterpret_cast<TermWindow *>(subwin(win(parent), lines, cols, y, x));
}

void term_delwin(TermWindow *w) {
    if (w) delwin(win(w));
}

void term_keypad(TermWindow *w, bool on) {
    keypad(win(w), on ? TRUE : FALSE);
}

void term_set_mono(TermWindow *w, TermMono mono) {
    attr_t a = A_NORMAL;
    switch (mono) {
    case TERM_MONO_REVERSE:
        a = A_REVERSE;
        break;
    case TERM_MONO_BOLD:
        a = A_BOLD;
        break;
    case TERM_MONO_UNDERLINE:
        a = A_UNDERLINE;
        break;
    case TERM_MONO_NORMAL:
        break;
    }
    wattrset(win(w), a);
}

void term_set_colours(TermWindow *w, int fg, int bg) {
    int cfg = CURSES_COLOUR[fg & 7];
    int cbg = CURSES_COLOUR[bg & 7];
    attr_t extra = A_NORMAL;
    if (fg & 8) {
        if (manyColours)
            cfg += 8;
        else
            extra = A_BOLD;
    }
    if ((bg & 8) && manyColours) cbg += 8;
    wattrset(win(w), COLOR_PAIR(colour_pair(cfg, cbg)) | extra);
}

void term_box(TermWindow *w) {
    box(win(w), 0, 0);
}
void term_move(TermWindow *w, int y, int x) {
    wmove(win(w), y, x);
}
void term_addch(TermWindow *w, int ch) {
    waddch(win(w), static_cast<unsigned char>(ch));
}
void term_addstr(TermWindow *w, const std::string &s) {
    waddstr(win(w), s.c_str());
}
void term_mvaddstr(TermWindow *w, int y, int x, const std::string &s) {
    mvwaddstr(win(w), y, x, s.c_str());
}
void term_clrtoeol(TermWindow *w) {
    wclrtoeol(win(w));
}

int term_cursor_col(TermWindow *w) {
    return getcurx(win(w));
}
int term_width(TermWindow *w) {
    return getmaxx(win(w));
}

void term_clrtocol(TermWindow *w, int col) {
    WINDOW *wp = win(w);
    int y = getcury(wp), x = getcurx(wp);
    int last = col < getmaxx(wp) ? col : getmaxx(wp) - 1;
    for (int c = x; c <= last; ++c)
        mvwaddch(wp, y, c, ' ');
    wmove(wp, y, x);
}

void term_erase(TermWindow *w) {
    werase(win(w));
}
void term_touch(TermWindow *w) {
    touchwin(win(w));
}
void term_refresh(TermWindow *w) {
    if (held) {
        term_stage(w);
        return;
    }
    wrefresh(win(w));
    staged = false;
}
void term_stage(TermWindow *w) {
    wnoutrefresh(win(w));
    staged = true;
}
void term_flush() {
    send_staged();
}
void term_beep() {
    beep();
}

int term_getkey(TermWindow *w) {
    return read_key(win(w));
}

int term_getkey_screen() {
    keypad(stdscr, TRUE); // decode a function key whole, so none of it is left for the next read
    int c = read_key(stdscr);
    keypad(stdscr, FALSE);
    return c;
}

bool term_key_waiting() {
    if (resizePending) handle_resize();
    if (held) return false; // the key waits for the screen
    send_staged();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    int c = wgetch(stdscr);
    nodelay(stdscr, FALSE);
    keypad(stdscr, FALSE);
    if (c == KEY_RESIZE) {
        handle_resize();
        return false;
    }
    return c != ERR;
}

void term_set_resize_handler(void (*handler)(int lines, int cols)) {
    resizeHandler = handler;
}

int console_read_char() {
    unsigned char c = 0;
    termios saved{};
    bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return n == 1 ? c : -1;
}
