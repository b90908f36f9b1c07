// The game's fixed 256-colour palette and the table of colour regions that
// decides which palette indices a surface may take.
#pragma once

#include <cstdint>

namespace VantorGen {

constexpr int kPaletteSize = 256;
constexpr int kRegionCount = 8;
constexpr int kMaxRegionRanges = 4;
constexpr int kRemapRampSize = 12;

// Region numbers stored in pixels use only these low bits.
constexpr std::uint8_t kRegionMask = 7;

struct PaletteRegion {
    std::uint8_t range_count = 0;
    std::uint8_t range_start[kMaxRegionRanges] = {0, 0, 0, 0};
    std::uint8_t range_end[kMaxRegionRanges] = {0, 0, 0, 0};  // one past the last index
    std::uint8_t remap = 0;                                     // nonzero: match against remap_ramp
};

struct Palette {
    PaletteRegion regions[kRegionCount];
    std::uint8_t colors[kPaletteSize][3];
    std::uint8_t remap_ramp[kRemapRampSize][3];
};

Palette default_palette();

}  // namespace VantorGen
