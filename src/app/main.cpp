// The program's entry: the command line, then start-up, review loop, shut-down and the exit texts.
#include "app/app.h"
#include "app/review.h"
#include "core/banner.h"
#include "core/cmdline.h"
#include "core/state.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    int switchChar = get_switch_char();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    CommandLine cl = parse_command_line(args, switchChar);
    if (cl.action == CMD_USAGE) {
        print_banner(BANNER_WIDTH, SIGN_ON_LINES, REVISION);
        std::fputs("\nUsage: tavek <file>\n", stderr);
        return 0;
    }
    if (cl.action == CMD_BAD_OPTION) {
        std::fprintf(stderr, "Unknown option: %c\a\n", cl.badOption);
        return 255;
    }
    EditorState &ed = editor();
    ed.mainFileName = cl.fileName;
    ed.monoOption = cl.monoOption;
    ed.envTermOption = cl.envTermOption;
    if (editor_startup() == 0) {
        review_loop();
        editor_shutdown();
    }
    print_banner(BANNER_WIDTH, SIGN_ON_LINES, REVISION);
    print_exit_notice();
    return 0;
}
