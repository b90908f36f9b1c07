// Whole views through the core: sprites of small scenes worked out by hand,
// and frames that stay bit-identical whatever the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/palette/color.h"
#include "core/render/frame.h"
#include "core/scene/context.h"
#include "tests/cpp/scene_builder.h"

namespace VantorGen {
namespace {

using testing_scenes::facing_quad;
using testing_scenes::flat_material;
using testing_scenes::MeshData;
using testing_scenes::TestScene;

// The region used where a test does not care about regions. Its value 0 is a real region and
// differs from kEmptyRegion, which marks uncovered samples.
constexpr std::uint8_t kGeneral = 0;

// With this view model space is screen space (up to rounding): x right, y
// down, z the depth. Geometry placed a whole pixel away from every sample
// position does not feel that rounding.
Matrix3 screen_aligned_view() { return InverseMatrix3(projection_for_units_per_tile(32.0f)); }

// Takes the grey through 8-bit sRGB and back before matching, so the index is that of the rounded
// colour. Matching the unrounded value could pick a neighbouring shade when the grey lies close to
// the border between two.
std::uint8_t expected_index(const Palette& palette, std::uint8_t region, float grey) {
    const Vector3 c = linear_from_srgb8(srgb8_from_linear({grey, grey, grey}));
    return palette_match(palette, region, c).index;
}

// Pixels are stored row by row. The row is widened before the multiplication so that the product
// is formed in std::size_t. The caller keeps x and y inside the image.
std::uint8_t pixel(const Image& image, int x, int y) { return image.pixels[std::size_t(y) * image.width + x]; }

// A rectangle of screen pixels [x0, x1) x [y0, y1) at depth 10.
MeshData pixel_rect(int x0, int y0, int x1, int y1, Material m, float depth = 10) {
    // Integer coordinates are pixel edges, while samples lie on half-integers. A rectangle from 2
    // to 6 therefore covers the samples 2.5, 3.5, 4.5 and 5.5, four pixels.
    return facing_quad(float(x0), float(y0), float(x1), float(y1), depth, m);
}

// A shaded view is expected to show this material's own 0.1 grey, which lets the tests work out
// its palette index without any lighting.
const Material kGrey = flat_material(MATERIAL_NO_AO, kGeneral, {0.1f, 0.1f, 0.1f});

TEST(RenderView, QuadCoversExactlyItsPixelsWithTheRegionsIndex) {
    TestScene t;
    t.add(pixel_rect(2, 1, 6, 4, kGrey));
    t.finalize();
    const struct {
        bool silhouette;
        // The grey expected in each mode: the material's own when shaded, and a fixed 0.5 for a
        // silhouette whatever the material.
        float grey;
    } modes[] = {{false, 0.1f}, {true, 0.5f}};
    for (const auto& mode : modes) {
        const Image image = ContextRenderViewInternal(t.context, screen_aligned_view(), mode.silhouette);
        // The frame has a margin around the bounds, but the sprite is cropped to what is visible:
        // 6 - 2 = 4 columns and 4 - 1 = 3 rows. The offsets then give the position of its first
        // pixel on the screen.
        ASSERT_EQ(image.width, 4);
        ASSERT_EQ(image.height, 3);
        EXPECT_EQ(image.x_offset, 2);
        EXPECT_EQ(image.y_offset, 1);
        const std::uint8_t index = expected_index(t.context.palette, kGeneral, mode.grey);
        // Index 0 is transparent, so this makes sure the quad is really visible before its pixels
        // are compared.
        EXPECT_NE(index, 0);
        for (std::uint8_t p : image.pixels) EXPECT_EQ(p, index) << mode.silhouette;
    }
}

TEST(RenderView, SilhouetteIndicesFollowTheRegion) {
    for (std::uint8_t region = 0; region < 6; ++region) {
        TestScene t;
        t.add(pixel_rect(-3, -3, 3, 3, flat_material(0, region)));
        t.finalize();
        const Image image = ContextRenderViewInternal(t.context, screen_aligned_view(), true);
        ASSERT_EQ(image.width, 6);
        ASSERT_EQ(image.height, 6);
        const std::uint8_t index = expected_index(t.context.palette, region, 0.5f);
        const PaletteRegion& r = t.context.palette.regions[region];
        bool in_region = false;
        // Ranges exclude their end. A region may have several, so the index only has to fall
        // inside one of them.
        for (int k = 0; k < r.range_count; ++k) in_region |= index >= r.range_start[k] && index < r.range_end[k];
        EXPECT_TRUE(in_region) << int(region) << ": " << int(index);
        for (std::uint8_t p : image.pixels) EXPECT_EQ(p, index) << int(region);
    }
}

TEST(RenderView, SilhouetteFrameIsExactlyHalfGreyOnCoveredPixels) {
    TestScene t;
    t.add(pixel_rect(2, 1, 6, 4, flat_material(0, kGeneral)));
    t.finalize();
    const RenderFrame frame = context_render_frame(t.context, screen_aligned_view(), true);
    int covered = 0;
    for (std::uint32_t r = 0; r < frame.height; ++r) {
        for (std::uint32_t c = 0; c < frame.width; ++c) {
            const PixelSample& p = frame.at(c, r);
            // Adding the column and row to the origin gives the sample's screen position. These
            // are half-integers, so the strict comparisons below never have to decide about a
            // sample on an edge.
            const float x = frame.origin_x + float(c), y = frame.origin_y + float(r);
            const bool inside = x > 2 && x < 6 && y > 1 && y < 4;
            EXPECT_EQ(p.region, inside ? kGeneral : kEmptyRegion) << x << "," << y;
            // Uncovered samples keep the zero colour they were created with; the silhouette grey
            // must not spill onto them.
            const float grey = inside ? 0.5f : 0.0f;
            EXPECT_EQ(p.color.x, grey);
            EXPECT_EQ(p.color.y, grey);
            EXPECT_EQ(p.color.z, grey);
            covered += inside;
        }
    }
    // Four columns by three rows. The count proves that the frame contains the whole quad, which
    // the checks inside the loop would not notice.
    EXPECT_EQ(covered, 12);
}

TEST(RenderView, NothingToShowGivesOneTransparentPixel) {
    const struct {
        const char* name;
        bool point;
    } cases[] = {{"empty scene", false}, {"point-sized scene", true}};
    for (const auto& c : cases) {
        TestScene t;
        if (c.point) {
            // A point has finite bounds but no area, so it goes through the ordinary projection
            // and still covers no sample. Placed at the origin, it gets the same frame as the
            // empty scene, and both cases can share the expected offsets.
            MeshData point;
            point.materials.push_back(kGrey);
            point.add_point({0, 0, 0});
            t.add(std::move(point));
        }
        t.finalize();
        for (bool silhouette : {false, true}) {
            const Image image = ContextRenderViewInternal(t.context, Matrix3::identity(), silhouette);
            EXPECT_EQ(image.width, 1) << c.name;
            EXPECT_EQ(image.height, 1) << c.name;
            EXPECT_EQ(image.x_offset, -2) << c.name;  // floor of the origin -1.5
            EXPECT_EQ(image.y_offset, -2) << c.name;
            EXPECT_EQ(image.pixels, std::vector<std::uint8_t>{0}) << c.name;
        }
    }
}

TEST(RenderView, MaskMeshCutsATransparentHole) {
    TestScene t;
    t.add(pixel_rect(0, 0, 8, 8, kGrey));
    // Depth 5 puts the mask in front of the quad at depth 10. It has another region, so a mask
    // that was drawn instead of cutting would also fail the comparison.
    t.add(pixel_rect(2, 3, 4, 5, flat_material(MATERIAL_NO_AO, 1), 5), MESH_MASK);
    t.finalize();
    for (bool silhouette : {false, true}) {
        const Image image = ContextRenderViewInternal(t.context, screen_aligned_view(), silhouette);
        ASSERT_EQ(image.width, 8);
        ASSERT_EQ(image.height, 8);
        const std::uint8_t index = expected_index(t.context.palette, kGeneral, silhouette ? 0.5f : 0.1f);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // The hole lies inside the quad and does not affect cropping. The image starts at
                // screen (0, 0), so image and screen coordinates are the same here. The mask
                // covers columns 2 and 3 and rows 3 and 4.
                const bool hole = x >= 2 && x < 4 && y >= 3 && y < 5;
                EXPECT_EQ(pixel(image, x, y), hole ? 0 : index) << x << "," << y << " " << silhouette;
            }
    }
}

TEST(RenderView, GhostInFrontIsInvisible) {
    // The ghost reaches past the quad on every side: it widens the bounds and
    // the frame, but the sprite is the one without it.
    Image without[2], with[2];
    for (bool ghost : {false, true}) {
        TestScene t;
        t.add(pixel_rect(2, 1, 6, 4, kGrey));
        if (ghost) t.add(pixel_rect(-3, -4, 12, 9, flat_material(MATERIAL_NO_AO, 1), 5), MESH_GHOST);
        t.finalize();
        for (int silhouette = 0; silhouette < 2; ++silhouette)
            (ghost ? with : without)[silhouette] =
                ContextRenderViewInternal(t.context, screen_aligned_view(), silhouette == 1);
    }
    for (int silhouette = 0; silhouette < 2; ++silhouette) {
        // A fixed width as well as the comparison: without it, two sprites that are wrong in the
        // same way would pass.
        EXPECT_EQ(with[silhouette].width, 4);
        EXPECT_EQ(with[silhouette].width, without[silhouette].width);
        EXPECT_EQ(with[silhouette].height, without[silhouette].height);
        // The wider bounds move the frame's origin, so equal offsets show that the sprite's
        // position follows from its visible pixels and not from the frame.
        EXPECT_EQ(with[silhouette].x_offset, without[silhouette].x_offset);
        EXPECT_EQ(with[silhouette].y_offset, without[silhouette].y_offset);
        EXPECT_EQ(with[silhouette].pixels, without[silhouette].pixels);
    }

    // With nothing behind it, a ghost leaves only the single transparent pixel of an empty view,
    // even as a silhouette.
    TestScene only_ghost;
    only_ghost.add(pixel_rect(-3, -4, 12, 9, kGrey), MESH_GHOST);
    only_ghost.finalize();
    const Image image = ContextRenderViewInternal(only_ghost.context, screen_aligned_view(), true);
    EXPECT_EQ(image.pixels, std::vector<std::uint8_t>{0});
}

TEST(RenderView, DeviceErrorRecordedDuringTheViewIsRaisedAfterIt) {
    TestScene t;
    t.add(pixel_rect(2, 1, 6, 4, kGrey));
    t.finalize();
    // What the device's error function does when Embree reports on a worker.
    embree_error_handler(t.context.errors.get(), RTC_ERROR_UNKNOWN, "ray query failed");
    // The error is placed in the context's error record beforehand, and the view has to raise it
    // as an exception in the calling thread. The 1 in the expected text is the value of
    // RTC_ERROR_UNKNOWN.
    try {
        ContextRenderViewInternal(t.context, screen_aligned_view(), false);
        FAIL() << "the recorded error was not raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Embree error 1: ray query failed");
    }
    // Raised once; the context renders on.
    EXPECT_EQ(ContextRenderViewInternal(t.context, screen_aligned_view(), false).width, 4);
}

TEST(RenderView, NearlySingularViewRendersWithoutUsableRays) {
    // Finite bounds, but an inverse so large that the view rays leave the
    // range a ray tracer accepts: they meet nothing instead of failing.
    TestScene t({{LIGHT_DIFFUSE, 1, {0, 1, 0}, 1}});
    t.add(pixel_rect(-3, -3, 3, 3, kGrey));
    t.finalize();
    Matrix3 view = Matrix3::identity();
    // Small but not zero, so the inverse holds an entry of about 1e19 in place of the identity
    // fallback.
    view(0, 0) = 1e-19f;
    for (bool silhouette : {false, true}) {
        const Image image = ContextRenderViewInternal(t.context, view, silhouette);
        EXPECT_EQ(image.pixels, std::vector<std::uint8_t>{0});
    }
}

// A lit, shadowed, textured and anti-aliased scene in model space (y up).
void build_busy_scene(TestScene& t) {
    // Static, so that the texels outlive this function: the callers finalise and render the scene
    // after it has returned.
    static const Vector3 checker[4] = {{0.8f, 0.7f, 0.6f}, {0.2f, 0.3f, 0.1f}, {0.3f, 0.2f, 0.5f}, {0.9f, 0.9f, 0.2f}};
    MeshData floor;
    Material floor_material = flat_material(MATERIAL_HAS_TEXTURE | MATERIAL_BACKGROUND_AA, 0, {0.05f, 0.05f, 0.05f});
    floor_material.texture = {2, 2, checker, 4};
    floor.materials.push_back(floor_material);
    floor.add_quad({-20, 0, -20}, {0, 0, 40}, {40, 0, 0});
    t.add(std::move(floor));

    MeshData pyramid;
    Material shiny = flat_material(MATERIAL_BACKGROUND_AA_DARK, 4, {0.02f, 0.02f, 0.02f}, {0.7f, 0.2f, 0.1f});
    shiny.specular_exponent = 12;
    shiny.specular_color = {0.6f, 0.6f, 0.5f};
    pyramid.materials.push_back(shiny);
    pyramid.materials.push_back(flat_material(MATERIAL_IS_REMAPPABLE | MATERIAL_NO_BLEED, 1, {}, {0.3f, 0.5f, 0.4f}));
    const Vector3 apex{0, 15, 0};
    const Vector3 base[4] = {{-8, 0, 8}, {8, 0, 8}, {8, 0, -8}, {-8, 0, -8}};
    // The modulo closes the ring of base corners, so the fourth side joins corner 3 to corner 0.
    // The corner order makes the normals point outwards, and k % 2 alternates the two materials
    // from side to side.
    for (int k = 0; k < 4; ++k) pyramid.add_triangle(base[k], base[(k + 1) % 4], apex, k % 2);
    t.add(std::move(pyramid));

    // The ghost and the mask are here so that the comparisons also cover the paths for geometry
    // that is passed through or cuts a hole.
    t.add(facing_quad(-4, 18, 4, 22, 3, flat_material(0, 2)), MESH_GHOST);
    t.add(facing_quad(10, 0.5f, 14, 6, 10, flat_material(0, 2)), MESH_MASK);
}

// One light of each of three types; only the diffuse one has its shadow flag set.
std::vector<Light> busy_lights() {
    return {{LIGHT_HEMI, 0, {0, 1, 0}, 0.5f}, {LIGHT_DIFFUSE, 1, {0.5f, 0.8f, 0.3f}, 0.8f},
            {LIGHT_SPECULAR, 0, {0, 1, 1}, 0.4f}};
}

// A rotation about the vertical y axis: model (1, 0, 0) goes to (cos, 0, -sin), and heights stay
// as they are.
Matrix3 turned_view(float radians) {
    const float c = std::cos(radians), s = std::sin(radians);
    Matrix3 v = Matrix3::identity();
    v(0, 0) = c;
    v(0, 2) = s;
    v(2, 0) = -s;
    v(2, 2) = c;
    return v;
}

// Comparing bits is stricter than comparing floats: it tells 0 from -0, and it accepts two NaNs
// with the same bits, which == would call different.
std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

void expect_same_frames(const RenderFrame& a, const RenderFrame& b, const std::string& what) {
    // A size mismatch leaves this helper at once, since the loop below indexes both pixel arrays
    // with the size of the first.
    ASSERT_EQ(a.width, b.width) << what;
    ASSERT_EQ(a.height, b.height) << what;
    EXPECT_EQ(bits(a.origin_x), bits(b.origin_x)) << what;
    EXPECT_EQ(bits(a.origin_y), bits(b.origin_y)) << what;
    // Differences are counted and reported once, because a broken frame could otherwise print a
    // failure for thousands of pixels.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const PixelSample &p = a.pixels[i], &q = b.pixels[i];
        differing += bits(p.color.x) != bits(q.color.x) || bits(p.color.y) != bits(q.color.y) ||
                     bits(p.color.z) != bits(q.color.z) || p.flags != q.flags || p.region != q.region;
    }
    EXPECT_EQ(differing, 0u) << what;
}

void expect_same_images(const Image& a, const Image& b, const std::string& what) {
    EXPECT_EQ(a.width, b.width) << what;
    EXPECT_EQ(a.height, b.height) << what;
    EXPECT_EQ(a.x_offset, b.x_offset) << what;
    EXPECT_EQ(a.y_offset, b.y_offset) << what;
    EXPECT_EQ(a.pixels, b.pixels) << what;
}

// Restores the worker-count variable when a test is done with it.
class ThreadCountVariable {
public:
    // Copies the value, because the pointer from getenv may no longer be valid after setenv. A
    // null pointer means the variable was not set, and saved then stays empty.
    ThreadCountVariable() {
        const char* value = std::getenv(kName);
        if (value) saved = std::make_unique<std::string>(value);
    }
    // An unset variable is removed again, not set to an empty string. Running in the destructor,
    // this also happens when an ASSERT leaves the test early.
    ~ThreadCountVariable() {
        if (saved)
            setenv(kName, saved->c_str(), 1);
        else
            unsetenv(kName);
    }
    // The environment belongs to the whole process, so this is called before the scene is built
    // and while no thread of the test is reading it.
    void set(int workers) { setenv(kName, std::to_string(workers).c_str(), 1); }

private:
    static constexpr const char* kName = "BRELLIN_VESK_NUM_THREADS";
    std::unique_ptr<std::string> saved;
};

struct ViewResult {
    RenderFrame shaded, silhouette;
    Image image;
};

ViewResult render_busy(const Context& context, Matrix3 view) {
    ViewResult r{context_render_frame(context, view, false), context_render_frame(context, view, true), {}};
    // The conversion works on a copy, so r.shaded stays exactly as rendered for the later frame
    // comparison.
    RenderFrame copy = r.shaded;
    r.image = frame_to_image(copy, context.palette, context.dither_mode, context.stability);
    return r;
}

TEST(RenderDeterminism, SameFramesWhateverThePoolAndFromCallToCall) {
    const Matrix3 view = turned_view(0.5f);
    ThreadCountVariable variable;
    std::vector<ViewResult> results;
    // The pool gets its size when the scene is constructed, so the variable has to be set first. A
    // new scene is built for each count.
    for (int workers : {1, 2, 7}) {
        variable.set(workers);
        TestScene t(busy_lights());
        // Without this check, a variable that was ignored would give equal pools and the
        // comparison would prove nothing.
        ASSERT_EQ(t.context.pool->size(), unsigned(workers));
        build_busy_scene(t);
        t.finalize();
        results.push_back(render_busy(t.context, view));
        if (workers == 7) results.push_back(render_busy(t.context, view));  // again, same context
    }
    // The scene shows something worth comparing: lit, shadowed and blended pixels.
    int covered = 0;
    for (const PixelSample& p : results[0].shaded.pixels) covered += p.region != kEmptyRegion;
    // Guards against a pass on empty frames, which would be identical for any number of workers.
    EXPECT_GT(covered, 500);
    // There are four results: one each for 1, 2 and 7 workers, and a second from the last context.
    // The single-worker result is the reference for the other three.
    for (std::size_t k = 1; k < results.size(); ++k) {
        const std::string what = "result " + std::to_string(k);
        expect_same_frames(results[0].shaded, results[k].shaded, what);
        expect_same_frames(results[0].silhouette, results[k].silhouette, what);
        expect_same_images(results[0].image, results[k].image, what);
    }
}

TEST(RenderDeterminism, ConcurrentViewsOfOneContextMatchSerialOnes) {
    TestScene t(busy_lights());
    build_busy_scene(t);
    t.finalize();
    const Matrix3 views[2] = {turned_view(0.3f), turned_view(-1.1f)};
    // The serial results come first, from the same context, so they also show whether an earlier
    // view leaves something behind that changes a later one.
    const ViewResult serial[2] = {render_busy(t.context, views[0]), render_busy(t.context, views[1])};
    ViewResult concurrent[2];
    // The two threads share the context but write to different elements of the array. The join
    // must come before the comparison, which reads both.
    std::thread other([&] { concurrent[1] = render_busy(t.context, views[1]); });
    concurrent[0] = render_busy(t.context, views[0]);
    other.join();
    for (int k = 0; k < 2; ++k) {
        expect_same_frames(serial[k].shaded, concurrent[k].shaded, "view " + std::to_string(k));
        expect_same_frames(serial[k].silhouette, concurrent[k].silhouette, "view " + std::to_string(k));
        expect_same_images(serial[k].image, concurrent[k].image, "view " + std::to_string(k));
    }
}

}  // namespace
}  // namespace VantorGen
