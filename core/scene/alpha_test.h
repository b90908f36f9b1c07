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
