// The keys as the editor names them, which every key read of the screen returns: the commands
// look at keys only through these names.
#pragma once

// Key codes: characters are 0..255, the decoded function and cursor keys lie above.
enum Key {
    TK_ESC = 27,
    TK_ENTER = 13,
    TK_BACKSPACE = 8,
    TK_CTRL_L = 12, // review mode: draws the whole screen again
    TK_DOWN = 0x102,
    TK_UP,
    TK_LEFT,
    TK_RIGHT,
    TK_HOME,
    TK_END,
    TK_PPAGE,
    TK_NPAGE,
    TK_INSERT,
    TK_DELETE,
    TK_F1 = 0x110,    // TK_F1 + n - 1 is function key n, up to F12
    TK_OTHER = 0x140, // any other key the terminal decoded
};
