// The one adapter between Embree 3 and Embree 4. Everything else codes to the
// Embree 4 API through these names and never asks which version is in use.
#pragma once

#if VESK_EMBREE_MAJOR >= 4
#include <embree4/rtcore.h>
#else
#include <embree3/rtcore.h>
#endif

namespace VantorGen::embree {

// "Embree 4.3.3" or "Embree 3.13.5": what the build was compiled against.
const char* version_string();

// Single-ray queries on a committed scene with the default query context.
void intersect1(RTCScene scene, RTCRayHit& rayhit);
void occluded1(RTCScene scene, RTCRay& ray);

}  // namespace VantorGen::embree
