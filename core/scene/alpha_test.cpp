#include "core/scene/alpha_test.h"

#include "core/hit.h"
#include "core/scene/scene.h"

namespace VantorGen {

namespace {

Vector3 ray_origin(const RTCFilterFunctionNArguments* args, unsigned i) {
    return {RTCRayN_org_x(args->ray, args->N, i), RTCRayN_org_y(args->ray, args->N, i),
            RTCRayN_org_z(args->ray, args->N, i)};
}

Vector3 ray_direction(const RTCFilterFunctionNArguments* args, unsigned i) {
    return {RTCRayN_dir_x(args->ray, args->N, i), RTCRayN_dir_y(args->ray, args->N, i),
            RTCRayN_dir_z(args->ray, args->N, i)};
}

// Passes over the candidate hits of valid lanes that fall on holes.
void pass_over_holes(const RTCFilterFunctionNArguments* args) {
    const auto& tested = *static_cast<const AlphaTestedMesh*>(args->geometryUserPtr);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0) continue;
        const unsigned f = RTCHitN_primID(args->hit, args->N, i);
        if (!AlphaPasses(tested, f, ray_origin(args, i), ray_direction(args, i), RTCHitN_u(args->hit, args->N, i),
                         RTCHitN_v(args->hit, args->N, i)))
            args->valid[i] = 0;
    }
}

}  // namespace

bool HasAlphaTest(const Mesh& mesh) {
    for (std::uint64_t j = 0; j < mesh.materials.count; ++j)
        if (mesh.materials[j].flags & MATERIAL_ALPHA_TEST) return true;
    return false;
}

bool AlphaPasses(const AlphaTestedMesh& tested, std::uint32_t f, Vector3 origin, Vector3 direction, float u, float v) {
    const Mesh& mesh = *tested.mesh;
    const Material& material = FaceMaterial(mesh, f);
    if (!(material.flags & MATERIAL_ALPHA_TEST)) return true;
    const Face& face = mesh.faces[f];
    // The texel is found from the triangle, as the view renderer finds its
    // hit, so that single rays and packets (whose kernels round differently)
    // test the same texel and a view ray's colour comes from the texel its
    // test passed.
    TriangleHit hit{0.0f, u, v};
    RayTriangleHit(origin, direction, tested.positions[face.indices[0]], tested.positions[face.indices[1]],
                   tested.positions[face.indices[2]], hit);
    const Vector2 st = TextureCoordinate(mesh, f, hit.u, hit.v);
    return AlphaMaskHas(material.alpha, st.u, st.v);
}

void alpha_intersect_filter(const RTCFilterFunctionNArguments* args) { pass_over_holes(args); }

void alpha_occluded_filter(const RTCFilterFunctionNArguments* args) {
    occluded_filter(args);
    pass_over_holes(args);
}

}  // namespace VantorGen
