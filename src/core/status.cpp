// The status values: computed from the editor state and handed to the screen's status fields.
#include "core/status.h"

#include "core/mainfile.h"
#include "core/state.h"
#include "core/text.h"
#include "screen/display.h"
#include "screen/screen.h"

namespace {

// The shown base name of a path in the room of a name field; a longer one is cut at a character
// boundary and marked with '~'.
std::string fit_name(const std::string &path, int room) {
    std::string base;
    base_file_name(base, path);
    std::string shown = display_text(base);
    if (display_cells(shown) > room) shown = display_fit(base, room - 1) + "~";
    return shown;
}

// Cells of the base names that "Open:" and "Copy file:" show before a later field covers them.
constexpr int OPEN_ROOM = 12;
constexpr int COPY_ROOM = 16;

std::string openShown; // the value of "Open:", for the notices that name the main file

} // namespace

void status_set_open(const std::string &path) {
    openShown = fit_name(path, OPEN_ROOM);
    screen().set_status(SF_OPEN, openShown);
}
void status_set_copy(const std::string &path) {
    screen().set_status(SF_COPY, fit_name(path, COPY_ROOM));
}
const std::string &status_open_value() {
    return openShown;
}

void update_status() {
    const EditorState &ed = editor();
    Screen &s = screen();
    s.set_status(SF_RECORD, strprintf("%lld", static_cast<long long>(ed.currentRecord)));
    s.set_status(SF_RECORDS,
                 strprintf("%lld", static_cast<long long>(main_file_length() / ed.recordSize)));
    s.set_status(SF_SEARCH_CASE, ed.searchCase ? "YES" : "NO");
    s.set_status(SF_SECT_START, hex_offset(ed.sectionStart));
    s.set_status(SF_SECT_END, hex_offset(ed.sectionEnd));
    s.set_status(SF_RECORD_SIZE, strprintf("%d", ed.recordSize));
    s.set_status(SF_STATUS, ed.statusText);
    s.draw_status();
}

void status_show_record(std::int64_t record) {
    Screen &s = screen();
    s.set_status(SF_RECORD, strprintf("%lld", static_cast<long long>(record)));
    s.set_status(SF_STATUS, editor().statusText);
    s.draw_status();
}
