// Reading the command line: the file name, the options M, R and V, and -h, --help and --version.
#include "app/cmdline.h"

#include "app/banner.h"
#include "core/text.h"
#include "screen/display.h"

#include <cstdlib>

int switch_char_from(const char *value) {
    if (value == nullptr) return '-';
    if (*value == '\0') return NO_SWITCH_CHAR;
    return static_cast<unsigned char>(*value);
}

int get_switch_char() {
    return switch_char_from(std::getenv("SWITCHAR"));
}

CommandLine parse_command_line(const std::vector<std::string> &args, int switchChar) {
    CommandLine cl;
    if (args.empty()) {
        cl.action = CMD_USAGE;
        return cl;
    }
    for (const std::string &arg : args) {
        bool option = switchChar != NO_SWITCH_CHAR && !arg.empty() &&
                      static_cast<unsigned char>(arg[0]) == switchChar;
        if (!option) {
            cl.fileName = arg;
            continue;
        }
        if (switchChar == '-' && (arg == "--help" || arg == "--version")) {
            cl.action = arg == "--help" ? CMD_HELP : CMD_VERSION;
            return cl;
        }
        char letter = arg.size() > 1 ? arg[1] : '\0';
        switch (letter) {
        case 'm':
        case 'M':
            cl.monoOption = true;
            break;
        case 'r':
        case 'R':
            cl.viewOnlyOption = true;
            break;
        case 'v':
        case 'V':
            cl.envTermOption = true;
            break;
        case 'h':
        case 'H':
            cl.action = CMD_HELP;
            return cl;
        default:
            cl.action = CMD_BAD_OPTION;
            // A switch character alone is named whole; a control character is shown readably.
            cl.badOption = display_text(letter == '\0' ? arg : std::string(1, letter));
            return cl;
        }
    }
    return cl;
}

std::string usage_text() {
    return "Usage: tavek [options] file\n"
           "  -m         monochrome: normal, reverse, bright and underline instead of colours\n"
           "  -r         view only: the file is opened for reading and never written\n"
           "  -v         drive the screen with the terminal type in TERM\n"
           "  -h, --help show this text and exit\n"
           "  --version  show the name and version and exit\n"
           "Only the second character of an option counts (-mono is -m). SWITCHAR sets another\n"
           "option character. NO_COLOR set to a value gives monochrome, as -m does.\n";
}

std::string version_text() {
    return strprintf("tavek %s (revision %u)\n", PRODUCT_VERSION, REVISION);
}
