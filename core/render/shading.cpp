#include "core/render/shading.h"

#include <algorithm>
#include <cmath>

#include "core/render/sampling.h"
#include "core/scene/embree.h"

namespace VantorGen {

namespace {

// Shadow and occlusion rays start this far along the ray instead of being
// pushed off the surface along the normal.
constexpr float kOcclusionNear = 1e-5f;
constexpr float kAmbientRayWeight = 0.03125f;  // 1 / kAmbientOcclusionRays
static_assert(kAmbientOcclusionRays % embree::kOcclusionBatch == 0, "whole batches of occlusion rays");
constexpr int kAzimuthSectors = 8;
constexpr int kElevationBands = 4;
constexpr float kTwoPi = 6.2831855f;
constexpr float kUnitFromTop24Bits = 5.9604645e-08f;  // 2^-24

float max_component(Vector3 c) {
    float m = c.x;
    if (c.y > m) m = c.y;
    if (c.z > m) m = c.z;
    return m;
}

// W / |W| by division, zero for a zero vector.
Vector3 divided_by_length(Vector3 w) {
    const float len = length(w);
    if (len == 0.0f) return {0.0f, 0.0f, 0.0f};
    return {w.x / len, w.y / len, w.z / len};
}

// Texel column (or row) of coordinate s on an axis of n texels.
std::uint32_t texel_index(float s, std::uint16_t n) {
    float fs = s - std::floor(s);
    if (!(fs >= 0.0f)) fs = 0.0f;  // also NaN, from an infinite or NaN s
    if (fs > 1.0f) fs = 1.0f;
    const auto index = static_cast<std::uint32_t>(static_cast<float>(n) * fs);
    return index >= n ? 0 : index;
}

Vector3 base_color(const Scene& scene, const SurfaceHit& hit, const Material& material) {
    Vector3 base = material.color;
    if (material.flags & MATERIAL_HAS_TEXTURE) {
        const Mesh& mesh = *scene.meshes[hit.geometry_id];
        const Face& face = HitFace(scene, hit);
        const Vector2 uv0 = mesh.uvs[face.indices[0]];
        const Vector2 uv1 = mesh.uvs[face.indices[1]];
        const Vector2 uv2 = mesh.uvs[face.indices[2]];
        const float w = (1.0f - hit.u) - hit.v;
        const float s = w * uv0.u + hit.u * uv1.u + hit.v * uv2.u;
        const float t = w * uv0.v + hit.u * uv1.v + hit.v * uv2.v;
        base = SampleTexture(material.texture, s, t);
    }
    if (material.flags & MATERIAL_IS_REMAPPABLE) {
        const float m = max_component(base);
        base = {m, m, m};
    }
    return base;
}

// Adds the occlusion ray from origin along direction to the batch; false for
// a ray the tracer cannot take, which meets nothing.
bool add_occlusion_ray(embree::OcclusionBatch& batch, Vector3 origin, Vector3 direction) {
    if (!IsTraceableRay(origin, direction)) return false;
    embree::add_ray(batch, origin, direction, kOcclusionNear);
    return true;
}

// What one light adds at the hit; view points from it to the viewer.
Vector3 light_term(const Light& light, Vector3 n, const Material& material, Vector3 base, Vector3 view) {
    const Vector3 l = light.direction;
    const float d = dot(n, l);
    if (light.type == LIGHT_HEMI) return ((d + 1.0f) * (light.intensity * 0.5f)) * base;
    if (light.type == LIGHT_DIFFUSE) return (std::max(0.0f, d) * light.intensity) * base;
    const Vector3 mirrored = (2.0f * d) * n - l;
    const float s = dot(view, mirrored);
    return (std::pow(std::max(0.0f, s), material.specular_exponent) * light.intensity) * material.specular_color;
}

// Sum of what the lights add at the hit, in light order. The shadow rays of
// up to kOcclusionBatch lights are cast together.
Vector3 light_sum(const Scene& scene, const SurfaceHit& hit, const Material& material, Vector3 base, Vector3 view,
                  const std::vector<Light>& view_lights) {
    Vector3 sum;
    for (std::size_t first = 0; first < view_lights.size(); first += embree::kOcclusionBatch) {
        const std::size_t end = std::min(view_lights.size(), first + embree::kOcclusionBatch);
        embree::OcclusionBatch batch;
        int lane[embree::kOcclusionBatch];  // of each light's shadow ray; -1 for none
        for (std::size_t i = first; i < end; ++i) {
            const Light& light = view_lights[i];
            const bool cast = light.shadow != 0 && add_occlusion_ray(batch, hit.position, light.direction);
            lane[i - first] = cast ? static_cast<int>(batch.count) - 1 : -1;
        }
        embree::occluded(scene.handle, batch);
        for (std::size_t i = first; i < end; ++i) {
            const int k = lane[i - first];
            if (k < 0 || !embree::blocked(batch, static_cast<unsigned>(k)))
                sum += light_term(view_lights[i], hit.normal, material, base, view);
        }
    }
    return sum;
}

}  // namespace

std::uint32_t Hash32(std::uint32_t x) {
    x ^= x >> 17;
    x *= 0xED5AD4BBu;
    x ^= x >> 11;
    x *= 0xAC4C1B51u;
    x ^= x >> 15;
    x *= 0x31848BABu;
    x ^= x >> 14;
    return x;
}

bool IsOccluded(const Scene& scene, Vector3 origin, Vector3 direction) {
    embree::OcclusionBatch batch;
    if (!add_occlusion_ray(batch, origin, direction)) return false;
    embree::occluded(scene.handle, batch);
    return embree::blocked(batch, 0);
}

Vector3 SampleTexture(const Texture& texture, float s, float t) {
    if (texture.width == 0 || texture.height == 0 || texture.texel_count == 0) return {0.0f, 0.0f, 0.0f};
    const std::uint32_t x = texel_index(s, texture.width);
    const std::uint32_t y = texel_index(t, texture.height);
    return texture.texels[std::size_t(y) * texture.width + x];
}

std::array<Vector3, kAmbientOcclusionRays> AmbientOcclusionDirections(Vector3 position, Vector3 normal) {
    const Vector3 n = normal;
    Vector3 tangent;
    if (std::fabs(n.x) > std::fabs(n.y)) {
        const float len = std::sqrt(n.x * n.x + n.z * n.z);
        tangent = {n.z / len, 0.0f, -n.x / len};
    } else {
        const float len = std::sqrt(n.y * n.y + n.z * n.z);
        tangent = {0.0f, -n.z / len, n.y / len};
    }
    const Vector3 bitangent = cross(n, tangent);

    const std::uint32_t seed =
        Hash32(Hash32(Hash32(float_bits(position.x)) ^ float_bits(position.y)) ^ float_bits(position.z));
    std::array<Vector3, kAmbientOcclusionRays> directions;
    for (std::uint32_t i = 0; i < kAzimuthSectors; ++i) {
        for (std::uint32_t j = 0; j < kElevationBands; ++j) {
            const std::uint32_t h = (j * 19349663u) ^ (i * 73856093u) ^ seed;
            const std::uint32_t h1 = Hash32(h);
            const std::uint32_t h2 = Hash32(h1);
            const float r1 = static_cast<float>(h1 >> 8) * kUnitFromTop24Bits;
            const float r2 = static_cast<float>(h2 >> 8) * kUnitFromTop24Bits;
            const float phi = ((r1 + static_cast<float>(i)) * 0.125f) * kTwoPi;
            const float theta = std::acos(1.0f - (r2 + static_cast<float>(j)) * 0.25f);
            const float cos_theta = std::cos(theta);
            directions[i * kElevationBands + j] = (std::cos(phi) * cos_theta) * bitangent +
                                                  (std::sin(phi) * cos_theta) * tangent + std::sin(theta) * n;
        }
    }
    return directions;
}

float AmbientOcclusion(const Scene& scene, Vector3 position, Vector3 normal) {
    const auto directions = AmbientOcclusionDirections(position, normal);
    int unoccluded = 0;
    for (std::size_t first = 0; first < directions.size(); first += embree::kOcclusionBatch) {
        embree::OcclusionBatch batch;
        std::size_t untraceable = 0;
        for (std::size_t i = first; i < first + embree::kOcclusionBatch; ++i)
            if (!add_occlusion_ray(batch, position, directions[i])) ++untraceable;
        embree::occluded(scene.handle, batch);
        unoccluded += static_cast<int>(untraceable);
        for (unsigned lane = 0; lane < batch.count; ++lane) unoccluded += !embree::blocked(batch, lane);
    }
    return static_cast<float>(unoccluded) * kAmbientRayWeight;
}

bool ShadeSample(const Scene& scene, float sx, float sy, const Matrix3& screen_to_model, float near_depth,
                 const std::vector<Light>& view_lights, PixelSample& out) {
    const ViewRay ray = ViewRayAt(sx, sy, screen_to_model, near_depth);
    SurfaceHit hit{};
    if (!TraceSurface(scene, ray.origin, ray.direction, hit)) {
        out.front_depth = hit.front_depth;
        return false;
    }
    const Vector3 view = divided_by_length(-ray.direction);
    const Material& material = HitMaterial(scene, hit);

    if (IsMaskMesh(scene, hit.geometry_id) || (material.flags & MATERIAL_IS_MASK)) {
        // front_depth stays 0: an edge blend skips masks behind its surface.
        out.color = {0.0f, 0.0f, 0.0f};
        out.depth = hit.depth;
        out.flags = static_cast<std::uint16_t>(material.flags | MATERIAL_IS_MASK);
        out.region = kEmptyRegion;
        return true;
    }

    const Vector3 base = base_color(scene, hit, material);
    const Vector3 lit = material.ambient_color + light_sum(scene, hit, material, base, view, view_lights);
    const bool occlusion = !(material.flags & MATERIAL_NO_AO) && dot(hit.normal, hit.normal) > 0.0f;
    const float ambient = occlusion ? AmbientOcclusion(scene, hit.position, hit.normal) : 1.0f;

    out.color = ambient * lit;
    out.depth = hit.depth;
    out.front_depth = hit.front_depth;
    out.flags = material.flags;
    out.region = material.region;
    return true;
}

}  // namespace VantorGen
