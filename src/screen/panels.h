// The screen's panel table, the colour switch, attribute kinds and labelled fields.
#pragma once

#include "screen/colour.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TermWindow;

// Panel rows of the table, named by their configuration keywords (SEA configures the popup).
enum PanelIndex {
    PANEL_PRO = 0,
    PANEL_DIS = 1,
    PANEL_HEX = 2,
    PANEL_ADD = 3,
    PANEL_ASC = 4,
    PANEL_STA = 5,
    PANEL_ERR = 6,
    PANEL_POPUP = 7
};
constexpr int PANEL_COUNT = 8; // rows that are panels
constexpr int PANEL_ROWS = 9;  // including the end-of-table row

// Attribute kinds with which every panel paints.
enum AttrKind { PA_NORMAL = 0, PA_REVERSE = 1, PA_BRIGHT = 2, PA_MARK = 3 };

// Requests of colour_mode.
enum class ColourRequest { CM_QUERY, CM_MONO, CM_AUTO };
using enum ColourRequest;

// Panel flags.
constexpr int PF_NO_REFRESH = 1; // left out of panels_refresh
constexpr int PF_ON_DEMAND = 2;  // left out of panels_create

struct PanelSpec {
    const char *keyword;    // configuration keyword naming the row; null in the end row
    TermWindow *window;     // the panel's window; null until created
    int lines;              // height; a row whose lines is 0 ends the table
    int cols;               // width
    int y;                  // top line, screen coordinates (sub-windows too)
    int x;                  // left column, screen coordinates (sub-windows too)
    std::uint16_t colour_a; // foreground of PA_NORMAL
    std::uint16_t colour_b; // background of PA_NORMAL
    int box;                // nonzero: a box is drawn on the outermost cells
    int parent;             // row whose window holds this one as a sub-window; -1 for none
    int flags;              // PF_NO_REFRESH, PF_ON_DEMAND
};

// The panel table (rows 0..7 and the end row 8).
extern PanelSpec panelTable[PANEL_ROWS];

// The colours of PA_NORMAL that a configuration gives one panel row.
struct PanelColours {
    bool set = false;       // the configuration named colours for the row
    std::uint16_t fore = 0; // colour word of the foreground
    std::uint16_t back = 0; // colour word of the background
};
// A configuration's colours, one entry per panel row.
using ColourScheme = std::array<PanelColours, PANEL_COUNT>;

// Default colour words of each row, as the program starts.
void panels_reset_colours();
// Gives each row the colours the scheme sets for it; the other rows keep theirs.
void panels_apply_colours(const ColourScheme &scheme);
// The configuration keyword of a panel row (0..PANEL_COUNT-1); null for any other row.
const char *panel_keyword(int row);

// The colour switch: true colour, false monochrome.
bool colour_mode(ColourRequest request);
// With has_colors as given (for CM_AUTO); used by colour_mode and by tests.
bool colour_mode_with(ColourRequest request, bool terminalHasColours);

// The attribute word of a kind for a row, in the present colour mode. -1 for a kind outside 0..3.
int panel_attr_word(int row, int kind);
// Makes the attribute current on the window: its colours in colour mode, else the monochrome
// attribute it stands for (any other paints normal).
void screen_set_attr(TermWindow *w, Attr a, bool colour);

// The smallest screen the panels fit.
constexpr int SCREEN_MIN_LINES = 24;
constexpr int SCREEN_MIN_COLS = 80;

// Lays the table out for a screen of this many lines: on 24 lines the blank line between the frame
// and the status panel is left out (status 19 to 21, prompt 22, message 23); on more, the places
// of the 25-line screen. A larger screen keeps every panel where it is.
void panels_fit_lines(int lines);
// Lays the panels that exist out again for a terminal of this size (at least the smallest screen),
// moving their windows, and gives curses the size.
void panels_fit_screen(int lines, int cols);
int panels_create(); // 0, or -1 when a window cannot be made
void panels_refresh();
void panels_delete();
void panel_set_attr(int row, int kind);
void panel_paint(int row);
void window_blank(TermWindow *w, int lines, int cols);

// One labelled field of a panel.
struct FieldSpec {
    const char *label;  // shown right-aligned; null ends the table
    int width;          // cells the value may fill, blanked before it is drawn; 0: none
    std::string *value; // value text as shown (see display_text), owned by its writer
    int row;
    int col;
    bool shortens = false; // a name: cut shorter (ending in '~') when its line has no room
};

// Where a field is drawn: the column of its label, which its value follows, and the value as
// drawn (a shortened name ends in '~').
struct FieldPlace {
    int labelCol = 0;
    std::string value;
};

// Lays a field table out on a panel of `cols` columns. Each label ends on the column of its slot
// (labels right-aligned to the longest) unless its line needs another place: a value that would
// reach the next label on its line moves that label right, behind one blank; a line that would
// then run past the panel's edge moves its fields left again, from the last, as far as they must.
// Every value stays whole, but for a value that shortens when not even that makes room.
std::vector<FieldPlace> fields_lay_out(const FieldSpec *fields, int cols);
// Draws every field of a field table into the row's panel, as laid out, and stages it.
void fields_draw(int row, const FieldSpec *fields);
