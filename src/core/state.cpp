// The editor's one state record.
#include "core/state.h"

EditorState &editor() {
    static EditorState state;
    return state;
}

void set_status_text(const std::string &text) {
    editor().statusText = text.substr(0, STATUS_ROOM);
}
