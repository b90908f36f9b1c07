// Shading of one sub-pixel sample: base colour, lights with optional shadow
// rays, the ambient colour and 32-ray ambient occlusion.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/math.h"
#include "core/pixel.h"
#include "core/scene/light.h"
#include "core/scene/mesh.h"
#include "core/scene/scene.h"

namespace VantorGen {

constexpr int kAmbientOcclusionRays = 32;

// Integer mixing function that seeds the ambient-occlusion directions
// (inline: 65 calls a shaded sample).
inline std::uint32_t Hash32(std::uint32_t x) {
    x ^= x >> 17;
    x *= 0xED5AD4BBu;
    x ^= x >> 11;
    x *= 0xAC4C1B51u;
    x ^= x >> 15;
    x *= 0x31848BABu;
    x ^= x >> 14;
    return x;
}

// True when a ray from origin along direction meets a surface facing it.
bool IsOccluded(const Scene& scene, Vector3 origin, Vector3 direction);

// Nearest texel, repeating in both directions; black for a texture without
// texels, and texel 0 of an axis for a coordinate that is not finite.
Vector3 SampleTexture(const Texture& texture, float s, float t);

// The 32 stratified directions (8 azimuth sectors by 4 elevation bands) of the
// hemisphere around the unit normal; a pure function of position and normal,
// so that every sample, thread and view sees the same ones.
std::array<Vector3, kAmbientOcclusionRays> AmbientOcclusionDirections(Vector3 position, Vector3 normal);

// Share of the ambient-occlusion rays from position that escape, 0 to 1.
float AmbientOcclusion(const Scene& scene, Vector3 position, Vector3 normal);

// Fills `out`, which arrives as an initial sample (depth +inf, region 255),
// with the shaded colour of the surface seen at screen point (sx, sy).
// Returns whether the view ray hit a surface.
bool ShadeSample(const Scene& scene, float sx, float sy, const Matrix3& screen_to_model, float near_depth,
                 const std::vector<Light>& view_lights, PixelSample& out);

}  // namespace VantorGen
