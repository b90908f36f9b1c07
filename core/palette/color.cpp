#include "core/palette/color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace VantorGen {

namespace {

// IEC 61966-2-1 transfer functions in single precision, their powers from
// Power rather than the maths library so that the tables are the same on
// every CPU.
constexpr float kEncodeLinearLimit = 0.0031308f;
constexpr float kDecodeLinearLimit = 0.04045f;
constexpr float kLinearSlope = 12.92f;
constexpr float kGammaScale = 1.055f;
constexpr float kGammaOffset = 0.055f;
constexpr float kEncodeExponent = 0.41666666f;  // 1 / 2.4
constexpr float kDecodeExponent = 2.4f;
// Just under one half, so that a value exactly between two codes takes the
// lower one.
constexpr float kEncodeRoundingBias = 0.4999f;

constexpr float kLumaR = 0.299f;
constexpr float kLumaG = 0.587f;
constexpr float kLumaB = 0.114f;

std::uint8_t encode_channel(float v) {
    if (v <= kEncodeLinearLimit) {
        v = kLinearSlope * v;
    } else {
        v = kGammaScale * Power(v, kEncodeExponent) - kGammaOffset;
    }
    if (!(v > 0.0f)) v = 0.0f;  // NaN included
    if (v > 1.0f) v = 1.0f;
    return std::uint8_t(std::floor(v * 255.0f + kEncodeRoundingBias));
}

float decode_channel(std::uint8_t byte) {
    const float v = float(byte) / 255.0f;
    if (v <= kDecodeLinearLimit) return v / kLinearSlope;
    return Power((v + kGammaOffset) / kGammaScale, kDecodeExponent);
}

// Decoding depends on the byte alone; the table holds exactly what the
// formula gives, so matching may read it for every candidate.
const std::array<float, 256>& decode_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (int byte = 0; byte < 256; ++byte) values[byte] = decode_channel(std::uint8_t(byte));
        return values;
    }();
    return table;
}

using Rgb8 = std::uint8_t[3];

Vector3 decode(const Rgb8& rgb) { return linear_from_srgb8({rgb[0], rgb[1], rgb[2]}); }

float luma(Vector3 c) { return kLumaR * c.x + kLumaG * c.y + kLumaB * c.z; }

// Green first, then red, then blue: the order fixes the rounding and so the
// winner of near ties.
float squared_distance(Vector3 c, Vector3 p) {
    const float dg = c.y - p.y;
    const float dr = c.x - p.x;
    const float db = c.z - p.z;
    return dg * dg + dr * dr + db * db;
}

// encode_channel is a non-decreasing step function of the float's bit pattern
// on the non-negative floats, so the code of v is the number of steps at or
// below it. The steps are found from encode_channel itself, so the table
// gives exactly what the formula gives.
struct EncodeSteps {
    std::uint32_t first_of[256];           // bit pattern of the first non-negative float with code >= k
    std::uint8_t code_at_top[1u << 15];    // code of the float whose low 16 bits are zero

    EncodeSteps() {
        first_of[0] = 0;
        for (int k = 1; k < 256; ++k) {
            std::uint32_t lo = 0, hi = 0x7f800000u;
            while (lo < hi) {
                const std::uint32_t mid = lo + (hi - lo) / 2;
                if (encode_channel(float_from_bits(mid)) >= k) hi = mid; else lo = mid + 1;
            }
            first_of[k] = lo;
        }
        for (std::uint32_t top = 0; top < (1u << 15); ++top) code_at_top[top] = encode_channel(float_from_bits(top << 16));
    }

    std::uint8_t operator()(float v) const {
        const std::uint32_t b = float_bits(v);
        if (b >= 0x7f800000u) return b == 0x7f800000u ? 255 : 0;  // +inf; NaN and every negative value
        std::uint8_t code = code_at_top[b >> 16];
        while (code < 255 && b >= first_of[code + 1]) ++code;
        return code;
    }
};

const EncodeSteps& encode_steps() {
    static const EncodeSteps steps;
    return steps;
}

// In a remap region, position k of a range stands for remap_ramp[k]; the
// table is the linear or the OKLab one.
template <typename Table>
const Vector3& linear_candidate(const Table& table, const PaletteRegion& region, int range, int index) {
    if (region.remap) return table.remap_ramp[index - region.range_start[range]];
    return table.colors[index];
}

// Linear sRGB to cone responses and cube-rooted responses to (L, a, b).
constexpr double kToCone[3][3] = {
    {0.4122214708, 0.5363325363, 0.0514459929},
    {0.2119034982, 0.6806995451, 0.1073969566},
    {0.0883024619, 0.2817188376, 0.6299787005},
};
constexpr double kToOklab[3][3] = {
    {0.2104542553, 0.7936177850, -0.0040720468},
    {1.9779984951, -2.4285922050, 0.4505937099},
    {0.0259040371, 0.7827717662, -0.8086757660},
};
// From a guess within 4 % (the bit pattern divided by three), each Newton
// step doubles the correct digits: four reach double precision.
constexpr int kCubeRootSteps = 4;
constexpr std::uint64_t kCubeRootGuessBias = 0x2a9f7893782da1ceull;

// Only the four basic operations, each correctly rounded, so the result is
// the same wherever it runs.
double cube_root(double v) {
    if (!(v > 0.0)) return 0.0;  // the colours matched are never negative; NaN too
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = bits / 3 + kCubeRootGuessBias;
    double y;
    std::memcpy(&y, &bits, sizeof y);
    for (int step = 0; step < kCubeRootSteps; ++step) y = (2.0 * y + v / (y * y)) / 3.0;
    return y;
}

using Double3 = std::array<double, 3>;

Double3 times(const double (&m)[3][3], const Double3& v) {
    Double3 out;
    for (int row = 0; row < 3; ++row) out[row] = m[row][0] * v[0] + m[row][1] * v[1] + m[row][2] * v[2];
    return out;
}

// A dark red lies close to black in OKLab, whose cube root draws every dark
// colour toward the grey axis, yet it reads red on screen: chroma counts five
// times at black, falling to once at mid lightness. Three times would just
// keep black on the greys; five keeps it there under the error that
// Floyd-Steinberg carries over from the darkest grey.
constexpr float kDarkChromaWeight = 4.0f;
constexpr float kDarkLightness = 0.5f;

float chroma_weight(float lightness) {
    return 1.0f + kDarkChromaWeight * std::max(0.0f, 1.0f - lightness / kDarkLightness);
}

float weighted_squared_distance(Vector3 lab, Vector3 p, float chroma_weight_squared) {
    const float dl = lab.x - p.x;
    const float da = lab.y - p.y;
    const float db = lab.z - p.z;
    return dl * dl + chroma_weight_squared * (da * da + db * db);
}

}  // namespace

Srgb8 srgb8_from_linear(Vector3 linear) {
    const EncodeSteps& encode = encode_steps();
    return {encode(linear.x), encode(linear.y), encode(linear.z)};
}

Vector3 linear_from_srgb8(Srgb8 srgb) {
    const auto& table = decode_table();
    return {table[srgb.r], table[srgb.g], table[srgb.b]};
}

LinearPalette linear_palette(const Palette& palette) {
    LinearPalette linear;
    for (int i = 0; i < kPaletteSize; ++i) linear.colors[i] = decode(palette.colors[i]);
    for (int i = 0; i < kRemapRampSize; ++i) linear.remap_ramp[i] = decode(palette.remap_ramp[i]);
    return linear;
}

PaletteMatch palette_match(const Palette& palette, const LinearPalette& linear, std::uint8_t region, Vector3 color) {
    const PaletteRegion& r = palette.regions[region];
    int best_index = r.range_start[0];
    float best_distance = kInfinity;
    float best_squared = kInfinity;
    for (int range = 0; range < r.range_count; ++range) {
        for (int index = r.range_start[range]; index < r.range_end[range]; ++index) {
            const float squared = squared_distance(color, linear_candidate(linear, r, range, index));
            // sqrt is monotonic: a square no smaller than the best one's
            // cannot give a strictly smaller distance.
            if (squared >= best_squared) continue;
            const float d = std::sqrt(squared);
            if (d < best_distance) {
                best_index = index;
                best_distance = d;
                best_squared = squared;
            }
        }
    }
    PaletteMatch match;
    match.index = std::uint8_t(best_index);
    // Remap regions have a single range, so range 0 locates the winner's shade.
    const Vector3 p = linear_candidate(linear, r, 0, best_index);
    if (r.remap) {
        // Only the shade's position is recorded, so only its lightness error
        // is worth passing on.
        match.error = {luma(color) - luma(p), 0.0f, 0.0f};
    } else {
        match.error = color - p;
    }
    return match;
}

PaletteMatch palette_match(const Palette& palette, std::uint8_t region, Vector3 color) {
    return palette_match(palette, linear_palette(palette), region, color);
}

Vector3 oklab_from_linear(Vector3 linear) {
    const Double3 cone = times(kToCone, {linear.x, linear.y, linear.z});
    const Double3 lab = times(kToOklab, {cube_root(cone[0]), cube_root(cone[1]), cube_root(cone[2])});
    return {float(lab[0]), float(lab[1]), float(lab[2])};
}

OklabPalette oklab_palette(const Palette& palette) {
    const LinearPalette linear = linear_palette(palette);
    OklabPalette oklab;
    for (int i = 0; i < kPaletteSize; ++i) oklab.colors[i] = oklab_from_linear(linear.colors[i]);
    for (int i = 0; i < kRemapRampSize; ++i) oklab.remap_ramp[i] = oklab_from_linear(linear.remap_ramp[i]);
    return oklab;
}

PaletteMatch palette_match_oklab(const Palette& palette, const OklabPalette& oklab, std::uint8_t region, Vector3 lab) {
    const PaletteRegion& r = palette.regions[region];
    const float weight = chroma_weight(lab.x);
    const float weight_squared = weight * weight;
    int best_index = r.range_start[0];
    float best_squared = kInfinity;
    for (int range = 0; range < r.range_count; ++range) {
        for (int index = r.range_start[range]; index < r.range_end[range]; ++index) {
            const float squared = weighted_squared_distance(lab, linear_candidate(oklab, r, range, index), weight_squared);
            if (squared < best_squared) {
                best_index = index;
                best_squared = squared;
            }
        }
    }
    PaletteMatch match;
    match.index = std::uint8_t(best_index);
    const Vector3 p = linear_candidate(oklab, r, 0, best_index);
    // A remap region keeps only the shade's position, as in palette_match.
    match.error = r.remap ? Vector3{lab.x - p.x, 0.0f, 0.0f} : lab - p;
    return match;
}

}  // namespace VantorGen
