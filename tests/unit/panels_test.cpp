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

// The display's attribute word: foreground in bits 8-11, background in bits 12-15.
TEST(PanelAttributes, AttrKeepsTheDisplaysWord) {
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

TEST(PanelAttributes, ColourWordsOfTheDefaultTable) {
    ModeGuard guard;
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
    EXPECT_EQ(panel_attr_word(PANEL_PRO, 4), -1);
    EXPECT_EQ(panel_attr_word(PANEL_PRO, -1), -1);
}

TEST(PanelAttributes, AttributeNamesActAsBlackInColourMode) {
    ModeGuard guard;
    colour_mode_with(CM_AUTO, true);
    panelTable[PANEL_ERR].colour_a = Attr::of(BLA, PC_BRIGHT).word; // BLI
    panelTable[PANEL_ERR].colour_b = MONO_REVERSE.word;             // REV
    EXPECT_EQ(panel_attr_word(PANEL_ERR, PA_NORMAL), Attr::of(BLA, BLA).word);
    EXPECT_EQ(panel_attr_word(PANEL_ERR, PA_BRIGHT), Attr::of(BLA | PC_BRIGHT, BLA).word);
    panelTable[PANEL_ERR].colour_a = YEL;
    panelTable[PANEL_ERR].colour_b = BLU;
    EXPECT_EQ(panel_attr_word(PANEL_ERR, PA_BRIGHT), Attr::of(YEL | PC_BRIGHT, BLU).word);
}

TEST(PanelAttributes, MonochromeIgnoresColourWords) {
    ModeGuard guard;
    colour_mode_with(CM_AUTO, true);
    EXPECT_FALSE(colour_mode_with(CM_MONO, true));
    EXPECT_FALSE(colour_mode_with(CM_AUTO, false)) << "no colours: the switch stays";
    EXPECT_FALSE(colour_mode_with(CM_QUERY, true));
    panelTable[PANEL_STA].colour_a = 4;
    const int words[] = {Attr::of(WHI, BLA).word, Attr::of(BLA, WHI).word,
                         Attr::of(WHI | PC_BRIGHT, BLA).word, Attr::of(BLU, BLA).word};
    for (int kind = 0; kind < 4; ++kind)
        EXPECT_EQ(panel_attr_word(PANEL_STA, kind), words[kind]);
}

} // namespace
