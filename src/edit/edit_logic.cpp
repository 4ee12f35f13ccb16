// Edit mode's key table and what each key does to the cursor and the record's bytes.
#include "edit/edit_logic.h"

#include "core/numbers.h"
#include "screen/keys.h"

namespace {

// A modulo whose result always lies in 0..n-1 (n > 0), also for a negative x: on a record of one
// byte a line step of 32 nibbles is larger than the record, and cursor - step + n goes below zero.
int wrap(int x, int n) {
    int r = x % n;
    return r < 0 ? r + n : r;
}

// Nibbles one character step covers: a digit on the hex side, a whole byte on the ASCII side.
int side_step(const EditCursor &c) {
    return c.asciiSide ? 2 : 1;
}

EditAction move_up(EditCursor &c, int n) {
    c.cursor = wrap(c.cursor - EDIT_LINE_NIBBLES + n, n);
    return EA_MOVED;
}
EditAction move_down(EditCursor &c, int n) {
    c.cursor = wrap(c.cursor + EDIT_LINE_NIBBLES, n);
    return EA_MOVED;
}
EditAction move_left(EditCursor &c, int n) {
    c.cursor = wrap(c.cursor - side_step(c) + n, n);
    return EA_MOVED;
}
EditAction move_right(EditCursor &c, int n) {
    c.cursor = wrap(c.cursor + side_step(c), n);
    return EA_MOVED;
}
EditAction toggle_side(EditCursor &c, int) {
    c.asciiSide = !c.asciiSide;
    c.cursor &= ~1;
    return EA_TOGGLE;
}
EditAction mark_start(EditCursor &, int) {
    return EA_MARK_START;
}
EditAction mark_end(EditCursor &, int) {
    return EA_MARK_END;
}
EditAction help(EditCursor &, int) {
    return EA_HELP;
}
EditAction leave(EditCursor &, int) {
    return EA_EXIT;
}

// Printable keys 32..126 are typed; every key that is neither here nor printable is unknown.
constexpr EditCommand COMMANDS[] = {
    {move_up, "UP", "Move cursor up one line (up arrow)", {TK_UP, 5 /* Ctrl-E */, 9 /* Tab */}},
    {move_down,
     "DOWN",
     "Move cursor down one line (down arrow)",
     {TK_DOWN, 24 /* Ctrl-X */, 11 /* Ctrl-K */}},
    {move_left,
     "LEFT",
     "Move cursor left one character (left arrow)",
     {TK_LEFT, 19 /* Ctrl-S */, 10 /* Ctrl-J */}},
    {move_right,
     "RIGHT",
     "Move cursor right one character (right arrow)",
     {TK_RIGHT, 4 /* Ctrl-D */, 12 /* Ctrl-L */}},
    {mark_start, "Cntrl-B", "Mark beginning of section at cursor", {2 /* Ctrl-B */, TK_HOME}},
    {mark_end, "Cntrl-Z", "Mark end of section at cursor", {26 /* Ctrl-Z */, TK_END}},
    {help, "Cntrl-H", "Display edit mode help", {TK_BACKSPACE /* Ctrl-H */, TK_F1}},
    {toggle_side, "ENTER", "Toggle hex/ASCII editing mode", {TK_ENTER}},
    {leave, "ESC", "Exit editing mode", {TK_ESC}},
};

const EditCommand *find_command(int key) {
    for (const EditCommand &c : COMMANDS)
        for (int k : c.keys)
            if (k != 0 && k == key) return &c;
    return nullptr;
}

} // namespace

const std::span<const EditCommand> EDIT_COMMANDS(COMMANDS);

bool edit_can_start(int recordLength) {
    return recordLength > 0;
}

int edit_hex_row(int p) {
    return p / EDIT_LINE_NIBBLES;
}

int edit_hex_col(int p) {
    return (p + p / 2) % 48;
}

int edit_asc_col(int p) {
    return (p / 2) % 16;
}

int edit_nibble(const unsigned char *record, int p) {
    unsigned char b = record[p / 2];
    return p % 2 == 0 ? b >> 4 : b & 0x0F;
}

EditAction edit_apply_key(EditCursor &c, int key, unsigned char *record, int recordLength) {
    if (!edit_can_start(recordLength)) return key == TK_ESC ? EA_EXIT : EA_NONE;

    const int n = 2 * recordLength;
    // A cursor from outside the record is brought back onto it before any byte is touched.
    c.cursor = wrap(c.cursor, n);
    if (const EditCommand *command = find_command(key)) return command->apply(c, n);

    if (key < 32 || key > 126) return EA_UNKNOWN;

    unsigned char &byte = record[c.cursor / 2];
    if (c.asciiSide) {
        byte = static_cast<unsigned char>(key);
    } else {
        const int value = hex_digit_value(key);
        if (value < 0) return EA_NOT_HEX;
        if (c.cursor % 2 == 0)
            byte = static_cast<unsigned char>((value << 4) | (byte & 0x0F));
        else
            byte = static_cast<unsigned char>((byte & 0xF0) | value);
    }
    c.cursor = wrap(c.cursor + side_step(c), n);
    return EA_TYPED;
}

std::int64_t edit_mark_offset(std::int64_t currentRecord, int recordSize, int cursor) {
    return currentRecord * recordSize + cursor / 2;
}
