// The program's entry: the command line, then start-up, review loop, shut-down and the exit texts.
#include "app/app.h"
#include "app/banner.h"
#include "app/cmdline.h"
#include "app/review.h"
#include "core/history.h"
#include "core/mainfile.h"
#include "core/state.h"
#include "engine/journal.h"
#include "screen/display.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
    display_use_locale();
    int switchChar = get_switch_char();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    CommandLine cl = parse_command_line(args, switchChar);
    switch (cl.action) {
    case CMD_USAGE:
        print_banner(BANNER_WIDTH, SIGN_ON_LINES, REVISION);
        std::fputs("\nUsage: tavek <file>\n", stderr);
        return 0;
    case CMD_BAD_OPTION:
        std::fprintf(stderr, "Unknown option: %s\a\n", cl.badOption.c_str());
        return 255;
    case CMD_HELP:
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    case CMD_VERSION:
        std::fputs(version_text().c_str(), stdout);
        return 0;
    case CMD_RUN:
        break;
    }
    // A screen editor needs a terminal on both sides; escape sequences must not go into a file.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("tavek: standard input and output must be a terminal\n", stderr);
        return 255;
    }
    // A write beyond the file size limit fails and is reported, instead of killing the editor.
    std::signal(SIGXFSZ, SIG_IGN);
    // So does a write to a print image whose reader (a FIFO's) has gone.
    std::signal(SIGPIPE, SIG_IGN);
    editor().mainFileName = cl.fileName;
    main_file_set_view_only(cl.viewOnlyOption);
    // The environment is read once, here: the undo journal is kept unless -r or TAVEK_JOURNAL=off.
    history_configure(journal_wanted(std::getenv("TAVEK_JOURNAL"), cl.viewOnlyOption),
                      journal_state_base(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));
    // A screen that cannot be used, and a main file that cannot be opened (at the start, or again
    // after a rebuild replaced it), end the program as a failure, after their reason was shown.
    bool failed = true;
    if (editor_startup(cl.envTermOption, cl.monoOption) == 0) {
        review_loop();
        failed = !main_file_is_open();
        editor_shutdown();
    }
    print_banner(BANNER_WIDTH, SIGN_ON_LINES, REVISION);
    print_exit_notice();
    return failed ? 1 : 0;
}
