// Primary rays of a view and the row renderer: which surface each pixel shows,
// and its colour from a centre probe and a 4 x 4 grid of samples.
#pragma once

#include <cstdint>

#include "core/math.h"
#include "core/render/frame.h"
#include "core/scene/mesh.h"
#include "core/scene/scene.h"

namespace VantorGen {

// The surface a view ray shows. Zeroed by the caller; front_depth is written
// on every trace, the rest only when a surface is accepted.
struct SurfaceHit {
    std::uint32_t geometry_id;
    std::uint32_t primitive_id;
    Vector3 position;   // interpolated vertex position, model space
    Vector3 normal;     // interpolated vertex normal, unit or zero
    float front_depth;  // first surface met, ghosts included; +inf when none
    float depth;        // the accepted surface
    float u;
    float v;
};

struct SurfaceProbe {
    float front_depth = 0.0f;
    const Material* material = nullptr;  // none when nothing was accepted
    float depth = 0.0f;
    bool masked = false;
};

// The view ray of screen point (sx, sy): it starts at depth near_depth and runs
// along the third column of screen_to_model, so distances are depth units.
struct ViewRay {
    Vector3 origin;
    Vector3 direction;
};
ViewRay ViewRayAt(float sx, float sy, const Matrix3& screen_to_model, float near_depth);

// Whether the ray tracer accepts a ray: every origin and direction component
// within +-1.844e18 (so none is NaN or infinite). Other rays must not reach it
// (it asserts, or silently skips them, depending on its build); here they meet
// nothing. A nearly singular view or a huge light direction makes such rays.
bool IsTraceableRay(Vector3 origin, Vector3 direction);

// Casts a view ray, passing through at most 128 ghost surfaces.
bool TraceSurface(const Scene& scene, Vector3 origin, Vector3 direction, SurfaceHit& out);

SurfaceProbe ProbeSurface(const Scene& scene, float sx, float sy, const Matrix3& screen_to_model, float near_depth);

// Throw std::out_of_range "invalid bitset position" for ids of 128 or more.
bool IsMaskMesh(const Scene& scene, std::uint32_t geometry_id);
bool IsGhostMesh(const Scene& scene, std::uint32_t geometry_id);

const Face& HitFace(const Scene& scene, const SurfaceHit& hit);
const Material& HitMaterial(const Scene& scene, const SurfaceHit& hit);

// Fills columns 0..width-1 of frame row `row`, and nothing else.
void RenderRow(const RowRenderInputs& inputs, int row);

}  // namespace VantorGen
