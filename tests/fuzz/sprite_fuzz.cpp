// Fuzzes the conversion of a float frame into a palette sprite and the colour
// matching under it: random frame sizes and screen positions, colours (NaN,
// infinities and subnormals included), flags, regions, dither modes and
// stability values. Beyond "no crash and no sanitizer report" it checks what
// a caller relies on: the sprite is the crop of the covered pixels, every
// covered pixel gets an index of its own region, every empty one is
// transparent, and the conversion is a pure function of its input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/palette/color.h"
#include "core/palette/palette.h"
#include "core/palette/sprite.h"
#include "core/render/frame.h"

namespace {

using namespace VantorGen;

// Small frames keep an execution fast; the conversion does not care about
// size beyond its box arithmetic.
constexpr std::uint32_t kMaxFuzzFrameSide = 40;
// The frame origins the renderer can produce: MakeFrame gets rectangles whose
// corners are clamped to +-2^60 and then widened by a one-pixel margin.
constexpr std::int64_t kMaxScreenCorner = (std::int64_t(1) << 60) + 1;
// Most positions should give a sprite; offsets beyond 16 bits are refused.
constexpr std::int64_t kUsualScreenCorner = 40000;

[[noreturn]] void fail(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "sprite_fuzz: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// Usually a plausible linear value a little outside 0..1; sometimes any bit
// pattern at all.
float fuzzed_channel(FuzzedDataProvider& data, bool raw) {
    if (raw) return float_from_bits(data.ConsumeIntegral<std::uint32_t>());
    return -0.25f + 1.75f * (float(data.ConsumeIntegral<std::uint16_t>()) / 65535.0f);
}

Vector3 fuzzed_color(FuzzedDataProvider& data) {
    const bool raw = (data.ConsumeIntegral<std::uint8_t>() & 0x0F) == 0;
    const float r = fuzzed_channel(data, raw);
    const float g = fuzzed_channel(data, raw);
    const float b = fuzzed_channel(data, raw);
    return {r, g, b};
}

float fuzzed_stability(FuzzedDataProvider& data) {
    switch (data.ConsumeIntegral<std::uint8_t>() % 4) {
        case 0: return float_from_bits(data.ConsumeIntegral<std::uint32_t>());
        case 1: return 1.0f;
        default: return data.ConsumeFloatingPointInRange<float>(-2.0f, 64.0f);
    }
}

std::uint8_t fuzzed_dither_mode(FuzzedDataProvider& data) {
    const std::uint8_t byte = data.ConsumeIntegral<std::uint8_t>();
    return byte < 240 ? byte % 4 : byte;  // other values behave as no dithering
}

std::int64_t fuzzed_corner(FuzzedDataProvider& data) {
    const bool usual = data.ConsumeIntegral<std::uint8_t>() < 224;
    const std::int64_t limit = usual ? kUsualScreenCorner : kMaxScreenCorner;
    return data.ConsumeIntegralInRange<std::int64_t>(-limit, limit - std::int64_t(kMaxFuzzFrameSide));
}

RenderFrame fuzzed_frame(FuzzedDataProvider& data) {
    ScreenRect rect;
    rect.left = fuzzed_corner(data);
    rect.top = fuzzed_corner(data);
    rect.right = rect.left + data.ConsumeIntegralInRange<std::int64_t>(0, kMaxFuzzFrameSide - 1);
    rect.bottom = rect.top + data.ConsumeIntegralInRange<std::int64_t>(0, kMaxFuzzFrameSide - 1);
    RenderFrame frame = MakeFrame(rect);
    for (PixelSample& pixel : frame.pixels) {
        // A quarter of the pixels stay empty; the others carry any region
        // value a material can hold, of which the sprite reads the low bits.
        const std::uint8_t kind = data.ConsumeIntegral<std::uint8_t>();
        if (kind < 64) continue;
        pixel.region = kind;
        pixel.flags = data.ConsumeIntegral<std::uint16_t>();
        pixel.color = fuzzed_color(data);
    }
    return frame;
}

bool in_region(const Palette& palette, std::uint8_t region, std::uint8_t index) {
    const PaletteRegion& r = palette.regions[region & kRegionMask];
    for (int i = 0; i < r.range_count; ++i)
        if (index >= r.range_start[i] && index < r.range_end[i]) return true;
    return false;
}

struct Box {
    bool covered = false;
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Box covered_pixels(const RenderFrame& frame) {
    Box box;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        for (std::uint32_t x = 0; x < frame.width; ++x) {
            if (frame.at(x, y).region == kEmptyRegion) continue;
            if (!box.covered) box = {true, x, y, x, y};
            if (x < box.x0) box.x0 = x;
            if (x > box.x1) box.x1 = x;
            box.y1 = y;
        }
    }
    return box;
}

bool fits_int16(std::int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

void check_sprite(const RenderFrame& before, const Palette& palette, const Image& image) {
    const Box box = covered_pixels(before);
    const std::int64_t width = box.x1 - box.x0 + 1;
    const std::int64_t height = box.y1 - box.y0 + 1;
    if (image.width != width || image.height != height) fail("sprite size is not the covered box", image.width, width);
    if (image.pixels.size() != std::size_t(width * height)) fail("pixel count", image.pixels.size(), width * height);
    const std::int64_t ox = std::int64_t(std::floor(before.origin_x)) + box.x0;
    const std::int64_t oy = std::int64_t(std::floor(before.origin_y)) + box.y0;
    if (image.x_offset != ox || image.y_offset != oy) fail("sprite offsets", image.x_offset, ox);
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t region = before.at(std::uint32_t(box.x0 + x), std::uint32_t(box.y0 + y)).region;
            const std::uint8_t index = image.pixels[std::size_t(y * width + x)];
            if (region == kEmptyRegion ? index != 0 : !in_region(palette, region, index))
                fail("index outside the pixel's region", region, index);
        }
    }
}

// A conversion either gives the sprite or refuses offsets that do not fit
// its 16-bit fields; nothing else may come out.
void check_conversion(const RenderFrame& frame, const Palette& palette, std::uint8_t mode, float stability) {
    RenderFrame first = frame;
    Image image;
    try {
        image = frame_to_image(first, palette, mode, stability);
    } catch (const std::runtime_error& error) {
        const Box box = covered_pixels(frame);
        const std::int64_t ox = std::int64_t(std::floor(frame.origin_x)) + box.x0;
        const std::int64_t oy = std::int64_t(std::floor(frame.origin_y)) + box.y0;
        if (fits_int16(ox) && fits_int16(oy)) fail("refused a sprite whose offsets fit", ox, oy);
        if (std::string(error.what()).rfind("sprite offset out of range", 0) != 0) fail("unexpected error text");
        return;
    }
    check_sprite(frame, palette, image);

    RenderFrame second = frame;
    const Image again = frame_to_image(second, palette, mode, stability);
    if (again.pixels != image.pixels) fail("same frame, different sprite");
}

// Matching alone, for colours the sprite conversion never passes (it only
// matches decoded bytes): any colour still gets an index of its region, and a
// remap region reports its error in the first channel only.
void check_matches(FuzzedDataProvider& data, const Palette& palette) {
    const Vector3 color = fuzzed_color(data);
    for (std::uint8_t region = 0; region < kRegionCount; ++region) {
        const PaletteMatch match = palette_match(palette, region, color);
        if (!in_region(palette, region, match.index)) fail("match outside its region", region, match.index);
        if (palette.regions[region].remap && (match.error.y != 0.0f || match.error.z != 0.0f))
            fail("remap error outside the first channel", region);
    }
    const Srgb8 bytes{data.ConsumeIntegral<std::uint8_t>(), data.ConsumeIntegral<std::uint8_t>(),
                      data.ConsumeIntegral<std::uint8_t>()};
    const Srgb8 round_trip = srgb8_from_linear(linear_from_srgb8(bytes));
    if (round_trip.r != bytes.r || round_trip.g != bytes.g || round_trip.b != bytes.b)
        fail("sRGB round trip", bytes.r, round_trip.r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const Palette palette = default_palette();
    FuzzedDataProvider data(bytes, size);
    const std::uint8_t mode = fuzzed_dither_mode(data);
    const float stability = fuzzed_stability(data);
    check_matches(data, palette);
    const RenderFrame frame = fuzzed_frame(data);
    check_conversion(frame, palette, mode, stability);
    return 0;
}
