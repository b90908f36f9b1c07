// The table-driven sRGB encoder against the plain transfer formula, over a
// fixed sample of float bit patterns and every boundary the table has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "core/math.h"
#include "core/palette/color.h"

namespace VantorGen {
namespace {

constexpr std::uint32_t kSeed = 20261218u;
constexpr int kRandomPatterns = 3000000;
constexpr int kRandomUnitValues = 1000000;
constexpr std::uint32_t kPositiveInfinityBits = 0x7f800000u;
// The table keeps one code per float whose low 16 bits are zero.
constexpr int kTableBlockBits = 16;
// Patterns tested on each side of a boundary.
constexpr std::uint32_t kBoundaryReach = 2;

// The encoding as written: linear segment or power curve, clamp, biased floor.
std::uint8_t plain_srgb8(float v) {
    if (v <= 0.0031308f) {
        v = 12.92f * v;
    } else {
        v = 1.055f * Power(v, 0.41666666f) - 0.055f;
    }
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    return static_cast<std::uint8_t>(std::floor(v * 255.0f + 0.4999f));
}

// First non-negative bit pattern whose plain code is at least code.
std::uint32_t first_pattern_of(int code) {
    std::uint32_t lo = 0, hi = kPositiveInfinityBits;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (plain_srgb8(float_from_bits(mid)) >= code) hi = mid; else lo = mid + 1;
    }
    return lo;
}

void add_around(std::vector<std::uint32_t>& patterns, std::uint32_t centre) {
    for (std::uint32_t d = 0; d <= kBoundaryReach; ++d) {
        patterns.push_back(centre + d);
        patterns.push_back(centre - d);
        // The same distance among the negative values.
        patterns.push_back((centre + d) | 0x80000000u);
    }
}

std::vector<std::uint32_t> boundary_patterns() {
    std::vector<std::uint32_t> patterns;
    for (int code = 1; code < 256; ++code) add_around(patterns, first_pattern_of(code));
    for (std::uint32_t top = 0; top <= (kPositiveInfinityBits >> kTableBlockBits); ++top)
        add_around(patterns, top << kTableBlockBits);
    const float specials[] = {0.0f,
                              -0.0f,
                              0.0031308f,
                              0.04045f,
                              1.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::signaling_NaN()};
    for (float v : specials) add_around(patterns, float_bits(v));
    add_around(patterns, 0xffffffffu);  // the negative NaN with every bit set
    return patterns;
}

std::vector<std::uint32_t> sampled_patterns() {
    std::mt19937 random(kSeed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0625f);
    std::vector<std::uint32_t> patterns = boundary_patterns();
    for (int i = 0; i < kRandomPatterns; ++i) patterns.push_back(static_cast<std::uint32_t>(random()));
    for (int i = 0; i < kRandomUnitValues; ++i) patterns.push_back(float_bits(unit(random)));
    while (patterns.size() % 3 != 0) patterns.push_back(0);  // whole colours of three channels
    return patterns;
}

TEST(Srgb8FromLinear, TableGivesWhatThePlainFormulaGivesOnSampledPatterns) {
    const std::vector<std::uint32_t> patterns = sampled_patterns();
    std::uint64_t mismatches = 0;
    std::ostringstream first;
    // Three patterns per colour, one in each channel.
    for (std::size_t i = 0; i < patterns.size(); i += 3) {
        const float channels[3] = {float_from_bits(patterns[i]), float_from_bits(patterns[i + 1]),
                                   float_from_bits(patterns[i + 2])};
        const Srgb8 encoded = srgb8_from_linear({channels[0], channels[1], channels[2]});
        const std::uint8_t table[3] = {encoded.r, encoded.g, encoded.b};
        for (int c = 0; c < 3; ++c) {
            if (table[c] == plain_srgb8(channels[c])) continue;
            if (mismatches++ == 0)
                first << "0x" << std::hex << patterns[i + c] << std::dec << " encodes to " << int(table[c])
                      << ", the formula gives " << int(plain_srgb8(channels[c]));
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first: " << first.str();
}

}  // namespace
}  // namespace VantorGen
