#include "core/scene/embree.h"

namespace VantorGen::embree {

const char* version_string() { return "Embree " RTC_VERSION_STRING; }

#if VESK_EMBREE_MAJOR >= 4

void intersect1(RTCScene scene, RTCRayHit& rayhit) { rtcIntersect1(scene, &rayhit, nullptr); }

void occluded1(RTCScene scene, RTCRay& ray) { rtcOccluded1(scene, &ray, nullptr); }

#else

void intersect1(RTCScene scene, RTCRayHit& rayhit) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    rtcIntersect1(scene, &context, &rayhit);
}

void occluded1(RTCScene scene, RTCRay& ray) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    rtcOccluded1(scene, &context, &ray);
}

#endif

}  // namespace VantorGen::embree
