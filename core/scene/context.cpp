#include "core/scene/context.h"

#include <pthread.h>

#include <cmath>
#include <mutex>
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

// The process's device: contexts and their passes share it, since making a
// device costs more than a small view. Never released, like the worker
// pools; a child made by fork, where the device's threads do not exist,
// makes its own.
std::mutex& device_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
RTCDevice& process_device() {
    static RTCDevice device = nullptr;
    return device;
}

void register_fork_handlers() {
    pthread_atfork([] { device_mutex().lock(); }, [] { device_mutex().unlock(); },
                   [] {
                       process_device() = nullptr;
                       device_mutex().unlock();
                   });
}

// A reference of the caller's own to the process's device, which reports its
// errors to the log of the calling thread's ErrorLogScope; null when Embree
// cannot make it (rtcGetDeviceError(nullptr) then says why).
RTCDevice retain_process_device() {
    static const bool registered = (register_fork_handlers(), true);
    (void)registered;
    std::lock_guard<std::mutex> lock(device_mutex());
    RTCDevice& device = process_device();
    if (!device) {
        device = embree::new_device();
        if (!device) return nullptr;
        rtcSetDeviceErrorFunction(device, embree_error_handler, nullptr);
    }
    rtcRetainDevice(device);
    return device;
}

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
                  const Palette& palette, float units_per_tile, std::uint8_t matching) {
    DeviceOwner device{retain_process_device()};
    if (!device) {
        throw std::runtime_error("Embree: cannot create device (error " +
                                 std::to_string(static_cast<int>(rtcGetDeviceError(nullptr))) + ")");
    }
    context_release_device(context);
    context.device = std::move(device);

    context.lights = lights;
    context.dither_mode = dither_mode;
    context.matching = matching;
    context.stability = stability;
    context.projection = projection_for_units_per_tile(units_per_tile);
    context.palette = palette;

    context.pool = shared_thread_pool(worker_thread_count());
}

void context_begin_render(Context& context) {
    const ErrorLogScope scope(context.errors.get());
    std::unique_ptr<Scene> scene = scene_create(context.device, context.errors.get());
    std::swap(context.scene, scene);
    scene_release(std::move(scene));
}

void context_finalize_render(Context& context) {
    const ErrorLogScope scope(context.errors.get());
    scene_commit(*context.scene);
}

void context_end_render(Context& context) {
    const ErrorLogScope scope(context.errors.get());
    scene_release(std::move(context.scene));
}

void context_release_device(Context& context) {
    if (!context.device) return;
    const ErrorLogScope scope(context.errors.get());
    context.device.reset();
    // Nobody waits for an error of the release; the next call must not raise it.
    context.errors->discard();
}

void context_add_model(Context& context, const Mesh& mesh, Transform transform, MeshFlag flags) {
    const ErrorLogScope scope(context.errors.get());
    scene_add_model(*context.scene, mesh, VertexTransform(transform), flags);
}

}  // namespace VantorGen
