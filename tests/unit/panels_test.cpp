// Attribute words of the panel kinds, and the layout of labelled fields.
#include "screen/panels.h"
#include "screen/status.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks two kinds of screen code by exact result: the attribute words that panels get, and the
// columns at which labelled status fields land. The panel tests switch the colour mode, and some
// then write to panelTable, so both outlive a test; a ModeGuard on the stack puts monochrome mode
// and the default colours back for the next one. The layout test takes another path: it stores a
// text per field, has the fields laid out for 80 columns, and walks the places line by line.
struct ModeGuard {
    // A destructor, so that it also runs when a failed ASSERT returns from the test early.
    ~ModeGuard() {
        colour_mode_with(CM_MONO, false);
        panels_reset_colours();
    }
};

// The display's attribute word: foreground in bits 8-11, background in bits 12-15.
TEST(PanelAttributes, AttrKeepsTheDisplaysWord) {
    // Worked example: bright yellow is 6 | 8 = 0xE in the foreground digit, blue is 1 in the
    // background digit, which gives 0x1E00.
    struct Case {
        unsigned fg, bg;
        int word;
    } cases[] = {{WHI, BLA, 0x0700}, {BLA, WHI, 0x7000},       {WHI | PC_BRIGHT, BLA, 0x0F00},
                 {BLU, BLA, 0x0100}, {BLA, PC_BRIGHT, 0x8000}, {YEL | PC_BRIGHT, BLU, 0x1E00}};
    for (const Case &c : cases) {
        const Attr a = Attr::of(c.fg, c.bg);
        EXPECT_EQ(a.word, c.word);
        EXPECT_EQ(a.fg(), c.fg);
        EXPECT_EQ(a.bg(), c.bg);
    }
}

TEST(PanelAttributes, DefaultTableGivesEachKindItsColourWord) {
    ModeGuard guard;
    // Must hold before the table is read, since in monochrome mode the words do not come from the
    // table's colours.
    ASSERT_TRUE(colour_mode_with(CM_AUTO, true));
    struct Case {
        int row, kind, word;
    } cases[] = {
        {PANEL_PRO, PA_NORMAL, Attr::of(WHI, BLA).word},
        {PANEL_PRO, PA_REVERSE, Attr::of(BLA, WHI).word},
        {PANEL_ERR, PA_BRIGHT, Attr::of(RED | PC_BRIGHT, BLA).word},
        {PANEL_DIS, PA_MARK, Attr::of(BLU, WHI).word},
        {PANEL_HEX, PA_MARK, Attr::of(CYA, WHI).word}, // green with bit 0 is cyan
        {PANEL_STA, PA_BRIGHT, Attr::of(YEL | PC_BRIGHT, CYA).word},
        {PANEL_POPUP, PA_NORMAL, Attr::of(CYA, RED).word},
    };
    for (const Case &c : cases)
        EXPECT_EQ(panel_attr_word(c.row, c.kind), c.word) << "row " << c.row << " kind " << c.kind;
    // Kinds run from 0 to 3. The answer -1 cannot be mistaken for a word, as words are never
    // negative.
    EXPECT_EQ(panel_attr_word(PANEL_PRO, 4), -1);
    EXPECT_EQ(panel_attr_word(PANEL_PRO, -1), -1);
}

TEST(PanelAttributes, AttributeNamesActAsBlackInColourMode) {
    ModeGuard guard;
    colour_mode_with(CM_AUTO, true);
    // Both entries now hold whole attribute words instead of colour numbers, and each counts as
    // black. PA_BRIGHT still adds its bit to that black foreground.
    panelTable[PANEL_ERR].colour_a = Attr::of(BLA, PC_BRIGHT).word; // BLI
    panelTable[PANEL_ERR].colour_b = MONO_REVERSE.word;             // REV
    EXPECT_EQ(panel_attr_word(PANEL_ERR, PA_NORMAL), Attr::of(BLA, BLA).word);
    EXPECT_EQ(panel_attr_word(PANEL_ERR, PA_BRIGHT), Attr::of(BLA | PC_BRIGHT, BLA).word);
    // Plain colour numbers work again at once: colour_a gives the foreground, colour_b the
    // background.
    panelTable[PANEL_ERR].colour_a = YEL;
    panelTable[PANEL_ERR].colour_b = BLU;
    EXPECT_EQ(panel_attr_word(PANEL_ERR, PA_BRIGHT), Attr::of(YEL | PC_BRIGHT, BLU).word);
}

TEST(PanelAttributes, MonochromeIgnoresColourWords) {
    ModeGuard guard;
    colour_mode_with(CM_AUTO, true);
    EXPECT_FALSE(colour_mode_with(CM_MONO, true));
    EXPECT_FALSE(colour_mode_with(CM_AUTO, false)) << "no colours: the switch stays";
    // The query answers false although colours are available: it reports the mode and does not
    // switch it on.
    EXPECT_FALSE(colour_mode_with(CM_QUERY, true));
    panelTable[PANEL_STA].colour_a = 4;
    // Indexed by kind, so the order must follow the numbering of the kinds.
    const int words[] = {Attr::of(WHI, BLA).word, Attr::of(BLA, WHI).word,
                         Attr::of(WHI | PC_BRIGHT, BLA).word, Attr::of(BLU, BLA).word};
    for (int kind = 0; kind < 4; ++kind)
        EXPECT_EQ(panel_attr_word(PANEL_STA, kind), words[kind]);
}

} // namespace

// The status fields laid out for values of every size: lines that fit keep the places of the
// 80-column table; longer ones move their labels, never cutting a number, never running past the
// panel, with one blank before every label; only the names give up cells (ending in '~').
TEST(StatusFieldLayout, EveryValueWholeBehindABlank) {
    struct Case {
        const char *name;
        const char *open, *copy, *sectStart, *sectEnd, *record, *records, *size;
        bool namesWhole;
    } cases[] = {
        {"small values", "data.bin", "", "0", "0", "0", "1", "256", true},
        {"16 TiB", "abcdefghijk~", "copyfile.bin", "FFFFFFFFF00", "FFFFFFFFFFF", "68719476735",
         "68719476736", "256", true},
        {"2^63 - 1 bytes", "abcdefghijk~", "copyfile.bin", "7FFFFFFFFFFFFF00", "7FFFFFFFFFFFFFFE",
         "36028797018963967", "36028797018963967", "256", false},
        {"2^63 - 1 bytes in records of 1", "abcdefghijk~", "abcdefghijklmno~", "7FFFFFFFFFFFFFFE",
         "7FFFFFFFFFFFFFFE", "9223372036854775806", "9223372036854775807", "1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // In the order of StatusField, because the loop below uses the index as the field.
        const char *values[SF_COUNT] = {c.open, c.copy,   "Status text", c.sectStart, c.sectEnd,
                                        "YES",  c.record, c.records,     c.size};
        // Every field is set in each case, so no text of the case before remains. The layout call
        // gets only the table and the width.
        for (int f = 0; f < SF_COUNT; ++f)
            status_field_set(static_cast<StatusField>(f), values[f]);
        const FieldSpec *fields = status_field_table();
        const std::vector<FieldPlace> places = fields_lay_out(fields, 80);
        for (int line = 0; line < 3; ++line) {
            // Below zero, so that the first label of a line needs no blank before it.
            int end = -2; // the column after the last cell of the field before, on this line
            for (int f = 0; f < SF_COUNT; ++f) {
                if (fields[f].row != line) continue;
                const FieldPlace &p = places[static_cast<std::size_t>(f)];
                const std::string label = fields[f].label;
                // A field whose last cell is column 19 gives end 20; the next label may start at
                // 21, leaving 20 blank.
                EXPECT_GE(p.labelCol, end + 1) << label << " not behind a blank";
                end = p.labelCol + static_cast<int>(label.size() + p.value.size());
                EXPECT_LE(end, 80) << label << " runs past the panel";
                if (fields[f].shortens && !c.namesWhole) {
                    // Without its last character a shortened name must be the beginning of the
                    // full one: "abcdef~" leaves "abcdef". A name shown whole passes too.
                    const std::string kept =
                        p.value.empty() ? "" : p.value.substr(0, p.value.size() - 1);
                    EXPECT_EQ(std::string(values[f]).rfind(kept, 0), 0u)
                        << label << ": " << p.value;
                } else {
                    EXPECT_EQ(p.value, values[f]) << label;
                }
            }
        }
    }
    // Values that fit keep the label places of the table.
    for (int f = 0; f < SF_COUNT; ++f)
        status_field_set(static_cast<StatusField>(f), "0");
    // Laid out after the longest values, so this also shows that moved labels return to their
    // places.
    const std::vector<FieldPlace> places = fields_lay_out(status_field_table(), 80);
    const int labelCols[SF_COUNT] = {7, 2, 5, 25, 42, 58, 29, 44, 58};
    for (int f = 0; f < SF_COUNT; ++f)
        EXPECT_EQ(places[static_cast<std::size_t>(f)].labelCol, labelCols[f]) << f;
}
