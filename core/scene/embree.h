// The one adapter between Embree 3 and Embree 4. Everything else codes to the
// Embree 4 API through these names and never asks which version is in use.
#pragma once

#include <cstdint>

#include "core/math.h"

#if VESK_EMBREE_MAJOR >= 4
#include <embree4/rtcore.h>
#else
#include <embree3/rtcore.h>
#endif

namespace VantorGen::embree {

// "Embree 4.3.3" or "Embree 3.13.5": what the build was compiled against.
const char* version_string();

// A device with Embree's own defaults. A test or benchmark build may bake in
// a device configuration (VESK_EMBREE_DEVICE_CONFIG, e.g. "isa=avx2") to force
// one of Embree's kernels; the product never does. Null when Embree fails.
RTCDevice new_device();

// Single-ray queries on a committed scene with the default query context.
void intersect1(RTCScene scene, RTCRayHit& rayhit);
void occluded1(RTCScene scene, RTCRay& ray);

// Up to kOcclusionBatch occlusion rays cast together: as one Embree packet
// (a lone ray as a single ray), or one at a time in a build with
// VESK_SINGLE_RAY, which gives the same answers and is kept to check that.
// Eight lanes, not sixteen: Embree 3.13's 16-wide packets answered one ray in
// 25 million otherwise than the single-ray query (a hit at an edge missed);
// four and eight gave the same answers on every workload.
//
// A packet occlusion query may read and write a whole ray-and-hit packet:
// Embree 4's kernels without eight-wide packets (SSE2, SSE4.2) take the rays
// for one and touch the 288 bytes after them. So the rays live in the ray
// part of a ray-and-hit packet, which ends the record.
constexpr unsigned kOcclusionBatch = 8;
struct OcclusionBatch {
    unsigned count = 0;
    RTCRayHit8 packet;
};

// Fills the next free lane with a ray from origin along direction over
// [tnear, +inf), and returns that lane.
unsigned add_ray(OcclusionBatch& batch, Vector3 origin, Vector3 direction, float tnear);
void occluded(RTCScene scene, OcclusionBatch& batch);
inline bool blocked(const OcclusionBatch& batch, unsigned lane) { return batch.packet.ray.tfar[lane] <= 0.0f; }

// Installs the filters Embree calls for each candidate hit of the geometry's
// intersection and occlusion queries (none for a null one), and the record
// they find as their geometryUserPtr; the queries above, with their default
// contexts or arguments, call them under Embree 3 and 4 alike. Inline, so
// that a build that stands in for the queries keeps it.
inline void set_filters(RTCGeometry geometry, RTCFilterFunctionN intersect, RTCFilterFunctionN occluded, void* user) {
    rtcSetGeometryUserData(geometry, user);
    rtcSetGeometryIntersectFilterFunction(geometry, intersect);
    rtcSetGeometryOccludedFilterFunction(geometry, occluded);
}

}  // namespace VantorGen::embree
