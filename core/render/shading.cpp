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
static_assert(kAzimuthSectors * kElevationBands == kAmbientOcclusionRays, "one ray per sector and band");
constexpr float kUnitFromTop24Bits = 5.9604645e-08f;  // 2^-24
constexpr float kQuarterPi = 0.78539816f;

// The azimuths are worked out here rather than by the maths library, whose
// sinf and cosf differ in the last bit between CPUs. Minimax polynomials for
// sin x and cos x on [-pi/4, pi/4], from the Cephes library's sinf and cosf.
constexpr float kSin3 = -1.6666654611e-1f, kSin5 = 8.3321608736e-3f, kSin7 = -1.9515295891e-4f;
constexpr float kCos4 = 4.166664568298827e-2f, kCos6 = -1.388731625493765e-3f, kCos8 = 2.443315711809948e-5f;

// (cos x, sin x) for x in [0, pi/4].
Vector2 cos_sin(float x) {
    const float z = x * x;
    const float s = ((kSin7 * z + kSin5) * z + kSin3) * z * x + x;
    const float c = ((kCos8 * z + kCos6) * z + kCos4) * z * z - 0.5f * z + 1.0f;
    return {c, s};
}

// (cos phi, sin phi) of the azimuth phi = (sector + fraction) * pi / 4, where
// fraction = bits24 * 2^-24 in [0, 1) and sector is 0..7. The odd sectors
// run back from the next quarter turn, so that the polynomial's argument
// stays within [0, pi/4]; the quarter turns are exact swaps and signs.
Vector2 sector_direction(std::uint32_t sector, std::uint32_t bits24) {
    const bool odd = (sector & 1u) != 0;
    const std::uint32_t from_start = odd ? (1u << 24) - bits24 : bits24;
    const Vector2 cs = cos_sin(static_cast<float>(from_start) * kUnitFromTop24Bits * kQuarterPi);
    const float c = cs.u;
    const float s = odd ? -cs.v : cs.v;
    const std::uint32_t quarter = (sector + 1u) / 2u % 4u;  // (c, s) turned by quarter * pi / 2
    const bool swap = (quarter & 1u) != 0;
    const float x = swap ? s : c;
    const float y = swap ? c : s;
    return {quarter == 1u || quarter == 2u ? -x : x, quarter >= 2u ? -y : y};
}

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

Vector3 base_color(const Scene& scene, const SurfaceHit& hit, const Material& material) {
    Vector3 base = material.color;
    if (material.flags & MATERIAL_HAS_TEXTURE) {
        const Vector2 st = TextureCoordinate(*scene.meshes[hit.geometry_id], hit.primitive_id, hit.u, hit.v);
        base = SampleTexture(material.texture, st.u, st.v);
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
    return (Power(std::max(0.0f, s), material.specular_exponent) * light.intensity) * material.specular_color;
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

bool IsOccluded(const Scene& scene, Vector3 origin, Vector3 direction) {
    embree::OcclusionBatch batch;
    if (!add_occlusion_ray(batch, origin, direction)) return false;
    embree::occluded(scene.handle, batch);
    return embree::blocked(batch, 0);
}

Vector3 SampleTexture(const Texture& texture, float s, float t) {
    if (texture.width == 0 || texture.height == 0 || texture.texel_count == 0) return {0.0f, 0.0f, 0.0f};
    const std::uint32_t x = TexelIndex(s, texture.width);
    const std::uint32_t y = TexelIndex(t, texture.height);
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
    // The hashes first, in a loop of their own that the compiler can run
    // several lanes at a time.
    std::uint32_t h1[kAmbientOcclusionRays], h2[kAmbientOcclusionRays];
    for (std::uint32_t k = 0; k < kAmbientOcclusionRays; ++k) {
        h1[k] = Hash32(((k % kElevationBands) * 19349663u) ^ ((k / kElevationBands) * 73856093u) ^ seed);
        h2[k] = Hash32(h1[k]);
    }
    std::array<Vector3, kAmbientOcclusionRays> directions;
    for (std::uint32_t k = 0; k < kAmbientOcclusionRays; ++k) {
        const std::uint32_t i = k / kElevationBands;  // azimuth sector
        const std::uint32_t j = k % kElevationBands;  // elevation band
        const Vector2 azimuth = sector_direction(i, h1[k] >> 8);
        // cos(theta) falls from 1 to 0 over the bands; sin(theta)^2 = y (2 - y).
        const float y = (static_cast<float>(h2[k] >> 8) * kUnitFromTop24Bits + static_cast<float>(j)) * 0.25f;
        const float cos_theta = 1.0f - y;
        const float sin_theta = std::sqrt(y * (2.0f - y));
        directions[k] = ((azimuth.u * cos_theta) * bitangent + (azimuth.v * cos_theta) * tangent) + sin_theta * n;
    }
    return directions;
}

float AmbientOcclusion(const Scene& scene, Vector3 position, Vector3 normal) {
    // With a finite normal every direction is finite and about unit length,
    // so only the origin can be beyond the tracer; with an infinite one every
    // direction is NaN. Either way every ray meets nothing.
    if (!IsTraceableRay(position, normal)) return 1.0f;
    const auto directions = AmbientOcclusionDirections(position, normal);
    int unoccluded = 0;
    for (std::size_t first = 0; first < directions.size(); first += embree::kOcclusionBatch) {
        embree::OcclusionBatch batch;
        for (std::size_t i = first; i < first + embree::kOcclusionBatch; ++i)
            embree::add_ray(batch, position, directions[i], kOcclusionNear);
        embree::occluded(scene.handle, batch);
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

    if ((material.flags & MATERIAL_TWO_SIDED) && FacesAlong(scene, hit.geometry_id, hit.primitive_id, ray.direction))
        hit.normal = -hit.normal;  // lit and occluded as the front would be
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
