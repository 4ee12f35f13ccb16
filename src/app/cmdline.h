// Reading the command line: the file name, the options M, R and V, and -h, --help and --version.
#pragma once

#include <string>
#include <vector>

constexpr int NO_SWITCH_CHAR = -1;

// The character that marks an option: the first character of SWITCHAR when that is set, '-'
// otherwise (the host's convention, since every absolute path here begins with '/'); NO_SWITCH_CHAR
// when SWITCHAR is set but empty, so that every argument is a file name.
int get_switch_char();
int switch_char_from(const char *value);

enum CommandAction { CMD_RUN, CMD_USAGE, CMD_BAD_OPTION, CMD_HELP, CMD_VERSION };

struct CommandLine {
    CommandAction action = CMD_RUN;
    std::string fileName;        // the last argument that is not an option
    bool monoOption = false;     // M
    bool viewOnlyOption = false; // R: the main file is viewed, never written
    bool envTermOption = false;  // V
    std::string badOption;       // for CMD_BAD_OPTION: the option character as typed, or the whole
                                 // argument when nothing follows the switch character
};

// Goes through the arguments in order. With '-' as the switch character, "--help" and "--version"
// answer at once; any other option counts by its second character only, and H answers as --help.
CommandLine parse_command_line(const std::vector<std::string> &args, int switchChar);

// The text of --help: the usage line and every option, one to a line.
std::string usage_text();
// The text of --version: the name and the version.
std::string version_text();
