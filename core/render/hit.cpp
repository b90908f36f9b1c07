#include "core/render/hit.h"

namespace VantorGen {

// Moller-Trumbore: with e1 = p1 - p0, e2 = p2 - p0, s = origin - p0 and
// q = s x e1, p = direction x e2, det = e1 . p, the hit is
// t = (e2 . q) / det, u = (s . p) / det, v = (direction . q) / det.
// Divisions rather than a reciprocal: each result is one rounding from the
// exact quotient of its two sums.
bool RayTriangleHit(Vector3 origin, Vector3 direction, Vector3 p0, Vector3 p1, Vector3 p2, TriangleHit& out) {
    const Vector3 e1 = p1 - p0;
    const Vector3 e2 = p2 - p0;
    const Vector3 p = cross(direction, e2);
    const float det = dot(e1, p);
    if (!(det < 0.0f || det > 0.0f)) return false;  // zero or NaN
    const Vector3 s = origin - p0;
    const Vector3 q = cross(s, e1);
    out.t = dot(e2, q) / det;
    out.u = dot(s, p) / det;
    out.v = dot(direction, q) / det;
    return true;
}

}  // namespace VantorGen
