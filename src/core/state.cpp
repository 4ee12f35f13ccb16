// The editor's one state record.
#include "core/state.h"

#include "screen/display.h"

// Built on the first call, so static initialisers in other files may use it.
EditorState &editor() {
    static EditorState state;
    return state;
}

void set_status_text(const std::string &text) {
    editor().statusText = display_fit(text, static_cast<int>(STATUS_ROOM));
}
