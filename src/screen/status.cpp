// The status panel's nine labelled fields: their table, their values and drawing them.
#include "core/status.h"

#include "core/mainfile.h"
#include "core/state.h"
#include "core/text.h"
#include "screen/display.h"
#include "screen/panels.h"

namespace {

// The value texts of the fields that are not statusText.
struct StatusValues {
    std::string open;       // "Open:"
    std::string copy;       // "Copy file:"
    std::string record;     // "@Record:"
    std::string records;    // "Records:"
    std::string searchCase; // "Search case:"
    std::string start;      // "Sect. start:"
    std::string end;        // "Sect. end:"
    std::string size;       // "Record size:"
};

StatusValues values;

const FieldSpec *status_fields() {
    static const FieldSpec fields[] = {
        {"Open:", "%18m", &values.open, 0, 0},
        {"Copy file:", "%18m", &values.copy, 1, 0},
        {"Status:", "%60m", &editor().statusText, 2, 0},
        {"Sect. start:", "%6m", &values.start, 0, 25},
        {"Sect. end:", "%6m", &values.end, 0, 40},
        {"Search case:", "%8m", &values.searchCase, 0, 58},
        {"@Record:", "%6m", &values.record, 1, 25},
        {"Records:", "%6m", &values.records, 1, 40},
        {"Record size:", "%6m", &values.size, 1, 58},
        {nullptr, nullptr, nullptr, 0, 0},
    };
    return fields;
}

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

} // namespace

void status_set_open(const std::string &path) {
    values.open = fit_name(path, OPEN_ROOM);
}
void status_set_copy(const std::string &path) {
    values.copy = fit_name(path, COPY_ROOM);
}
const std::string &status_open_value() {
    return values.open;
}

void update_status() {
    const EditorState &ed = editor();
    values.record = strprintf("%lld", static_cast<long long>(ed.currentRecord));
    values.records = strprintf("%lld", static_cast<long long>(main_file_length() / ed.recordSize));
    values.searchCase = ed.searchCase ? "YES" : "NO";
    values.start = hex_offset(ed.sectionStart);
    values.end = hex_offset(ed.sectionEnd);
    values.size = strprintf("%d", ed.recordSize);
    fields_draw(PANEL_STA, status_fields());
}

void status_show_record(std::int64_t record) {
    values.record = strprintf("%lld", static_cast<long long>(record));
    fields_draw(PANEL_STA, status_fields());
}
