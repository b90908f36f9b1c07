// The render context: everything a render needs that outlives one call. It
// owns the Embree device, the scene of the current pass, the lights, the
// output settings, the projection, a copy of the palette and the worker pool.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/math.h"
#include "core/palette/palette.h"
#include "core/scene/embree.h"
#include "core/scene/embree_errors.h"
#include "core/scene/embree_owner.h"
#include "core/scene/light.h"
#include "core/scene/mesh.h"
#include "core/scene/scene.h"
#include "core/threads/thread_pool.h"

namespace VantorGen {

struct Context {
    std::vector<Light> lights;
    std::uint8_t dither_mode = 0;
    float stability = 0.0f;
    std::uint8_t matching = 0;  // a ColorMatching
    Matrix3 projection;
    DeviceOwner device;  // a reference to the process's device
    std::unique_ptr<Scene> scene;
    Palette palette{};
    std::shared_ptr<ThreadPool> pool;  // the process's pool of this context's worker count
    // What the device reports during this context's calls is recorded here
    // (see ErrorLogScope); a separate allocation, so that the pointer stays
    // valid wherever the Context lives.
    std::unique_ptr<EmbreeErrorLog> errors = std::make_unique<EmbreeErrorLog>();

    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    // Lets go of the pool, then releases the scene and the device, in that order
    // (members would go the other way).
    ~Context();
};

// The base projection from view space to sprite pixels and depth for the
// given number of model units per tile.
Matrix3 projection_for_units_per_tile(float units_per_tile);

// The same projection for one unit per tile in double precision, with the
// roots exact, row-major as in Matrix3: what layouts worked out in double
// precision outside the renderer start from.
std::array<double, 9> projection_per_tile();

void context_init(Context& context, const std::vector<Light>& lights, std::uint8_t dither_mode, float stability,
                  const Palette& palette, float units_per_tile, std::uint8_t matching = 0);
void context_begin_render(Context& context);
void context_finalize_render(Context& context);
// Both raise nothing, not even an error Embree records during the release.
void context_end_render(Context& context);
void context_release_device(Context& context);
void context_add_model(Context& context, const Mesh& mesh, Transform transform, MeshFlag flags);

// The view calls, context_render_view and context_render_silhouette, are in
// core/render/frame.h: rendering builds on the scene, not the other way.

}  // namespace VantorGen
