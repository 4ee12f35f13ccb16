// The screen-test harness: pty and pipe runs, libvterm screen reading, gtest predicates.
#include "screen.h"

#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

namespace screen {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SEND_LIMIT_MS = 3000;         // how long a write may wait for the program to read
constexpr int SETTLE_LIMIT_MS = 3000;       // the longest settle()
constexpr int TERM_GRACE_MS = 1000;         // between SIGTERM and SIGKILL
// The limit is tested before each read, so one call may go over it by less than a 16384-byte
// buffer. It makes the call return even while a program writes without end, so that the loops
// around it get to look at their deadlines.
constexpr std::size_t READ_BURST = 1 << 20; // most bytes taken in one read_available()

// Rounds up, because callers take 0 as "time is over" and pass the value to poll: 0.3 ms left
// gives 1 and not an early end, and a deadline already past gives 0, never a negative number that
// poll would take as "wait for ever".
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point after_ms(int ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// argv and envp for execve, built before fork so the child only makes system calls.
struct ExecArgs {
    // The pointers in argv and envp point into these strings, so the strings must not change or
    // move once the constructor has filled the arrays.
    std::vector<std::string> strings;
    std::vector<char *> argv, envp;
    std::string path, cwd, exec_error, cwd_error;

    ExecArgs(const std::string &program, const Options &opts) : path(program), cwd(opts.cwd) {
        strings.reserve(1 + opts.args.size() + opts.env.size());
        strings.push_back(program);
        for (const auto &a : opts.args)
            strings.push_back(a);
        for (const auto &e : opts.env)
            strings.push_back(e);
        std::size_t nargs = 1 + opts.args.size();
        // Pointers are taken only now that the last string is in place. With one argument and two
        // variables nargs is 2: strings 0 and 1 go to argv, 2 and 3 to envp. Both arrays then get
        // the null pointer that execve needs as their end.
        for (std::size_t i = 0; i < strings.size(); i++)
            (i < nargs ? argv : envp).push_back(strings[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        exec_error = "screen harness: cannot run " + program + "\n";
        cwd_error = "screen harness: cannot enter " + cwd + "\n";
    }

    // In the child after fork: plain signal state, the working directory, no inherited descriptors.
    [[noreturn]] void exec() const {
        // A blocked mask and ignored signals survive execve. run_plain() ignores SIGPIPE in the
        // test process, so without this reset the program would start with it ignored too.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // The calls for SIGKILL and SIGSTOP fail, which does no harm: their action cannot be
        // changed anyway.
        for (int sig = 1; sig < NSIG; sig++)
            sigaction(sig, &dfl, nullptr);
        // An empty cwd leaves the program in the test's own directory. The messages go to
        // descriptor 2, which is already the terminal or the pipe, so a failed start shows up in
        // what the test reads, together with exit code 127.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            (void)!::write(2, cwd_error.data(), cwd_error.size());
            _exit(127);
        }
        close_range(3, ~0U, 0);
        execve(path.c_str(), argv.data(), envp.data());
        (void)!::write(2, exec_error.data(), exec_error.size());
        _exit(127);
    }
};

// A pidfd becomes readable when the process ends, so poll() can wait for output and exit together.
// On -1 the callers fall back to looking at the child every 10 ms.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Exit status without reaping: the zombie keeps the pid, so the process group stays ours to signal.
bool peek_exit(pid_t pid, int *status) {
    // With WNOHANG, waitid also returns 0 when the child is still running and then leaves si_pid
    // at 0, hence the zeroed struct and the comparison with pid. An exit with 3 gives status 3, a
    // death by SIGKILL 128 + 9 = 137.
    siginfo_t si{};
    if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        si.si_pid != pid)
        return false;
    *status = si.si_code == CLD_EXITED ? si.si_status : 128 + si.si_status;
    return true;
}

// Processes that a program leaves behind are re-parented to the test, not to init, so that
// reap_group() can collect them too and a test ends with nothing of its programs left running.
void adopt_orphans() {
    // The static makes the call happen once per process, however many programs are started.
    static const bool adopted = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)adopted;
}

// Kills the program and everything in its process group, and reaps them all. The leader must not
// have been reaped yet: its pid keeps the group id from going to anyone else.
void reap_group(pid_t leader) {
    // The leader is signalled by its own pid as well, because it makes its group only after the
    // fork: killed before that, it would not be reached through the group id.
    kill(leader, SIGKILL);
    kill(-leader, SIGKILL);
    for (;;) {
        // A negative pid waits for any child in that group, adopted orphans included, and blocks
        // until each has died. EINTR only repeats the wait.
        pid_t r = waitpid(-leader, nullptr, 0);
        if (r < 0 && errno != EINTR) break; // ECHILD: no one of the group is left
    }
}

void set_nonblock(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The lead byte holds the top bits and each following byte six more: U+00E9 becomes C3 A9, and
// U+2500 becomes E2 94 80.
void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Screen columns taken by UTF-8 text, one per code point (the harness has no use for wide text).
int columns(std::string_view s) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the two bytes C3 A9
    // count as one column.
    int n = 0;
    for (unsigned char b : s)
        n += (b & 0xC0) != 0x80;
    return n;
}

std::string trim_right(std::string s) {
    // For an empty or all-blank string the search gives npos, and npos + 1 wraps to 0, so
    // everything is erased. For "ab  " it gives 1, and the text is cut at 2.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

struct KeyName {
    const char *name;
    Key key;
};

// The names that keys() accepts between angle brackets, matched without regard to case. Enter and
// Backspace have two spellings each.
constexpr KeyName KEY_NAMES[] = {
    {"Up", Key::Up},         {"Down", Key::Down},
    {"Left", Key::Left},     {"Right", Key::Right},
    {"Home", Key::Home},     {"End", Key::End},
    {"PageUp", Key::PageUp}, {"PageDown", Key::PageDown},
    {"Insert", Key::Insert}, {"Delete", Key::Delete},
    {"F1", Key::F1},         {"F2", Key::F2},
    {"F3", Key::F3},         {"F4", Key::F4},
    {"F5", Key::F5},         {"F6", Key::F6},
    {"F7", Key::F7},         {"F8", Key::F8},
    {"F9", Key::F9},         {"F10", Key::F10},
    {"F11", Key::F11},       {"F12", Key::F12},
    {"Enter", Key::Enter},   {"CR", Key::Enter},
    {"Esc", Key::Esc},       {"Tab", Key::Tab},
    {"BS", Key::Backspace},  {"Backspace", Key::Backspace},
};

// Keys without a case of their own are taken as function keys, so a new key of another sort needs
// a case here as well as a name in KEY_NAMES.
VTermKey vterm_key(Key k) {
    switch (k) {
    case Key::Up:
        return VTERM_KEY_UP;
    case Key::Down:
        return VTERM_KEY_DOWN;
    case Key::Left:
        return VTERM_KEY_LEFT;
    case Key::Right:
        return VTERM_KEY_RIGHT;
    case Key::Home:
        return VTERM_KEY_HOME;
    case Key::End:
        return VTERM_KEY_END;
    case Key::PageUp:
        return VTERM_KEY_PAGEUP;
    case Key::PageDown:
        return VTERM_KEY_PAGEDOWN;
    case Key::Insert:
        return VTERM_KEY_INS;
    case Key::Delete:
        return VTERM_KEY_DEL;
    case Key::Enter:
        return VTERM_KEY_ENTER;
    case Key::Esc:
        return VTERM_KEY_ESCAPE;
    case Key::Tab:
        return VTERM_KEY_TAB;
    case Key::Backspace:
        return VTERM_KEY_BACKSPACE;
    default:
        break;
    }
    // Relies on F1 to F12 being consecutive in Key: F5 lies 4 after F1, so n is 5.
    int n = static_cast<int>(k) - static_cast<int>(Key::F1) + 1;
    return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n));
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // tolower is undefined for negative values, which a plain char above 0x7F may be, hence the
    // casts.
    for (std::size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int colour(const VTermColor &c, bool fg) {
    // The default test has to come first: in libvterm "default" is a flag beside the colour's
    // type, so a default colour would also pass as an indexed or RGB one. All direct RGB colours
    // fold into RGB_COLOUR, so tests cannot tell one from another.
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return DEFAULT_COLOUR;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return RGB_COLOUR;
}

} // namespace

// Owns the libvterm instance. The screen belongs to vt and goes with it in vterm_free, and vt must
// stay declared before screen because the constructor obtains the screen from it.
struct Terminal::VTermHandle {
    VTerm *vt;
    VTermScreen *screen;
    VTermHandle(int rows, int cols) : vt(vterm_new(rows, cols)), screen(vterm_obtain_screen(vt)) {}
    ~VTermHandle() { vterm_free(vt); }
    VTermHandle(const VTermHandle &) = delete;
    VTermHandle &operator=(const VTermHandle &) = delete;
};

Terminal::Terminal(const std::string &program, const Options &opts)
    : rows_(opts.rows), cols_(opts.cols), vt_(std::make_unique<VTermHandle>(opts.rows, opts.cols)) {
    vterm_set_utf8(vt_->vt, 1);
    // libvterm keeps this pointer and hands on_output() both its replies to the program's queries
    // and the bytes of pressed keys, so the Terminal must stay at the same address while it lives.
    vterm_output_set_callback(vt_->vt, &Terminal::on_output, this);
    vterm_screen_enable_altscreen(vt_->screen, 1);
    vterm_screen_reset(vt_->screen, 1);

    ExecArgs exec_args(program, opts);
    adopt_orphans();
    struct winsize ws {};
    // The pty has its size before the program starts, so the first size the program asks for
    // agrees with the grid of libvterm.
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    // forkpty, in its steps, so that the modes are read before the program can change them.
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) == 0) {
        tcgetattr(slave, &start_modes_);
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            // login_tty starts a new session with the slave as controlling terminal and as
            // descriptors 0 to 2. That makes the child the leader of its own process group, which
            // the signals to -pid_ depend on.
            if (login_tty(slave) != 0) _exit(127);
            exec_args.exec();
        }
        // If the test kept the slave open, the master would never report EIO, and eof_ would stay
        // false after the program and its children had gone.
        close(slave);
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "openpty or fork: " << std::strerror(errno);
        if (master_ >= 0) close(master_);
        master_ = -1;
        // Leaves the object looking like a program that has ended with 127, so later waits return
        // at once instead of running to their limits.
        eof_ = exited_ = true;
        status_ = 127;
        return;
    }
    // Close-on-exec keeps the master out of other programs the test starts. Non-blocking mode is
    // what lets read_available() and flush_pending() stop at EAGAIN.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    set_nonblock(master_);
    pidfd_ = open_pidfd(pid_);
}

Terminal::~Terminal() {
    if (pid_ > 0) {
        // check_exit() only peeks, so even a program that has ended is still a zombie here and its
        // group id is still valid for reap_group(), which runs in either case to collect what the
        // program left behind.
        if (!check_exit()) {
            kill(pid_, SIGTERM);
            kill(-pid_, SIGTERM);
            auto deadline = after_ms(TERM_GRACE_MS);
            // Pumping instead of sleeping keeps taking output, so a program blocked on a full
            // terminal can go on and act on SIGTERM.
            while (!check_exit() && ms_left(deadline) > 0)
                pump(ms_left(deadline));
        }
        reap_group(pid_);
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (master_ >= 0) close(master_);
}

void Terminal::on_output(const char *s, std::size_t len, void *user) {
    // Only queues the bytes: this runs inside libvterm calls, and flush_pending() does the writing
    // later, in the same order.
    static_cast<Terminal *>(user)->pending_.append(s, len);
}

void Terminal::read_available() {
    char buf[16384];
    std::size_t taken = 0;
    while (!eof_ && taken < READ_BURST) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            // raw_ keeps every byte received and only grows here; settle() compares its size to
            // notice new output.
            raw_.append(buf, static_cast<std::size_t>(n));
            vterm_input_write(vt_->vt, buf, static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else {
            // From here on the master is neither read, written nor polled. The queued input is
            // dropped because nobody is left to read it.
            eof_ = true; // EIO: every holder of the terminal has closed it
            pending_.clear();
        }
    }
    flush_pending(); // terminal replies produced by what was just read
}

// Writes as much as the pty takes now. On EAGAIN the rest stays queued, and pump() waits for
// POLLOUT to go on.
void Terminal::flush_pending() {
    while (!pending_.empty() && !eof_) {
        ssize_t n = ::write(master_, pending_.data(), pending_.size());
        if (n > 0)
            pending_.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

bool Terminal::check_exit() {
    // Once set, exited_ and status_ stay as they are, so the answer can be asked for any number of
    // times.
    if (!exited_ && peek_exit(pid_, &status_)) exited_ = true;
    return exited_;
}

// One round of waiting: reads output and writes pending input as the pty allows, and notices the
// exit of the child. Returns after the first event or after timeout_ms.
void Terminal::pump(int timeout_ms) {
    pollfd fds[2];
    nfds_t n = 0;
    int master_at = -1, pid_at = -1;
    if (!eof_) {
        master_at = static_cast<int>(n);
        // POLLOUT is asked for only with input queued. The pty can nearly always be written, so
        // poll would otherwise return at once and the waits would spin.
        fds[n++] = {master_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
    }
    if (!exited_ && pidfd_ >= 0) {
        pid_at = static_cast<int>(n);
        fds[n++] = {pidfd_, POLLIN, 0};
    }
    // The terminal is closed and the child has ended: no event can come, so don't sleep out the
    // timeout.
    if (n == 0 && exited_) return;
    if (!exited_ && pidfd_ < 0 && timeout_ms > 10)
        timeout_ms = 10; // no pidfd: look at the child often
    // Covers a timeout and an interrupted poll. The look at the child is what notices its exit
    // when there is no pidfd.
    if (poll(fds, n, timeout_ms) <= 0) {
        if (!exited_) check_exit();
        return;
    }
    // A hang-up must lead to a read as well: the read returns EIO and sets eof_, which takes the
    // master out of later polls.
    if (master_at >= 0 && (fds[master_at].revents & (POLLIN | POLLHUP | POLLERR))) read_available();
    if (master_at >= 0 && (fds[master_at].revents & POLLOUT)) flush_pending();
    if (pid_at >= 0 && fds[pid_at].revents) check_exit();
}

void Terminal::send(std::string_view bytes) {
    // Appended behind key bytes and replies already queued, so the program gets everything in the
    // order it was made.
    pending_.append(bytes);
    auto deadline = after_ms(SEND_LIMIT_MS);
    for (;;) {
        flush_pending();
        if (pending_.empty() || eof_) break;
        if (ms_left(deadline) == 0) {
            ADD_FAILURE() << "the program did not read its input; " << pending_.size()
                          << " bytes not sent";
            pending_.clear();
            break;
        }
        // pump() also reads while it waits, so a program stuck writing its own output gets free to
        // read its input.
        pump(ms_left(deadline));
    }
    pending_.clear(); // what a program that ended cannot read any more
    read_available();
}

void Terminal::type(std::string_view bytes) {
    // Replies to queries the program has already sent are queued first and so go ahead of the
    // typed bytes.
    read_available();
    send(bytes);
}

void Terminal::press(Key k, int times) {
    read_available(); // the cursor-key mode is whatever the program last asked for
    // Each call puts the key's bytes into pending_ through on_output(), and the empty send() then
    // writes them out. Up becomes ESC [ A, or ESC O A once the program has asked for application
    // cursor keys.
    for (int i = 0; i < times; i++)
        vterm_keyboard_key(vt_->vt, vterm_key(k), VTERM_MOD_NONE);
    send({});
}

void Terminal::keys(std::string_view spec) {
    read_available();
    for (std::size_t i = 0; i < spec.size(); i++) {
        // A "<" without a later ">" stands for itself. "ab<C-x><Enter>" gives a, b, the byte 0x18
        // and the Enter key, queued whole and sent by the one send() at the end.
        std::size_t close = spec[i] == '<' ? spec.find('>', i + 1) : std::string_view::npos;
        if (close == std::string_view::npos) {
            pending_ += spec[i];
            continue;
        }
        std::string_view name = spec.substr(i + 1, close - i - 1);
        // Moves to the ">", so that the loop's increment continues behind it.
        i = close;
        if (same_name(name, "lt")) {
            pending_ += '<';
        } else if (same_name(name, "Space")) {
            pending_ += ' ';
        } else if (name.size() == 3 && (name[0] == 'C' || name[0] == 'c') && name[1] == '-') {
            // The control byte is the low five bits of the upper-case character: X is 0x58, so C-x
            // gives 0x18. C-? is handled apart because DEL, 0x7F, does not follow that rule.
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[2])));
            if (c == '?')
                pending_ += '\x7f';
            else if (c >= '@' && c <= '_')
                pending_ += static_cast<char>(c & 0x1F);
            else
                ADD_FAILURE() << "no control key <" << name << ">";
        } else {
            // An unknown name fails the test but sends nothing for itself; the rest of the spec
            // still goes out.
            const KeyName *found = nullptr;
            for (const auto &kn : KEY_NAMES)
                if (same_name(name, kn.name)) found = &kn;
            if (found)
                vterm_keyboard_key(vt_->vt, vterm_key(found->key), VTERM_MOD_NONE);
            else
                ADD_FAILURE() << "unknown key <" << name << "> in \"" << spec << "\"";
        }
    }
    send({});
}

bool Terminal::wait_until(const std::function<bool()> &pred, int ms) {
    auto deadline = after_ms(ms);
    for (;;) {
        // Reading comes before the predicate and the predicate before the deadline, so it runs at
        // least once even with ms 0, and it sees the last output of a program that has just ended.
        read_available();
        if (pred()) return true;
        if (ms_left(deadline) == 0 || (eof_ && exited_)) return false; // nothing more can change
        pump(ms_left(deadline));
    }
}

bool Terminal::wait_text(int row, int col, std::string_view want, int ms) {
    // Just as many columns as the wanted text has are compared, so whatever follows on the row
    // does not matter. Text that would run past the right edge can never match.
    int len = columns(want);
    return wait_until([&] { return text(row, col, len) == want; }, ms);
}

void Terminal::settle(int quiet_ms) {
    auto limit = after_ms(SETTLE_LIMIT_MS);
    for (;;) {
        read_available();
        // Each arrival of output starts a new quiet period of quiet_ms. The overall limit is
        // looked at only between periods, and reaching it returns without a failure, so a program
        // that draws steadily does not hang the test.
        std::size_t before = raw_.size();
        auto quiet_until = after_ms(quiet_ms);
        while (raw_.size() == before && !eof_ && ms_left(quiet_until) > 0)
            pump(ms_left(quiet_until));
        if (raw_.size() == before || ms_left(limit) == 0) return;
    }
}

std::string Terminal::text(int r, int c, int len) const {
    std::string out;
    if (r < 0 || r >= rows_) return out;
    // The range is clipped to the screen: c = -2 with len 5 gives columns 0 to 2. A row outside
    // the screen gives an empty string.
    for (int col = std::max(c, 0); col < cols_ && col < c + len; col++) {
        VTermScreenCell sc{};
        vterm_screen_get_cell(vt_->screen, VTermPos{r, col}, &sc);
        if (sc.chars[0] == static_cast<uint32_t>(-1)) continue; // right half of a wide character
        // Cells never written come back as spaces, so that positions in the string keep matching
        // columns.
        if (sc.chars[0] == 0) {
            out += ' ';
            continue;
        }
        // A cell can hold a base character and combining marks after it.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && sc.chars[i]; i++)
            append_utf8(out, sc.chars[i]);
    }
    return out;
}

std::string Terminal::row(int r) const {
    return text(r, 0, cols_);
}

Cell Terminal::cell(int r, int c) const {
    Cell out;
    // A position outside the screen gives a default Cell and no failure.
    if (r < 0 || r >= rows_ || c < 0 || c >= cols_) return out;
    VTermScreenCell sc{};
    vterm_screen_get_cell(vt_->screen, VTermPos{r, c}, &sc);
    out.ch = sc.chars[0] ? static_cast<char32_t>(sc.chars[0]) : U' ';
    out.bold = sc.attrs.bold;
    out.underline = sc.attrs.underline != VTERM_UNDERLINE_OFF;
    out.reverse = sc.attrs.reverse;
    out.blink = sc.attrs.blink;
    out.fg = colour(sc.fg, true);
    out.bg = colour(sc.bg, false);
    return out;
}

Pos Terminal::cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_->vt), &p);
    return {p.row, p.col};
}

std::string Terminal::snapshot() const {
    std::string out;
    char num[16];
    for (int r = 0; r < rows_; r++) {
        // The bars on both sides of each row make trailing blanks visible.
        std::snprintf(num, sizeof num, "%2d|", r);
        out += num + row(r) + "|\n";
    }
    return out;
}

void Terminal::resize(int rows, int cols) {
    // Output drawn for the old size has to go into the old grid. The new grid must then be ready
    // before TIOCSWINSZ, whose SIGWINCH makes the program redraw.
    read_available();
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_->vt, rows, cols);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
}

bool Terminal::other_program_writes(std::string_view bytes) {
    read_available();
    const char *name = master_ >= 0 ? ptsname(master_) : nullptr;
    // Opens the slave side by name, so the bytes arrive at the master mixed in with the program's
    // own output. O_NOCTTY keeps the terminal from becoming the test's controlling one.
    const int fd = name ? ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}

void Terminal::hang_up() {
    // Takes the last output while the master can still be read. Closing it hangs up the terminal,
    // and the kernel sends SIGHUP to the program's session leader.
    read_available();
    if (master_ >= 0) close(master_);
    master_ = -1;
    eof_ = true;
}

int Terminal::wait_exit(int ms) {

    auto deadline = after_ms(ms);
    read_available();
    while (!check_exit()) {
        // -1 cannot be mistaken for an exit status, as peek_exit() gives none below 0;
        // exits_with() relies on this to tell "still running".
        if (ms_left(deadline) == 0) return -1;
        pump(ms_left(deadline));
    }
    // Output still on its way through the pty; a process the program left behind may hold the
    // terminal open, so this is bounded too.
    auto drain = after_ms(500);
    while (!eof_ && ms_left(drain) > 0)
        pump(ms_left(drain));
    return status_;
}

bool Terminal::modes(termios *now) const {
    // On Linux tcgetattr on the master gives the settings of the slave, so this shows the modes
    // the program has set. It is false after hang_up().
    return master_ >= 0 && tcgetattr(master_, now) == 0;
}

bool Terminal::running() {
    read_available();
    return !check_exit();
}

Result run_plain(const std::string &program, const Options &opts, std::string_view stdin_data,
                 int timeout_ms) {
    // Holds for the whole test process from the first call on. A write to a closed pipe then fails
    // with EPIPE, which the loop below takes as the end of the input.
    static const bool sigpipe_ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)sigpipe_ignored; // a program that stops reading its input must not end the test

    Result res;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return res;
    }
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        for (int fd : {in[0], in[1]})
            close(fd);
        return res;
    }
    ExecArgs exec_args(program, opts);
    adopt_orphans();
    pid_t pid = fork();
    if (pid == 0) {
        setsid(); // no controlling terminal: the program cannot reach the test's console
        // dup2 clears close-on-exec on the copies, so only descriptors 0 to 2 reach the program.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        exec_args.exec();
    }
    // The test must not keep the child's ends: with a write end open here, the output pipes would
    // never come to their end.
    for (int fd : {in[0], out[1], err[1]})
        close(fd);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        for (int fd : {in[1], out[0], err[0]})
            close(fd);
        return res;
    }
    // From here on -1 marks a pipe as closed and leaves it out of the poll.
    int to_child = in[1], from_out = out[0], from_err = err[0];
    for (int fd : {to_child, from_out, from_err})
        set_nonblock(fd);
    std::size_t written = 0;
    // With nothing to send, closing at once lets the program read end of file instead of waiting.
    if (stdin_data.empty()) {
        close(to_child);
        to_child = -1;
    }
    int pidfd = open_pidfd(pid);
    bool exited = false, killed = false;
    auto deadline = after_ms(timeout_ms);
    for (;;) {
        if (!exited) exited = peek_exit(pid, &res.code);
        // Exit alone is not enough: output may still lie in the pipes, or a process left behind
        // may still be writing, so both must have reached their end.
        if (exited && from_out < 0 && from_err < 0) break;
        // The first time-out kills the group and allows another second to drain the pipes; the
        // second one gives up on them.
        if (ms_left(deadline) == 0) {
            if (killed) break; // something outside the group holds the pipes
            kill(pid, SIGKILL);
            kill(-pid, SIGKILL);
            killed = true;
            deadline = after_ms(1000);
        }
        pollfd fds[4];
        nfds_t n = 0;
        if (from_out >= 0) fds[n++] = {from_out, POLLIN, 0};
        if (from_err >= 0) fds[n++] = {from_err, POLLIN, 0};
        if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
        // Left out once the exit is known, because a pidfd stays readable and poll would return at
        // once each time.
        if (!exited && pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        int wait = ms_left(deadline);
        if (!exited && pidfd < 0 && wait > 10) wait = 10;
        if (poll(fds, n, wait) < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < n; i++) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == to_child) {
                // Input is written piece by piece between reads of the output, so a program that
                // fills its output pipe before it has read all its input cannot lock up with the
                // test.
                ssize_t k = ::write(fd, stdin_data.data() + written, stdin_data.size() - written);
                if (k > 0) written += static_cast<std::size_t>(k);
                if ((k < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_data.size()) {
                    close(to_child); // all sent, or the program closed its input
                    to_child = -1;
                }
            } else if (fd == from_out || fd == from_err) {
                char buf[16384];
                ssize_t k = ::read(fd, buf, sizeof buf);
                if (k > 0) {
                    (fd == from_out ? res.out : res.err).append(buf, static_cast<std::size_t>(k));
                } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(fd);
                    (fd == from_out ? from_out : from_err) = -1;
                }
            }
        }
    }
    for (int fd : {to_child, from_out, from_err, pidfd})
        if (fd >= 0) close(fd);
    // peek_exit() has left the leader unreaped, as reap_group() requires.
    reap_group(pid);
    // Replaces the 137 of the harness's own SIGKILL, so a time-out can be told from an exit of the
    // program.
    if (killed) res.code = -1;
    return res;
}

Options hermetic(const TempDir &dir, std::vector<std::string> args) {
    Options o;
    o.args = std::move(args);
    // These three variables are the whole environment, with nothing taken from the test's own.
    // HOME and the working directory lie in dir, which must outlive the run.
    o.env = {"TERM=xterm", "PATH=/usr/bin:/bin", "HOME=" + dir.path()};
    o.cwd = dir.path();
    return o;
}

::testing::AssertionResult shows_text(Terminal &t, int row, int col, std::string_view text,
                                      int ms) {
    if (t.wait_text(row, col, text, ms)) return ::testing::AssertionSuccess();
    // running() reads more output, so the screen printed at the end may be newer than the text
    // quoted as found.
    return ::testing::AssertionFailure()
           << "expected \"" << text << "\" at row " << row << ", col " << col << "; found \""
           << t.text(row, col, columns(text)) << "\" (waited up to " << ms << " ms"
           << (t.running() ? "" : "; the program has ended") << "). Screen:\n"
           << t.snapshot();
}

::testing::AssertionResult shows_rows(Terminal &t, int first_row,
                                      const std::vector<std::string> &lines, int ms) {
    // Trailing blanks are dropped on both sides, so a short expected line also demands that the
    // rest of its row is blank.
    auto matches = [&](std::size_t i) {
        return trim_right(t.row(first_row + static_cast<int>(i))) == trim_right(lines[i]);
    };
    bool ok = t.wait_until(
        [&] {
            for (std::size_t i = 0; i < lines.size(); i++)
                if (!matches(i)) return false;
            return true;
        },
        ms);
    if (ok) return ::testing::AssertionSuccess();
    std::ostringstream msg;
    msg << "rows " << first_row << ".." << first_row + static_cast<int>(lines.size()) - 1
        << " differ (waited up to " << ms << " ms" << (t.running() ? "" : "; the program has ended")
        << "); ! marks a wrong row, expected | actual:\n";
    for (std::size_t i = 0; i < lines.size(); i++) {
        std::string want = trim_right(lines[i]);
        std::string have = trim_right(t.row(first_row + static_cast<int>(i)));
        // Pads by columns, not bytes, so that the bars line up: on 80 columns a text of 12 gets 68
        // spaces. The lower bound of 0 keeps a line wider than the screen from turning into a huge
        // unsigned count.
        int pad = std::max(0, t.cols() - columns(want));
        char num[16];
        std::snprintf(num, sizeof num, "%c%2d|", matches(i) ? ' ' : '!',
                      first_row + static_cast<int>(i));
        msg << num << want << std::string(static_cast<std::size_t>(pad), ' ') << "|" << have
            << "|\n";
    }
    msg << "Screen:\n" << t.snapshot();
    return ::testing::AssertionFailure() << msg.str();
}

::testing::AssertionResult exits_with(Terminal &t, int code, int ms) {
    int got = t.wait_exit(ms);
    if (got == code) return ::testing::AssertionSuccess();
    auto fail = ::testing::AssertionFailure();
    if (got < 0)
        fail << "still running after " << ms << " ms, expected exit code " << code;
    else
        fail << "exit code " << got << ", expected " << code;
    return fail << ". Screen:\n" << t.snapshot();
}

} // namespace screen
