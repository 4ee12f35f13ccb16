// The help popups of review and edit mode: place, text, attributes, closing and repainting.
#include "tavek.h"

#include <string>
#include <vector>

using namespace tavek_test;

namespace {

// Colours of the popup panel by default: cyan on red (palette indexes of the terminal).
constexpr int POPUP_FG = 6, POPUP_BG = 1;

// One part of a help line: a highlighted key name or a plain text, starting at a column counted
// over the line's shown characters.
struct Piece {
    const char *text;
    int col;
    bool key;
};

struct HelpLook {
    int lines, cols; // size of the popup; it stands at line 1, column 2
    std::string title;
    int titleCol;
    std::string footer;
    int footerCol; // on the popup's last line
    std::vector<std::vector<Piece>> body;
};

// The help texts, one row per key as the popups show them; a '*' marks the commands that ask
// first about edits not written.
struct ReviewRow {
    const char *key, *text, *key2, *text2;
};
constexpr ReviewRow REVIEW_ROWS[] = {
    {"Q", "Quit tavek", "A", "Jump to an address *"},
    {"B", "Beginning of file *", "C", "Toggle ignore search case"},
    {"D", "Dump file to print image", "E", "Enter the EDIT mode"},
    {"F", "Specify a new file *", "H", "Set record size *"},
    {"J", "Translate string *", "K", "Translate pattern *"},
    {"M", "Move section", "N", "Set current record number *"},
    {"O", "Specify copyfile", "P", "Dump current record"},
    {"S", "Search for a string *", "T", "Search for a pattern *"},
    {"R", "Search/translate next *", "U", "Pad copyfile"},
    {"W", "Write current record", "V", "Delete section *"},
    {"X", "Extend file *", "Z", "Jump to end of file *"},
    {"UP", "Back one record *", "DOWN", "Forward one record *"},
    {"?", "Display review mode help", "I", "Insert copyfile @section *"},
    {"G", "Go back (undo a change) *", "Y", "Redo the change undone *"},
};
constexpr const char *REVIEW_NOTE =
    "* asks first about edits not written: (W) write or (D) drop them";

struct EditRow {
    const char *key, *text;
};
constexpr EditRow EDIT_ROWS[] = {
    {"UP", "Move cursor up one line (up arrow)"},
    {"DOWN", "Move cursor down one line (down arrow)"},
    {"LEFT", "Move cursor left one character (left arrow)"},
    {"RIGHT", "Move cursor right one character (right arrow)"},
    {"Cntrl-B", "Mark beginning of section at cursor"},
    {"Cntrl-Z", "Mark end of section at cursor"},
    {"Cntrl-H", "Display edit mode help"},
    {"ENTER", "Toggle hex/ASCII editing mode"},
    {"ESC", "Exit editing mode"},
};

const HelpLook &review_help() {
    static const HelpLook look = [] {
        HelpLook l{17, 71, " Review Mode Help ", 26, " Press any key to return to review mode ",
                   15, {}};
        for (const ReviewRow &r : REVIEW_ROWS)
            l.body.push_back(
                {{r.key, 1, true}, {r.text, 6, false}, {r.key2, 35, true}, {r.text2, 40, false}});
        l.body.push_back({{REVIEW_NOTE, 1, false}});
        return l;
    }();
    return look;
}

const HelpLook &edit_help() {
    static const HelpLook look = [] {
        HelpLook l{11, 60, " Edit Mode Help ", 22, " Press any key to retun to editing ", 12, {}};
        for (const EditRow &r : EDIT_ROWS)
            l.body.push_back({{r.key, 1, true}, {r.text, 11, false}});
        return l;
    }();
    return look;
}

constexpr int POPUP_TOP = 1, POPUP_LEFT = 2;

// Checks the open popup cell by cell: frame, title, footer, the body's text, and bold exactly on
// the key names, everything in the popup's colours.
void expect_popup(screen::Terminal &t, const HelpLook &look) {
    const int top = POPUP_TOP, left = POPUP_LEFT, bottom = top + look.lines - 1,
              right = left + look.cols - 1;
    ASSERT_SCREEN_TEXT(t, top, left + look.titleCol, look.title);
    EXPECT_SCREEN_TEXT(t, bottom, left + look.footerCol, look.footer);
    EXPECT_EQ(t.text(top, left, 1), "┌");
    EXPECT_EQ(t.text(top, right, 1), "┐");
    EXPECT_EQ(t.text(bottom, left, 1), "└");
    EXPECT_EQ(t.text(bottom, right, 1), "┘");
    for (int r = top + 1; r < bottom; ++r) {
        EXPECT_EQ(t.text(r, left, 1), "│") << "line " << r;
        EXPECT_EQ(t.text(r, right, 1), "│") << "line " << r;
    }
    ASSERT_EQ(static_cast<int>(look.body.size()), look.lines - 2);
    for (std::size_t i = 0; i < look.body.size(); ++i) {
        const int row = top + 1 + static_cast<int>(i);
        std::string text(static_cast<std::size_t>(look.cols - 2), ' ');
        std::vector<bool> bold(text.size(), false);
        for (const Piece &p : look.body[i]) {
            std::string piece = p.text;
            text.replace(static_cast<std::size_t>(p.col), piece.size(), piece);
            for (std::size_t k = 0; k < piece.size(); ++k)
                bold[static_cast<std::size_t>(p.col) + k] = p.key;
        }
        EXPECT_EQ(t.text(row, left + 1, look.cols - 2), text) << "line " << row;
        for (int c = 0; c < look.cols - 2; ++c)
            EXPECT_EQ(t.cell(row, left + 1 + c).bold, bold[static_cast<std::size_t>(c)])
                << "line " << row << ", column " << left + 1 + c;
    }
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            screen::Cell cell = t.cell(r, c);
            ASSERT_TRUE(cell.fg == POPUP_FG && cell.bg == POPUP_BG)
                << "line " << r << ", column " << c;
            if (r == top || r == bottom) {
                EXPECT_FALSE(cell.bold) << "line " << r << ", column " << c;
            }
        }
    // The cells just outside the popup belong to the record view.
    for (screen::Pos p :
         {screen::Pos{top, left - 1}, screen::Pos{bottom + 1, left}, screen::Pos{top, right + 1}})
        EXPECT_FALSE(t.cell(p.row, p.col).bg == POPUP_BG && t.cell(p.row, p.col).fg == POPUP_FG)
            << "line " << p.row << ", column " << p.col;
}

bool same_cell(const screen::Cell &a, const screen::Cell &b) {
    return a.ch == b.ch && a.bold == b.bold && a.underline == b.underline &&
           a.reverse == b.reverse && a.blink == b.blink && a.fg == b.fg && a.bg == b.bg;
}

using Cells = std::vector<std::vector<screen::Cell>>;

Cells all_cells(const screen::Terminal &t) {
    Cells out(static_cast<std::size_t>(t.rows()));
    for (int r = 0; r < t.rows(); ++r)
        for (int c = 0; c < t.cols(); ++c)
            out[static_cast<std::size_t>(r)].push_back(t.cell(r, c));
    return out;
}

// The first cell where the screen differs from `before`, or an empty text.
std::string first_difference(const screen::Terminal &t, const Cells &before) {
    for (int r = 0; r < t.rows(); ++r)
        for (int c = 0; c < t.cols(); ++c)
            if (!same_cell(t.cell(r, c),
                           before[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)])) {
                const screen::Cell &a =
                    before[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                screen::Cell b = t.cell(r, c);
                auto show = [](const screen::Cell &x) {
                    return std::string(1, static_cast<char>(x.ch)) + " fg " + std::to_string(x.fg) +
                           " bg " + std::to_string(x.bg) + (x.bold ? " bold" : "") +
                           (x.reverse ? " reverse" : "");
                };
                return "line " + std::to_string(r) + ", column " + std::to_string(c) + ": was " +
                       show(a) + ", is " + show(b);
            }
    return {};
}

// The messages a key that leaked out of a closed popup would leave behind.
bool shows_no_stray_message(const std::string &output) {
    for (const char *m : {"Unkown", "At first", "No read", "No seek"})
        if (output.find(m) != std::string::npos) return false;
    return true;
}

} // namespace

// ? and F1 open the review help, Ctrl-H, Backspace and F1 in edit mode the edit help; each shows
// its own frame, texts and highlighted key names at its fixed place.
TEST(Help, EachHelpKeyShowsItsModesPopupAtItsFixedPlace) {
    struct Case {
        const char *name;
        std::string keys;
        const HelpLook &look;
    };
    const Case cases[] = {
        {"review ?", "?", review_help()},       {"review F1", "<F1>", review_help()},
        {"edit Ctrl-H", "E<C-h>", edit_help()}, {"edit Backspace", "E<BS>", edit_help()},
        {"edit F1", "E<F1>", edit_help()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        auto &term = t.open(counting_bytes(300));
        term.keys(c.keys);
        expect_popup(term, c.look);
    }
}

// Closing a popup paints the record view again exactly as it was, colours and highlights
// included; the prompt, status and message lines keep what they showed.
TEST(Help, ClosingRestoresTheScreen) {
    for (bool inEditMode : {false, true}) {
        SCOPED_TRACE(inEditMode ? "edit mode" : "review mode");
        Tavek t;
        auto &term = t.open(counting_bytes(200));
        // A section 0x12..0x32, highlighted in review mode on a short record.
        term.keys("E<Down><Right><Right><Right><Right><C-b><Down><Down><C-z><Esc>");
        ASSERT_SCREEN_TEXT(term, ROW_STATUS, 25, "Sect. start:12   Sect. end:32");
        ASSERT_SCREEN_TEXT(term, ROW_PROMPT, 0, "tavek>"); // drawn again once edit mode has ended
        if (inEditMode) {
            // The edit cursor on the low-order digit of byte 0x11; the terminal's cursor after it.
            term.keys("E<Down><Right><Right><Right>");
            ASSERT_TRUE(term.wait_until([&] {
                screen::Pos p = term.cursor();
                return p.row == ROW_FIRST_LINE + 1 && p.col == COL_HEX + 5;
            }));
        }
        const Cells before = all_cells(term);
        term.keys(inEditMode ? "<C-h>" : "?");
        ASSERT_SCREEN_TEXT(term, POPUP_TOP, POPUP_LEFT, "┌");
        term.keys("x");
        bool same = term.wait_until([&] { return first_difference(term, before).empty(); });
        EXPECT_TRUE(same) << "first difference at " << first_difference(term, before) << "\n"
                          << term.snapshot();
    }
}

// Any key closes the popup and is used up whole: a function or cursor key leaves nothing behind for
// the next read, neither in review mode nor in edit mode.
TEST(Help, ClosingKeyIsConsumedWhole) {
    const char *closers[] = {"x",     "<F1>",     "<Up>",  "<Down>", "<PageDown>",
                             "<F12>", "<Delete>", "<End>", "<Esc>"};
    for (const char *closer : closers) {
        SCOPED_TRACE(closer);
        {
            Tavek t;
            auto &term = t.open(counting_bytes(1024));
            term.keys("+");
            ASSERT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000100");
            term.keys("?");
            ASSERT_SCREEN_TEXT(term, POPUP_TOP, 28, " Review Mode Help ");
            const std::size_t mark = term.bytes_received();
            term.keys(closer);
            ASSERT_SCREEN_TEXT(term, ROW_HEADERS, 2, "OFFSET");
            term.keys("+"); // a leaked key would have moved the record or shown a message first
            EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000200");
            EXPECT_SCREEN_ROWS(term, ROW_PROMPT, "tavek>", "");
            EXPECT_TRUE(shows_no_stray_message(term.raw_output().substr(mark)));
        }
        {
            Tavek t;
            auto &term = t.open(counting_bytes(1024));
            term.keys("E<C-h>");
            ASSERT_SCREEN_TEXT(term, POPUP_TOP, 24, " Edit Mode Help ");
            const std::size_t mark = term.bytes_received();
            term.keys(closer);
            ASSERT_SCREEN_TEXT(term, ROW_HEADERS, 2, "OFFSET");
            term.keys("7"); // typed at the cursor, the high-order digit of byte 0
            EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_HEX, "70 01");
            EXPECT_SCREEN_ROWS(term, ROW_PROMPT, "", "");
            EXPECT_TRUE(shows_no_stray_message(term.raw_output().substr(mark)));
        }
    }
}

// After the edit help, editing goes on at the same place on the same side.
TEST(Help, EditingGoesOnAtTheSameCursor) {
    struct Case {
        const char *name;
        std::string before, after;
        int col; // where the changed byte shows on the record's first line
        std::string shows;
    };
    const Case cases[] = {
        {"hex side, low-order digit", "<Right><Right><Right>", "9", COL_HEX + 3, "09"},
        {"ASCII side", "<Enter><Right><Right>", "z", COL_ASCII + 2, "z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        auto &term = t.open(counting_bytes(300));
        term.keys("E" + c.before + "<BS>");
        ASSERT_SCREEN_TEXT(term, POPUP_TOP, 24, " Edit Mode Help ");
        term.keys("<Left>");
        ASSERT_SCREEN_TEXT(term, ROW_HEADERS, 2, "OFFSET");
        term.keys(c.after);
        EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, c.col, c.shows);
    }
}
