/*
 * Pins down the default palette and the structure that colour matching depends on. The first two
 * tests compare colours, against a written-out table and between the remap ramp and the main
 * table. The others walk the index ranges of the regions, which are half-open, and check that they
 * do not overlap, that remap regions fit the ramp, and which indices are kept for transparency or
 * left out altogether. Each test builds its own palette, so they share no state.
 */
#include "core/palette/palette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <vector>

namespace VantorGen {
namespace {

// Puts red in the highest byte, so that {0x17, 0x23, 0x23} becomes 0x172323 and compares directly
// with a table entry read as hexadecimal.
std::uint32_t packed(const std::uint8_t (&rgb)[3]) {
    return std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2];
}

// Sixteen entries a row, as RRGGBB.
constexpr const char* kExpectedRows[16] = {
    "000000 000000 000000 000000 000000 000000 000000 000000 "
    "000000 000000 172323 233333 2F4343 3F5353 4B6363 5B7373",  // 0-15
    "6F8383 839797 9FAFAF B7C3C3 D3DBDB EFF3F3 332F00 3F3B00 "
    "4F4B0B 5B5B13 6B6B1F 777B2F 878B3B 979B4F A7AF5F BBBF73",  // 16-31
    "CBCF8B DFE3A3 432B07 573B0B 6F4B17 7F571F 8F6327 9F7333 "
    "B38343 BF9757 CBAF6F DBC787 E7DBA3 F7EFC3 471B00 5F2B00",  // 32-47
    "773F00 8F5307 A76F07 BF8B0F D7A713 F3CB1B FFE72F FFF35F "
    "FFFB8F FFFFC3 230000 4F0000 5F0707 6F0F0F 7F1B1B 8F2727",  // 48-63
    "A33B3B B34F4F C76767 D77F7F EB9F9F FFBFBF 1B3313 233F17 "
    "2F4F1F 3B5F27 476F2B 577F33 638F3B 739B43 83AB4B 93BB53",  // 64-79
    "A3CB5F B7DB67 1F371B 2F4723 3B532B 4B6337 5B6F43 6F874F "
    "879F5F 9FB76F B7CF7F C3DB93 CFE7A7 DFF7BF 0F3F00 135300",  // 80-95
    "176700 1F7B00 278F07 379F17 47AF27 5BBF3F 6FCF57 8BDF73 "
    "A3EF8F C3FFB3 4F2B13 63371B 77472B 8B573B A76343 BB7353",  // 96-111
    "CF8363 D79773 E3AB83 EFBF97 F7CFAB FFE3C3 0F1337 272B57 "
    "333767 3F4377 53538B 63639B 7777AF 8B8BBF 9F9FCF B7B7DF",  // 112-127
    "D3D3EF EFEFFF 001B6F 002797 0733A7 0F43BB 1B53CB 2B67DF "
    "4387E3 5BA3E7 77BBEF 8FD3F3 AFE7FB D7F7FF 0B2B0F 0F3717",  // 128-143
    "17471F 23532B 2F633B 3B734B 4F875F 639B77 7BAF8B 93C7A7 "
    "AFDBC3 CFF3DF 3F005F 4B0773 530F7F 5F1F8F 6B2B9B 7B3FAB",  // 144-159
    "8753BB 9B67C7 AB7FD7 BF9BE7 D7C3F3 F3EBFF 3F0000 570000 "
    "730000 8F0000 AB0000 C70000 E30700 FF0700 FF4F43 FF7B73",  // 160-175
    "FFABA3 FFDBD7 4F2700 6F3300 933F00 B74700 DB4F00 FF5300 "
    "FF6F17 FF8B33 FFA34F FFB76B FFCB87 FFDBA3 00332F 003F37",  // 176-191
    "004B43 00574F 076B63 177F77 2B938F 47A7A3 63BBBB 83CFCF "
    "ABE7E7 CFFFFF 3F001B 670033 7B0B3F 8F174F A31F5F B7276F",  // 192-207
    "DB3B8F EF5BAB F377BB F797CB FBB7DF FFD7EF 271300 371F07 "
    "472F0F 5B3F1F 6B5333 7B674B 8F7F6B A3937F BBAB93 CFC3AB",  // 208-223
    "E7DBC3 FFF3DF 374B4B FFB700 FFDB00 FFFF00 278F87 076B63 "
    "076B63 076B63 1B837B 9BE3E3 379B97 379B97 379B97 73CBCB",  // 224-239
    "435B5B 536B6B 637B7B 084308 105510 186718 207920 288B28 "
    "309D30 38AF38 40C140 48D348 50DB50 58ED58 5CFF5C 000000",  // 240-255
};

TEST(DefaultPalette, EveryColour) {
    const Palette palette = default_palette();
    for (int row = 0; row < 16; ++row) {
        // Each row is two string literals that the compiler joins. The space at the end of the
        // first keeps the eighth and ninth entries apart.
        std::istringstream entries(kExpectedRows[row]);
        for (int column = 0; column < 16; ++column) {
            const int index = 16 * row + column;
            std::uint32_t rgb = 0;
            entries >> std::hex >> rgb;
            EXPECT_EQ(packed(palette.colors[index]), rgb) << "index " << index;
        }
    }
}

TEST(DefaultPalette, RemapRampIsTheGreyRamp) {
    const Palette palette = default_palette();
    // The ramp repeats the colours that start at index 10, so changing one of those entries in
    // only one of the two places fails here.
    for (int k = 0; k < kRemapRampSize; ++k)
        EXPECT_EQ(packed(palette.remap_ramp[k]), packed(palette.colors[10 + k])) << k;
}

// What the colour matching relies on, for every region of the table.
TEST(DefaultPalette, EveryRegionHoldsDisjointRangesOfValidIndices) {
    const Palette palette = default_palette();
    for (int r = 0; r < kRegionCount; ++r) {
        const PaletteRegion& region = palette.regions[r];
        // These two checks stop the test before the loop below uses range_count to index the range
        // arrays.
        ASSERT_GE(region.range_count, 1) << "region " << r;
        ASSERT_LE(region.range_count, kMaxRegionRanges) << "region " << r;
        std::set<int> indices;
        for (int i = 0; i < region.range_count; ++i) {
            // The start must be strictly less than the end, so an empty range is refused as well
            // as a reversed one.
            EXPECT_LT(region.range_start[i], region.range_end[i]) << "region " << r << " range " << i;
            for (int index = region.range_start[i]; index < region.range_end[i]; ++index)
                EXPECT_TRUE(indices.insert(index).second) << "region " << r << " holds " << index << " twice";
        }
    }
}

// A remap pixel's index is the position of its shade in the remap ramp,
// counted from the start of the region's only range: the range must be as
// long as the ramp.
TEST(DefaultPalette, RemapRegionsAreOneToThreeEachOneRampLong) {
    const Palette palette = default_palette();
    std::vector<int> remap;
    for (int r = 0; r < kRegionCount; ++r) {
        const PaletteRegion& region = palette.regions[r];
        if (!region.remap) continue;
        remap.push_back(r);
        // A second range would break the rule that index = start + position in the ramp, and the
        // length check below looks at range 0 only.
        ASSERT_EQ(region.range_count, 1) << "region " << r;
        EXPECT_EQ(region.range_end[0] - region.range_start[0], kRemapRampSize) << "region " << r;
    }
    // Regions are visited in ascending order, so the list can be compared as it is, without
    // sorting.
    EXPECT_EQ(remap, (std::vector<int>{1, 2, 3}));
}

// Index 0 is what a sprite shows where it is empty: only the transparent
// region may give it, and that region gives nothing else.
TEST(DefaultPalette, OnlyTheTransparentRegionGivesIndexZero) {
    const Palette palette = default_palette();
    constexpr int kTransparentRegion = 7;
    for (int r = 0; r < kRegionCount; ++r) {
        const PaletteRegion& region = palette.regions[r];
        for (int i = 0; i < region.range_count; ++i) {
            // Looking at the start is enough: a range holds index 0 only if it begins there, given
            // that ranges are not empty and indices are not negative.
            const bool holds_zero = region.range_start[i] == 0;
            // The comparison works both ways. It fails if another region begins at 0, and also if
            // a range of the transparent region does not.
            EXPECT_EQ(holds_zero, r == kTransparentRegion) << "region " << r << " range " << i;
        }
    }
    const PaletteRegion& transparent = palette.regions[kTransparentRegion];
    EXPECT_EQ(transparent.range_count, 1);
    // The end is exclusive, so a range from 0 to 1 holds index 0 alone.
    EXPECT_EQ(transparent.range_end[0], 1);
}

// The indices that no region can produce are exactly the reserved ones.
TEST(DefaultPalette, ReservedIndicesBelongToNoRegion) {
    const Palette palette = default_palette();
    // Collects the union over the regions; a set is enough because only membership matters here.
    std::set<int> reachable;
    for (const PaletteRegion& region : palette.regions)
        for (int i = 0; i < region.range_count; ++i)
            for (int index = region.range_start[i]; index < region.range_end[i]; ++index) reachable.insert(index);
    std::vector<int> unreachable;
    for (int index = 0; index < kPaletteSize; ++index)
        if (!reachable.count(index)) unreachable.push_back(index);
    // The reserved indices are 2 to 9, 227 to 239 and 255, 22 in total. Both lists are built in
    // ascending order and can be compared directly. Index 1 is not among them, so some region has
    // to hold it. Giving a region a new range, or taking one away, means updating this list.
    std::vector<int> reserved = {2, 3, 4, 5, 6, 7, 8, 9};
    for (int index = 227; index <= 239; ++index) reserved.push_back(index);
    reserved.push_back(255);
    EXPECT_EQ(unreachable, reserved);
}

}  // namespace
}  // namespace VantorGen
