// Reading the command line: the file name and the options M and V.
#pragma once

#include <string>
#include <vector>

constexpr int NO_SWITCH_CHAR = -1;

// The character that marks an option: the first character of SWITCHAR when that is set, '-'
// otherwise (the host's convention, since every absolute path here begins with '/'); NO_SWITCH_CHAR
// when SWITCHAR is set but empty, so that every argument is a file name.
int get_switch_char();
int switch_char_from(const char *value);

enum CommandAction { CMD_RUN, CMD_USAGE, CMD_BAD_OPTION };

struct CommandLine {
    CommandAction action = CMD_RUN;
    std::string fileName;  // the last argument that is not an option
    int monoOption = 0;    // M
    int envTermOption = 0; // V
    char badOption = 0;    // the option character as typed, for CMD_BAD_OPTION
};

CommandLine parse_command_line(const std::vector<std::string> &args, int switchChar);
