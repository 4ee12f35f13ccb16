// The status panel's nine labelled fields: their table, their value texts and drawing them.
#include "screen/status.h"

namespace {

// The value texts as shown, one per StatusField.
std::string values[SF_COUNT];

} // namespace

const FieldSpec *status_field_table() {
    static const FieldSpec fields[] = {
        {"Open:", 18, &values[SF_OPEN], 0, 0, true},
        {"Copy file:", 18, &values[SF_COPY], 1, 0, true},
        {"Status:", 60, &values[SF_STATUS], 2, 0},
        {"Sect. start:", 6, &values[SF_SECT_START], 0, 25},
        {"Sect. end:", 6, &values[SF_SECT_END], 0, 40},
        {"Search case:", 8, &values[SF_SEARCH_CASE], 0, 58},
        {"@Record:", 6, &values[SF_RECORD], 1, 25},
        {"Records:", 6, &values[SF_RECORDS], 1, 40},
        {"Record size:", 6, &values[SF_RECORD_SIZE], 1, 58},
        {nullptr, 0, nullptr, 0, 0},
    };
    return fields;
}

void status_field_set(StatusField field, const std::string &text) {
    if (field >= 0 && field < SF_COUNT) values[field] = text;
}

void status_fields_draw() {
    fields_draw(PANEL_STA, status_field_table());
}
