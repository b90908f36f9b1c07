#include "core/palette/sprite.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/palette/color.h"
#include "core/palette/dither_tables.h"

namespace VantorGen {

namespace {

// Ordered-dither offsets span 16 codes, strictly within -8..+8.
constexpr float kOrderedDitherSpan = 16.0f;
// Matching in OKLab, the ordered offset moves the lightness alone, over about
// one step of the palette's twelve-shade ramps, in as many levels as the
// codes the linear offsets reach.
constexpr float kOrderedLightnessSpan = 0.0625f;
constexpr int kOrderedLevels = 16;

// Floyd-Steinberg's 7/16, 3/16, 5/16 and 1/16 scaled by 0.3: only 30 % of the
// error travels on, so it fades within a few pixels.
struct DiffusionTarget {
    int ahead;  // columns in the scan direction
    int below;  // rows
    float weight;
};
constexpr DiffusionTarget kDiffusionTargets[] = {
    {+1, 0, 0.13125f},
    {-1, 1, 0.05625f},
    {0, 1, 0.09375f},
    {+1, 1, 0.01875f},
};

// Inclusive bounds of the covered pixels, in frame columns and rows.
struct CropBox {
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    std::int64_t x1 = 0;
    std::int64_t y1 = 0;
};

// What every pixel of one conversion shares.
struct Conversion {
    const Palette& palette;
    LinearPalette linear;
    OklabPalette oklab;
    std::uint8_t dither_mode;
    float stability;
    std::uint8_t matching;
    std::int64_t ox;  // screen column of frame column 0
    std::int64_t oy;  // screen row of frame row 0
};

std::optional<CropBox> covered_box(const RenderFrame& frame) {
    std::optional<CropBox> box;
    for (std::int64_t y = 0; y < frame.height; ++y) {
        for (std::int64_t x = 0; x < frame.width; ++x) {
            if (frame.at(x, y).region == kEmptyRegion) continue;
            if (!box) box = CropBox{x, y, x, y};
            box->x0 = std::min(box->x0, x);
            box->x1 = std::max(box->x1, x);
            box->y1 = y;
        }
    }
    return box;
}

bool fits_offset(std::int64_t v) { return v >= kMinSpriteOffset && v <= kMaxSpriteOffset; }

// The sprite's size and offsets, with its pixels all transparent.
Image sprite_header(const CropBox& box, std::int64_t ox, std::int64_t oy) {
    const std::int64_t x_offset = ox + box.x0;
    const std::int64_t y_offset = oy + box.y0;
    if (!fits_offset(x_offset) || !fits_offset(y_offset)) {
        throw std::runtime_error("sprite offset out of range (x_offset " + std::to_string(x_offset) + ", y_offset " +
                                 std::to_string(y_offset) + ")");
    }
    Image image;
    image.width = std::uint16_t(box.x1 - box.x0 + 1);
    image.height = std::uint16_t(box.y1 - box.y0 + 1);
    image.x_offset = std::int16_t(x_offset);
    image.y_offset = std::int16_t(y_offset);
    image.pixels.assign(std::size_t(image.width) * image.height, 0);
    return image;
}

std::uint8_t clamped_code(float v) { return std::uint8_t(std::lround(std::clamp(v, 0.0f, 255.0f))); }

// Snapping codes to multiples of the step lets nearly equal shades give the
// same code, and so the same index.
Srgb8 stabilised(Srgb8 s, float stability) {
    if (!(stability > 1.0f)) return s;
    const auto step = [stability](std::uint8_t v) { return clamped_code(std::round(v / stability) * stability); };
    return {step(s.r), step(s.g), step(s.b)};
}

std::int64_t wrapped(std::int64_t v, std::int64_t size) {
    const std::int64_t r = v % size;
    return r < 0 ? r + size : r;
}

// Read by screen position, so the pattern stays put whatever the crop.
float ordered_threshold(std::uint8_t dither_mode, std::int64_t sx, std::int64_t sy) {
    if (dither_mode == DITHER_BAYER) {
        return (float(kBayer[wrapped(sy, kBayerSize)][wrapped(sx, kBayerSize)]) + 0.5f) / 64.0f;
    }
    return (float(kBlueNoise[wrapped(sy, kBlueNoiseSize)][wrapped(sx, kBlueNoiseSize)]) + 0.5f) / 4096.0f;
}

bool is_ordered(std::uint8_t dither_mode) { return dither_mode == DITHER_BAYER || dither_mode == DITHER_BLUE_NOISE; }

Srgb8 ordered_dithered(Srgb8 s, std::uint8_t dither_mode, std::int64_t sx, std::int64_t sy) {
    const float offset = (ordered_threshold(dither_mode, sx, sy) - 0.5f) * kOrderedDitherSpan;
    const auto shift = [offset](std::uint8_t v) { return clamped_code(float(v) + offset); };
    return {shift(s.r), shift(s.g), shift(s.b)};
}

// The lightness level 0..15 of the ordered offset at a screen position.
std::uint32_t ordered_level(std::uint8_t dither_mode, std::int64_t sx, std::int64_t sy) {
    return std::uint32_t(ordered_threshold(dither_mode, sx, sy) * float(kOrderedLevels));
}

float lightness_offset(std::uint32_t level) {
    return ((float(level) + 0.5f) / float(kOrderedLevels) - 0.5f) * kOrderedLightnessSpan;
}

// The match depends on the region, the 8-bit colour and (matching in OKLab)
// the ordered level alone: remember the last few, neighbouring pixels mostly
// repeat them.
struct MatchCache {
    static constexpr std::size_t kSlots = 4096;
    struct Slot {
        std::uint32_t key = ~0u;
        PaletteMatch match;
    };
    Slot slots[kSlots];
};

template <typename Match>
PaletteMatch cached(MatchCache& cache, std::uint32_t key, const Match& match) {
    MatchCache::Slot& slot = cache.slots[((key * 2654435761u) >> 20) & (MatchCache::kSlots - 1)];
    if (slot.key != key) {
        slot.key = key;
        slot.match = match();
    }
    return slot.match;
}

std::uint32_t cache_key(std::uint8_t region, std::uint32_t level, Srgb8 s) {
    return ((std::uint32_t(region) | (level << 3)) << 24) | (std::uint32_t(s.r) << 16) | (std::uint32_t(s.g) << 8) | s.b;
}

PaletteMatch quantised_linear(const PixelSample& pixel, const Conversion& conversion, std::int64_t x, std::int64_t y,
                              MatchCache& cache) {
    Srgb8 s = stabilised(srgb8_from_linear(pixel.color), conversion.stability);
    if (is_ordered(conversion.dither_mode)) {
        s = ordered_dithered(s, conversion.dither_mode, conversion.ox + x, conversion.oy + y);
    }
    const std::uint8_t region = pixel.region & kRegionMask;
    return cached(cache, cache_key(region, 0, s), [&] {
        return palette_match(conversion.palette, conversion.linear, region, linear_from_srgb8(s));
    });
}

// pending is the OKLab error diffused onto this pixel so far.
PaletteMatch quantised_oklab(const PixelSample& pixel, const Conversion& conversion, std::int64_t x, std::int64_t y,
                             Vector3 pending, MatchCache& cache) {
    const Srgb8 s = stabilised(srgb8_from_linear(pixel.color), conversion.stability);
    const std::uint8_t region = pixel.region & kRegionMask;
    const std::uint32_t level =
        is_ordered(conversion.dither_mode) ? ordered_level(conversion.dither_mode, conversion.ox + x, conversion.oy + y) : 0;
    const auto match = [&] {
        Vector3 lab = oklab_from_linear(linear_from_srgb8(s)) + pending;
        if (is_ordered(conversion.dither_mode)) lab.x += lightness_offset(level);
        // As the 8-bit encoding clamps the linear mode's colours: error no
        // entry can pay back (black below the darkest grey) must not pile up.
        lab.x = std::clamp(lab.x, 0.0f, 1.0f);
        return palette_match_oklab(conversion.palette, conversion.oklab, region, lab);
    };
    // Diffused error makes every pixel's colour its own.
    if (conversion.dither_mode == DITHER_FLOYD_STEINBERG) return match();
    return cached(cache, cache_key(region, level, s), match);
}

// Error from a no-bleed surface stays on no-bleed surfaces; error from any
// other surface reaches every neighbour. add(tx, ty, share) takes each share.
template <typename Add>
void diffuse(const RenderFrame& frame, std::int64_t x, std::int64_t y, std::int64_t direction,
             std::uint16_t source_flags, Vector3 error, const Add& add) {
    const bool no_bleed = (source_flags & MATERIAL_NO_BLEED) != 0;
    for (const DiffusionTarget& target : kDiffusionTargets) {
        const std::int64_t tx = x + target.ahead * direction;
        const std::int64_t ty = y + target.below;
        if (tx < 0 || tx >= frame.width || ty >= frame.height) continue;
        if (no_bleed && (frame.at(tx, ty).flags & MATERIAL_NO_BLEED) == 0) continue;
        add(tx, ty, error * target.weight);
    }
}

// OKLab error waiting for the pixels of the current and the next row of the
// crop box, which is all that Floyd-Steinberg reaches. Only a conversion that
// diffuses in OKLab needs the rows.
class PendingError {
public:
    PendingError(const CropBox& box, bool needed)
        : box(box), rows(needed ? 2 * std::size_t(box.x1 - box.x0 + 1) : 0) {}

    Vector3& at(std::int64_t x, std::int64_t y) {
        return rows[std::size_t(y % 2) * std::size_t(box.x1 - box.x0 + 1) + std::size_t(x - box.x0)];
    }

    // Error reaching past the box lands on pixels that show nothing.
    void add(std::int64_t x, std::int64_t y, Vector3 share) {
        if (x >= box.x0 && x <= box.x1 && y <= box.y1) at(x, y) += share;
    }

    // Row y is done: its slots serve row y + 2.
    void finish_row(std::int64_t y) {
        if (rows.empty()) return;
        for (std::int64_t x = box.x0; x <= box.x1; ++x) at(x, y) = Vector3{};
    }

private:
    CropBox box;
    std::vector<Vector3> rows;
};

// Serpentine by frame row parity, so diffused error never lands on a pixel
// already matched.
void convert_row(RenderFrame& frame, const CropBox& box, std::int64_t y, const Conversion& conversion, Image& image,
                 MatchCache& cache, PendingError& pending) {
    const std::int64_t direction = (y % 2 == 0) ? 1 : -1;
    const std::int64_t first = direction > 0 ? box.x0 : box.x1;
    const std::int64_t count = box.x1 - box.x0 + 1;
    const bool oklab = conversion.matching == MATCH_OKLAB;
    const bool diffusing = conversion.dither_mode == DITHER_FLOYD_STEINBERG;
    for (std::int64_t step = 0, x = first; step < count; ++step, x += direction) {
        const PixelSample& pixel = frame.at(x, y);
        if (pixel.region == kEmptyRegion) continue;
        const PaletteMatch match =
            oklab ? quantised_oklab(pixel, conversion, x, y, diffusing ? pending.at(x, y) : Vector3{}, cache)
                  : quantised_linear(pixel, conversion, x, y, cache);
        image.pixels[std::size_t((y - box.y0) * image.width + (x - box.x0))] = match.index;
        if (!diffusing) continue;
        if (oklab) {
            diffuse(frame, x, y, direction, pixel.flags, match.error,
                    [&pending](std::int64_t tx, std::int64_t ty, Vector3 share) { pending.add(tx, ty, share); });
        } else {
            diffuse(frame, x, y, direction, pixel.flags, match.error,
                    [&frame](std::int64_t tx, std::int64_t ty, Vector3 share) { frame.at(tx, ty).color += share; });
        }
    }
    pending.finish_row(y);
}

}  // namespace

Image frame_to_image(RenderFrame& frame, const Palette& palette, std::uint8_t dither_mode, float stability,
                     std::uint8_t matching) {
    const std::optional<CropBox> covered = covered_box(frame);
    const CropBox box = covered.value_or(CropBox{});
    const Conversion conversion{palette,
                                linear_palette(palette),
                                oklab_palette(palette),
                                dither_mode,
                                stability,
                                matching,
                                std::int64_t(std::floor(frame.origin_x)),
                                std::int64_t(std::floor(frame.origin_y))};
    Image image = sprite_header(box, conversion.ox, conversion.oy);
    if (!covered) return image;
    MatchCache cache;
    PendingError pending(box, matching == MATCH_OKLAB && dither_mode == DITHER_FLOYD_STEINBERG);
    for (std::int64_t y = box.y0; y <= box.y1; ++y) convert_row(frame, box, y, conversion, image, cache, pending);
    return image;
}

std::vector<std::uint8_t> frame_true_color(const RenderFrame& frame) {
    const std::optional<CropBox> covered = covered_box(frame);
    // Like the sprite, a view that shows nothing is one transparent pixel.
    if (!covered) return std::vector<std::uint8_t>(4, 0);
    const CropBox box = *covered;
    std::vector<std::uint8_t> rgba;
    rgba.reserve(std::size_t(box.x1 - box.x0 + 1) * std::size_t(box.y1 - box.y0 + 1) * 4);
    for (std::int64_t y = box.y0; y <= box.y1; ++y) {
        for (std::int64_t x = box.x0; x <= box.x1; ++x) {
            const PixelSample& pixel = frame.at(x, y);
            const bool shown = pixel.region != kEmptyRegion;
            const Srgb8 s = shown ? srgb8_from_linear(pixel.color) : Srgb8{};
            rgba.insert(rgba.end(), {s.r, s.g, s.b, std::uint8_t(shown ? 255 : 0)});
        }
    }
    return rgba;
}

}  // namespace VantorGen
