/*
 * Checks the conversion of a rendered frame into an indexed sprite: cropping, offsets, dithering,
 * error diffusion and palette matching, and the true-colour copy of the same box. Tests start from
 * empty_frame, mark pixels with cover, convert, and compare indices or the frame itself.
 * Floyd-Steinberg in linear RGB writes the error it passes on into the frame, so each conversion
 * gets a freshly built frame. The grey palettes make the colour code of a pixel readable from its
 * index.
 */
#include "core/palette/sprite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/palette/color.h"
#include "core/palette/palette.h"
#include "core/scene/mesh.h"
#include "tests/cpp/test_palettes.h"

namespace VantorGen {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint16_t kNoBleed = MATERIAL_NO_BLEED;

// The default origin 0.5 floors to 0, so frame and screen positions agree unless a test moves the
// origin. Pixels start uncovered and black.
RenderFrame empty_frame(std::uint32_t width, std::uint32_t height, float origin_x = 0.5f, float origin_y = 0.5f) {
    RenderFrame frame;
    frame.width = width;
    frame.height = height;
    frame.origin_x = origin_x;
    frame.origin_y = origin_y;
    frame.pixels.assign(std::size_t(width) * height, PixelSample{});
    return frame;
}

// Covering a pixel means giving it a region other than the empty one. Depth is left alone, as the
// conversions tested here give their results without it.
void cover(RenderFrame& frame, std::uint32_t x, std::uint32_t y, Vector3 color, std::uint8_t region = 0,
           std::uint16_t flags = 0) {
    PixelSample& pixel = frame.at(x, y);
    pixel.color = color;
    pixel.region = region;
    pixel.flags = flags;
}

// Compares exactly. Expected values must therefore be computed with the same float operations as
// the code under test, such as error * weight in one product.
void expect_vector(Vector3 actual, Vector3 expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

// The linear colour of a default palette entry, which region 0 matches
// exactly.
Vector3 entry_color(int index) {
    const Palette palette = default_palette();
    return linear_from_srgb8({palette.colors[index][0], palette.colors[index][1], palette.colors[index][2]});
}

// An entry other than 0 and 1, since 0 is the transparent index and 1 is what region 6 gives
// below.
constexpr int kEntry = 100;

// ---- crop box and header ----

struct EmptyCase {
    std::uint32_t width, height;
    float origin_x, origin_y;
    int x_offset, y_offset;
};

TEST(FrameToImage, UncoveredFrameGivesOneTransparentPixelAtTheOrigin) {
    // The offset is the floor of the origin, not a truncation: -2.2 gives -3 and -0.5 gives -1.
    const EmptyCase cases[] = {
        {5, 4, 3.7f, -2.2f, 3, -3},
        {1, 1, -0.5f, 0.0f, -1, 0},
        {16, 9, -100.25f, 40.75f, -101, 40},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin_x << ", " << c.origin_y);
        RenderFrame frame = empty_frame(c.width, c.height, c.origin_x, c.origin_y);
        // Dithering and stability are switched on to show that they do not disturb a frame without
        // covered pixels.
        const Image image = frame_to_image(frame, default_palette(), DITHER_FLOYD_STEINBERG, 2.0f);
        EXPECT_EQ(image.width, 1);
        EXPECT_EQ(image.height, 1);
        EXPECT_EQ(image.x_offset, c.x_offset);
        EXPECT_EQ(image.y_offset, c.y_offset);
        EXPECT_EQ(image.pixels, std::vector<std::uint8_t>{0});
    }
}

struct CropCase {
    const char* name;
    std::uint32_t frame_width, frame_height;
    float origin_x, origin_y;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;  // (column, row)
    int width, height, x_offset, y_offset;
    std::vector<std::uint8_t> pixels;
};

TEST(FrameToImage, CropsToTheCoveredPixels) {
    const std::uint8_t e = kEntry;
    // The box runs from the first to the last covered column and row, and the offset is the
    // floored origin plus its first column and row. For two corners, columns 3 to 5 and rows 1 to
    // 4 give 3 by 4 pixels, and floor(-3.5) + 3 = -1. Uncovered pixels inside the box become 0.
    const CropCase cases[] = {
        {"one pixel", 10, 6, -12.5f, 4.5f, {{7, 3}}, 1, 1, -6, 7, {e}},
        {"two pixels of a row", 12, 6, 0.5f, 0.5f, {{2, 4}, {9, 4}}, 8, 1, 2, 4, {e, 0, 0, 0, 0, 0, 0, e}},
        {"two corners", 8, 8, -3.5f, 2.5f, {{5, 1}, {3, 4}}, 3, 4, -1, 3, {0, 0, e, 0, 0, 0, 0, 0, 0, e, 0, 0}},
        {"whole frame", 2, 2, 0.0f, 0.0f, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 2, 2, 0, 0, {e, e, e, e}},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = empty_frame(c.frame_width, c.frame_height, c.origin_x, c.origin_y);
        for (const auto& [x, y] : c.covered) cover(frame, x, y, entry_color(kEntry));
        const Image image = frame_to_image(frame, default_palette(), DITHER_NONE, 0.0f);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.x_offset, c.x_offset);
        EXPECT_EQ(image.y_offset, c.y_offset);
        EXPECT_EQ(image.pixels, c.pixels);
    }
}

TEST(FrameToImage, RegionIsTakenFromTheLowThreeBits) {
    RenderFrame frame = empty_frame(4, 1);
    const std::uint8_t regions[] = {8, 14, 15, 254};  // regions 0, 6, 7, 6
    for (std::uint32_t x = 0; x < 4; ++x) cover(frame, x, 0, entry_color(kEntry), regions[x]);
    const Image image = frame_to_image(frame, default_palette(), DITHER_NONE, 0.0f);
    // All four pixels have the same colour, so the differences come from the region: 14 and 254
    // both reduce to 6 and give index 1, and 15 reduces to 7, which counts as empty.
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{kEntry, 1, 0, 1}));
}

struct OffsetCase {
    float origin_x, origin_y;
    std::uint32_t column, row;  // of the one covered pixel; none when the column is past the frame
    const char* error;          // nullptr: the offsets fit
    int x_offset, y_offset;
};

TEST(FrameToImage, OffsetsBeyondSixteenBitsAreRefused) {
    // The limit applies to the final offset, not to the origin: floor(32766.5) = 32766 fits with
    // column 1 but reaches 32768 with column 2. The message names both offsets even if one of them
    // is in range. In the last case nothing is covered, and the offset of the single transparent
    // pixel is checked all the same.
    const OffsetCase cases[] = {
        {32766.5f, 0.5f, 1, 0, nullptr, 32767, 0},
        {-32768.0f, -32768.0f, 0, 0, nullptr, -32768, -32768},
        {32766.5f, 0.5f, 2, 0, "sprite offset out of range (x_offset 32768, y_offset 0)", 0, 0},
        {-32768.0f, -32768.5f, 0, 0, "sprite offset out of range (x_offset -32768, y_offset -32769)", 0, 0},
        {-40000.5f, 5.0f, 0, 1, "sprite offset out of range (x_offset -40001, y_offset 6)", 0, 0},
        {0.5f, 40000.5f, 9, 9, "sprite offset out of range (x_offset 0, y_offset 40000)", 0, 0},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin_x << ", " << c.origin_y);
        RenderFrame frame = empty_frame(3, 2, c.origin_x, c.origin_y);
        // Column 9 lies past the frame of width 3, so that case leaves the frame empty instead of
        // writing out of bounds.
        if (c.column < frame.width) cover(frame, c.column, c.row, entry_color(kEntry));
        if (!c.error) {
            const Image image = frame_to_image(frame, default_palette(), DITHER_NONE, 0.0f);
            EXPECT_EQ(image.x_offset, c.x_offset);
            EXPECT_EQ(image.y_offset, c.y_offset);
            continue;
        }
        try {
            frame_to_image(frame, default_palette(), DITHER_NONE, 0.0f);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
}

// ---- per-pixel coarsening and ordered dithering, read through the grey palette ----

// One grey pixel of the given code at a chosen screen position, away from the
// frame's first column and row so that frame and screen positions differ.
int converted_code(int code, std::uint8_t dither_mode, float stability, int screen_x = 0, int screen_y = 0) {
    // The floored origin is (screen_x - 1, screen_y - 2), and the pixel at column 1, row 2 brings
    // it back to the chosen position. For (0, 0) the origin is (-0.75, -1.25), which floors to
    // (-1, -2).
    RenderFrame frame = empty_frame(3, 3, float(screen_x - 1) + 0.25f, float(screen_y - 2) + 0.75f);
    cover(frame, 1, 2, grey(code));
    // Only one pixel is covered, so the image is 1 by 1 and its first index is the result.
    return frame_to_image(frame, grey_palette(), dither_mode, stability).pixels.at(0);
}

struct StabilityCase {
    float stability;
    int code, expected;
};

TEST(FrameToImage, StabilityRoundsCodesToMultiplesOfTheStep) {
    // The code is divided by the step, rounded, multiplied back and rounded again: 3 / 2 = 1.5
    // becomes 2 and gives 4, and 7 / 2.5 = 2.8 becomes 3 and gives 7.5, then 8. Zero, negative and
    // NaN steps must leave the code unchanged.
    const StabilityCase cases[] = {
        {2.0f, 1, 2},      {2.0f, 3, 4},   {2.0f, 255, 255},  // 256 clamps to 255
        {2.5f, 3, 3},      {2.5f, 7, 8},                      // 2.5 and 7.5 round away from zero
        {3.0f, 4, 3},      {1.0f, 3, 3},   {0.5f, 3, 3},      {0.0f, 3, 3},
        {-2.0f, 3, 3},     {kNaN, 3, 3},
    };
    for (const StabilityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "stability " << c.stability << " code " << c.code);
        EXPECT_EQ(converted_code(c.code, DITHER_NONE, c.stability), grey_index(c.expected));
    }
}

struct OrderedCase {
    std::uint8_t mode;
    int screen_x, screen_y;
    int code, expected;
};

TEST(FrameToImage, OrderedDitherOffsetsFollowTheScreenPosition) {
    // The offsets noted fit (rank + 0.5) * 16 / n - 8, with n = 64 for Bayer and 4096 for blue
    // noise: rank 764 gives 764.5 / 256 - 8 = -5.014. The patterns repeat after 8 and 64 pixels.
    // Negative positions must wrap upwards, so -1 is column 7, whereas the % operator alone would
    // give -1.
    const OrderedCase cases[] = {
        {DITHER_BAYER, 0, 0, 100, 92},        // -7.875
        {DITHER_BAYER, 0, 7, 100, 108},       // +7.875
        {DITHER_BAYER, 0, 0, 3, 0},           // clamped, then rounded
        {DITHER_BAYER, 0, 7, 250, 255},       // clamped at the top
        {DITHER_BAYER, 1, 0, 100, 100},       // +0.125
        {DITHER_BAYER, -1, 0, 100, 103},      // column 7: +2.625
        {DITHER_BAYER, -8, -1, 100, 108},     // row 7, column 0
        {DITHER_BAYER, 8, 16, 100, 92},       // wraps to (0, 0)
        {DITHER_BLUE_NOISE, 0, 0, 100, 95},   // 764: -5.014
        {DITHER_BLUE_NOISE, 6, 1, 100, 92},   // 51: -7.799
        {DITHER_BLUE_NOISE, 12, 64, 100, 107},  // row 0 again, 3932: +7.361
        {DITHER_BLUE_NOISE, -64, -63, 100, 104},  // row 1, column 0, 3070: +3.994
    };
    for (const OrderedCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " at " << c.screen_x << ", " << c.screen_y);
        EXPECT_EQ(converted_code(c.code, c.mode, 0.0f, c.screen_x, c.screen_y), grey_index(c.expected));
    }
}

TEST(FrameToImage, StabilityComesBeforeTheOrderedOffset) {
    // 100 stays 100 under a step of 10, then -7.875 gives 92; offset first
    // would give 92, then 90.
    EXPECT_EQ(converted_code(100, DITHER_BAYER, 10.0f), 92);
}

TEST(FrameToImage, OtherModesAddNoOffset) {
    // A lone Floyd-Steinberg pixel receives no error from neighbours and so keeps its code. Mode
    // numbers without a meaning, here 4 and 255, behave like no dithering.
    for (std::uint8_t mode : {std::uint8_t(DITHER_NONE), std::uint8_t(DITHER_FLOYD_STEINBERG), std::uint8_t(4), std::uint8_t(255)}) {
        SCOPED_TRACE(int(mode));
        EXPECT_EQ(converted_code(100, mode, 0.0f), 100);
    }
}

// The same colours at the same screen positions give the same indices in a
// frame of another size, origin and crop box.
TEST(FrameToImage, OrderedDitherIgnoresFrameAndCropBox) {
    // A colour between two entries is needed, because with an exact match a small offset might not
    // change the index and the comparison would say little.
    const Vector3 between_greys = linear_from_srgb8({171, 185, 185});  // between entries 18 and 19
    constexpr int kLeft = -5, kTop = -3, kSize = 16;
    for (std::uint8_t mode : {DITHER_BAYER, DITHER_BLUE_NOISE}) {
        SCOPED_TRACE(int(mode));
        RenderFrame exact = empty_frame(kSize, kSize, kLeft + 0.5f, kTop + 0.5f);
        // Its floored origin lies 5 columns and 4 rows before that of the other frame, hence the x
        // + 5 and y + 4 below: column 5 is at screen -10 + 5 = -5, as is column 0 of the exact
        // frame.
        RenderFrame wider = empty_frame(23, 21, kLeft - 4.25f, kTop - 3.25f);  // screen origin (-10, -7)
        for (std::uint32_t y = 0; y < kSize; ++y) {
            for (std::uint32_t x = 0; x < kSize; ++x) {
                cover(exact, x, y, between_greys, 4);
                cover(wider, x + 5, y + 4, between_greys, 4);
            }
        }
        // This far corner stretches the crop box to columns 5 to 22, 18 pixels wide, so the two
        // images have different row lengths. A pattern read by image index instead of screen
        // position would no longer match.
        cover(wider, 22, 20, entry_color(kEntry));
        const Image a = frame_to_image(exact, default_palette(), mode, 0.0f);
        const Image b = frame_to_image(wider, default_palette(), mode, 0.0f);
        ASSERT_EQ(a.x_offset, kLeft);
        ASSERT_EQ(b.x_offset, kLeft);
        ASSERT_EQ(b.width, 18);
        // Both entries must occur. If the dithering did nothing, two uniform images would agree
        // and the loop below would prove nothing.
        EXPECT_EQ(std::set<std::uint8_t>(a.pixels.begin(), a.pixels.end()), (std::set<std::uint8_t>{18, 19}));
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                EXPECT_EQ(a.pixels[y * a.width + x], b.pixels[y * b.width + x]) << "at " << x << ", " << y;
    }
}

// ---- Floyd-Steinberg ----

// A region 6 pixel matches black, so its whole colour is the error it passes
// on; its empty neighbours start black and so end holding exactly their share.
struct DiffusionCase {
    const char* name;
    std::uint32_t width, height, x, y;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, float>> shares;  // column, row, weight
};

TEST(FrameToImage, FloydSteinbergSpreadsAlongTheScanDirection) {
    // The weights are the usual 7, 3, 5 and 1 sixteenths scaled by 0.3: 7 / 16 * 0.3 = 0.13125.
    // Odd rows mirror them with the scan. Shares that would fall outside the frame are dropped and
    // not handed to other neighbours, so an edge pixel spreads less in total.
    const DiffusionCase cases[] = {
        {"even row runs right", 3, 3, 1, 0, {{2, 0, 0.13125f}, {0, 1, 0.05625f}, {1, 1, 0.09375f}, {2, 1, 0.01875f}}},
        {"odd row runs left", 3, 3, 1, 1, {{0, 1, 0.13125f}, {2, 2, 0.05625f}, {1, 2, 0.09375f}, {0, 2, 0.01875f}}},
        {"last row, odd", 3, 2, 1, 1, {{0, 1, 0.13125f}}},
        {"last row, even", 3, 1, 1, 0, {{2, 0, 0.13125f}}},
        {"left edge of an odd row", 3, 3, 0, 1, {{1, 2, 0.05625f}, {0, 2, 0.09375f}}},
        {"right edge of an even row", 3, 2, 2, 0, {{1, 1, 0.05625f}, {2, 1, 0.09375f}}},
    };
    const Vector3 error = linear_from_srgb8({200, 100, 50});
    for (const DiffusionCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = empty_frame(c.width, c.height);
        cover(frame, c.x, c.y, error, 6);
        // The returned image is ignored. What counts is the frame, which the call has changed in
        // place.
        frame_to_image(frame, default_palette(), DITHER_FLOYD_STEINBERG, 0.0f);
        RenderFrame expected = empty_frame(c.width, c.height);
        // The source pixel keeps its own colour. Pixels that appear in no share must still be
        // exactly black.
        expected.at(c.x, c.y).color = error;
        for (const auto& [x, y, weight] : c.shares) expected.at(x, y).color = error * weight;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
                expect_vector(frame.at(x, y).color, expected.at(x, y).color);
            }
        }
    }
}

TEST(FrameToImage, OnlyFloydSteinbergDiffuses) {
    for (std::uint8_t mode : {DITHER_NONE, DITHER_BAYER, DITHER_BLUE_NOISE}) {
        SCOPED_TRACE(int(mode));
        RenderFrame frame = empty_frame(3, 2);
        // The same source as in the diffusion test, which would leave visible shares in its
        // neighbours if one of these modes spread error.
        cover(frame, 1, 0, linear_from_srgb8({200, 100, 50}), 6);
        frame_to_image(frame, default_palette(), mode, 0.0f);
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 3; ++x)
                if (x != 1 || y != 0) expect_vector(frame.at(x, y).color, {0, 0, 0});
    }
}

// A grey a little darker than halfway between black and white: alone it
// matches black, and the error passed along a row flips every other pixel.
struct AlternationCase {
    const char* name;
    std::uint8_t mode;
    std::uint32_t row;
    std::vector<std::uint8_t> expected;
};

TEST(FrameToImage, DiffusedErrorChangesTheNextPixelsOfTheScan) {
    const Palette palette = palette_with_candidates({{20, {0, 0, 0}}, {21, {255, 255, 255}}});
    // With 0.48, black is nearer and passes on 0.48 * 0.13125 = 0.063. The next pixel becomes
    // 0.543 and matches white, whose error of -0.457 lowers the third to 0.42, so black returns.
    // In row 1 the scan starts at the right, so the black pixel of the first step is the last in
    // the list.
    const AlternationCase cases[] = {
        {"no dithering", DITHER_NONE, 0, {20, 20, 20, 20, 20, 20}},
        {"even row, left to right", DITHER_FLOYD_STEINBERG, 0, {20, 21, 20, 21, 20, 21}},
        {"odd row, right to left", DITHER_FLOYD_STEINBERG, 1, {21, 20, 21, 20, 21, 20}},
    };
    for (const AlternationCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = empty_frame(6, 2);
        for (std::uint32_t x = 0; x < 6; ++x) cover(frame, x, c.row, {0.48f, 0.48f, 0.48f});
        EXPECT_EQ(frame_to_image(frame, palette, c.mode, 0.0f).pixels, c.expected);
    }
}

struct BleedCase {
    const char* name;
    std::uint16_t source_flags;
    std::uint16_t target_flags;
    bool target_covered;
    bool reaches;
};

TEST(FrameToImage, NoBleedErrorStaysOnNoBleedSurfaces) {
    // Error from a no-bleed pixel goes only to pixels that carry the flag too, while ordinary
    // error goes anywhere, even to empty pixels. The flags of both ends decide this. Whether the
    // target is covered makes no difference.
    const BleedCase cases[] = {
        {"ordinary to no-bleed", 0, kNoBleed, true, true},
        {"ordinary to empty", 0, 0, false, true},
        {"no-bleed to ordinary", kNoBleed, 0, true, false},
        {"no-bleed to empty", kNoBleed, 0, false, false},
        {"no-bleed to no-bleed", kNoBleed, kNoBleed, true, true},
    };
    const Vector3 error = linear_from_srgb8({200, 100, 50});
    const Vector3 target_color = linear_from_srgb8({10, 20, 30});
    for (const BleedCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = empty_frame(2, 1);
        cover(frame, 0, 0, error, 6, c.source_flags);
        // Colour and flags are set directly rather than through cover, so that the target can stay
        // empty in the cases that need it.
        frame.at(1, 0).color = target_color;
        frame.at(1, 0).flags = c.target_flags;
        if (c.target_covered) frame.at(1, 0).region = 6;
        frame_to_image(frame, default_palette(), DITHER_FLOYD_STEINBERG, 0.0f);
        // In a frame of one row only the share for the next pixel exists, so a single weight
        // describes the whole transfer.
        expect_vector(frame.at(1, 0).color, c.reaches ? target_color + error * 0.13125f : target_color);
    }
}

// ---- matching in OKLab ----

TEST(FrameToImage, OklabMatchingIsAskedFor) {
    const Vector3 black{0, 0, 0};
    // The same black gives different entries of the default palette in the two modes, so the index
    // tells which matching was used.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{MATCH_LINEAR_RGB, 58}, {MATCH_OKLAB, 10}};
    for (const auto& [matching, expected] : cases) {
        SCOPED_TRACE(int(matching));
        RenderFrame frame = empty_frame(1, 1);
        cover(frame, 0, 0, black);
        EXPECT_EQ(frame_to_image(frame, default_palette(), DITHER_NONE, 0.0f, matching).pixels,
                  std::vector<std::uint8_t>{expected});
    }
    // Without the last argument the result is that of MATCH_LINEAR_RGB.
    RenderFrame frame = empty_frame(1, 1);
    cover(frame, 0, 0, black);
    EXPECT_EQ(frame_to_image(frame, default_palette(), DITHER_NONE, 0.0f).pixels, std::vector<std::uint8_t>{58});
}

// Error passed on in OKLab flips every other pixel of a grey between black
// and white, along the scan, and leaves the frame's colours as rendered.
TEST(FrameToImage, OklabFloydSteinbergSpreadsItsErrorAlongTheScan) {
    const Palette palette = palette_with_candidates({{20, {0, 0, 0}}, {21, {255, 255, 255}}});
    // In linear RGB this grey is about 0.117, so far below the middle that a share of the error
    // would not lift it to white. The alternating result therefore also shows that the error is
    // kept in OKLab.
    const Vector3 grey_colour = linear_from_srgb8({96, 96, 96});  // OKLab lightness 0.49
    const AlternationCase cases[] = {
        {"no dithering", DITHER_NONE, 0, {20, 20, 20, 20, 20, 20}},
        {"even row, left to right", DITHER_FLOYD_STEINBERG, 0, {20, 21, 20, 21, 20, 21}},
        {"odd row, right to left", DITHER_FLOYD_STEINBERG, 1, {21, 20, 21, 20, 21, 20}},
    };
    for (const AlternationCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = empty_frame(6, 2);
        for (std::uint32_t x = 0; x < 6; ++x) cover(frame, x, c.row, grey_colour);
        EXPECT_EQ(frame_to_image(frame, palette, c.mode, 0.0f, MATCH_OKLAB).pixels, c.expected);
        // Unlike the linear mode, which adds the shares to the frame's pixels, this one must leave
        // the frame unchanged.
        for (std::uint32_t x = 0; x < 6; ++x) expect_vector(frame.at(x, c.row).color, grey_colour);
    }
}

TEST(FrameToImage, OklabNoBleedErrorStaysOnNoBleedSurfaces) {
    const Palette palette = palette_with_candidates({{20, {0, 0, 0}}, {21, {255, 255, 255}}});
    const Vector3 grey_colour = linear_from_srgb8({96, 96, 96});
    // The first pixel matches black in both cases. The second is ordinary: it turns white when the
    // error arrives and stays black when the first one is no-bleed and keeps its error back.
    const std::tuple<const char*, std::uint16_t, std::vector<std::uint8_t>> cases[] = {
        {"ordinary", 0, {20, 21}},
        {"no-bleed", kNoBleed, {20, 20}},
    };
    for (const auto& [name, source_flags, expected] : cases) {
        SCOPED_TRACE(name);
        RenderFrame frame = empty_frame(2, 1);
        cover(frame, 0, 0, grey_colour, 0, source_flags);
        cover(frame, 1, 0, grey_colour);
        EXPECT_EQ(frame_to_image(frame, palette, DITHER_FLOYD_STEINBERG, 0.0f, MATCH_OKLAB).pixels, expected);
    }
}

// Places the pixel like converted_code does, at column 1, row 2 of a frame whose origin is shifted
// to match, but asks for OKLab matching and leaves stability off.
int oklab_converted_code(int code, std::uint8_t dither_mode, int screen_x, int screen_y) {
    RenderFrame frame = empty_frame(3, 3, float(screen_x - 1) + 0.25f, float(screen_y - 2) + 0.75f);
    cover(frame, 1, 2, grey(code));
    return frame_to_image(frame, grey_palette(), dither_mode, 0.0f, MATCH_OKLAB).pixels.at(0);
}

// The ordered offset moves the lightness by at most about one ramp step,
// read by screen position like the linear offsets.
TEST(FrameToImage, OklabOrderedDitherShiftsTheLightnessByScreenPosition) {
    // The lightness shifts noted fit 16 levels, ((level + 0.5) / 16 - 0.5) / 16: level 0 gives
    // -0.029 and level 8 gives +0.002. Blue noise rank 51 of 4096 falls into level 0 and so lands
    // on the same code as the lowest Bayer position.
    const OrderedCase cases[] = {
        {DITHER_BAYER, 0, 0, 100, 92},      // the lowest level: -0.029
        {DITHER_BAYER, 0, 7, 100, 108},     // the highest: +0.029
        {DITHER_BAYER, 8, 16, 100, 92},     // wraps to (0, 0)
        {DITHER_BAYER, 1, 0, 100, 101},     // level 8: +0.002
        {DITHER_BLUE_NOISE, 6, 1, 100, 92},  // 51: the lowest level
        {DITHER_NONE, 0, 0, 100, 100},
    };
    for (const OrderedCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " at " << c.screen_x << ", " << c.screen_y);
        EXPECT_EQ(oklab_converted_code(c.code, c.mode, c.screen_x, c.screen_y), c.expected);
    }
}

// ---- the true colours ----

TEST(FrameTrueColor, CoversTheSpriteBoxWithTheShadedColours) {
    RenderFrame frame = empty_frame(5, 4);
    cover(frame, 1, 1, linear_from_srgb8({10, 20, 30}));
    // The values lie outside 0 to 1 on purpose: 2.0 is clamped to 255 and -1.0 to 0, while 0.5 is
    // encoded as 188. Region 6 has no effect here, since the shaded colour is written and not a
    // palette index.
    cover(frame, 3, 2, {2.0f, -1.0f, 0.5f}, 6);
    // Four bytes per pixel, with alpha last, for the box of columns 1 to 3 and rows 1 to 2.
    // Uncovered pixels are zero in all four bytes.
    const std::vector<std::uint8_t> expected = {
        10, 20, 30, 255, 0, 0, 0, 0, 0, 0, 0, 0,    // row 1
        0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 188, 255,  // row 2: encoded and clamped
    };
    EXPECT_EQ(frame_true_color(frame), expected);
    // An empty frame gives one transparent pixel, so its size agrees with the 1 by 1 image that
    // frame_to_image returns for such a frame.
    EXPECT_EQ(frame_true_color(empty_frame(3, 3)), std::vector<std::uint8_t>(4, 0));
}

}  // namespace
}  // namespace VantorGen
