// Stands in for core/scene/embree.cpp in the benchmark build: the same
// adapter functions, recording each query into the calling thread's log.
#include <cmath>
#include <limits>

#include "bench/ray_log.h"

namespace VantorGen {

namespace {

thread_local bench::RayLog* thread_log = nullptr;

bool has_default_fields(const RTCRay& ray) {
    return ray.time == 0.0f && ray.tfar == std::numeric_limits<float>::infinity() && ray.mask == ~0u &&
           ray.flags == 0;
}

void record(bench::RayLog& log, const RTCRay& ray, bench::RayKind kind) {
    log.rays.push_back({{ray.org_x, ray.org_y, ray.org_z}, ray.tnear, {ray.dir_x, ray.dir_y, ray.dir_z}, kind});
    if (!has_default_fields(ray)) ++log.unusual;
}

}  // namespace

namespace embree {

const char* version_string() { return "Embree " RTC_VERSION_STRING; }

void intersect1(RTCScene scene, RTCRayHit& rayhit) {
    bench::RayLog* log = thread_log;
    if (!log) {
        bench::cast_intersect1(scene, rayhit);
        return;
    }
    record(*log, rayhit.ray, bench::RayKind::intersect);
    if (bench::cast_intersect1(scene, rayhit)) ++log->hits;
}

void occluded1(RTCScene scene, RTCRay& ray) {
    bench::RayLog* log = thread_log;
    if (!log) {
        bench::cast_occluded1(scene, ray);
        return;
    }
    record(*log, ray, bench::RayKind::occluded);
    if (bench::cast_occluded1(scene, ray)) ++log->hits;
}

}  // namespace embree

namespace bench {

void set_thread_ray_log(RayLog* log) { thread_log = log; }

#if VESK_EMBREE_MAJOR >= 4

bool cast_intersect1(RTCScene scene, RTCRayHit& rayhit) {
    rtcIntersect1(scene, &rayhit, nullptr);
    return rayhit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

bool cast_occluded1(RTCScene scene, RTCRay& ray) {
    rtcOccluded1(scene, &ray, nullptr);
    return ray.tfar < 0.0f;
}

#else

bool cast_intersect1(RTCScene scene, RTCRayHit& rayhit) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    rtcIntersect1(scene, &context, &rayhit);
    return rayhit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

bool cast_occluded1(RTCScene scene, RTCRay& ray) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    rtcOccluded1(scene, &context, &ray);
    return ray.tfar < 0.0f;
}

#endif

RTCRay query_ray(const RayRecord& record) {
    RTCRay ray{};
    ray.org_x = record.org[0];
    ray.org_y = record.org[1];
    ray.org_z = record.org[2];
    ray.tnear = record.tnear;
    ray.dir_x = record.dir[0];
    ray.dir_y = record.dir[1];
    ray.dir_z = record.dir[2];
    ray.tfar = std::numeric_limits<float>::infinity();
    ray.mask = ~0u;
    return ray;
}

}  // namespace bench

}  // namespace VantorGen
