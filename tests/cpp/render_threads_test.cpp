// Views rendered on many threads at once: the pool's workers share one
// committed scene, several threads may render views of one context, and
// separate contexts render side by side. Each sprite must be exactly the one
// a single worker renders alone. The ThreadSanitizer run of the suite runs
// these to find data races between the workers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/math.h"
#include "core/palette/palette.h"
#include "core/palette/sprite.h"
#include "core/render/frame.h"
#include "core/scene/context.h"
#include "core/scene/light.h"
#include "core/scene/mesh.h"
#include "core/threads/thread_pool.h"
#include "tests/cpp/scene_builder.h"

namespace VantorGen {
namespace {

// Small sprites keep the sanitizer runs short.
constexpr float kUnitsPerTile = 64.0f;

using testing_scenes::MeshData;

// One mesh's arrays and the view that several contexts' scenes point at;
// kept behind a unique pointer so the view stays valid.
struct SharedMesh {
    MeshData data;
    Mesh mesh;
};

Material material(std::uint8_t region, std::uint16_t flags, Vector3 color) {
    Material m;
    m.region = region;
    m.flags = flags;
    m.color = color;
    m.specular_exponent = 12.0f;
    m.specular_color = {0.2f, 0.2f, 0.2f};
    m.ambient_color = {0.05f, 0.05f, 0.05f};
    return m;
}

// An axis-aligned box with flat sides, one material per pair of opposite
// sides; half holds the half sizes along x, y and z.
std::unique_ptr<SharedMesh> box(std::array<float, 3> half, std::array<Material, 3> materials) {
    auto shared = std::make_unique<SharedMesh>();
    MeshData* data = &shared->data;
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {-1.0f, 1.0f}) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const std::uint64_t base = data->vertices.size();
            for (auto [du, dv] : {std::array<float, 2>{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
                float p[3];
                p[axis] = sign * half[axis];
                p[u] = du * half[u];
                p[v] = dv * half[v];
                data->vertices.push_back({p[0], p[1], p[2]});
                float n[3] = {0, 0, 0};
                n[axis] = sign;
                data->normals.push_back({n[0], n[1], n[2]});
                data->uvs.push_back({(du + 1) / 2, (dv + 1) / 2});
            }
            // (u, v, axis) is right-handed, so this winding faces +axis.
            const auto m = static_cast<std::uint64_t>(axis);
            const bool outward = sign > 0;
            for (auto tri : {std::array<std::uint64_t, 3>{0, 1, 2}, {0, 2, 3}}) {
                Face f;
                f.material = m;
                f.indices[0] = base + tri[0];
                f.indices[1] = base + (outward ? tri[1] : tri[2]);
                f.indices[2] = base + (outward ? tri[2] : tri[1]);
                data->faces.push_back(f);
            }
        }
    }
    data->materials.assign(materials.begin(), materials.end());
    shared->mesh = data->view();
    return shared;
}

struct TestScene {
    std::vector<std::unique_ptr<SharedMesh>> meshes;
};

// A lit block standing on a remappable slab, beside a ghost pillar: shadow
// rays, ambient occlusion, anti-aliased edges and ghost pass-through all run.
TestScene scene_meshes() {
    TestScene scene;
    const std::uint16_t edges = MATERIAL_BACKGROUND_AA;
    scene.meshes.push_back(box({10, 8, 6}, {material(0, edges, {0.8f, 0.3f, 0.2f}),
                                            material(4, edges, {0.4f, 0.6f, 0.3f}),
                                            material(5, edges | MATERIAL_NO_BLEED, {0.9f, 0.7f, 0.5f})}));
    scene.meshes.push_back(box({24, 1, 24}, {material(1, MATERIAL_IS_REMAPPABLE, {0.5f, 0.5f, 0.5f}),
                                             material(1, MATERIAL_IS_REMAPPABLE, {0.5f, 0.5f, 0.5f}),
                                             material(1, MATERIAL_IS_REMAPPABLE, {0.5f, 0.5f, 0.5f})}));
    scene.meshes.push_back(box({3, 12, 3}, {material(2, 0, {0.2f, 0.2f, 0.9f}), material(2, 0, {0.2f, 0.2f, 0.9f}),
                                            material(2, 0, {0.2f, 0.2f, 0.9f})}));
    return scene;
}

std::vector<Light> lights() {
    Light hemi;
    hemi.type = LIGHT_HEMI;
    hemi.direction = {0.0f, 1.0f, 0.0f};
    hemi.intensity = 0.3f;
    Light sun;
    sun.type = LIGHT_DIFFUSE;
    sun.shadow = 1;
    sun.direction = {0.4f, 1.0f, 0.3f};
    sun.intensity = 0.9f;
    Light shine;
    shine.type = LIGHT_SPECULAR;
    shine.direction = {-0.3f, 1.0f, 0.5f};
    shine.intensity = 0.5f;
    return {hemi, sun, shine};
}

Transform placed(float x, float y, float z) { return {Matrix3::identity(), {x, y, z}}; }

// A context of `workers` threads with the test scene committed.
std::unique_ptr<Context> ready_context(const TestScene& scene, unsigned workers, std::uint8_t dither_mode) {
    auto context = std::make_unique<Context>();
    context_init(*context, lights(), dither_mode, 1.0f, default_palette(), kUnitsPerTile);
    context->pool = std::make_unique<ThreadPool>(workers);
    context_begin_render(*context);
    context_add_model(*context, scene.meshes[0]->mesh, placed(0, 9, 0), MESH_NONE);
    context_add_model(*context, scene.meshes[1]->mesh, placed(0, 0, 0), MESH_NONE);
    context_add_model(*context, scene.meshes[2]->mesh, placed(14, 13, -8), MESH_GHOST);
    context_finalize_render(*context);
    return context;
}

// The plain view, a half turn about the vertical axis and a tilted view.
std::vector<Matrix3> views() {
    Matrix3 half_turn = Matrix3::identity();
    half_turn(0, 0) = -1.0f;
    half_turn(2, 2) = -1.0f;
    Matrix3 tilted = Matrix3::identity();
    tilted(1, 1) = 0.8f;
    tilted(1, 2) = -0.6f;
    tilted(2, 1) = 0.6f;
    tilted(2, 2) = 0.8f;
    return {Matrix3::identity(), half_turn, tilted};
}

// Shaded sprite then silhouette of every view, in that order.
std::vector<Image> render_all(Context& context) {
    std::vector<Image> images;
    for (const Matrix3& view : views()) {
        images.push_back(context_render_view(context, view));
        images.push_back(context_render_silhouette(context, view));
    }
    return images;
}

void expect_same_images(const std::vector<Image>& expected, const std::vector<Image>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].width, actual[i].width) << "image " << i;
        EXPECT_EQ(expected[i].height, actual[i].height) << "image " << i;
        EXPECT_EQ(expected[i].x_offset, actual[i].x_offset) << "image " << i;
        EXPECT_EQ(expected[i].y_offset, actual[i].y_offset) << "image " << i;
        EXPECT_EQ(expected[i].pixels, actual[i].pixels) << "image " << i;
    }
}

class RenderThreads : public ::testing::TestWithParam<std::uint8_t> {
protected:
    TestScene scene = scene_meshes();
    // What one worker renders alone: no two rows run at the same time.
    std::vector<Image> single_worker() { return render_all(*ready_context(scene, 1, GetParam())); }
};

TEST_P(RenderThreads, PoolSizeDoesNotChangeTheSprites) {
    const std::vector<Image> expected = single_worker();
    for (const Image& image : expected) ASSERT_GT(image.width * image.height, 4) << "the scene must show";
    for (unsigned workers : {2u, 7u}) expect_same_images(expected, render_all(*ready_context(scene, workers, GetParam())));
}

TEST_P(RenderThreads, SeveralThreadsRenderViewsOfOneContext) {
    const std::vector<Image> expected = single_worker();
    std::unique_ptr<Context> shared = ready_context(scene, 3, GetParam());
    constexpr int kThreads = 4;
    std::vector<std::vector<Image>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { results[t] = render_all(*shared); });
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<Image>& result : results) expect_same_images(expected, result);
}

TEST_P(RenderThreads, SeparateContextsRenderAtOnce) {
    const std::vector<Image> expected = single_worker();
    constexpr int kContexts = 3;
    std::vector<std::unique_ptr<Context>> contexts;
    for (int c = 0; c < kContexts; ++c) contexts.push_back(ready_context(scene, 2, GetParam()));
    std::vector<std::vector<Image>> results(kContexts);
    std::vector<std::thread> threads;
    for (int c = 0; c < kContexts; ++c) threads.emplace_back([&, c] { results[c] = render_all(*contexts[c]); });
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<Image>& result : results) expect_same_images(expected, result);
}

// Floyd-Steinberg carries error along the rows after they are rendered; the
// ordered modes read tables by screen position.
INSTANTIATE_TEST_SUITE_P(DitherModes, RenderThreads,
                         ::testing::Values(DITHER_NONE, DITHER_FLOYD_STEINBERG, DITHER_BAYER, DITHER_BLUE_NOISE));

}  // namespace
}  // namespace VantorGen
