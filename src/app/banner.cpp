// The boxed sign-on banner and exit notice, built as strings and written to the output streams.
#include "app/banner.h"

#include <cstdio>
#include <unistd.h>

#include "core/sinsert.h"
#include "engine/fileio.h"

// The first entry goes into the top row of asterisks and the rest become framed lines. The null
// entry is what stops the loop in banner_text.
const char *const SIGN_ON_LINES[] = {PRODUCT_TITLE, "Free software, no warranty",
                                     "Binary File Editor", nullptr};

namespace {

constexpr char FRAME_CHAR = '*';
constexpr const char *LINE_END = "\r\n";

// The two lines of the exit notice between its rows of asterisks.
const char *const NOTICE_LINES[] = {"Report problems to the tavek project tracker",
                                    "Thank you for using tavek", nullptr};

// A row of asterisks with `text` set into it, a blank on either side where there is room.
std::string title_row(int width, const std::string &text) {
    std::string row;
    fill_text(row, FRAME_CHAR, width);
    if (width < 1) return row;
    const std::string shown = text.substr(0, static_cast<std::size_t>(width));
    const std::size_t len = shown.size();
    // In a width of 50, the 9 characters of "TAVEK 1.5" start at (50 - 9) / 2 = 20, with blanks at
    // 19 and 29. A text that fills the row has p = 0 and gets no blanks.
    const std::size_t p = (static_cast<std::size_t>(width) - len) / 2;
    row.replace(p, len, shown);
    if (p > 0) row[p - 1] = ' ';
    if (p + len < row.size()) row[p + len] = ' ';
    return row;
}

} // namespace

std::string &fill_text(std::string &buffer, char c, int count) {
    // A negative count must not reach the cast, which would turn it into a huge size.
    buffer.assign(count > 0 ? static_cast<std::size_t>(count) : 0, c);
    return buffer;
}

void centre_text(int width, std::string &text) {
    if (width < 0 || text.size() >= static_cast<std::size_t>(width)) return;
    const std::size_t w = static_cast<std::size_t>(width);
    sinsert(std::string((w - text.size()) / 2, ' '), text, 0);
    // The length now includes the front blanks, so an odd blank ends up behind: 3 characters in a
    // width of 10 get 3 in front and 4 behind.
    text.append(w - text.size(), ' ');
}

std::string framed_line(int width, const std::string &text) {
    // Returning early keeps front() and back() below from being called on an empty string.
    if (width < 1) return std::string();
    std::string line = text.substr(0, static_cast<std::size_t>(width));
    centre_text(width, line);
    // The asterisks overwrite what is there, so only a text at least two characters shorter than
    // the width is sure to stay whole.
    line.front() = FRAME_CHAR;
    line.back() = FRAME_CHAR;
    return line;
}

std::string banner_text(int width, const char *const *lines, unsigned revision) {
    std::string out;
    std::string stars;
    fill_text(stars, FRAME_CHAR, width);

    // With no list or an empty one, the banner is still complete: a plain row, the revision and
    // the closing row.
    const bool haveTitle = lines != nullptr && lines[0] != nullptr;
    out += haveTitle ? title_row(width, lines[0]) : stars;
    out += LINE_END;

    char rev[32];
    std::snprintf(rev, sizeof rev, "Rev. %u", revision);
    out += framed_line(width, rev);
    out += LINE_END;

    if (haveTitle) {
        for (const char *const *line = lines + 1; *line != nullptr; ++line) {
            out += framed_line(width, *line);
            out += LINE_END;
        }
    }
    out += stars;
    out += LINE_END;
    return out;
}

std::string exit_notice_text() {
    std::string stars;
    fill_text(stars, FRAME_CHAR, BANNER_WIDTH);
    std::string out = stars + LINE_END;
    for (const char *const *line = NOTICE_LINES; *line != nullptr; ++line) {
        out += framed_line(BANNER_WIDTH, *line);
        out += LINE_END;
    }
    out += stars + LINE_END;
    return out;
}

int print_banner(int width, const char *const *lines, unsigned revision) {
    // Anything still buffered in stdout goes first, so the banner is never split by it.
    std::fflush(stdout);
    const std::string text = banner_text(width, lines, revision);
    // This goes straight to the descriptor, past the stdio buffer, which is why stdout had to be
    // flushed first.
    return file_write_all(STDOUT_FILENO, text.data(), text.size());
}

int print_exit_notice() {
    const std::string text = exit_notice_text();
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size()) return -1;
    // Buffered bytes may fail only when flushed, so the flush decides the result too.
    return std::fflush(stderr) == 0 ? 0 : -1;
}
