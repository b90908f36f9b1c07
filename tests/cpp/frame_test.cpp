/*
 * Checks how a scene's bounds become a frame. The projection turns model units into screen pixels,
 * ProjectSceneBounds makes an inclusive pixel rectangle of the projected box, NearDepth gives a
 * depth in front of it, and MakeFrame allocates the samples. The first tests call these functions
 * directly, mostly on records that hold bounds only. The ContextRenderFrame tests take the same
 * path through a real scene, which is filled and finalised before it is rendered. Refused input is
 * compared by its full error text, so a changed message in the core has to be changed here too.
 */
#include "core/render/frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/scene/context.h"
#include "tests/cpp/scene_builder.h"

namespace VantorGen {
namespace {

using testing_scenes::MeshData;
using testing_scenes::TestScene;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Expected from the screen rectangle and from the depth alike, so the text alone does not tell
// which of the two refused the input.
const std::string kNotFinite =
    "Scene bounds are not finite (check units_per_tile, the view matrix and vertex positions)";

// The sizes are passed as text because some of them, such as 4000000002, do not fit a signed
// 32-bit integer.
std::string too_large(const std::string& width, const std::string& height) {
    return "Scene bounds too large to render (" + width + "x" + height +
           " pixels; max 16384x16384). Check units_per_tile or scene scale.";
}

// Fills the entries row by row: the first three values are the row that gives screen x, the next
// three screen y, the last three depth. Callers pass nine values.
Matrix3 matrix(std::initializer_list<float> values) {
    Matrix3 m;
    int i = 0;
    for (float v : values) m.m[i++] = v;
    return m;
}

// A scene record with bounds only: enough for the screen geometry.
Scene bounds_scene(Vector3 lo, Vector3 hi) {
    Scene scene;
    scene.min_x = lo.x;
    scene.max_x = hi.x;
    scene.min_y = lo.y;
    scene.max_y = hi.y;
    scene.min_z = lo.z;
    scene.max_z = hi.z;
    return scene;
}

// Inverted infinities are what a minimum and a maximum start from before any point is added, so
// this stands for a scene without geometry.
Scene empty_scene() { return bounds_scene({kInf, kInf, kInf}, {-kInf, -kInf, -kInf}); }

// Runs f once and turns the outcome into text that can be compared. Only std::runtime_error is
// caught; another exception type leaves the helper and fails the test.
template <typename F>
std::string runtime_error_of(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Differs from each expected message, so a call that wrongly succeeds shows up as a failed
    // comparison.
    return "(no error)";
}

TEST(Projection, ScaledByUnitsPerTile) {
    const Matrix3 p32 = projection_for_units_per_tile(32.0f);
    // Rows are screen x, screen y and depth. Reading down the first column, model (1, 0, 0) lands
    // on screen (1, -0.5) at depth 0.866.
    const float expected32[9] = {1, 0, -1, -0.5f, -1.2247448f, -0.5f, 0.8660254f, -0.70710677f, 0.8660254f};
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(p32.m[i], expected32[i]) << i;

    const Matrix3 p1 = projection_for_units_per_tile(1.0f);
    // The entries are 32 times those above, since the scale is 32 / units_per_tile. Here they must
    // match exactly, not just within a few float steps.
    const float expected1[9] = {32, 0, -32, -16, -39.191834f, -16, 27.712812f, -22.627417f, 27.712812f};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p1.m[i], expected1[i]) << i;
}

// The float roots were rounded once by hand; each is at most one float step
// from the exact one.
TEST(Projection, PerTileInDoublePrecisionIsTheFloatOneWithExactRoots) {
    const std::array<double, 9> exact = projection_per_tile();
    const Matrix3 p = projection_for_units_per_tile(1.0f);
    for (int i = 0; i < 9; ++i) {
        const float rounded = static_cast<float>(exact[i]);
        // nextafter moves one float step from the rounded root towards the value in use, so
        // equality after that step means the two are neighbours.
        EXPECT_TRUE(rounded == p.m[i] || std::nextafter(rounded, p.m[i]) == p.m[i])
            << i << ": " << exact[i] << " against " << p.m[i];
    }
}

TEST(InverseMatrix3, InvertsAndFallsBackToIdentityWhenSingular) {
    const Matrix3 m = matrix({2, 0, 0, 0, 4, 0, 0, 0, 0.5f});
    const Matrix3 inv = InverseMatrix3(m);
    // The diagonal entries are powers of two, so their reciprocals are exact and can be compared
    // without a tolerance.
    const float expected[9] = {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 2};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(inv.m[i], expected[i]) << i;

    const Matrix3 p = projection_for_units_per_tile(32.0f);
    const Matrix3 round_trip = p * InverseMatrix3(p);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(round_trip.m[i], Matrix3::identity().m[i], 1e-6f) << i;

    // The first matrix is all zero; in the second, row 1 is twice row 0, so its determinant is 4 -
    // 4 = 0 without rounding error. Both must give the identity instead of infinities.
    for (const Matrix3& singular : {Matrix3{}, matrix({1, 2, 3, 2, 4, 6, 0, 0, 1})}) {
        const Matrix3 fallback = InverseMatrix3(singular);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(fallback.m[i], Matrix3::identity().m[i]) << i;
    }
}

// With no bounds to project, the rectangle is the one a point at screen (0, 0) would get: -1 to 1
// inclusive, three pixels each way.
TEST(ProjectSceneBounds, EmptySceneGivesThreeByThree) {
    const ScreenRect r = ProjectSceneBounds(empty_scene(), Matrix3::identity());
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(r.top, -1);
    EXPECT_EQ(r.right, 1);
    EXPECT_EQ(r.bottom, 1);
}

TEST(ProjectSceneBounds, PointSpansThreePixelsOnIntegerAndFourOtherwise) {
    // Screen x 2 is an integer, screen y 3.5 is not.
    const Scene point = bounds_scene({2, 3.5f, 7}, {2, 3.5f, 7});
    const ScreenRect r = ProjectSceneBounds(point, Matrix3::identity());
    // The edges are floor(min) - 1 and ceil(max) + 1. For 2 that is 1 to 3, three pixels; for 3.5
    // it is 2 to 5, four pixels.
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.bottom, 5);
}

TEST(ProjectSceneBounds, CoversEveryCornerOfTheBox) {
    // Swapping x and y and mirroring: corners land at x in [-4, -1], y in [0.25, 2].
    const Scene box = bounds_scene({0.25f, 1, 0}, {2, 4, 9});
    const ScreenRect r = ProjectSceneBounds(box, matrix({0, -1, 0, 1, 0, 0, 0, 0, 1}));
    // Both ends come from different corners than before the turn: screen x is -y, so the box's
    // largest y, 4, gives the left edge -4 - 1 = -5.
    EXPECT_EQ(r.left, -5);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.top, -1);
    EXPECT_EQ(r.bottom, 3);
}

TEST(ProjectSceneBounds, NonFiniteProjectionIsRefused) {
    // A zero bound does not cancel an infinite entry, because infinity times zero is NaN. In the
    // last case the inputs are finite, but 3e38 * 10 passes the largest float, about 3.4e38.
    const struct {
        Scene scene;
        Matrix3 model_to_screen;
    } cases[] = {
        {bounds_scene({0, 0, 0}, {1, 1, 1}), matrix({kNaN, 0, 0, 0, 1, 0, 0, 0, 1})},
        {bounds_scene({0, 0, 0}, {kInf, 1, 1}), Matrix3::identity()},
        {bounds_scene({0, 0, 0}, {1, 1, 1}), matrix({kInf, 0, 0, 0, 1, 0, 0, 0, 1})},
        {bounds_scene({0, 0, 0}, {3e38f, 1, 1}), matrix({10, 0, 0, 0, 1, 0, 0, 0, 1})},  // overflows
    };
    for (const auto& c : cases)
        EXPECT_EQ(runtime_error_of([&] { ProjectSceneBounds(c.scene, c.model_to_screen); }), kNotFinite);
}

TEST(ProjectSceneBounds, HugeFiniteBoundsKeepTheirTrueSize) {
    const ScreenRect r = ProjectSceneBounds(bounds_scene({0, 0, 0}, {3e9f, 0, 0}), Matrix3::identity());
    // 3e9 is exact as a float, so the edges are -1 and 3000000001, and the inclusive count is
    // 3000000003. The count needs 64 bits.
    EXPECT_EQ(r.right - r.left + 1, 3000000003LL);
    EXPECT_EQ(r.bottom - r.top + 1, 3);
    // Beyond any frame, still no overflow into a small or negative size.
    const ScreenRect far = ProjectSceneBounds(bounds_scene({-3e38f, 0, 0}, {3e38f, 0, 0}), Matrix3::identity());
    EXPECT_GT(far.right - far.left + 1, std::int64_t(kMaxFrameSize));
}

TEST(NearDepth, TwoUnitsBeforeTheNearestCorner) {
    // An empty scene has no nearest corner and gets a fixed depth. Otherwise the result is the
    // smallest projected depth minus 2: 3 - 2 = 1 for the box below.
    EXPECT_EQ(NearDepth(empty_scene(), Matrix3::identity()), -512.0f);
    const Scene box = bounds_scene({1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(NearDepth(box, Matrix3::identity()), 1.0f);
    // Depth = -z: the nearest corner is the one at z = 6.
    EXPECT_EQ(NearDepth(box, matrix({1, 0, 0, 0, 1, 0, 0, 0, -1})), -8.0f);
    // Screen positions finite, depth overflowing.
    EXPECT_EQ(runtime_error_of([&] { NearDepth(box, matrix({1, 0, 0, 0, 1, 0, 3e38f, 3e38f, 3e38f})); }),
              kNotFinite);
}

TEST(MakeFrame, FillsEmptyPixelsAtTheRectangle) {
    // The rectangle is left, top, right, bottom with both ends included: 2 - (-3) + 1 = 6 columns
    // and 5 - 4 + 1 = 2 rows. The origin lies half a pixel before the left and top edges.
    const RenderFrame frame = MakeFrame({-3, 4, 2, 5});
    EXPECT_EQ(frame.width, 6u);
    EXPECT_EQ(frame.height, 2u);
    EXPECT_EQ(frame.origin_x, -3.5f);
    EXPECT_EQ(frame.origin_y, 3.5f);
    ASSERT_EQ(frame.pixels.size(), 12u);
    for (const PixelSample& p : frame.pixels) {
        EXPECT_EQ(p.region, kEmptyRegion);
        EXPECT_EQ(p.flags, 0);
        EXPECT_EQ(p.color.x, 0.0f);
        EXPECT_EQ(p.depth, 0.0f);
        EXPECT_EQ(p.front_depth, 0.0f);
    }
}

TEST(MakeFrame, SizeLimitIsInclusiveAndNamesWidthFirst) {
    // Edges 0 to 16383 make 16384 pixels, the largest size accepted; one more is refused. The
    // third case exceeds the limit both ways and must report both sizes.
    EXPECT_EQ(MakeFrame({0, 0, 16383, 2}).width, 16384u);
    EXPECT_EQ(MakeFrame({0, -16383, 2, 0}).height, 16384u);
    const struct {
        ScreenRect rect;
        std::string message;
    } cases[] = {
        {{0, 0, 16384, 2}, too_large("16385", "3")},
        {{0, 0, 2, 16384}, too_large("3", "16385")},
        {{-10, -5, 19989, 16379}, too_large("20000", "16385")},
        {{-1, -1, 4000000000LL, 1}, too_large("4000000002", "3")},
    };
    for (const auto& c : cases) EXPECT_EQ(runtime_error_of([&] { MakeFrame(c.rect); }), c.message);
}

TEST(ViewLights, DirectionsTurnedByTheInverseView) {
    std::vector<Light> lights(2);
    // The second light has a type of 7 and a direction of length 2: the type must pass through
    // unchanged and the length must not be normalised away.
    lights[0] = {LIGHT_DIFFUSE, 1, {1, 0, 0}, 0.75f};
    lights[1] = {7, 0, {0, 2, 0}, 2.0f};
    // A quarter turn about z: its inverse maps x to -y and y to x.
    const std::vector<Light> turned = ViewLights(lights, matrix({0, -1, 0, 1, 0, 0, 0, 0, 1}));
    ASSERT_EQ(turned.size(), 2u);
    EXPECT_EQ(turned[0].type, LIGHT_DIFFUSE);
    EXPECT_EQ(turned[0].shadow, 1);
    EXPECT_EQ(turned[0].intensity, 0.75f);
    EXPECT_EQ(turned[0].direction.x, 0.0f);
    EXPECT_EQ(turned[0].direction.y, -1.0f);
    EXPECT_EQ(turned[1].type, 7);
    EXPECT_EQ(turned[1].direction.x, 2.0f);
    EXPECT_EQ(turned[1].direction.y, 0.0f);

    const std::vector<Light> unchanged = ViewLights(lights, Matrix3::identity());
    EXPECT_EQ(unchanged[1].direction.y, 2.0f);
    // A singular view leaves the directions as they are.
    EXPECT_EQ(ViewLights(lights, Matrix3{})[0].direction.x, 1.0f);
}

// Views whose model x axis lands on one screen axis only, so that two points
// on model x give a frame whose size can be worked out exactly.
const Matrix3 kXAlongScreenX = matrix({1, 0, 0, 0, 1, 0, -1, 0, 1});  // screen (2x, 0)
// The first column turns model (x, 0, 0) into (x, 0, x). The projection then gives x - x = 0
// across and -0.5x - 0.5x = -x down.
const Matrix3 kXAlongScreenY = matrix({1, 0, 0, 0, 1, 0, 1, 0, 1});   // screen (0, -x)

struct SpanCase {
    Matrix3 view;
    float model_x;
    // The limit is met exactly: 8190.5 lands on screen x 16381, so the edges are -1 and 16382,
    // which makes 16384 pixels. At 8191 the right edge is 16383 and the count 16385.
    std::uint32_t width, height;  // 0: too large
    std::string message;
};

TEST(ContextRenderFrame, FrameSizeLimitThroughAView) {
    const SpanCase cases[] = {
        {kXAlongScreenX, 8190.5f, 16384, 3, ""},
        {kXAlongScreenX, 8191.0f, 0, 0, too_large("16385", "3")},
        {kXAlongScreenY, 16381.0f, 3, 16384, ""},
        {kXAlongScreenY, 16382.0f, 0, 0, too_large("3", "16385")},
    };
    for (const SpanCase& c : cases) {
        TestScene t;
        MeshData points;
        points.materials.push_back({});
        points.add_point({0, 0, 0});
        points.add_point({c.model_x, 0, 0});
        t.add(std::move(points));
        t.finalize();
        // A zero width marks a case that must throw, so there is no frame to measure.
        if (c.width == 0) {
            EXPECT_EQ(runtime_error_of([&] { context_render_frame(t.context, c.view, true); }), c.message);
            continue;
        }
        const RenderFrame frame = context_render_frame(t.context, c.view, true);
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
    }
}

TEST(ContextRenderFrame, EmptySceneGivesAnEmptyThreeByThreeFrame) {
    for (float upt : {32.0f, 0.0f, kNaN}) {  // nothing to project, so upt does not matter
        TestScene t({}, upt);
        t.finalize();
        const RenderFrame frame = context_render_frame(t.context, Matrix3::identity(), false);
        EXPECT_EQ(frame.width, 3u);
        EXPECT_EQ(frame.height, 3u);
        EXPECT_EQ(frame.origin_x, -1.5f);
        EXPECT_EQ(frame.origin_y, -1.5f);
        for (const PixelSample& p : frame.pixels) EXPECT_EQ(p.region, kEmptyRegion);
    }
}

TEST(ContextRenderFrame, PointSceneIsSizedByItsScreenPosition) {
    // upt 32, identity view: model (1, 0, 0) is screen (1, -0.5).
    TestScene t;
    MeshData point;
    point.materials.push_back({});
    point.add_point({1, 0, 0});
    t.add(std::move(point));
    t.finalize();
    const RenderFrame frame = context_render_frame(t.context, Matrix3::identity(), false);
    // Screen x 1 gives edges 0 to 2. Screen y -0.5 gives floor - 1 = -2 and ceil + 1 = 1, which is
    // four rows, with the origin half a pixel above at -2.5.
    EXPECT_EQ(frame.width, 3u);
    EXPECT_EQ(frame.height, 4u);
    EXPECT_EQ(frame.origin_x, -0.5f);
    EXPECT_EQ(frame.origin_y, -2.5f);
}

TEST(ContextRenderFrame, NonFiniteBoundsAreRefused) {
    const struct {
        float upt;
        Matrix3 view;
        Vector3 vertex;
    } cases[] = {
        {0.0f, Matrix3::identity(), {1, 2, 3}},
        {kNaN, Matrix3::identity(), {1, 2, 3}},
        {32.0f, matrix({kNaN, 0, 0, 0, 1, 0, 0, 0, 1}), {1, 2, 3}},
        {32.0f, Matrix3::identity(), {kInf, 0, 0}},
        // Rows 0 and 1 of projection * view stay finite, row 2 overflows.
        {32.0f, matrix({3e38f, 0, 0, 0, 1, 0, 3e38f, 0, 1}), {1, 2, 3}},
    };
    // In the last case the screen y range reaches about -3e38, which is also far past the size
    // limit. Expecting the not-finite message therefore requires the depth to be checked before
    // the size.
    for (const auto& c : cases) {
        TestScene t({}, c.upt);
        MeshData point;
        point.materials.push_back({});
        point.add_point({0, 0, 0});
        point.add_point(c.vertex);
        t.add(std::move(point));
        t.finalize();
        EXPECT_EQ(runtime_error_of([&] { ContextRenderViewInternal(t.context, c.view, false); }), kNotFinite);
    }
}

TEST(ContextRenderFrame, HugeSceneNamesItsTrueSize) {
    // upt 32, identity view: model x 3e9 is screen (3e9, -1.5e9).
    TestScene t;
    MeshData points;
    points.materials.push_back({});
    points.add_point({0, 0, 0});
    points.add_point({3e9f, 0, 0});
    t.add(std::move(points));
    t.finalize();
    // The height runs from -1500000001 to 1, which is 1500000003 rows.
    EXPECT_EQ(runtime_error_of([&] { ContextRenderViewInternal(t.context, Matrix3::identity(), false); }),
              too_large("3000000003", "1500000003"));
    // The context is still usable. An all-zero view collapses the scene onto
    // screen (0, 0), and its inverse falls back to the identity.
    const RenderFrame frame = context_render_frame(t.context, Matrix3{}, false);
    EXPECT_EQ(frame.width, 3u);
    EXPECT_EQ(frame.height, 3u);
}

}  // namespace
}  // namespace VantorGen
