// Every ray query a view makes, as the core hands it to Embree, so that the
// same rays can be cast again with nothing around them.
//
// The benchmark links the core with bench/recording_embree.cpp in place of
// core/scene/embree.cpp: the adapter functions then log each query of the
// calling thread into that thread's log (the ray as it is before the call)
// and forward it unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "core/scene/embree.h"

namespace VantorGen::bench {

enum class RayKind : std::uint32_t { intersect = 0, occluded = 1 };

// The fields of a query ray that the core varies. The others (time 0, tfar
// +inf, mask all ones, flags 0) are checked when recording: a query that
// differs is counted in RayLog::unusual, and the benchmark refuses the log.
struct RayRecord {
    float org[3];
    float tnear;
    float dir[3];
    RayKind kind;
};
static_assert(sizeof(RayRecord) == 32);

struct RayLog {
    std::vector<RayRecord> rays;
    std::uint64_t hits = 0;     // intersections that found a surface, occlusions that were blocked
    std::uint64_t unusual = 0;  // queries whose other fields differ from the defaults
};

// While a log is set on a thread, the adapter records that thread's queries
// into it; null (the default) only forwards.
void set_thread_ray_log(RayLog* log);

// The configuration the adapter's new_device passes to Embree from now on,
// e.g. "isa=avx2" to force that kernel; null (the default) keeps the core's.
// The string must outlive every device made with it.
void set_device_config(const char* config);

// The queries themselves, without recording: what the adapter forwards to.
// Each returns whether the ray hit (intersect) or was blocked (occluded).
bool cast_intersect1(RTCScene scene, RTCRayHit& rayhit);
bool cast_occluded1(RTCScene scene, RTCRay& ray);

// The query ray of a record, with the default fields.
RTCRay query_ray(const RayRecord& record);

}  // namespace VantorGen::bench
