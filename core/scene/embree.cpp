/*
 * Casts single rays and batches of occlusion rays through Embree, hiding the differences between
 * the version 3 and version 4 query signatures. A caller fills a batch lane by lane with add_ray,
 * hands it to occluded, then reads each lane's answer from its tfar through blocked. The batch is
 * cast by the narrowest query that holds its rays, and whichever path is taken, the answers end up
 * in the batch's own tfar array. Rays must be added before the cast, and nothing here sets the
 * count back to zero.
 */
#include "core/scene/embree.h"

#include <limits>

// The benchmark's recording build compiles this file into a namespace of its
// own and wraps these functions; everywhere else they are the adapter itself.
#ifndef VESK_EMBREE_QUERIES
#define VESK_EMBREE_QUERIES embree
#endif

namespace VantorGen::VESK_EMBREE_QUERIES {

using embree::kOcclusionBatch;
using embree::OcclusionBatch;

namespace {

#ifdef VESK_EMBREE_DEVICE_CONFIG
constexpr const char* kDeviceConfig = VESK_EMBREE_DEVICE_CONFIG;
#else
constexpr const char* kDeviceConfig = nullptr;
#endif

#if VESK_EMBREE_MAJOR < 4
// Embree 3 takes a context with every query, so each call builds a fresh one on its own stack and
// threads share none.
RTCIntersectContext default_context() {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    return context;
}
#endif

// Lane `lane` of a batch as a ray of its own.
RTCRay lane_ray(const RTCRay8& rays, unsigned lane) {
    RTCRay ray{};
    ray.org_x = rays.org_x[lane];
    ray.org_y = rays.org_y[lane];
    ray.org_z = rays.org_z[lane];
    ray.tnear = rays.tnear[lane];
    ray.dir_x = rays.dir_x[lane];
    ray.dir_y = rays.dir_y[lane];
    ray.dir_z = rays.dir_z[lane];
    ray.time = rays.time[lane];
    ray.tfar = rays.tfar[lane];
    ray.mask = rays.mask[lane];
    ray.id = rays.id[lane];
    ray.flags = rays.flags[lane];
    return ray;
}

#ifndef VESK_SINGLE_RAY

// Embree casts the lanes whose mask entry is -1 and skips those with 0.
constexpr int kValidLane = -1;

#if VESK_EMBREE_MAJOR >= 4

void occluded_packet(const int* valid, RTCScene scene, RTCRayHit4& rays) {
    rtcOccluded4(valid, scene, &rays.ray, nullptr);
}
void occluded_packet(const int* valid, RTCScene scene, RTCRayHit8& rays) {
    rtcOccluded8(valid, scene, &rays.ray, nullptr);
}

#else

void occluded_packet(const int* valid, RTCScene scene, RTCRayHit4& rays) {
    RTCIntersectContext context = default_context();
    rtcOccluded4(valid, scene, &context, &rays.ray);
}
void occluded_packet(const int* valid, RTCScene scene, RTCRayHit8& rays) {
    RTCIntersectContext context = default_context();
    rtcOccluded8(valid, scene, &context, &rays.ray);
}

#endif

// Embree loads a packet's valid mask with aligned vector loads, like the
// packet itself: the mask needs the alignment of its packet type.
template <unsigned K>
struct alignas(K * sizeof(int)) ValidMask {
    int lanes[K];
};

// Marks the first count lanes valid and the rest skipped, so that Embree ignores lanes add_ray
// never filled. With K = 4 and count = 3 the mask is -1, -1, -1, 0.
template <unsigned K>
void valid_lanes(unsigned count, int (&valid)[K]) {
    for (unsigned i = 0; i < K; ++i) valid[i] = i < count ? kValidLane : 0;
}

// A batch of at most four rays as a packet of four, cast, and its answers
// copied back: it goes through the narrower kernel. Ray-and-hit storage for
// the same reason as the batch's.
void occluded_four(RTCScene scene, OcclusionBatch& batch) {
    const RTCRay8& in = batch.packet.ray;
    RTCRayHit4 packet;
    RTCRay4& rays = packet.ray;
    ValidMask<4> valid;
    valid_lanes(batch.count, valid.lanes);
    for (unsigned i = 0; i < 4; ++i) {
        rays.org_x[i] = in.org_x[i];
        rays.org_y[i] = in.org_y[i];
        rays.org_z[i] = in.org_z[i];
        rays.tnear[i] = in.tnear[i];
        rays.dir_x[i] = in.dir_x[i];
        rays.dir_y[i] = in.dir_y[i];
        rays.dir_z[i] = in.dir_z[i];
        rays.time[i] = in.time[i];
        rays.tfar[i] = in.tfar[i];
        rays.mask[i] = in.mask[i];
        rays.id[i] = in.id[i];
        rays.flags[i] = in.flags[i];
    }
    occluded_packet(valid.lanes, scene, packet);
    // Only tfar carries an occlusion answer, and only lanes below count were cast, so nothing else
    // is copied back.
    for (unsigned i = 0; i < batch.count; ++i) batch.packet.ray.tfar[i] = rays.tfar[i];
}

#endif

}  // namespace

const char* version_string() { return "Embree " RTC_VERSION_STRING; }

RTCDevice new_device() { return rtcNewDevice(kDeviceConfig); }

#if VESK_EMBREE_MAJOR >= 4

void intersect1(RTCScene scene, RTCRayHit& rayhit) { rtcIntersect1(scene, &rayhit, nullptr); }

void occluded1(RTCScene scene, RTCRay& ray) { rtcOccluded1(scene, &ray, nullptr); }

#else

void intersect1(RTCScene scene, RTCRayHit& rayhit) {
    RTCIntersectContext context = default_context();
    rtcIntersect1(scene, &context, &rayhit);
}

void occluded1(RTCScene scene, RTCRay& ray) {
    RTCIntersectContext context = default_context();
    rtcOccluded1(scene, &context, &ray);
}

#endif

// The batch must have a free lane: count has to be below kOcclusionBatch on entry, as it is not
// checked here. The first ray gets lane 0 and leaves count at 1.
unsigned add_ray(OcclusionBatch& batch, Vector3 origin, Vector3 direction, float tnear) {
    RTCRay8& rays = batch.packet.ray;
    const unsigned lane = batch.count++;
    rays.org_x[lane] = origin.x;
    rays.org_y[lane] = origin.y;
    rays.org_z[lane] = origin.z;
    rays.tnear[lane] = tnear;
    rays.dir_x[lane] = direction.x;
    rays.dir_y[lane] = direction.y;
    rays.dir_z[lane] = direction.z;
    rays.time[lane] = 0.0f;
    // Embree sets tfar to minus infinity when the ray is blocked and leaves it alone otherwise, so
    // the starting value must be positive for blocked to tell the two apart.
    rays.tfar[lane] = std::numeric_limits<float>::infinity();
    // All mask bits are set, so that no geometry with a nonzero mask is left out.
    rays.mask[lane] = ~0u;
    rays.id[lane] = 0;
    rays.flags[lane] = 0;
    return lane;
}

namespace {

// Casts a copy of one lane and writes back its tfar, so the answer sits where a packet query would
// have put it.
void occluded_lane(RTCScene scene, RTCRay8& rays, unsigned lane) {
    RTCRay ray = lane_ray(rays, lane);
    occluded1(scene, ray);
    rays.tfar[lane] = ray.tfar;
}

}  // namespace

void occluded(RTCScene scene, OcclusionBatch& batch) {
#ifdef VESK_SINGLE_RAY
    for (unsigned lane = 0; lane < batch.count; ++lane) occluded_lane(scene, batch.packet.ray, lane);
#else
    // Batches of 2 to 4 rays take the four-wide packet and 5 to 8 the eight-wide one; with 5 rays,
    // lanes 5 to 7 are masked off.
    if (batch.count == 0) return;
    if (batch.count == 1) {
        occluded_lane(scene, batch.packet.ray, 0);
    } else if (batch.count <= 4) {
        occluded_four(scene, batch);
    } else {
        ValidMask<kOcclusionBatch> valid;
        valid_lanes(batch.count, valid.lanes);
        // This packet is the batch's own storage, so the answers need no copying.
        occluded_packet(valid.lanes, scene, batch.packet);
    }
#endif
}

}  // namespace VantorGen::VESK_EMBREE_QUERIES
