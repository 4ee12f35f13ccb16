// The status panel's nine labelled fields: their table, their value texts and drawing them.
#pragma once

#include "screen/panels.h"
#include "screen/screen.h"

#include <string>

// Sets the value text of a field, as it is to be shown; not drawn.
void status_field_set(StatusField field, const std::string &text);
// Draws every field of the status panel and refreshes it.
void status_fields_draw();
// The status panel's field table, with the value texts last set.
const FieldSpec *status_field_table();
