// Conversion of a finished float frame into the palette sprite of a view:
// crop, 8-bit encoding, stability coarsening, dithering and region matching.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/palette/palette.h"
#include "core/pixel.h"

namespace VantorGen {

enum DitherMode : std::uint8_t {
    DITHER_NONE = 0,
    DITHER_FLOYD_STEINBERG = 1,
    DITHER_BAYER = 2,
    DITHER_BLUE_NOISE = 3,
};

// The screen position of a sprite's top-left pixel is kept in 16 signed bits.
constexpr std::int16_t kMinSpriteOffset = std::numeric_limits<std::int16_t>::min();
constexpr std::int16_t kMaxSpriteOffset = std::numeric_limits<std::int16_t>::max();

struct Image {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::int16_t x_offset = 0;
    std::int16_t y_offset = 0;
    std::vector<std::uint8_t> pixels;  // width * height palette indices, top row first
};

// Diffused error is added into frame pixels not yet visited, so the frame is
// taken by mutable reference. matching is a ColorMatching: with MATCH_OKLAB
// the ordered modes shift the lightness and Floyd-Steinberg spreads OKLab
// error. Throws std::runtime_error when the sprite's offsets do not fit 16
// signed bits.
Image frame_to_image(RenderFrame& frame, const Palette& palette, std::uint8_t dither_mode, float stability,
                     std::uint8_t matching = 0);

// The shaded colours over the sprite's box before any matching: 8-bit sRGB
// and an alpha of 255 where a surface is shown, 0 elsewhere, four bytes a
// pixel, top row first.
std::vector<std::uint8_t> frame_true_color(const RenderFrame& frame);

}  // namespace VantorGen
