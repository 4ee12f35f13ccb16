// Attribute words of the panel kinds.
#include "screen/panels.h"

#include <gtest/gtest.h>

namespace {

struct ModeGuard {
    ~ModeGuard() {
        colour_mode_with(CM_MONO, false);
        panels_reset_colours();
    }
};

TEST(PanelAttributes, ColourWordsOfTheDefaultTable) {
    ModeGuard guard;
    ASSERT_TRUE(colour_mode_with(CM_AUTO, true));
    struct Case {
        int row, kind, word;
    } cases[] = {
        {PANEL_PRO, PA_NORMAL, 0x0700},  // white on black
        {PANEL_PRO, PA_REVERSE, 0x7000}, // black on white
        {PANEL_ERR, PA_BRIGHT, 0x0C00},  // bright red on black
        {PANEL_DIS, PA_MARK, 0x7100},    // blue on white
        {PANEL_HEX, PA_MARK, 0x7300},    // green with bit 0 is cyan
        {PANEL_STA, PA_BRIGHT, 0x3E00},  // bright yellow on cyan
        {PANEL_POPUP, PA_NORMAL, 0x4300},
    };
    for (const Case &c : cases)
        EXPECT_EQ(panel_attr_word(c.row, c.kind), c.word) << "row " << c.row << " kind " << c.kind;
    EXPECT_EQ(panel_attr_word(PANEL_PRO, 4), -1);
    EXPECT_EQ(panel_attr_word(PANEL_PRO, -1), -1);
}

TEST(PanelAttributes, AttributeNamesActAsBlackInColourMode) {
    ModeGuard guard;
    colour_mode_with(CM_AUTO, true);
    panelTable[PANEL_ERR].colour_a = 0x8000; // BLI
    panelTable[PANEL_ERR].colour_b = 0x7000; // REV
    EXPECT_EQ(panel_attr_word(PANEL_ERR, PA_NORMAL), 0x0000);
    EXPECT_EQ(panel_attr_word(PANEL_ERR, PA_BRIGHT), 0x0800);
    panelTable[PANEL_ERR].colour_a = 6; // YEL
    panelTable[PANEL_ERR].colour_b = 1; // BLU
    EXPECT_EQ(panel_attr_word(PANEL_ERR, PA_BRIGHT), 0x1E00);
}

TEST(PanelAttributes, MonochromeIgnoresColourWords) {
    ModeGuard guard;
    colour_mode_with(CM_AUTO, true);
    EXPECT_FALSE(colour_mode_with(CM_MONO, true));
    EXPECT_FALSE(colour_mode_with(CM_AUTO, false)) << "no colours: the switch stays";
    EXPECT_FALSE(colour_mode_with(CM_QUERY, true));
    panelTable[PANEL_STA].colour_a = 4;
    const int words[] = {0x0700, 0x7000, 0x0F00, 0x0100};
    for (int kind = 0; kind < 4; ++kind)
        EXPECT_EQ(panel_attr_word(PANEL_STA, kind), words[kind]);
}

} // namespace
