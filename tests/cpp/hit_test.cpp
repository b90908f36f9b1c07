/*
 * Checks the ray and triangle arithmetic first on its own and then through a traced scene. A table
 * of cases runs RayTriangleHit and RayTriangleDistance on the same input, so the two must agree on
 * hit or miss and on the distance. The last test then takes RayTriangleHit as the reference for
 * the record that TraceSurface fills in, and compares without a tolerance.
 */
#include "core/hit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "core/render/sampling.h"
#include "tests/cpp/scene_builder.h"

namespace VantorGen {
namespace {

using testing_scenes::flat_material;
using testing_scenes::MeshData;
using testing_scenes::TestScene;

// On a miss, expected is left empty and is not read; the test puts its own marker values in its
// place.
struct HitCase {
    const char* name;
    Vector3 origin, direction, p0, p1, p2;
    bool hit;
    TriangleHit expected;
};

// Lets the test framework print a case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const HitCase& c) { return out << c.name; }

class RayTriangle : public ::testing::TestWithParam<HitCase> {};

TEST_P(RayTriangle, DistanceAndBarycentrics) {
    const HitCase& c = GetParam();
    // A distance of -1 appears in no expected hit, so these markers show whether a miss has
    // written to the record. It must leave it untouched.
    TriangleHit hit{-1, -1, -1};
    ASSERT_EQ(RayTriangleHit(c.origin, c.direction, c.p0, c.p1, c.p2, hit), c.hit);
    const TriangleHit expected = c.hit ? c.expected : TriangleHit{-1, -1, -1};
    EXPECT_FLOAT_EQ(hit.t, expected.t);
    EXPECT_FLOAT_EQ(hit.u, expected.u);
    EXPECT_FLOAT_EQ(hit.v, expected.v);
    float t = -1;
    ASSERT_EQ(RayTriangleDistance(c.origin, c.direction, c.p0, c.p1, c.p2, t), c.hit);
    // The distance must match to the bit, while the checks above allow a few float steps. On a
    // miss, expected.t is still the marker -1.
    EXPECT_EQ(float_bits(t), float_bits(expected.t));
}

// A right triangle with legs of 4 in the plane z = 5, so u is x / 4 and v is y / 4 at the point
// where the ray meets that plane. The point (1, 2) gives 0.25 and 0.5.
constexpr Vector3 kP0{0, 0, 5}, kP1{4, 0, 5}, kP2{0, 4, 5};

// The distance is in units of the direction's length; u weighs p1, v p2; a
// point outside the triangle still gets its plane's coordinates.
INSTANTIATE_TEST_SUITE_P(
    Table, RayTriangle,
    ::testing::Values(HitCase{"corner p0", {0, 0, 0}, {0, 0, 1}, kP0, kP1, kP2, true, {5, 0, 0}},
                      HitCase{"corner p1", {4, 0, 1}, {0, 0, 1}, kP0, kP1, kP2, true, {4, 1, 0}},
                      HitCase{"corner p2", {0, 4, 0}, {0, 0, 2}, kP0, kP1, kP2, true, {2.5f, 0, 1}},
                      HitCase{"inside", {1, 2, 0}, {0, 0, 1}, kP0, kP1, kP2, true, {5, 0.25f, 0.5f}},
                      HitCase{"from behind", {1, 1, 9}, {0, 0, -1}, kP0, kP1, kP2, true, {4, 0.25f, 0.25f}},
                      HitCase{"outside", {8, 0, 0}, {0, 0, 1}, kP0, kP1, kP2, true, {5, 2, 0}},
                      HitCase{"slanted", {0, 0, 0}, {1, 1, 2}, kP0, kP1, kP2, true, {2.5f, 0.625f, 0.625f}},
                      HitCase{"twice as long", {0, 0, 0}, {2, 2, 4}, kP0, kP1, kP2, true, {1.25f, 0.625f, 0.625f}},
                      HitCase{"parallel", {0, 0, 0}, {1, 0, 0}, kP0, kP1, kP2, false, {}},
                      HitCase{"degenerate", {0, 0, 0}, {0, 0, 1}, kP0, kP1, kP1, false, {}},
                      HitCase{"not finite",
                              {0, 0, 0},
                              {std::numeric_limits<float>::quiet_NaN(), 0, 1},
                              kP0,
                              kP1,
                              kP2,
                              false,
                              {}}));

// The view ray's hit record comes from the triangle it hits, not from the
// ray tracer: the same bits as the function above, for a tilted triangle
// whose coordinates no kernel rounds alike.
TEST(TraceSurface, DepthAndBarycentricsAreWorkedOutFromTheTriangle) {
    TestScene t;
    MeshData mesh;
    mesh.materials.push_back(flat_material(0, 1));
    const Vector3 a{-3.1f, -2.7f, 7.3f}, b{4.3f, -1.9f, 9.1f}, c{-0.7f, 3.9f, 6.7f};
    // The corners go in as a, c, b, so u weighs c and v weighs b. This order also turns the normal
    // against the rays, which travel towards +z. The reference call below must use the same order.
    mesh.add_triangle(a, c, b);
    t.add(std::move(mesh));
    t.finalize();
    for (const Vector3 origin : {Vector3{0.1f, 0.2f, 0}, Vector3{-1.3f, 0.9f, -2}, Vector3{1.7f, -0.4f, 1}}) {
        const Vector3 direction{0.013f, -0.021f, 1.0f};
        SurfaceHit hit{};
        ASSERT_TRUE(TraceSurface(t.scene(), origin, direction, hit));
        TriangleHit expected;
        ASSERT_TRUE(RayTriangleHit(origin, direction, a, c, b, expected));
        EXPECT_EQ(hit.depth, expected.t);
        // The scene has a single triangle, so nothing lies in front of the hit and both depths are
        // the same.
        EXPECT_EQ(hit.front_depth, expected.t);
        EXPECT_EQ(hit.u, expected.u);
        EXPECT_EQ(hit.v, expected.v);
        const float w = (1.0f - expected.u) - expected.v;
        // The grouping matters: floating-point sums depend on their order, so adding the terms
        // differently could change the last bit and fail this exact comparison.
        EXPECT_EQ(hit.position.x, (w * a.x + expected.u * c.x) + expected.v * b.x);
    }
}

}  // namespace
}  // namespace VantorGen
