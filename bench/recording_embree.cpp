// Stands in for core/scene/embree.cpp in the benchmark build: the same
// adapter, compiled into bench::forwarded, wrapped by functions that record
// each query into the calling thread's log before forwarding it. Every lane
// of an occlusion batch is recorded as a ray of its own.
#include <cmath>
#include <limits>

#include "bench/ray_log.h"

#define VESK_EMBREE_QUERIES bench::forwarded
#include "core/scene/embree.cpp"
#undef VESK_EMBREE_QUERIES

namespace VantorGen {

namespace {

// One pointer per thread, so rays are appended without a lock as long as threads do not share a
// log.
thread_local bench::RayLog* thread_log = nullptr;
const char* device_config = nullptr;

bool has_default_fields(const RTCRay& ray) {
    return ray.time == 0.0f && ray.tfar == std::numeric_limits<float>::infinity() && ray.mask == ~0u &&
           ray.flags == 0;
}

// Must run before the query is cast: Embree changes tfar on a hit, and the ray would then be
// counted as unusual.
void record(bench::RayLog& log, const RTCRay& ray, bench::RayKind kind) {
    log.rays.push_back({{ray.org_x, ray.org_y, ray.org_z}, ray.tnear, {ray.dir_x, ray.dir_y, ray.dir_z}, kind});
    if (!has_default_fields(ray)) ++log.unusual;
}

}  // namespace

namespace embree {

const char* version_string() { return bench::forwarded::version_string(); }

RTCDevice new_device() { return device_config ? rtcNewDevice(device_config) : bench::forwarded::new_device(); }

void intersect1(RTCScene scene, RTCRayHit& rayhit) {
    bench::RayLog* log = thread_log;
    if (log) record(*log, rayhit.ray, bench::RayKind::intersect);
    // The cast stands left of && so that it runs even when the thread has no log.
    if (bench::cast_intersect1(scene, rayhit) && log) ++log->hits;
}

void occluded1(RTCScene scene, RTCRay& ray) {
    bench::RayLog* log = thread_log;
    if (log) record(*log, ray, bench::RayKind::occluded);
    if (bench::cast_occluded1(scene, ray) && log) ++log->hits;
}

// Not logged here: occluded records the lanes when the batch is cast, and logging in both places
// would enter each ray twice.
unsigned add_ray(OcclusionBatch& batch, Vector3 origin, Vector3 direction, float tnear) {
    return bench::forwarded::add_ray(batch, origin, direction, tnear);
}

// Lanes are recorded before the cast and their results read after it, so a batch with count 3 adds
// three rays to the log.
void occluded(RTCScene scene, OcclusionBatch& batch) {
    bench::RayLog* log = thread_log;
    if (log)
        for (unsigned lane = 0; lane < batch.count; ++lane)
            record(*log, bench::forwarded::lane_ray(batch.packet.ray, lane), bench::RayKind::occluded);
    bench::forwarded::occluded(scene, batch);
    if (log)
        for (unsigned lane = 0; lane < batch.count; ++lane) log->hits += blocked(batch, lane);
}

}  // namespace embree

namespace bench {

void set_thread_ray_log(RayLog* log) { thread_log = log; }

void set_device_config(const char* config) { device_config = config; }

bool cast_intersect1(RTCScene scene, RTCRayHit& rayhit) {
    forwarded::intersect1(scene, rayhit);
    return rayhit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

bool cast_occluded1(RTCScene scene, RTCRay& ray) {
    forwarded::occluded1(scene, ray);
    // Embree sets tfar to minus infinity when the ray is blocked and leaves it alone otherwise, so
    // the caller must not pass in a negative tfar.
    return ray.tfar < 0.0f;
}

RTCRay query_ray(const RayRecord& record) {
    RTCRay ray{};
    ray.org_x = record.org[0];
    ray.org_y = record.org[1];
    ray.org_z = record.org[2];
    ray.tnear = record.tnear;
    ray.dir_x = record.dir[0];
    ray.dir_y = record.dir[1];
    ray.dir_z = record.dir[2];
    // Time and flags stay zero from the initialiser, but a tfar of 0 would leave no range to hit.
    // These values must agree with has_default_fields.
    ray.tfar = std::numeric_limits<float>::infinity();
    ray.mask = ~0u;
    return ray;
}

}  // namespace bench

}  // namespace VantorGen
