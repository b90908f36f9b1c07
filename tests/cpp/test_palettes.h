// Small palettes for tests whose outcome must not depend on the game's
// colours.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/palette/color.h"
#include "core/palette/palette.h"

namespace VantorGen {

// Region 0 holds exactly the given candidates, in that scan order, each as a
// range of one index.
inline Palette palette_with_candidates(const std::vector<std::pair<int, Srgb8>>& candidates) {
    Palette palette{};
    PaletteRegion& region = palette.regions[0];
    region.range_count = std::uint8_t(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& [index, color] = candidates[i];
        region.range_start[i] = std::uint8_t(index);
        region.range_end[i] = std::uint8_t(index + 1);
        palette.colors[index][0] = color.r;
        palette.colors[index][1] = color.g;
        palette.colors[index][2] = color.b;
    }
    return palette;
}

// Index i is the grey (i, i, i), and region 0 holds them all, so a grey pixel
// shows its final 8-bit code as its index. Code 255 has no index of its own
// (a range ends at 255 at most) and shows as 254.
inline Palette grey_palette() {
    Palette palette{};
    for (int i = 0; i < kPaletteSize; ++i) palette.colors[i][0] = palette.colors[i][1] = palette.colors[i][2] = std::uint8_t(i);
    palette.regions[0].range_count = 1;
    palette.regions[0].range_end[0] = 255;
    return palette;
}

inline int grey_index(int code) { return code < 255 ? code : 254; }

inline Vector3 grey(int code) {
    const auto c = std::uint8_t(code);
    return linear_from_srgb8({c, c, c});
}

}  // namespace VantorGen
