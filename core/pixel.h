// The pixel record of a view's float frame, shared by the view renderer that
// fills it and the sprite conversion that reads it, with the material flag
// bits it carries and the region that marks an empty pixel. A leaf: it
// includes nothing of the core but math.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math.h"

namespace VantorGen {

enum MaterialFlag : std::uint16_t {
    MATERIAL_HAS_TEXTURE = 1,
    MATERIAL_IS_REMAPPABLE = 2,
    MATERIAL_IS_MASK = 4,
    MATERIAL_NO_AO = 8,
    MATERIAL_BACKGROUND_AA = 16,
    MATERIAL_BACKGROUND_AA_DARK = 32,
    MATERIAL_IS_VISIBLE_MASK = 64,
    MATERIAL_NO_BLEED = 128,
    MATERIAL_IS_FLAT_SHADED = 256,
    // A surface met from behind is shaded as if seen from the front.
    MATERIAL_TWO_SIDED = 512,
    // Texels of the material's alpha mask below its cutoff are holes for
    // every ray: view, shadow and ambient occlusion.
    MATERIAL_ALPHA_TEST = 1024,
};

// Region numbers 0..7 select a palette region; this one marks an empty pixel.
constexpr std::uint8_t kEmptyRegion = 255;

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
