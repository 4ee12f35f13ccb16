// The editor's screen as the commands see it: the editor's own verbs, behind one interface.
#pragma once

#include "screen/keys.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr char SUBSTITUTE_CHAR = '.'; // shown for every byte outside 0x20..0x7E

// Header modes of the column headers above the record view.
enum class HeaderMode { HEAD_PLAIN, HEAD_HEX, HEAD_ASCII };
using enum HeaderMode;

// The labelled fields of the status panel.
enum StatusField {
    SF_OPEN,
    SF_COPY,
    SF_STATUS,
    SF_SECT_START,
    SF_SECT_END,
    SF_SEARCH_CASE,
    SF_RECORD,
    SF_RECORDS,
    SF_RECORD_SIZE,
    SF_COUNT
};

// A record as the view shows it: its bytes, where the first one lies in the file, and the bytes
// drawn highlighted (a section or a match), those with offsets in [litBegin, litEnd).
struct RecordImage {
    const unsigned char *bytes = nullptr;
    int length = 0;          // bytes to show, 0..256
    std::int64_t offset = 0; // file offset of bytes[0]
    std::int64_t litBegin = 0;
    std::int64_t litEnd = 0;
};

// How an edit-mode cell is drawn: normal, as the cursor, or as the cursor's echo on the other side.
enum class CellLook { LOOK_NORMAL, LOOK_CURSOR, LOOK_ECHO };
using enum CellLook;

// One cell (or pair of hex digits) of edit mode, at a line and column of the hex or character side.
struct EditCell {
    bool ascii;       // on the character side, else on the hex side
    int row;          // line of the record view
    int col;          // column within its side
    std::string text; // what is shown there
    CellLook look;
};

// One row of a help popup: a key name, shown highlighted, and what the key does. A row without a
// key is a line of plain text.
struct HelpRow {
    std::string key;
    std::string text;
};

// How a help popup lays its rows out: one to a line (the text from column 11), or two to a line
// (the first key's text from column 6, the second key at column 35 and its text from column 40).
enum class HelpLayout { ONE_A_LINE, TWO_A_LINE };

class Screen {
  public:
    virtual ~Screen() = default;

    // Starts the terminal on the environment's type when envTerm, else on the fixed type, in
    // monochrome when mono, and lays out and draws the empty view. 0, or -1 with the reason in
    // *why (the terminal restored).
    virtual int start(bool envTerm, bool mono, std::string *why) = 0;
    // Deletes the panels, clears the screen and restores the terminal.
    virtual void end() = 0;
    // Paints everything again from what the panels hold.
    virtual void repaint() = 0;
    // Sends what was drawn and not yet sent to the terminal now, before slow work that follows a
    // result (otherwise it goes before the next key is read or looked for).
    virtual void flush() = 0;

    // Draws the record in the offset, hex and character columns.
    virtual void draw_record_image(const RecordImage &record) = 0;
    // Draws the column headers in the mode and shows them.
    virtual void show_headers(HeaderMode mode) = 0;
    // Sets the value text of a status field (not drawn), and draws every status field.
    virtual void set_status(StatusField field, const std::string &text) = 0;
    virtual void draw_status() = 0;

    // The message line: shown with a beep until cleared; clearing when none stands does nothing.
    virtual void show_message(const std::string &text) = 0;
    virtual void clear_message() = 0;
    virtual bool message_shown() = 0;

    // Asks on the prompt line. ask_line reads an answer of at most room characters (0: the line's
    // room) and returns the key that ended it; ask_key returns the one key read. Both clear the
    // message line and the prompt line afterwards.
    virtual int ask_line(const std::string &prompt, std::string &answer, int room) = 0;
    virtual int ask_key(const std::string &prompt) = 0;
    // Edit mode's key read, on the side that is typed on.
    virtual int edit_key(bool asciiSide) = 0;
    // Waits for any key, whole.
    virtual int wait_key() = 0;
    // True when a key is waiting; it is then read and dropped.
    virtual bool key_waiting() = 0;
    // True once the keyboard has gone: every key read then gives Esc.
    virtual bool input_gone() = 0;

    // Shows the help rows in a popup, laid out as asked, until a key is pressed, then paints again
    // what it covered. 0, or -1 when the popup cannot be opened.
    virtual int popup(const char *title, const char *footer, const std::vector<HelpRow> &rows,
                      HelpLayout layout) = 0;
    // Draws edit mode's cells in order and shows both sides, the hex side last when hexLast (the
    // terminal's cursor then stands there).
    virtual void show_edit_cells(const std::vector<EditCell> &cells, bool hexLast) = 0;
};

// The screen the program talks to: the curses one unless another was put in its place.
Screen &screen();
// Puts another screen in place (tests); nullptr gives back the curses one.
void screen_use(Screen *other);

// Before the screen starts: reads one character from standard input, unbuffered and without echo.
int screen_console_key();
