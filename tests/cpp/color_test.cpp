/*
 * Pins the conversions between sRGB bytes, linear RGB and OKLab, and the palette matching built on
 * them. Floats are compared exactly wherever the result has to be the same on every machine; a
 * tolerance is used only for OKLab values given as decimals and for the hue of greys. The matching
 * tests check both the chosen index and the error, which in an ordinary region is the colour minus
 * the entry taken. Cases that hinge on candidate order use small palettes from
 * palette_with_candidates instead of the default one.
 */
#include "core/palette/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/palette/palette.h"
#include "tests/cpp/test_palettes.h"

namespace VantorGen {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The palette stores its colours as plain byte arrays; taking one by reference keeps its length in
// the type, so only a three-byte entry compiles.
Srgb8 bytes_of(const std::uint8_t (&rgb)[3]) { return {rgb[0], rgb[1], rgb[2]}; }

void expect_bytes(Srgb8 actual, Srgb8 expected) {
    EXPECT_EQ(actual.r, expected.r);
    EXPECT_EQ(actual.g, expected.g);
    EXPECT_EQ(actual.b, expected.b);
}

// Exact, channel by channel: a zero of either sign passes as zero, while a NaN fails even against
// a NaN.
void expect_vector(Vector3 actual, Vector3 expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

struct EncodeCase {
    Vector3 linear;
    Srgb8 expected;
};

TEST(Srgb8FromLinear, EncodesAndClamps) {
    // By the sRGB curve 0.5 becomes 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354, and 255 times that is
    // 187.52, hence 188. Values outside 0 to 1 clamp to the nearer end, and a NaN gives 0.
    const EncodeCase cases[] = {
        {{0.0f, 0.5f, 1.0f}, {0, 188, 255}},
        {{-1.0f, 2.0f, kNaN}, {0, 255, 0}},
        {{-kInf, kInf, 0.0031308f}, {0, 255, 10}},  // the last on the linear segment
        {{kNaN, kNaN, kNaN}, {0, 0, 0}},
        // 12.92 v 255 lands exactly on 0.5 and 5.5: halves go to the lower code.
        {{0x1.3e4568p-13f, 0x1.b59f6ep-10f, 0.0f}, {0, 5, 0}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.linear.x << ", " << c.linear.y << ", " << c.linear.z);
        expect_bytes(srgb8_from_linear(c.linear), c.expected);
    }
}

TEST(LinearFromSrgb8, DecodesBothSegments) {
    // 10 / 255 = 0.0392 is the last byte below the curve's 0.04045 threshold; 11 / 255 = 0.0431 is
    // already past it. The expected value divides by 255 first and then by 12.92, since another
    // order could round to different bits.
    expect_vector(linear_from_srgb8({0, 10, 255}), {0.0f, 10.0f / 255.0f / 12.92f, 1.0f});
    // 128 lies on the power segment and decodes to about 0.2159.
    EXPECT_EQ(linear_from_srgb8({128, 128, 128}).x, 0x1.ba1516p-3f);
}

// The decoded values are worked out without the maths library, so they are
// the same on every machine: these are their bits (FNV-1a over the 256).
TEST(LinearFromSrgb8, BitsAreFixed) {
    // Each step mixes in the whole 32-bit pattern of a float, not its single bytes, so a bytewise
    // FNV-1a gives another number. The product wraps modulo 2^32, which unsigned arithmetic
    // guarantees.
    std::uint32_t hash = 2166136261u;
    for (int b = 0; b < 256; ++b) hash = (hash ^ float_bits(linear_from_srgb8({std::uint8_t(b), 0, 0}).x)) * 16777619u;
    EXPECT_EQ(hash, 0xe476bc5cu);
}

TEST(LinearFromSrgb8, RoundTripsEveryByteInEveryChannel) {
    for (int b = 0; b < 256; ++b) {
        // The channels differ so that a swap would show: b = 100 gives (100, 155, 188), as 700 mod
        // 256 is 188. Since 7 is odd, blue also passes through all 256 values.
        const Srgb8 s{std::uint8_t(b), std::uint8_t(255 - b), std::uint8_t((b * 7) % 256)};
        SCOPED_TRACE(b);
        expect_bytes(srgb8_from_linear(linear_from_srgb8(s)), s);
    }
}

TEST(PaletteMatch, SingleIndexRegionsIgnoreTheColour) {
    const Palette palette = default_palette();
    // The last colour lies outside 0 to 1 on purpose: its error has to come back unclamped.
    const Vector3 colors[] = {{0, 0, 0}, {0.3f, 0.6f, 0.9f}, {1, 1, 1}, {2.0f, -1.0f, 0.5f}};
    for (const Vector3& c : colors) {
        for (const auto& [region, index] : {std::pair{6, 1}, std::pair{7, 0}}) {
            SCOPED_TRACE(testing::Message() << "region " << region << " colour " << c.x << ", " << c.y << ", " << c.z);
            const PaletteMatch m = palette_match(palette, std::uint8_t(region), c);
            EXPECT_EQ(m.index, index);
            expect_vector(m.error, c);  // both entries are black
        }
    }
}

TEST(PaletteMatch, ExactEntryOfAnOrdinaryRegionWinsWithZeroError) {
    const Palette palette = default_palette();
    for (int region : {0, 4, 5}) {
        const PaletteRegion& r = palette.regions[region];
        for (int i = 0; i < r.range_count; ++i) {
            for (int index = r.range_start[i]; index < r.range_end[i]; ++index) {
                SCOPED_TRACE(testing::Message() << "region " << region << " index " << index);
                const PaletteMatch m =
                    palette_match(palette, std::uint8_t(region), linear_from_srgb8(bytes_of(palette.colors[index])));
                // Demands the very index, not just an equal colour, so an entry that repeats an
                // earlier colour of its region would fail here.
                EXPECT_EQ(m.index, index);
                expect_vector(m.error, {0, 0, 0});
            }
        }
    }
}

TEST(PaletteMatch, RemapRegionsMatchTheGreyRampAndRecordItsPosition) {
    const Palette palette = default_palette();
    // The three regions share one ramp and differ only in where it starts: shade 5 is index 248 in
    // region 1, 207 in region 2 and 51 in region 3.
    for (const auto& [region, start] : {std::pair{1, 243}, std::pair{2, 202}, std::pair{3, 46}}) {
        for (int k = 0; k < kRemapRampSize; ++k) {
            SCOPED_TRACE(testing::Message() << "region " << region << " shade " << k);
            const PaletteMatch m =
                palette_match(palette, std::uint8_t(region), linear_from_srgb8(bytes_of(palette.remap_ramp[k])));
            EXPECT_EQ(m.index, start + k);
            expect_vector(m.error, {0, 0, 0});
        }
    }
}

// The weights and the order of the additions have to agree with the matcher's, because the test
// below compares the difference bit for bit.
float luma(Vector3 c) { return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z; }

TEST(PaletteMatch, RemapErrorIsALumaDifferenceInRedOnly) {
    const Palette palette = default_palette();
    const Vector3 colors[] = {{0.2f, 0.2f, 0.2f}, {0.5f, 0.1f, 0.05f}, {0.02f, 0.9f, 0.4f}};
    for (const Vector3& c : colors) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.z);
        const PaletteMatch m = palette_match(palette, 1, c);
        // ASSERT rather than EXPECT: the index picks a shade of remap_ramp below, and one outside
        // 243 to 254 would read outside the ramp.
        ASSERT_GE(m.index, 243);
        ASSERT_LE(m.index, 254);
        const Vector3 shade = linear_from_srgb8(bytes_of(palette.remap_ramp[m.index - 243]));
        EXPECT_EQ(m.error.x, luma(c) - luma(shade));
        // Keeps the test from passing on a colour that happens to hit a shade, where a zero error
        // would prove nothing.
        EXPECT_NE(m.error.x, 0.0f);
        EXPECT_EQ(m.error.y, 0.0f);
        EXPECT_EQ(m.error.z, 0.0f);
    }
}

// candidates holds pairs of palette index and colour, in the order in which the matcher is to meet
// them.
struct TieCase {
    const char* name;
    std::vector<std::pair<int, Srgb8>> candidates;
    Vector3 color;
    int expected;
};

TEST(PaletteMatch, EqualDistancesKeepTheCandidateMetFirst) {
    const Srgb8 black{0, 0, 0};
    const Srgb8 white{255, 255, 255};
    const Vector3 half{0.5f, 0.5f, 0.5f};
    // half is exactly 0.5 away from black and from white in each channel, so the distances are
    // equal to the last bit. Swapping the colours shows that position decides, not colour, and the
    // last case that the order of the ranges outranks the index.
    const TieCase cases[] = {
        {"lower index first", {{20, black}, {21, white}}, half, 20},
        {"lower index first, colours swapped", {{20, white}, {21, black}}, half, 20},
        {"lower range first even with a higher index", {{30, white}, {20, black}}, half, 30},
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(palette_match(palette_with_candidates(c.candidates), 0, c.color).index, c.expected);
    }
}

// Near ties that only the distance's summation order (green, red, then blue)
// decides: added in another order, the two distances round to the same value
// and the first candidate would win.
TEST(PaletteMatch, DistanceSumsGreenRedBlueInThatOrder) {
    // In the first case the candidates differ only in green, and g is 2^-24 below one half: g
    // squared and (1 - g) squared are just 2^-23 apart, which makes 21 the nearer by a hair.
    const TieCase cases[] = {
        {"red added last would tie",
         {{20, {255, 255, 255}}, {21, {255, 0, 255}}},
         {0x1.151bb4p-1f, 0x1.fffffcp-2f, 0x1.4903f2p-3f},
         21},
        {"green added last would tie",
         {{20, {255, 0, 0}}, {21, {255, 255, 255}}},
         {0x1.cecb88p-1f, 0x1.7144c6p-2f, 0x1.475d9ep-1f},
         21},
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(palette_match(palette_with_candidates(c.candidates), 0, c.color).index, c.expected);
    }
}

TEST(PaletteMatch, NanColourFallsBackToTheFirstCandidate) {
    const Palette palette = default_palette();
    // A NaN channel makes each distance NaN, and a NaN never compares as less, so no later
    // candidate can displace the first one.
    for (const auto& [region, first] : {std::pair{0, 10}, std::pair{1, 243}, std::pair{3, 46}, std::pair{5, 10}}) {
        SCOPED_TRACE(region);
        EXPECT_EQ(palette_match(palette, std::uint8_t(region), {kNaN, 0.5f, 0.5f}).index, first);
    }
}

// ---- OKLab ----

void expect_near(Vector3 actual, Vector3 expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

struct OklabCase {
    Vector3 linear;
    Vector3 expected;
};

TEST(OklabFromLinear, GivesTheLightnessAndHueOfKnownColours) {
    // A grey's lightness is the cube root of its linear value, so 0.18 gives 0.5646; the other two
    // components carry the hue and are zero for greys.
    const OklabCase cases[] = {
        {{1, 1, 1}, {1.0f, 0.0f, 0.0f}},
        {{1, 0, 0}, {0.6279554f, 0.2248631f, 0.1258463f}},
        {{0, 1, 0}, {0.8664396f, -0.2338876f, 0.1794985f}},
        {{0, 0, 1}, {0.4520137f, -0.0324570f, -0.3115281f}},
        {{0.18f, 0.18f, 0.18f}, {0.5646216f, 0.0f, 0.0f}},
    };
    for (const OklabCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.linear.x << ", " << c.linear.y << ", " << c.linear.z);
        expect_near(oklab_from_linear(c.linear), c.expected, 2e-6f);
    }
    // Black is held to exact zero, without the tolerance of the table; the zero-error checks
    // against black entries rely on it.
    expect_vector(oklab_from_linear({0, 0, 0}), {0, 0, 0});
}

// The cube roots take the same fixed steps everywhere: these bits are what
// every machine gives.
TEST(OklabFromLinear, BitsAreFixed) {
    expect_vector(oklab_from_linear(linear_from_srgb8({128, 64, 200})), {0x1.0b8d58p-1f, 0x1.ab0bf6p-4f, -0x1.5ff7a2p-3f});
}

TEST(OklabFromLinear, GreysRiseInLightnessWithoutHue) {
    // Starts below zero so that black, with lightness 0, passes the strict comparison too.
    float previous = -1.0f;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const Vector3 lab = oklab_from_linear(linear_from_srgb8({std::uint8_t(b), std::uint8_t(b), std::uint8_t(b)}));
        EXPECT_GT(lab.x, previous);
        EXPECT_LT(std::fabs(lab.y), 1e-6f);
        EXPECT_LT(std::fabs(lab.z), 1e-6f);
        previous = lab.x;
    }
}

// palette_match_oklab takes its colour already in OKLab, whereas palette_match takes linear RGB;
// this converts a byte colour for the former.
Vector3 oklab_of(Srgb8 srgb) { return oklab_from_linear(linear_from_srgb8(srgb)); }

TEST(PaletteMatchOklab, EveryEntryOfAnOrdinaryRegionMatchesItsOwnColourWithZeroError) {
    const Palette palette = default_palette();
    const OklabPalette oklab = oklab_palette(palette);
    const PaletteRegion& general = palette.regions[0];
    for (int range = 0; range < general.range_count; ++range) {
        for (int index = general.range_start[range]; index < general.range_end[range]; ++index) {
            SCOPED_TRACE(index);
            // The colour is the converted table's own entry, not a second conversion, so the error
            // can be exactly zero.
            const PaletteMatch m = palette_match_oklab(palette, oklab, 0, oklab.colors[index]);
            // A colour listed twice is found at its first place.
            expect_bytes(bytes_of(palette.colors[m.index]), bytes_of(palette.colors[index]));
            EXPECT_LE(m.index, index);
            expect_vector(m.error, {0, 0, 0});
        }
    }
}

struct ByEyeCase {
    const char* name;
    Srgb8 color;
    int linear_index, oklab_index;
};

// Region 0 has no black: in linear RGB the nearest entry to a near-black is
// the dark red 58, (35, 0, 0); by eye it is the darkest grey, 10. A dark
// red stays red, and a pale lilac leaves the grey-teal ramp.
TEST(PaletteMatchOklab, DarkColoursKeepTheirHue) {
    // Linear light squeezes the darks together: red 35 decodes to only 0.0168, so entry 58 lies
    // very close to black there. The dark red row has equal indices because both matchers agree on
    // it.
    const ByEyeCase cases[] = {
        {"black", {0, 0, 0}, 58, 10},
        {"near-black grey", {12, 12, 12}, 58, 10},
        {"dark red", {60, 4, 4}, 166, 166},
        {"lilac", {200, 162, 200}, 19, 163},
    };
    const Palette palette = default_palette();
    const OklabPalette oklab = oklab_palette(palette);
    for (const ByEyeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(palette_match(palette, 0, linear_from_srgb8(c.color)).index, c.linear_index);
        EXPECT_EQ(palette_match_oklab(palette, oklab, 0, oklab_of(c.color)).index, c.oklab_index);
    }
}

TEST(PaletteMatchOklab, SingleIndexRegionsIgnoreTheColour) {
    const Palette palette = default_palette();
    const OklabPalette oklab = oklab_palette(palette);
    const Vector3 lab = oklab_of({80, 160, 240});
    EXPECT_EQ(palette_match_oklab(palette, oklab, 6, lab).index, 1);
    EXPECT_EQ(palette_match_oklab(palette, oklab, 7, lab).index, 0);
    expect_vector(palette_match_oklab(palette, oklab, 7, lab).error, lab);  // both entries are black
}

TEST(PaletteMatchOklab, RemapErrorIsALightnessDifferenceOnly) {
    const Palette palette = default_palette();
    const OklabPalette oklab = oklab_palette(palette);
    const Vector3 lab = oklab_of({140, 120, 100});
    const PaletteMatch m = palette_match_oklab(palette, oklab, 1, lab);
    ASSERT_GE(m.index, 243);
    ASSERT_LT(m.index, 255);
    // (140, 120, 100) is not a grey, so lab.y and lab.z are not zero; the error has to leave them
    // out.
    expect_vector(m.error, {lab.x - oklab.remap_ramp[m.index - 243].x, 0.0f, 0.0f});
}

TEST(PaletteMatchOklab, EqualDistancesKeepTheCandidateMetFirst) {
    // Both candidates have the same colour, so they tie for whatever colour is asked, and 30 wins
    // by being met first.
    const Palette palette = palette_with_candidates({{30, {90, 90, 90}}, {20, {90, 90, 90}}});
    EXPECT_EQ(palette_match_oklab(palette, oklab_palette(palette), 0, oklab_of({10, 200, 10})).index, 30);
}

TEST(PaletteMatchOklab, NanColourFallsBackToTheFirstCandidate) {
    const Palette palette = default_palette();
    EXPECT_EQ(palette_match_oklab(palette, oklab_palette(palette), 0, {kNaN, 0.0f, 0.0f}).index, 10);
}

}  // namespace
}  // namespace VantorGen
