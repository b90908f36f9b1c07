// The float frame of one view, as the row renderer fills it and the sprite
// conversion reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math.h"
#include "core/palette/palette.h"

namespace VantorGen {

struct PixelSample {
    Vector3 color;            // linear RGB, not clamped
    float depth = 0.0f;       // distance of the surface shown
    float front_depth = 0.0f; // distance of the first surface met, ghosts included
    std::uint16_t flags = 0;  // MATERIAL_* bits of the surface shown
    std::uint8_t region = kEmptyRegion;
};

// Frame size limit in either direction, in pixels.
constexpr std::uint32_t kMaxFrameSize = 16384;

struct RenderFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float origin_x = 0.0f;  // screen x of the centre of column 0
    float origin_y = 0.0f;  // screen y of the centre of row 0
    std::vector<PixelSample> pixels;  // row-major, width * height

    PixelSample& at(std::uint32_t column, std::uint32_t row) { return pixels[std::size_t(row) * width + column]; }
    const PixelSample& at(std::uint32_t column, std::uint32_t row) const {
        return pixels[std::size_t(row) * width + column];
    }
};

}  // namespace VantorGen
