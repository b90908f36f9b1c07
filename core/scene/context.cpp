#include "core/scene/context.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace VantorGen {

namespace {

// Rows of the projection before division by the units per tile. The roots
// were written as floats once and sprites depend on them as they are:
// kSqrt6x16 is one float step below the float nearest to 16 * sqrt(6).
constexpr float kTileX = 32.0f;
constexpr float kTileHalfY = 16.0f;
constexpr float kSqrt6x16 = 39.191833f;
constexpr float kSqrt3x16 = 27.712812f;
constexpr float kSqrt2x16 = 22.627417f;

}  // namespace

Context::~Context() {
    pool.reset();
    context_end_render(*this);
    context_release_device(*this);
}

Matrix3 projection_for_units_per_tile(float u) {
    Matrix3 p;
    p(0, 0) = kTileX / u;
    p(0, 1) = 0.0f;
    p(0, 2) = -kTileX / u;
    p(1, 0) = -kTileHalfY / u;
    p(1, 1) = -kSqrt6x16 / u;
    p(1, 2) = -kTileHalfY / u;
    p(2, 0) = kSqrt3x16 / u;
    p(2, 1) = -kSqrt2x16 / u;
    p(2, 2) = kSqrt3x16 / u;
    return p;
}

std::array<double, 9> projection_per_tile() {
    const double x = kTileX;
    const double y = kTileHalfY;
    return {x, 0.0, -x, -y, -y * std::sqrt(6.0), -y, y * std::sqrt(3.0), -y * std::sqrt(2.0), y * std::sqrt(3.0)};
}

void context_init(Context& context, const std::vector<Light>& lights, std::uint8_t dither_mode, float stability,
                  const Palette& palette, float units_per_tile) {
    DeviceOwner device{embree::new_device()};
    if (!device) {
        throw std::runtime_error("Embree: cannot create device (error " +
                                 std::to_string(static_cast<int>(rtcGetDeviceError(nullptr))) + ")");
    }
    rtcSetDeviceErrorFunction(device, embree_error_handler, context.errors.get());
    context_release_device(context);
    context.device = std::move(device);

    context.lights = lights;
    context.dither_mode = dither_mode;
    context.stability = stability;
    context.projection = projection_for_units_per_tile(units_per_tile);
    context.palette = palette;

    auto pool = std::make_unique<ThreadPool>(worker_thread_count());
    std::swap(context.pool, pool);
}

void context_begin_render(Context& context) {
    std::unique_ptr<Scene> scene = scene_create(context.device, context.errors.get());
    std::swap(context.scene, scene);
    scene_release(std::move(scene));
}

void context_finalize_render(Context& context) { scene_commit(*context.scene); }

void context_end_render(Context& context) { scene_release(std::move(context.scene)); }

void context_release_device(Context& context) {
    if (!context.device) return;
    context.device.reset();
    // Nobody waits for an error of the release; the next call must not raise it.
    context.errors->discard();
}

void context_add_model(Context& context, const Mesh& mesh, Transform transform, MeshFlag flags) {
    scene_add_model(*context.scene, mesh, VertexTransform(transform), flags);
}

}  // namespace VantorGen
