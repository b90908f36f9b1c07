// The per-ray alpha test of alpha-tested materials: a candidate hit on a
// texel whose alpha is below the material's cutoff is no hit, for view,
// shadow and ambient-occlusion rays alike. Its cost grows with the rays that
// meet such surfaces, not with the texels they cover.
#pragma once

#include <cstdint>

#include "core/math.h"
#include "core/scene/embree.h"
#include "core/scene/mesh.h"

namespace VantorGen {

// What the filters of an alpha-tested mesh's geometry read, as its Embree
// user data: the mesh and the transformed positions Embree intersects.
struct AlphaTestedMesh {
    const Mesh* mesh = nullptr;
    const Vector3* positions = nullptr;
};

// Whether any material of the mesh asks for the alpha test.
bool HasAlphaTest(const Mesh& mesh);

// Barycentrics (u, v) of the point where the ray meets the plane of a
// triangle, u weighing p1 and v weighing p2: from the ray and the triangle
// alone, so that single rays and packets (whose kernels round differently)
// test the same texel, and the same bits as the view renderer's own hit
// coordinates (RayTriangleHit), so that a view ray's colour comes from the
// texel its alpha test passed. False for a ray in the triangle's plane or a
// degenerate triangle.
bool RayBarycentrics(Vector3 origin, Vector3 direction, Vector3 p0, Vector3 p1, Vector3 p2, float& u, float& v);

// Whether the ray's hit on face f is there: always for a material without
// the alpha test, else when the mask has the texel at the hit. (u, v) are
// the ray tracer's own barycentrics, used only for a ray in the face's plane.
bool AlphaPasses(const AlphaTestedMesh& tested, std::uint32_t f, Vector3 origin, Vector3 direction, float u, float v);

// Filters of an alpha-tested mesh: candidate hits on holes are passed over.
// The occlusion filter also passes over faces met from behind, as every
// mesh's occlusion filter does.
void alpha_intersect_filter(const RTCFilterFunctionNArguments* args);
void alpha_occluded_filter(const RTCFilterFunctionNArguments* args);

}  // namespace VantorGen
