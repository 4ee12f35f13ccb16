// An independent model of edit mode, written from its key table and move formulas. The unit test
// holds edit_apply_key to it key by key; the screen test holds the editor's screen and file to it.
#pragma once

#include "edit/edit_logic.h"
#include "screen/keys.h"

#include <cstring>
#include <vector>

namespace edit_model {

constexpr int CTRL_B = 2, CTRL_D = 4, CTRL_E = 5, TAB = 9, CTRL_J = 10, CTRL_K = 11, CTRL_L = 12;
constexpr int CTRL_S = 19, CTRL_X = 24, CTRL_Z = 26;

struct Model {
    int cursor = 0;     // in nibbles from the record's first byte
    bool ascii = false; // typing goes to the character side
    std::vector<unsigned char> bytes;

    static int mod(int x, int n) {
        while (x < 0)
            x += n;
        while (x >= n)
            x -= n;
        return x;
    }

    EditAction key(int k) {
        const int n = 2 * static_cast<int>(bytes.size());
        const int lr = ascii ? 2 : 1;
        switch (k) {
        case TK_RIGHT:
        case CTRL_D:
        case CTRL_L:
            cursor = mod(cursor + lr, n);
            return EA_MOVED;
        case TK_LEFT:
        case CTRL_S:
        case CTRL_J:
            cursor = mod(cursor - lr + n, n);
            return EA_MOVED;
        case TK_UP:
        case CTRL_E:
        case TAB:
            cursor = mod(cursor - 32 + n, n);
            return EA_MOVED;
        case TK_DOWN:
        case CTRL_X:
        case CTRL_K:
            cursor = mod(cursor + 32, n);
            return EA_MOVED;
        case TK_ENTER:
            ascii = !ascii;
            cursor -= cursor % 2;
            return EA_TOGGLE;
        case CTRL_B:
        case TK_HOME:
            return EA_MARK_START;
        case CTRL_Z:
        case TK_END:
            return EA_MARK_END;
        case TK_BACKSPACE:
        case TK_F1:
            return EA_HELP;
        case TK_ESC:
            return EA_EXIT;
        }
        if (k < 32 || k > 126) return EA_UNKNOWN;
        unsigned char &b = bytes[static_cast<std::size_t>(cursor / 2)];
        if (ascii) {
            b = static_cast<unsigned char>(k);
            cursor = mod(cursor + 2, n);
            return EA_TYPED;
        }
        const char *digits = "0123456789abcdef0123456789ABCDEF";
        const char *hit = std::strchr(digits, k);
        if (!hit) return EA_NOT_HEX;
        const int v = static_cast<int>(hit - digits) % 16;
        b = cursor % 2 == 0 ? static_cast<unsigned char>(v * 16 + b % 16)
                            : static_cast<unsigned char>(b / 16 * 16 + v);
        cursor = mod(cursor + 1, n);
        return EA_TYPED;
    }
};

} // namespace edit_model
