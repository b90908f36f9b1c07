#include "core/scene/alpha_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "core/render/hit.h"

namespace VantorGen {
namespace {

// (u, v) weigh p1 and p2, as the ray tracer's barycentrics do.
TEST(RayBarycentrics, WeighTheSecondAndThirdCorner) {
    const Vector3 p0{0.0f, 0.0f, 0.0f}, p1{4.0f, 0.0f, 0.0f}, p2{0.0f, 2.0f, 0.0f};
    float u = -1.0f, v = -1.0f;
    ASSERT_TRUE(RayBarycentrics({1.0f, 0.5f, -3.0f}, {0.0f, 0.0f, 1.0f}, p0, p1, p2, u, v));
    EXPECT_FLOAT_EQ(u, 0.25f);
    EXPECT_FLOAT_EQ(v, 0.25f);
}

TEST(RayBarycentrics, AreTheSameForAnyLengthOfTheDirection) {
    const Vector3 p0{0.0f, 0.0f, 0.0f}, p1{4.0f, 0.0f, 0.0f}, p2{0.0f, 2.0f, 0.0f};
    float u1 = 0, v1 = 0, u2 = 0, v2 = 0;
    ASSERT_TRUE(RayBarycentrics({1.0f, 0.5f, -3.0f}, {0.5f, 0.25f, 2.0f}, p0, p1, p2, u1, v1));
    ASSERT_TRUE(RayBarycentrics({1.0f, 0.5f, -3.0f}, {2.0f, 1.0f, 8.0f}, p0, p1, p2, u2, v2));
    EXPECT_NEAR(u1, u2, 1e-6f);
    EXPECT_NEAR(v1, v2, 1e-6f);
}

TEST(RayBarycentrics, NoneForARayInTheTrianglesPlane) {
    float u = 7.0f, v = 7.0f;
    EXPECT_FALSE(RayBarycentrics({-1.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f},
                                 {0.0f, 2.0f, 0.0f}, u, v));
    EXPECT_EQ(u, 7.0f);
    EXPECT_EQ(v, 7.0f);
}

// The alpha test and the view renderer's hit coordinates must pick the same
// texel: the same bits for any ray.
TEST(RayBarycentrics, AreTheViewRenderersBitForBit) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    auto point = [&] { return Vector3{coordinate(random), coordinate(random), coordinate(random)}; };
    for (int i = 0; i < 10000; ++i) {
        const Vector3 origin = point(), direction = point(), p0 = point(), p1 = point(), p2 = point();
        float u = 0, v = 0;
        TriangleHit hit;
        ASSERT_EQ(RayBarycentrics(origin, direction, p0, p1, p2, u, v),
                  RayTriangleHit(origin, direction, p0, p1, p2, hit));
        EXPECT_EQ(float_bits(u), float_bits(hit.u));
        EXPECT_EQ(float_bits(v), float_bits(hit.v));
    }
}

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
