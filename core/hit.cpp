#include "core/hit.h"

namespace VantorGen {

// Moller-Trumbore: with e1 = p1 - p0, e2 = p2 - p0, s = origin - p0 and
// q = s x e1, p = direction x e2, det = e1 . p, the hit is
// t = (e2 . q) / det, u = (s . p) / det, v = (direction . q) / det.
// Divisions rather than a reciprocal: each result is one rounding from the
// exact quotient of its two sums.
namespace {

struct Terms {
    Vector3 e2, p, s, q;
    float det;
};

// False for a zero or NaN determinant.
bool terms_of(Vector3 origin, Vector3 direction, Vector3 p0, Vector3 p1, Vector3 p2, Terms& out) {
    const Vector3 e1 = p1 - p0;
    out.e2 = p2 - p0;
    out.p = cross(direction, out.e2);
    out.det = dot(e1, out.p);
    if (!(out.det < 0.0f || out.det > 0.0f)) return false;
    out.s = origin - p0;
    out.q = cross(out.s, e1);
    return true;
}

}  // namespace

bool RayTriangleHit(Vector3 origin, Vector3 direction, Vector3 p0, Vector3 p1, Vector3 p2, TriangleHit& out) {
    Terms terms;
    if (!terms_of(origin, direction, p0, p1, p2, terms)) return false;
    out.t = dot(terms.e2, terms.q) / terms.det;
    out.u = dot(terms.s, terms.p) / terms.det;
    out.v = dot(direction, terms.q) / terms.det;
    return true;
}

bool RayTriangleDistance(Vector3 origin, Vector3 direction, Vector3 p0, Vector3 p1, Vector3 p2, float& t) {
    Terms terms;
    if (!terms_of(origin, direction, p0, p1, p2, terms)) return false;
    t = dot(terms.e2, terms.q) / terms.det;
    return true;
}

}  // namespace VantorGen
