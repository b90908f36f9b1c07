#include "core/scene/alpha_test.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace VantorGen {
namespace {

// Row 0 at t = 0: opaque, clear; row 1: clear, opaque.
const std::uint8_t kChecker[4] = {1, 0, 0, 1};

AlphaMask checker() {
    AlphaMask mask;
    mask.width = 2;
    mask.height = 2;
    mask.opaque = kChecker;
    mask.texel_count = 4;
    return mask;
}

TEST(AlphaMaskHas, NearestTexelRepeating) {
    const AlphaMask mask = checker();
    EXPECT_TRUE(AlphaMaskHas(mask, 0.25f, 0.25f));
    EXPECT_FALSE(AlphaMaskHas(mask, 0.75f, 0.25f));
    EXPECT_FALSE(AlphaMaskHas(mask, 0.25f, 0.75f));
    EXPECT_TRUE(AlphaMaskHas(mask, 0.75f, 0.75f));
    EXPECT_FALSE(AlphaMaskHas(mask, 1.75f, -0.75f));  // the texel of (0.75, 0.25)
    EXPECT_TRUE(AlphaMaskHas(mask, NAN, NAN));        // texel 0 of each axis
}

TEST(AlphaMaskHas, EveryTexelOfAMaskWithoutTexels) {
    AlphaMask mask;
    EXPECT_TRUE(AlphaMaskHas(mask, 0.75f, 0.25f));
}

}  // namespace
}  // namespace VantorGen
