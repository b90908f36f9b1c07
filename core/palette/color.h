// Conversions between linear-light colour and 8-bit sRGB, and the search for
// the palette index that best represents a colour within a region.
#pragma once

#include <cstdint>

#include "core/math.h"
#include "core/palette/palette.h"

namespace VantorGen {

struct Srgb8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

struct PaletteMatch {
    std::uint8_t index = 0;
    Vector3 error;  // linear-colour difference to pass on by error diffusion
};

Srgb8 srgb8_from_linear(Vector3 linear);
Vector3 linear_from_srgb8(Srgb8 srgb);

// region is already reduced to 0..7.
PaletteMatch palette_match(const Palette& palette, std::uint8_t region, Vector3 color);

// The palette's colours decoded once, for matching many pixels; the values
// are exactly those of linear_from_srgb8.
struct LinearPalette {
    Vector3 colors[kPaletteSize];
    Vector3 remap_ramp[kRemapRampSize];
};
LinearPalette linear_palette(const Palette& palette);

// The same match with the candidates taken from linear, which must be
// linear_palette(palette).
PaletteMatch palette_match(const Palette& palette, const LinearPalette& linear, std::uint8_t region, Vector3 color);

}  // namespace VantorGen
