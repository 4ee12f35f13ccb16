// Colours and attributes of the PC text display: what the panel table holds, what configuration
// files name and what the panels paint with.
#pragma once

#include <cstdint>

// A colour of the PC text display, 0..7; PC_BRIGHT added gives its bright form (8..15).
enum PcColour : std::uint16_t {
    BLA = 0,
    BLU = 1,
    GRE = 2,
    CYA = 3,
    RED = 4,
    MAG = 5,
    YEL = 6,
    WHI = 7
};
constexpr std::uint16_t PC_BRIGHT = 8;

// An attribute: a foreground and a background PC colour (0..15), kept as the display's attribute
// word, foreground in bits 8-11 and background in bits 12-15.
struct Attr {
    std::uint16_t word = 0;

    static constexpr Attr of(unsigned fg, unsigned bg) {
        return {static_cast<std::uint16_t>((fg & 0xF) << 8 | (bg & 0xF) << 12)};
    }
    constexpr unsigned fg() const { return (word >> 8) & 0xF; }
    constexpr unsigned bg() const { return (word >> 12) & 0xF; }
    constexpr bool operator==(const Attr &) const = default;
};

// The attributes of monochrome mode, one for each attribute kind.
constexpr Attr MONO_NORMAL = Attr::of(WHI, BLA);
constexpr Attr MONO_REVERSE = Attr::of(BLA, WHI);
constexpr Attr MONO_BRIGHT = Attr::of(WHI | PC_BRIGHT, BLA);
constexpr Attr MONO_UNDERLINE = Attr::of(BLU, BLA);

// The names a configuration line gives colours and attributes, in search order, with the value
// each puts into the panel table: a PC colour, or an attribute word (blink is the bright
// background, bold the bright foreground).
struct ColourName {
    const char *name;
    std::uint16_t value;
};
constexpr ColourName COLOUR_NAMES[] = {
    {"BLA", BLA},
    {"RED", RED},
    {"GRE", GRE},
    {"YEL", YEL},
    {"BLU", BLU},
    {"MAG", MAG},
    {"CYA", CYA},
    {"WHI", WHI},
    {"BLI", Attr::of(BLA, PC_BRIGHT).word},
    {"BOL", Attr::of(PC_BRIGHT, BLA).word},
    {"UND", MONO_UNDERLINE.word},
    {"REV", MONO_REVERSE.word},
};
