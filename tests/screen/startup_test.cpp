// Screen tests of the ways a start can fail: each says why and ends with exit code 1. Files that
// cannot be paged by offset (a FIFO, a socket) are refused at the start and by F.
#include "tavek.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <string>
#include <vector>

using namespace tavek_test;
using screen::Terminal;

namespace {

// Makes a socket file of that name, as a server leaves one; false when that fails.
bool make_socket(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The main file's kinds the cases below make in the test's directory besides data.bin.
void make_files(const Tavek &t) {
    t.dir.write("data.bin", "abc");
    EXPECT_EQ(::mkdir(t.dir.path("sub").c_str(), 0755), 0);
    EXPECT_EQ(::mkfifo(t.dir.path("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(make_socket(t.dir.path("sock")));
}

} // namespace

// Every start-up failure: the reason on the message line, where the screen could be started
// (until a key), or on the terminal after the screen was given back; then exit code 1.
TEST(StartUp, FailuresSayWhyAndEndWithOne) {
    struct Case {
        const char *name;
        std::vector<std::string> args, env;
        int rows, cols;
        bool onScreen;      // the reason stands on the message line until a key
        std::string reason; // the message, or the text written after the screen ended
    };
    const Case cases[] = {
        {"a missing file", {"missing.bin"}, {}, 25, 80, true, "Cannot open: missing.bin"},
        {"a directory", {"sub"}, {}, 25, 80, true, "Cannot open: sub"},
        {"a FIFO without a writer", {"fifo"}, {}, 25, 80, true, "Cannot open: fifo"},
        {"a socket", {"sock"}, {}, 25, 80, true, "Cannot open: sock"},
        {"no file name", {"-m"}, {}, 25, 80, true, "Cannot open: "},
        {"too few rows",
         {"data.bin"},
         {},
         23,
         80,
         false,
         "Cannot open window(s)\a\r\nThe screen must be at least 80 x 24; it is 80 x 23\r\n"},
        {"too few columns",
         {"data.bin"},
         {},
         24,
         79,
         false,
         "Cannot open window(s)\a\r\nThe screen must be at least 80 x 24; it is 79 x 24\r\n"},
        {"an unknown terminal type",
         {"-v", "data.bin"},
         {"TERM=tavek-no-such-terminal"},
         25,
         80,
         false,
         "Cannot open window(s)\a\r\nUnknown terminal type: tavek-no-such-terminal\r\n"},
        {"a terminal that cannot move the cursor",
         {"-v", "data.bin"},
         {"TERM=dumb"},
         25,
         80,
         false,
         "Cannot open window(s)\a\r\nThe terminal type dumb cannot move the cursor\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        make_files(t);
        Terminal &term = t.start(c.args, c.env, false, c.rows, c.cols);
        if (c.onScreen) {
            EXPECT_TRUE(shows_all(term, {message_line(c.reason)}));
            EXPECT_TRUE(term.running());
            term.keys("x");
        }
        EXPECT_EXIT_CODE(term, 1);
        if (!c.onScreen) {
            EXPECT_NE(term.raw_output().find(c.reason), std::string::npos) << term.raw_output();
        }
        // The banner and the exit notice still close the run.
        EXPECT_NE(term.raw_output().find("TAVEK 1.5"), std::string::npos);
    }
}

// F on a file that cannot be paged says so and keeps the file on the screen, which the editor
// goes on with.
TEST(StartUp, FKeepsTheOldFileForAFifoOrASocket) {
    Tavek t;
    make_files(t);
    Terminal &term = t.start({"data.bin"});
    for (const char *name : {"fifo", "sock"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(key_command(term, std::string("f") + name + "<Enter>"));
        EXPECT_TRUE(shows_all(term, {message_line(std::string("Cannot open: ") + name),
                                     {ROW_STATUS, 7, "Open:data.bin "},
                                     {ROW_FIRST_LINE, VIEW_COL, view_line(0, "abc")}}));
    }
    ASSERT_TRUE(key_command(term, "+"));
    EXPECT_TRUE(shows_all(term, {message_line("No read @100")}));
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
}
