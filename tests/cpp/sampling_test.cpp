/*
 * Exercises pixel sampling from the bottom up: building a view ray, tracing it to a surface,
 * probing that surface and blending the samples of a pixel. The tests share one pattern: add quads
 * to a TestScene, finalize it, then trace or render, because the scene must be complete before a
 * ray is sent. With the identity view and near depth 0, a quad's coordinates and depth can be
 * compared directly with the results. The tracing tests go through trace_at and most pixel tests
 * through render_pixel, so one ray or one pixel carries each expectation. Quads placed across a
 * pixel decide how many of its samples see which material.
 */
#include "core/render/sampling.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "tests/cpp/screen_space_scenes.h"

namespace VantorGen {
namespace {

using namespace screen_space_scenes;

// Rays here run from (x, y, 0) along +z: screen space is model space.
SurfaceHit trace_at(const Scene& scene, float x, float y, bool* found = nullptr) {
    // Starts at zero so that a test can tell fields the trace wrote from fields it left alone.
    SurfaceHit hit{};
    const bool accepted = TraceSurface(scene, {x, y, 0}, {0, 0, 1}, hit);
    if (found) *found = accepted;
    return hit;
}

// One pixel centred at (px, py) rendered through RenderRow.
PixelSample render_pixel(const TestScene& t, float px, float py, bool silhouette) {
    // The frame is a single pixel whose origin is the pixel's own centre, so column 0 of row 0
    // samples around (px, py). The inputs refer to this frame rather than hold a copy, which is
    // why the result is read back from it after RenderRow.
    RenderFrame frame;
    frame.width = 1;
    frame.height = 1;
    frame.origin_x = px;
    frame.origin_y = py;
    frame.pixels.resize(1);
    const RowRenderInputs inputs{frame, t.context, Matrix3::identity(), 0.0f, silhouette, {}};
    RenderRow(inputs, 0);
    return frame.pixels[0];
}

// The matrix holds 1 to 9 row by row, all different, so swapped rows and columns would show: the
// direction would become (7, 8, 9) instead of (3, 6, 9). The origin is the matrix times (1, 2,
// -1), which gives (2, 8, 14).
TEST(ViewRayAt, StartsAtNearDepthAndRunsAlongTheThirdColumn) {
    Matrix3 m;
    for (int i = 0; i < 9; ++i) m.m[i] = static_cast<float>(i + 1);
    const ViewRay ray = ViewRayAt(1, 2, m, -1);
    EXPECT_EQ(ray.origin.x, 1 * 1 + 2 * 2 + 3 * -1.0f);
    EXPECT_EQ(ray.origin.y, 4 * 1 + 5 * 2 + 6 * -1.0f);
    EXPECT_EQ(ray.origin.z, 7 * 1 + 8 * 2 + 9 * -1.0f);
    EXPECT_EQ(ray.direction.x, 3.0f);
    EXPECT_EQ(ray.direction.y, 6.0f);
    EXPECT_EQ(ray.direction.z, 9.0f);
}

// The limit lies between 1e18, accepted, and 1e19, rejected, in origin and direction alike. A zero
// direction passes, since only the size and finiteness of the components are judged.
TEST(IsTraceableRay, OnlyFiniteComponentsWithinTheTracersRange) {
    EXPECT_TRUE(IsTraceableRay({1e18f, -1e18f, 0}, {0, 0, 1}));
    EXPECT_TRUE(IsTraceableRay({0, 0, 0}, {0, 0, 0}));
    for (float bad : {1e19f, -1e19f, kInf, -kInf, kNaN}) {
        EXPECT_FALSE(IsTraceableRay({0, bad, 0}, {0, 0, 1})) << bad;
        EXPECT_FALSE(IsTraceableRay({0, 0, 0}, {0, 0, bad})) << bad;
    }
}

// The quad lies straight ahead, so the misses come from the rejected rays: a direction component
// of 1e30 in one, a NaN origin in the other. The infinite front depth proves that the early exit
// still writes that field, as hit started at zero.
TEST(TraceSurface, UntraceableRayMeetsNothing) {
    TestScene t;
    t.add(facing_quad(-10, -10, 10, 10, 10, flat_material(0, kRegion)));
    t.finalize();
    SurfaceHit hit{};
    EXPECT_FALSE(TraceSurface(t.scene(), {0, 0, 0}, {0, 1e-9f, 1e30f}, hit));
    EXPECT_EQ(hit.front_depth, kInf);
    EXPECT_FALSE(TraceSurface(t.scene(), {kNaN, 0, 0}, {0, 0, 1}, hit));
}

TEST(TraceSurface, InterpolatesPositionAndUnitNormal) {
    TestScene t;
    MeshData mesh;
    mesh.materials.push_back(flat_material(0, kRegion));
    // The first edge runs along y and the second along x, so their cross product is (0, 0, -16)
    // and the quad faces the incoming ray.
    mesh.add_quad({0, 0, 10}, {0, 4, 0}, {4, 0, 0});
    for (Vector3& n : mesh.normals) n = {0, 0, -3};  // not unit length
    t.add(std::move(mesh));
    t.finalize();

    bool found = false;
    const SurfaceHit hit = trace_at(t.scene(), 1, 2, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(hit.geometry_id, 0u);
    // A quad is two triangles, so either index is accepted; the test does not depend on which half
    // is met.
    EXPECT_LT(hit.primitive_id, 2u);
    EXPECT_FLOAT_EQ(hit.position.x, 1);
    EXPECT_FLOAT_EQ(hit.position.y, 2);
    EXPECT_FLOAT_EQ(hit.position.z, 10);
    EXPECT_EQ(hit.normal.x, 0);
    EXPECT_EQ(hit.normal.y, 0);
    EXPECT_FLOAT_EQ(hit.normal.z, -1);
    EXPECT_FLOAT_EQ(hit.depth, 10);
    EXPECT_FLOAT_EQ(hit.front_depth, 10);
}

// A zero normal has no direction, and dividing by its length would give NaN, which would fail
// these exact comparisons.
TEST(TraceSurface, ZeroVertexNormalsStayZero) {
    TestScene t;
    MeshData mesh = facing_quad(0, 0, 4, 4, 10, flat_material(0, kRegion));
    for (Vector3& n : mesh.normals) n = {0, 0, 0};
    t.add(std::move(mesh));
    t.finalize();
    const SurfaceHit hit = trace_at(t.scene(), 1, 1);
    EXPECT_EQ(hit.normal.x, 0);
    EXPECT_EQ(hit.normal.y, 0);
    EXPECT_EQ(hit.normal.z, 0);
}

// Geometry id 0 and depth 0 are just the starting values here, yet 0 is also a valid id. A caller
// must therefore go by the return value, not by the id.
TEST(TraceSurface, MissLeavesOnlyAnInfiniteFrontDepth) {
    TestScene t;
    t.add(facing_quad(0, 0, 4, 4, 10, flat_material(0, kRegion)));
    t.finalize();
    bool found = true;
    const SurfaceHit hit = trace_at(t.scene(), 10, 10, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(hit.front_depth, kInf);
    EXPECT_EQ(hit.depth, 0);
    EXPECT_EQ(hit.geometry_id, 0u);
}

TEST(TraceSurface, PassesThroughGhostsButRemembersTheFirst) {
    TestScene t;
    t.add(facing_quad(-5, -5, 5, 5, 4, flat_material(0, 1)), MESH_GHOST);
    t.add(facing_quad(0, -5, 5, 5, 10, flat_material(0, kRegion)));
    t.finalize();

    // Ids follow the order of adding: the ghost is 0 and the surface 1. At x = 1 the ray crosses
    // both, at x = -1 only the ghost, because the surface starts at x = 0.
    bool found = false;
    const SurfaceHit behind = trace_at(t.scene(), 1, 0, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(behind.geometry_id, 1u);
    EXPECT_FLOAT_EQ(behind.depth, 10);
    EXPECT_FLOAT_EQ(behind.front_depth, 4);

    // Only the ghost on this ray: no surface, but the ghost's distance.
    const SurfaceHit nothing = trace_at(t.scene(), -1, 0, &found);
    EXPECT_FALSE(found);
    EXPECT_FLOAT_EQ(nothing.front_depth, 4);
}

// Passing through ghosts is bounded: after 128 of them the next surface is accepted even though it
// is a ghost too. The quads sit at depths 1 to 130 in one mesh, so the count is of surfaces
// crossed, not of meshes.
TEST(TraceSurface, AcceptsThe129thGhostInARow) {
    TestScene t;
    MeshData ghosts;
    ghosts.materials.push_back(flat_material(0, kRegion));
    for (int k = 1; k <= 130; ++k) ghosts.add_quad({-1, -1, float(k)}, {0, 2, 0}, {2, 0, 0});
    t.add(std::move(ghosts), MESH_GHOST);
    t.finalize();
    bool found = false;
    // The point is off the quads' diagonal x = y, so the ray crosses each quad inside a single
    // triangle and the count stays one per quad.
    const SurfaceHit hit = trace_at(t.scene(), 0.25f, -0.3f, &found);
    ASSERT_TRUE(found);
    EXPECT_FLOAT_EQ(hit.depth, 129);
    EXPECT_FLOAT_EQ(hit.front_depth, 1);
}

TEST(MeshBits, MaskAndGhostSetsAndTheirRange) {
    TestScene t;
    t.add(facing_quad(0, 0, 1, 1, 10, {}), MESH_MASK);
    t.add(facing_quad(0, 0, 1, 1, 11, {}), MeshFlag(MESH_MASK | MESH_GHOST));
    t.add(facing_quad(0, 0, 1, 1, 12, {}), MeshFlag(8));  // unknown bits are ignored
    t.finalize();
    const bool mask[3] = {true, true, false}, ghost[3] = {false, true, false};
    for (std::uint32_t id = 0; id < 3; ++id) {
        EXPECT_EQ(IsMaskMesh(t.scene(), id), mask[id]) << id;
        EXPECT_EQ(IsGhostMesh(t.scene(), id), ghost[id]) << id;
    }
    // Ids up to 127 are in range even when no such mesh was added, and read as unset.
    EXPECT_FALSE(IsMaskMesh(t.scene(), 127));
    // Both ids are multiples of 128, so an id cut down to seven bits would quietly read mesh 0,
    // which is a mask, instead of throwing.
    for (std::uint32_t id : {128u, 4000000000u}) {
        // EXPECT_THROW checks only the type, so the message needs an explicit catch.
        try {
            IsMaskMesh(t.scene(), id);
            ADD_FAILURE() << id;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid bitset position");
        }
        EXPECT_THROW(IsGhostMesh(t.scene(), id), std::out_of_range);
    }
}

TEST(ProbeSurface, ReportsMaterialDepthAndMasking) {
    TestScene t;
    t.add(facing_quad(0, 0, 1, 1, 10, flat_material(MATERIAL_NO_AO, kRegion)));
    t.add(facing_quad(2, 0, 3, 1, 11, flat_material(0, 4)), MESH_MASK);
    t.add(facing_quad(4, 0, 5, 1, 12, flat_material(MATERIAL_IS_MASK, 5)));
    t.finalize();
    const struct {
        float x;
        std::uint8_t region;
        float depth;
        bool masked;
    } cases[] = {{0.5f, kRegion, 10, false}, {2.5f, 4, 11, true}, {4.5f, 5, 12, true}};
    // A surface counts as masked through either its mesh flag or its material flag, and a masked
    // one still reports its material and depth.
    for (const auto& c : cases) {
        const SurfaceProbe p = ProbeSurface(t.scene(), c.x, 0.5f, Matrix3::identity(), 0.0f);
        ASSERT_NE(p.material, nullptr) << c.x;
        EXPECT_EQ(p.material->region, c.region);
        EXPECT_FLOAT_EQ(p.depth, c.depth);
        EXPECT_FLOAT_EQ(p.front_depth, c.depth);
        EXPECT_EQ(p.masked, c.masked);
    }
    // A miss gives depth 0, which could pass for a very near surface, so the null material is what
    // marks it.
    const SurfaceProbe none = ProbeSurface(t.scene(), 7, 0.5f, Matrix3::identity(), 0.0f);
    EXPECT_EQ(none.material, nullptr);
    EXPECT_EQ(none.depth, 0);
    EXPECT_EQ(none.front_depth, kInf);
    EXPECT_FALSE(none.masked);
}

TEST(RenderRow, WritesOnlyItsOwnRow) {
    TestScene t;
    t.add(facing_quad(-10, -10, 10, 10, 10, flat_material(0, kRegion)));
    t.finalize();
    RenderFrame frame;
    frame.width = 4;
    frame.height = 3;
    frame.origin_x = 0.5f;
    frame.origin_y = 0.5f;
    frame.pixels.resize(12);
    const RowRenderInputs inputs{frame, t.context, Matrix3::identity(), 0.0f, true, {}};
    RenderRow(inputs, 1);
    // Rows 0 and 2 must keep the values of a fresh PixelSample; row 1 is fully covered and gets
    // the silhouette grey 0.5.
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 4; ++c) {
            const PixelSample& p = frame.at(c, r);
            EXPECT_EQ(p.region, r == 1 ? kRegion : kEmptyRegion) << c << "," << r;
            EXPECT_EQ(p.color.x, r == 1 ? 0.5f : 0.0f) << c << "," << r;
        }
}

TEST(RenderRow, EmptyPixel) {
    TestScene t;
    t.add(facing_quad(5, 5, 6, 6, 10, flat_material(0, kRegion)));
    t.finalize();
    for (bool silhouette : {true, false}) {
        const PixelSample p = render_pixel(t, 0.5f, 0.5f, silhouette);
        EXPECT_EQ(p.region, kEmptyRegion);
        EXPECT_EQ(p.flags, 0);
        EXPECT_EQ(p.color.x, 0);
        EXPECT_EQ(p.color.y, 0);
        EXPECT_EQ(p.color.z, 0);
    }
}

// Silhouette pixels centred at (0.5, 0.5): the samples lie at 0.125, 0.375,
// 0.625 and 0.875 on each axis, so an edge at x = 0.75 leaves one column of
// four samples covered, and an extra edge at y = 0.25 three of them.
struct EdgeCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::uint16_t flags;
    float x0, y0;  // the quad covers [x0, 10] x [y0, 10] at depth 10
    std::uint8_t region;
    // Expected value of all three channels; full coverage gives 0.5.
    float grey;
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of the
// struct's raw bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class SilhouetteEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(SilhouetteEdge, ChoosesSurfaceAndBlendsCoverage) {
    const EdgeCase& c = GetParam();
    TestScene t;
    t.add(facing_quad(c.x0, c.y0, 10, 10, 10, flat_material(c.flags, kRegion)));
    t.finalize();
    const PixelSample p = render_pixel(t, 0.5f, 0.5f, true);
    EXPECT_EQ(p.region, c.region);
    // An empty pixel has no surface, so it carries no flags even if some samples met the quad.
    EXPECT_EQ(p.flags, c.region == kEmptyRegion ? 0 : c.flags);
    EXPECT_EQ(p.color.x, c.grey);
    EXPECT_EQ(p.color.y, c.grey);
    EXPECT_EQ(p.color.z, c.grey);
}

// An edge at 0.3 covers three columns: 12 / 16 x 0.5 = 0.375 with the flag, but a plain material
// hit at the centre stays 0.5. At 0.75 the centre misses, and four samples of a flagged material
// are enough to take the pixel, at 4 / 16 x 0.5 = 0.125, or 0.078125 for the dark flag. Three
// samples are too few, and a plain material never takes a missed centre here, even with eight.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilhouetteEdge,
    testing::Values(EdgeCase{"covered", 0, -10, -10, kRegion, 0.5f},
                    EdgeCase{"covered_aa", MATERIAL_BACKGROUND_AA, -10, -10, kRegion, 0.5f},
                    EdgeCase{"centre_hit_aa_12_samples", MATERIAL_BACKGROUND_AA, 0.3f, -10, kRegion, 0.375f},
                    EdgeCase{"centre_hit_plain_12_samples", 0, 0.3f, -10, kRegion, 0.5f},
                    EdgeCase{"aa_4_samples", MATERIAL_BACKGROUND_AA, 0.75f, -10, kRegion, 0.125f},
                    EdgeCase{"aa_dark_4_samples", MATERIAL_BACKGROUND_AA_DARK, 0.75f, -10, kRegion, 0.078125f},
                    EdgeCase{"aa_3_samples", MATERIAL_BACKGROUND_AA, 0.75f, 0.25f, kEmptyRegion, 0.0f},
                    EdgeCase{"plain_8_samples_centre_miss", 0, 0.55f, -10, kEmptyRegion, 0.0f}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST(RenderRow, MaskAtTheCentreLetsANeighbouringEdgeTakeThePixel) {
    // The mask is nearer than the edge, so only the forced test can pass.
    // A silhouette sample of an IS_MASK material keeps that bit and so counts
    // as covered grey; one of a mask mesh does not.
    for (bool mesh_mask : {true, false}) {
        TestScene t;
        // The mask comes from the mesh in one pass and from the material in the other, never from
        // both, so the two routes are told apart.
        const Material mask = flat_material(mesh_mask ? 0 : MATERIAL_IS_MASK, 4);
        t.add(facing_quad(-10, -10, 0.75f, 10, 8, mask), mesh_mask ? MESH_MASK : MESH_NONE);
        t.add(facing_quad(0.75f, -10, 10, 10, 10, flat_material(MATERIAL_BACKGROUND_AA, kRegion)));
        t.finalize();
        const PixelSample p = render_pixel(t, 0.5f, 0.5f, true);
        EXPECT_EQ(p.region, kRegion) << mesh_mask;
        EXPECT_EQ(p.flags, MATERIAL_BACKGROUND_AA) << mesh_mask;
        // The mask covers 12 samples and the edge 4. Uncounted mask samples leave 4 x 0.5 / 16 =
        // 0.125; counted ones fill the pixel to 16 x 0.5 / 16 = 0.5.
        EXPECT_EQ(p.color.x, mesh_mask ? 0.125f : 0.5f) << mesh_mask;
    }
}

// The masked quad has an ordinary region, which must not leak into the pixel in either mode.
TEST(RenderRow, MaskAtTheCentreWithoutAnEdgeIsEmpty) {
    TestScene t;
    t.add(facing_quad(-10, -10, 10, 10, 10, flat_material(0, kRegion)), MESH_MASK);
    t.finalize();
    for (bool silhouette : {true, false}) {
        const PixelSample p = render_pixel(t, 0.5f, 0.5f, silhouette);
        EXPECT_EQ(p.region, kEmptyRegion);
        EXPECT_EQ(p.color.x, 0.0f);
    }
}

TEST(RenderRow, GhostInFrontOfTheCentreKeepsTheEdgeOut) {
    // The centre sees a far background; the edge takes the pixel unless a
    // ghost in front makes the centre's first surface nearer than the edge.
    for (bool ghost : {false, true}) {
        TestScene t;
        t.add(facing_quad(0.75f, -10, 10, 10, 10, flat_material(MATERIAL_BACKGROUND_AA, kRegion)));
        t.add(facing_quad(-10, -10, 10, 10, 100, flat_material(0, 5)));
        if (ghost) t.add(facing_quad(-10, -10, 10, 10, 2, flat_material(0, 6)), MESH_GHOST);
        t.finalize();
        // The edge at depth 10 beats the background at 100. The ghost brings the centre's front
        // depth down to 2, so the pixel stays with the background's region 5; the ghost's own
        // region 6 never appears.
        EXPECT_EQ(render_pixel(t, 0.5f, 0.5f, true).region, ghost ? 5 : kRegion);
    }
}

TEST(RenderRow, NoBleedSamplesStayOutOfOrdinaryPixels) {
    // Shaded: A covers the centre and 12 samples with 0.2, B the other 4 with 0.8.
    const struct {
        std::uint16_t a_flags, b_flags;
        float expected;
    } cases[] = {
        {0, 0, 0.35f},
        {0, MATERIAL_NO_BLEED, 0.2f},
        {MATERIAL_NO_BLEED, MATERIAL_NO_BLEED, 0.35f},
        {MATERIAL_NO_BLEED, 0, 0.35f},
    };
    // All samples together give (12 x 0.2 + 4 x 0.8) / 16 = 0.35. When only B has the no-bleed
    // flag its samples leave both sum and divisor: 12 x 0.2 / 12 = 0.2. If A has the flag too, or
    // alone, B's samples stay in.
    for (const auto& c : cases) {
        TestScene t;
        // TestScene has no lights by default, so the ambient colour alone sets the shaded value.
        t.add(facing_quad(-10, -10, 0.75f, 10, 10,
                          flat_material(c.a_flags | MATERIAL_NO_AO, kRegion, {0.2f, 0.2f, 0.2f})));
        t.add(facing_quad(0.75f, -10, 10, 10, 20, flat_material(c.b_flags | MATERIAL_NO_AO, 5, {0.8f, 0.8f, 0.8f})));
        t.finalize();
        const PixelSample p = render_pixel(t, 0.5f, 0.5f, false);
        EXPECT_EQ(p.region, kRegion);
        EXPECT_FLOAT_EQ(p.color.x, c.expected) << c.a_flags << " " << c.b_flags;
    }
}

TEST(RenderRow, SilhouetteMaskSampleWithoutMaskBitDoesNotCover) {
    // Shaded, a mask-mesh sample gains the mask bit and counts as covered
    // black; in silhouette it counts for nothing but the total.
    TestScene t;
    t.add(facing_quad(-10, -10, 0.75f, 10, 10, flat_material(MATERIAL_NO_AO, 4)), MESH_MASK);
    t.add(facing_quad(0.75f, -10, 10, 10, 10,
                      flat_material(MATERIAL_BACKGROUND_AA | MATERIAL_NO_AO, kRegion, {0.8f, 0.8f, 0.8f})));
    t.finalize();
    const PixelSample silhouette = render_pixel(t, 0.5f, 0.5f, true);
    EXPECT_EQ(silhouette.region, kRegion);
    // The twelve mask samples add no grey but stay in the divisor: 4 x 0.5 / 16 = 0.125.
    EXPECT_EQ(silhouette.color.x, 0.125f);
    const PixelSample shaded = render_pixel(t, 0.5f, 0.5f, false);
    EXPECT_EQ(shaded.region, kRegion);
    EXPECT_FLOAT_EQ(shaded.color.x, 0.2f);  // 4 of 16 at 0.8, the rest covered black
}

}  // namespace
}  // namespace VantorGen
