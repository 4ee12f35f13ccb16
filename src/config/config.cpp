// The colour configuration file: finding it along PATH, reading its lines and loading the panel
// colours.
#include "config/config.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/fileio.h"
#include "screen/display.h"
#include "screen/panels.h"

namespace {

// The keywords beside those of the panel rows.
struct OtherKeyword {
    const char *name;
    int index;
};
constexpr OtherKeyword OTHER_KEYWORDS[] = {{"HEL", KEYWORD_HEL}, {"WIN", KEYWORD_WIN}};

constexpr int NAME_LENGTH = 3; // characters of a field that are compared
constexpr int CTRL_Z = 0x1A;

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The field's first three characters name `entry`, ignoring case.
bool names(const std::string &field, const char *entry) {
    if (field.size() < NAME_LENGTH) return false;
    for (int i = 0; i < NAME_LENGTH; ++i)
        if (fold(field[i]) != fold(entry[i])) return false;
    return true;
}

// A file of that path exists and is not a directory; the file is not opened.
bool file_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The field is quoted as it may be shown: a line of a file that someone else may have written must
// not retitle, clear or recolour the terminal.
void report(std::FILE *err, int lineNumber, int fieldNumber, const std::string &field) {
    std::fprintf(err, "Line %d Field %d unknown: %s\n", lineNumber, fieldNumber,
                 display_text(field).c_str());
}

// Checks one colour line and stores its colours. 0, or -1 after reporting its first bad field.
int apply_line(const std::string &line, int lineNumber, std::FILE *err, ColourScheme &scheme) {
    std::string field;
    get_field(line, field, 1, ',');
    if (keyword_index(field) != KEYWORD_WIN) {
        report(err, lineNumber, 1, field);
        return -1;
    }
    get_field(line, field, 2, ',');
    const int row = keyword_index(field);
    // WIN names no row of the table, so it is as unknown here as a misspelt keyword.
    if (row < 0 || row == KEYWORD_WIN) {
        report(err, lineNumber, 2, field);
        return -1;
    }
    get_field(line, field, 3, ',');
    const int fore = colour_value(field);
    if (fore < 0) {
        report(err, lineNumber, 3, field);
        return -1;
    }
    get_field(line, field, 4, ',');
    const int back = colour_value(field);
    if (back < 0) {
        report(err, lineNumber, 4, field);
        return -1;
    }
    if (row == KEYWORD_HEL) return 0; // a well-formed line whose colours no panel uses
    scheme[static_cast<std::size_t>(row)] = {true, static_cast<std::uint16_t>(fore),
                                             static_cast<std::uint16_t>(back)};
    return 0;
}

struct StreamCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// The current directory as the system reports it; "." when it has no name we can learn,
// so that a relative path still finds the file.
std::string current_directory() {
    std::string cwd = ".";
    if (char *dir = ::getcwd(nullptr, 0)) {
        cwd = dir;
        std::free(dir);
    }
    return cwd;
}

} // namespace

int keyword_index(const std::string &field) {
    for (int row = 0; row < PANEL_COUNT; ++row)
        if (names(field, panel_keyword(row))) return row;
    for (const OtherKeyword &k : OTHER_KEYWORDS)
        if (names(field, k.name)) return k.index;
    return -1;
}

int colour_value(const std::string &field) {
    for (const ColourName &c : COLOUR_NAMES)
        if (names(field, c.name)) return c.value;
    return -1;
}

int get_field(const std::string &line, std::string &output, int n, char separator) {
    output.clear();
    if (n < 1) return 0;
    std::size_t start = 0;
    for (int i = 1; i < n; ++i) {
        const std::size_t sep = line.find(separator, start);
        if (sep == std::string::npos) return 0;
        start = sep + 1;
    }
    const std::size_t end = line.find(separator, start);
    output = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return 1;
}

int read_config_line(std::string &buffer, std::FILE *stream) {
    buffer.clear();
    int c = 0;
    // Like a line read into a 512-byte buffer: up to and including the line feed, at most 511.
    while (buffer.size() < static_cast<std::size_t>(CONFIG_PIECE) &&
           (c = std::getc(stream)) != EOF) {
        buffer.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (buffer.empty() || buffer[0] == CTRL_Z) return 0;
    while (!buffer.empty() &&
           (buffer.back() == '\n' || buffer.back() == '\r' || buffer.back() == CTRL_Z))
        buffer.pop_back();
    return 1;
}

int find_on_path_in(const std::string &name, const std::string &cwdGiven, const char *pathEnv,
                    std::string &result) {
    const std::string cwd = cwdGiven.empty() ? std::string(".") : cwdGiven;
    std::string candidate = join(cwd, name);
    if (file_exists(candidate)) {
        result = candidate;
        return 1;
    }
    if (pathEnv != nullptr) {
        const std::string path = pathEnv;
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = path.find(':', start);
            std::string dir =
                path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (dir.empty()) dir = cwd; // an empty entry is the current directory, as in the shell
            candidate = join(dir, name);
            if (file_exists(candidate)) {
                result = candidate;
                return 1;
            }
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    result = name;
    return 0;
}

namespace {

// Reads the open configuration stream `in` into `scheme`, reporting bad lines on `err`.
// 0, or -1 when at least one line was wrong.
int config_read(std::FILE *in, std::FILE *err, ColourScheme &scheme) {
    int status = 0;
    int lineNumber = 0;
    std::string line;
    while (read_config_line(line, in)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        if (apply_line(line, lineNumber, err, scheme) < 0) status = -1;
    }
    return status;
}

} // namespace

int config_load_from(const std::string &cwd, const char *pathEnv, std::FILE *err,
                     ColourScheme &scheme) {
    std::string path;
    if (!find_on_path_in(CONFIG_FILE_NAME, cwd, pathEnv, path)) return 0;
    std::unique_ptr<std::FILE, StreamCloser> in(std::fopen(path.c_str(), "rb"));
    if (!in) {
        std::fprintf(err, "Cannot open: %s\n", display_text(path).c_str());
        return 0;
    }
    return config_read(in.get(), err, scheme);
}

int config_load(ColourScheme &scheme) {
    return config_load_from(current_directory(), std::getenv("PATH"), stderr, scheme);
}
