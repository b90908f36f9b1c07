// Where a ray meets a triangle, worked out here rather than taken from the ray
// tracer: its kernels (SSE, AVX2, AVX-512) round the distance and the
// barycentrics differently in the last bits, and sprites must not depend on
// the CPU. The ray tracer still decides which triangle a ray hits.
#pragma once

#include "core/math.h"

namespace VantorGen {

// Distance along the ray (in units of the direction's length) and
// barycentrics of a hit: u weighs p1, v weighs p2, 1 - u - v weighs p0.
struct TriangleHit {
    float t = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

// The hit of the ray origin + t * direction on the plane of triangle
// (p0, p1, p2), every operation in a fixed order and rounded on its own, so
// that each CPU gives the same bits. False, with `out` untouched, for a ray
// parallel to the plane or a degenerate triangle.
bool RayTriangleHit(Vector3 origin, Vector3 direction, Vector3 p0, Vector3 p1, Vector3 p2, TriangleHit& out);

// RayTriangleHit's distance alone, the same bits, for a search that needs
// the barycentrics of its final hit only.
bool RayTriangleDistance(Vector3 origin, Vector3 direction, Vector3 p0, Vector3 p1, Vector3 p2, float& t);

}  // namespace VantorGen
