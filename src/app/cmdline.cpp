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

namespace {

// One option: its letter (only the second character of an argument counts, in either case), its
// long name after "--" (null for none), the flag it sets or the action it answers with at once,
// and its line of --help. The parser and the help are both made from this table.
struct OptionSpec {
    char letter;             // 0: only the long name
    const char *longName;    // "help" for --help; null: no long name
    bool CommandLine::*flag; // set by the option; null for an option that answers at once
    CommandAction action;    // what an option without a flag answers
    const char *help;
};

constexpr OptionSpec OPTIONS[] = {
    {'m', nullptr, &CommandLine::monoOption, CMD_RUN,
     "monochrome: normal, reverse, bright and underline instead of colours"},
    {'r', nullptr, &CommandLine::viewOnlyOption, CMD_RUN,
     "view only: the file is opened for reading and never written"},
    {'v', nullptr, &CommandLine::envTermOption, CMD_RUN,
     "drive the screen with the terminal type in TERM"},
    {'h', "help", nullptr, CMD_HELP, "show this text and exit"},
    {0, "version", nullptr, CMD_VERSION, "show the name and version and exit"},
};

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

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
        const char letter = arg.size() > 1 ? arg[1] : '\0';
        const OptionSpec *found = nullptr;
        for (const OptionSpec &o : OPTIONS) {
            // Long names are written with the host's "--" only.
            const bool byLong = switchChar == '-' && o.longName != nullptr && arg.size() > 2 &&
                                arg[1] == '-' && arg.substr(2) == o.longName;
            if (byLong || (o.letter != 0 && lower(letter) == o.letter)) {
                found = &o;
                break;
            }
        }
        if (found == nullptr) {
            cl.action = CMD_BAD_OPTION;
            // A switch character alone is named whole; a control character is shown readably.
            cl.badOption = display_text(letter == '\0' ? arg : std::string(1, letter));
            return cl;
        }
        if (found->flag == nullptr) {
            cl.action = found->action;
            return cl;
        }
        cl.*(found->flag) = true;
    }
    return cl;
}

std::string usage_text() {
    std::string text = "Usage: tavek [options] file\n";
    for (const OptionSpec &o : OPTIONS) {
        std::string name = o.letter != 0 ? std::string("-") + o.letter : "";
        if (o.longName != nullptr) name += (name.empty() ? "--" : ", --") + std::string(o.longName);
        text += strprintf("  %-10s %s\n", name.c_str(), o.help);
    }
    return text +
           "Only the second character of an option counts (-mono is -m). SWITCHAR sets another\n"
           "option character. NO_COLOR set to a value gives monochrome, as -m does.\n";
}

std::string version_text() {
    return strprintf("tavek %s (revision %u)\n", PRODUCT_VERSION, REVISION);
}
