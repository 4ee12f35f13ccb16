// Edit mode's cursor arithmetic and byte writes, kept free of any screen code.
#pragma once

#include <cstdint>
#include <span>

// Nibbles per record line: sixteen bytes of two hex digits each.
constexpr int EDIT_LINE_NIBBLES = 32;

// The cursor of edit mode: a position in nibbles from the record's first byte (the byte under it is
// cursor / 2; an even cursor is the high-order digit, an odd one the low-order digit) and the side
// that typing goes to.
struct EditCursor {
    int cursor = 0;
    bool asciiSide = false;
};

// What one key did, so that the screen layer knows what to redraw and which message to show.
enum EditAction {
    EA_NONE,       // nothing happened (the record holds no bytes)
    EA_MOVED,      // the cursor moved (possibly onto the same position)
    EA_TYPED,      // the byte under the old cursor was changed and the cursor moved on
    EA_TOGGLE,     // the side was switched and the cursor settled on its byte's high-order digit
    EA_MARK_START, // mark the section start at the cursor (see edit_mark_offset)
    EA_MARK_END,   // mark the section end at the cursor
    EA_HELP,       // show the edit-mode help
    EA_EXIT,       // leave edit mode
    EA_NOT_HEX,    // a printable key that is no hex digit, on the hex side; nothing changed
    EA_UNKNOWN,    // a key edit mode does not know; nothing changed
};

// One command of edit mode: what it does to the cursor of a record of n nibbles (n > 0) and what
// that asks of the screen, its name and text in the help, and the keys that run it (unused places
// are 0). The table is in the order of the help.
struct EditCommand {
    EditAction (*apply)(EditCursor &c, int n);
    const char *name;
    const char *help;
    int keys[3];
};
extern const std::span<const EditCommand> EDIT_COMMANDS;

// Edit mode needs at least one byte: every cursor step is taken modulo the record's nibble count.
bool edit_can_start(int recordLength);

// Screen geometry of nibble position p: its line on the HEX and ASC panels, its column on the HEX
// panel and the column of its byte on the ASC panel.
int edit_hex_row(int p);
int edit_hex_col(int p);
int edit_asc_col(int p);

// The value 0..15 of nibble p of the record.
int edit_nibble(const unsigned char *record, int p);

// Applies one key (a TermKey code or a character) to the cursor and the record's bytes. Every move
// is taken modulo 2 * recordLength, so the cursor stays on the bytes the record holds. With
// recordLength 0 nothing is touched: Esc still gives EA_EXIT, every other key EA_NONE.
EditAction edit_apply_key(EditCursor &c, int key, unsigned char *record, int recordLength);

// File offset of the byte under the cursor, for the section marks.
std::int64_t edit_mark_offset(std::int64_t currentRecord, int recordSize, int cursor);
