// The raw Embree build of a workload's triangles: one triangle geometry per
// mesh over the positions the core's scene ends up with and the indices,
// shared with Embree rather than copied, committed, and nothing else (no
// attributes, no filter, no bounds). What it times is Embree's build alone.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/workload.h"
#include "core/scene/embree.h"

namespace VantorGen::bench {

struct RawTriangles {
    // Per mesh, placed by its transform, with one vertex of padding: Embree
    // may read a shared vertex buffer up to 16 bytes past its last vertex.
    std::vector<std::vector<Vector3>> positions;
    std::vector<std::vector<std::uint32_t>> indices;
};

RawTriangles raw_triangles(const Workload& workload);

// Builds and commits the scene; the caller releases it before `triangles`.
RTCScene raw_build(RTCDevice device, const RawTriangles& triangles);

}  // namespace VantorGen::bench
