// Owners of Embree objects. Each holds one reference and gives it back with
// the object's release function when it goes away, so that no way out of a
// function, an exception included, leaks a device, a scene or a geometry.
#pragma once

#include <utility>

#include "core/scene/embree.h"

namespace VantorGen {

template <typename Handle, void (*Release)(Handle)>
class EmbreeOwner {
public:
    EmbreeOwner() noexcept = default;
    explicit EmbreeOwner(Handle handle) noexcept : handle(handle) {}
    EmbreeOwner(EmbreeOwner&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    EmbreeOwner& operator=(EmbreeOwner&& other) noexcept {
        reset(std::exchange(other.handle, nullptr));
        return *this;
    }
    EmbreeOwner(const EmbreeOwner&) = delete;
    EmbreeOwner& operator=(const EmbreeOwner&) = delete;
    ~EmbreeOwner() { reset(); }

    // An owner stands wherever Embree's calls take the bare handle.
    operator Handle() const noexcept { return handle; }

    // Gives the reference back now and owns replacement from then on.
    void reset(Handle replacement = nullptr) noexcept {
        const Handle old = std::exchange(handle, replacement);
        if (old) Release(old);
    }

private:
    Handle handle = nullptr;
};

using DeviceOwner = EmbreeOwner<RTCDevice, rtcReleaseDevice>;
using SceneOwner = EmbreeOwner<RTCScene, rtcReleaseScene>;
using GeometryOwner = EmbreeOwner<RTCGeometry, rtcReleaseGeometry>;

}  // namespace VantorGen
