// Reading the command line: the file name and the options M and V.
#include "core/cmdline.h"

#include <cstdlib>

// Sorts the arguments into options and a file name by a switch character from the environment,
// held as 0 to 255 so that byte 0xFF cannot equal NO_SWITCH_CHAR (-1).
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
        // With '-' as switch character, "-mv" sets monoOption alone, and a lone "-" gives '\0',
        // which falls to the default case.
        char letter = arg.size() > 1 ? arg[1] : '\0';
        switch (letter) {
        case 'm':
        case 'M':
            cl.monoOption = 1;
            break;
        case 'v':
        case 'V':
            cl.envTermOption = 1;
            break;
        default:
            // The first bad option ends the parse; later arguments are not looked at.
            cl.action = CMD_BAD_OPTION;
            cl.badOption = letter;
            return cl;
        }
    }
    return cl;
}
