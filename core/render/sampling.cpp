#include "core/render/sampling.h"

#include <cmath>
#include <stdexcept>

#include "core/hit.h"
#include "core/render/shading.h"
#include "core/scene/context.h"
#include "core/scene/embree.h"

namespace VantorGen {

namespace {

// A pixel is sampled on a kGridSize x kGridSize grid, each sample weighing 1/16.
constexpr int kGridSize = 4;
constexpr int kSampleCount = kGridSize * kGridSize;
constexpr float kGridStep = 0.25f;
constexpr float kSampleWeight = 0.0625f;

// Depth units within which samples count as the same surface.
constexpr float kDepthTolerance = 4.0f;
// Agreeing samples an anti-aliased edge needs to take a pixel.
constexpr int kMinEdgeSamples = 4;
constexpr int kMaxGhostRecasts = 128;
// Distance a re-cast starts past the ghost surface it skips.
constexpr float kGhostStep = 0.0001f;
constexpr float kSilhouetteGrey = 0.5f;
// The ray tracer's bound on ray origin and direction components.
constexpr float kMaxRayComponent = 1.844e18f;

constexpr std::uint16_t kAntiAliasFlags = MATERIAL_BACKGROUND_AA | MATERIAL_BACKGROUND_AA_DARK;

bool test_mesh_bit(const std::bitset<kMaxSceneMeshes>& bits, std::uint32_t geometry_id) {
    if (geometry_id >= kMaxSceneMeshes) throw std::out_of_range("invalid bitset position");
    return bits[geometry_id];
}

RTCRayHit view_ray_hit(Vector3 origin, Vector3 direction) {
    RTCRayHit query{};
    query.ray.org_x = origin.x;
    query.ray.org_y = origin.y;
    query.ray.org_z = origin.z;
    query.ray.tnear = 0.0f;
    query.ray.dir_x = direction.x;
    query.ray.dir_y = direction.y;
    query.ray.dir_z = direction.z;
    query.ray.tfar = kInfinity;
    query.ray.mask = ~0u;
    query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    for (unsigned& id : query.hit.instID) id = RTC_INVALID_GEOMETRY_ID;
    return query;
}

// (1 - u - v) a + u b + v c, 1 - u - v computed as (1 - u) - v.
Vector3 interpolate(const Vector3* values, const Face& face, float u, float v) {
    const float w = (1.0f - u) - v;
    return (w * values[face.indices[0]] + u * values[face.indices[1]]) + v * values[face.indices[2]];
}

Vector3 ray_origin(const RTCRayHit& query) { return {query.ray.org_x, query.ray.org_y, query.ray.org_z}; }
Vector3 ray_direction(const RTCRayHit& query) { return {query.ray.dir_x, query.ray.dir_y, query.ray.dir_z}; }

// Puts the hit's distance, worked out from its triangle, in place of the
// tracer's, which differs between its kernels; the tracer's stays for a ray
// in the triangle's plane. Only the accepted hit's barycentrics are read, so
// TraceSurface works them out for that one alone.
void own_hit_distance(const Scene& scene, RTCRayHit& query) {
    const Vector3* p = scene.positions[query.hit.geomID];
    const Face& face = scene.meshes[query.hit.geomID]->faces[query.hit.primID];
    RayTriangleDistance(ray_origin(query), ray_direction(query), p[face.indices[0]], p[face.indices[1]],
                        p[face.indices[2]], query.ray.tfar);
}

// One query of the scene; true when it hit.
bool intersect(const Scene& scene, RTCRayHit& query) {
    embree::intersect1(scene.handle, query);
    if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    own_hit_distance(scene, query);
    return true;
}

bool has(std::uint16_t flags, std::uint16_t bits) { return (flags & bits) != 0; }

// Region, flags and depth of the surface a pixel shows.
struct SurfaceChoice {
    std::uint8_t region = kEmptyRegion;
    std::uint16_t flags = 0;
    float depth = kInfinity;
};

struct CentreProbe {
    SurfaceChoice surface;
    float front_depth = 0.0f;
    bool forced = false;  // a mask at the centre lets an edge take the pixel
};

CentreProbe probe_centre(const Scene& scene, float px, float py, const RowRenderInputs& inputs) {
    const SurfaceProbe probe = ProbeSurface(scene, px, py, inputs.screen_to_model, inputs.near_depth);
    CentreProbe centre;
    centre.front_depth = probe.front_depth;
    if (!probe.material) return centre;
    centre.surface = {probe.masked ? kEmptyRegion : probe.material->region, probe.material->flags, probe.depth};
    centre.forced = has(probe.material->flags, MATERIAL_IS_VISIBLE_MASK) ? true : probe.masked;
    return centre;
}

void silhouette_sample(const Scene& scene, float sx, float sy, const RowRenderInputs& inputs, PixelSample& out) {
    const SurfaceProbe probe = ProbeSurface(scene, sx, sy, inputs.screen_to_model, inputs.near_depth);
    out.front_depth = probe.front_depth;
    if (!probe.material) return;
    out.color = {kSilhouetteGrey, kSilhouetteGrey, kSilhouetteGrey};
    out.region = probe.masked ? kEmptyRegion : probe.material->region;
    out.flags = probe.material->flags;
    out.depth = probe.depth;
}

void fill_samples(const Scene& scene, float px, float py, const RowRenderInputs& inputs,
                  PixelSample (&samples)[kSampleCount]) {
    for (PixelSample& sample : samples) {
        sample = PixelSample{};
        sample.depth = kInfinity;
    }
    for (int jx = 0; jx < kGridSize; ++jx) {
        for (int ky = 0; ky < kGridSize; ++ky) {
            const float sx = px + (static_cast<float>(jx) + 0.5f) * kGridStep - 0.5f;
            const float sy = py + (static_cast<float>(ky) + 0.5f) * kGridStep - 0.5f;
            PixelSample& sample = samples[jx + kGridSize * ky];
            if (inputs.silhouette)
                silhouette_sample(scene, sx, sy, inputs, sample);
            else
                ShadeSample(scene, sx, sy, inputs.screen_to_model, inputs.near_depth, inputs.view_lights, sample);
        }
    }
}

// The nearest sample of an anti-aliased surface, lowest index on ties; -1 when none.
int edge_sample(const PixelSample (&samples)[kSampleCount]) {
    int edge = -1;
    float nearest = kInfinity;
    for (int s = 0; s < kSampleCount; ++s) {
        if (has(samples[s].flags, kAntiAliasFlags) && samples[s].depth < nearest) {
            edge = s;
            nearest = samples[s].depth;
        }
    }
    return edge;
}

// A sample that shows a surface (a mask too) which is not a visible mask.
bool counts_as_covering(const PixelSample& sample) {
    return (sample.region != kEmptyRegion || has(sample.flags, MATERIAL_IS_MASK)) &&
           !has(sample.flags, MATERIAL_IS_VISIBLE_MASK);
}

SurfaceChoice choose_surface(const CentreProbe& centre, const PixelSample (&samples)[kSampleCount]) {
    const int edge = edge_sample(samples);
    if (edge < 0) return centre.surface;
    const float edge_depth = samples[edge].depth;
    if (!(centre.front_depth - kDepthTolerance > edge_depth || centre.forced)) return centre.surface;
    int agreeing = 0;
    for (const PixelSample& sample : samples)
        if (sample.depth <= edge_depth + kDepthTolerance && counts_as_covering(sample)) ++agreeing;
    if (agreeing < kMinEdgeSamples) return centre.surface;
    return {samples[edge].region, samples[edge].flags, edge_depth};
}

// No-bleed samples colour only pixels whose own surface is no-bleed.
bool left_out_of_blend(const PixelSample& sample, std::uint16_t chosen_flags) {
    return has(sample.flags, MATERIAL_NO_BLEED) && !has(chosen_flags, MATERIAL_NO_BLEED);
}

// Coverage-weighted blend against the background behind an anti-aliased edge.
Vector3 edge_blend(const SurfaceChoice& chosen, const PixelSample (&samples)[kSampleCount]) {
    const float limit = chosen.depth + kDepthTolerance;
    Vector3 sum;
    float covered = 0.0f, total = 0.0f;
    for (const PixelSample& sample : samples) {
        if (left_out_of_blend(sample, chosen.flags)) continue;
        // Passed through a ghost (or hit a mask) in front, found its surface behind.
        if (sample.front_depth <= limit && sample.depth > limit) continue;
        if (sample.depth <= limit && counts_as_covering(sample)) {
            sum += sample.color * kSampleWeight;
            covered += kSampleWeight;
        }
        total += kSampleWeight;
    }
    if (!(total > 0.0f)) return {};
    Vector3 color = sum * (1.0f / total);
    if (has(chosen.flags, MATERIAL_BACKGROUND_AA_DARK)) color = color * ((covered / total) * 0.5f + 0.5f);
    return color;
}

// Mean over the samples that show any surface.
Vector3 plain_average(const SurfaceChoice& chosen, const PixelSample (&samples)[kSampleCount]) {
    Vector3 sum;
    float weight = 0.0f;
    for (const PixelSample& sample : samples) {
        if (left_out_of_blend(sample, chosen.flags) || sample.region == kEmptyRegion) continue;
        sum += sample.color * kSampleWeight;
        weight += kSampleWeight;
    }
    if (!(weight > 0.0f)) return {};
    return sum * (1.0f / weight);
}

void render_pixel(const Scene& scene, float px, float py, const RowRenderInputs& inputs, PixelSample& pixel) {
    const CentreProbe centre = probe_centre(scene, px, py, inputs);
    PixelSample samples[kSampleCount];
    fill_samples(scene, px, py, inputs, samples);

    const SurfaceChoice chosen = choose_surface(centre, samples);
    pixel.region = chosen.region;
    pixel.flags = chosen.flags;
    if (chosen.region == kEmptyRegion) return;
    pixel.color = has(chosen.flags, kAntiAliasFlags) ? edge_blend(chosen, samples) : plain_average(chosen, samples);
}

}  // namespace

ViewRay ViewRayAt(float sx, float sy, const Matrix3& screen_to_model, float near_depth) {
    const Vector3 toward_viewer = screen_to_model * Vector3{0.0f, 0.0f, -1.0f};
    return {screen_to_model * Vector3{sx, sy, near_depth}, -toward_viewer};
}

bool IsMaskMesh(const Scene& scene, std::uint32_t geometry_id) {
    return test_mesh_bit(scene.mask_meshes, geometry_id);
}

bool IsGhostMesh(const Scene& scene, std::uint32_t geometry_id) {
    return test_mesh_bit(scene.ghost_meshes, geometry_id);
}

const Face& HitFace(const Scene& scene, const SurfaceHit& hit) {
    return scene.meshes[hit.geometry_id]->faces[hit.primitive_id];
}

const Material& HitMaterial(const Scene& scene, const SurfaceHit& hit) {
    return FaceMaterial(*scene.meshes[hit.geometry_id], hit.primitive_id);
}

bool IsTraceableRay(Vector3 origin, Vector3 direction) {
    for (float component : {origin.x, origin.y, origin.z, direction.x, direction.y, direction.z})
        if (!(std::fabs(component) <= kMaxRayComponent)) return false;
    return true;
}

namespace {

// TraceSurface up to the accepted hit, with the tracer's barycentrics: all
// but our own barycentrics and the interpolated position and normal, which a
// probe never reads.
bool find_surface(const Scene& scene, RTCRayHit& query, SurfaceHit& out) {
    const bool hit = intersect(scene, query);
    out.front_depth = query.ray.tfar;
    if (!hit) return false;

    for (int recasts = 0; IsGhostMesh(scene, query.hit.geomID) && recasts < kMaxGhostRecasts; ++recasts) {
        query.ray.tnear = query.ray.tfar + kGhostStep;
        query.ray.tfar = kInfinity;
        query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        if (!intersect(scene, query)) return false;
    }

    out.geometry_id = query.hit.geomID;
    out.primitive_id = query.hit.primID;
    out.u = query.hit.u;
    out.v = query.hit.v;
    out.depth = query.ray.tfar;
    return true;
}

}  // namespace

bool TraceSurface(const Scene& scene, Vector3 origin, Vector3 direction, SurfaceHit& out) {
    if (!IsTraceableRay(origin, direction)) {
        out.front_depth = kInfinity;
        return false;
    }
    RTCRayHit query = view_ray_hit(origin, direction);
    if (!find_surface(scene, query, out)) return false;
    const Face& face = HitFace(scene, out);
    const Vector3* p = scene.positions[out.geometry_id];
    TriangleHit own;
    if (RayTriangleHit(origin, direction, p[face.indices[0]], p[face.indices[1]], p[face.indices[2]], own)) {
        out.u = own.u;
        out.v = own.v;
    }
    out.position = interpolate(p, face, out.u, out.v);
    out.normal = normalized_or_zero(interpolate(scene.normals[out.geometry_id], face, out.u, out.v));
    return true;
}

SurfaceProbe ProbeSurface(const Scene& scene, float sx, float sy, const Matrix3& screen_to_model, float near_depth) {
    const ViewRay ray = ViewRayAt(sx, sy, screen_to_model, near_depth);
    SurfaceHit hit{};
    SurfaceProbe probe;
    if (!IsTraceableRay(ray.origin, ray.direction)) {
        probe.front_depth = kInfinity;
        return probe;
    }
    RTCRayHit query = view_ray_hit(ray.origin, ray.direction);
    const bool found = find_surface(scene, query, hit);
    probe.front_depth = hit.front_depth;
    if (!found) return probe;
    probe.material = &HitMaterial(scene, hit);
    probe.depth = hit.depth;
    probe.masked = IsMaskMesh(scene, hit.geometry_id) || has(probe.material->flags, MATERIAL_IS_MASK);
    return probe;
}

void RenderRow(const RowRenderInputs& inputs, int row) {
    const Scene& scene = *inputs.context.scene;
    RenderFrame& frame = inputs.frame;
    const float py = static_cast<float>(row) + frame.origin_y;
    for (std::uint32_t column = 0; column < frame.width; ++column) {
        const float px = static_cast<float>(column) + frame.origin_x;
        render_pixel(scene, px, py, inputs, frame.at(column, static_cast<std::uint32_t>(row)));
    }
}

}  // namespace VantorGen
