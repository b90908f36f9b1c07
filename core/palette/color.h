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

// How a colour finds its palette index: nearest in linear RGB, or nearest by
// eye, in OKLab.
enum ColorMatching : std::uint8_t {
    MATCH_LINEAR_RGB = 0,
    MATCH_OKLAB = 1,
};

// OKLab (L, a, b) of a linear colour whose channels are not negative. Cube
// roots come from a fixed Newton iteration, so the bits are the same on every
// machine.
Vector3 oklab_from_linear(Vector3 linear);

// The palette's colours in OKLab, computed once per conversion.
struct OklabPalette {
    Vector3 colors[kPaletteSize];
    Vector3 remap_ramp[kRemapRampSize];
};
OklabPalette oklab_palette(const Palette& palette);

// The candidate of the region nearest to lab, an OKLab colour, with the
// chroma counted up to five times in the dark; error is the OKLab difference
// to pass on ((dL, 0, 0) in a remap region). Ties keep the candidate met
// first, as in palette_match.
PaletteMatch palette_match_oklab(const Palette& palette, const OklabPalette& oklab, std::uint8_t region, Vector3 lab);

}  // namespace VantorGen
