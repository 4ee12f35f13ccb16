// The colour configuration file: finding it along PATH, reading its lines and loading the panel
// colours.
#pragma once

#include <cstdio>
#include <string>

#include "screen/panels.h"

constexpr const char *CONFIG_FILE_NAME = "TAVEK.CFG";
constexpr int CONFIG_PIECE = 511; // most characters one read_config_line delivers

// Reads the configuration file into the colour scheme it gives, looking in the current directory
// and along PATH, reporting bad lines on stderr; the screen applies the scheme. 0 when the file is
// missing, cannot be opened or has no wrong line; -1 when at least one line was wrong.
int config_load(ColourScheme &scheme);

// config_load with its surroundings given: the current directory `cwd`, the value of PATH
// (null when unset) and the stream for messages.
int config_load_from(const std::string &cwd, const char *pathEnv, std::FILE *err,
                     ColourScheme &scheme);

// Looks for `name` in the directory `cwd`, then in each directory of the PATH value `pathEnv`
// (null when unset) in order. 1 with the full path in `result` when found, else 0 with the bare
// name.
// An empty PATH entry stands for the current directory.
int find_on_path_in(const std::string &name, const std::string &cwd, const char *pathEnv,
                    std::string &result);

// Reads one line, or the next piece of at most CONFIG_PIECE characters of a longer one, into
// `buffer`, with line feeds, carriage returns and Ctrl-Z removed from its end. 1 with a line;
// 0 at the end of the file or at a line starting with Ctrl-Z.
int read_config_line(std::string &buffer, std::FILE *stream);

// Copies field `n` (counted from 1) of `line`, split at `separator`, into `output` untrimmed.
// 1 with the field; 0 with an empty output when the line has fewer fields.
int get_field(const std::string &line, std::string &output, int n, char separator);

// Keywords that name no panel row.
constexpr int KEYWORD_HEL = PANEL_COUNT;     // accepted as a row, its colours not used
constexpr int KEYWORD_WIN = PANEL_COUNT + 1; // starts every colour line

// The keyword that the field's first three characters name, ignoring case: the panel row whose
// keyword it is (PRO DIS HEX ADD ASC STA ERR SEA), KEYWORD_HEL or KEYWORD_WIN; -1 for none.
int keyword_index(const std::string &field);

// Word of the colour or attribute name that the field's first three characters name,
// ignoring case; -1 for none.
int colour_value(const std::string &field);
