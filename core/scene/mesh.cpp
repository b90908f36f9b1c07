/*
 * These functions answer geometry lookups by face number: a face picks its material and three UVs,
 * a mask says whether a texel is there, and a transform maps one vertex. They read the views
 * without range checks, so face numbers and indices must already be valid.
 */
#include "core/scene/mesh.h"

#include <cmath>

namespace VantorGen {

std::uint32_t TexelIndex(float s, std::uint16_t n) {
    float fs = s - std::floor(s);
    if (!(fs >= 0.0f)) fs = 0.0f;  // also NaN, from an infinite or NaN s
    if (fs > 1.0f) fs = 1.0f;
    const auto index = static_cast<std::uint32_t>(static_cast<float>(n) * fs);
    // A tiny negative s such as -1e-9 rounds to fs = 1, so index equals n and must wrap to 0. An
    // ordinary s = -0.25 with n = 4 gives fs = 0.75 and texel 3.
    return index >= n ? 0 : index;
}

bool AlphaMaskHas(const AlphaMask& mask, float s, float t) {
    if (mask.width == 0 || mask.height == 0 || mask.texel_count == 0) return true;
    const std::uint32_t x = TexelIndex(s, mask.width);
    const std::uint32_t y = TexelIndex(t, mask.height);
    return mask.opaque[std::size_t(y) * mask.width + x] != 0;
}

const Material& FaceMaterial(const Mesh& mesh, std::uint64_t f) {
    if (mesh.materials.count == 1) return mesh.materials[0];
    return mesh.materials[mesh.faces[f].material];
}

Vector2 TextureCoordinate(const Mesh& mesh, std::uint64_t f, float u, float v) {
    const Face& face = mesh.faces[f];
    const Vector2 uv0 = mesh.uvs[face.indices[0]];
    const Vector2 uv1 = mesh.uvs[face.indices[1]];
    const Vector2 uv2 = mesh.uvs[face.indices[2]];
    const float w = (1.0f - u) - v;
    return {w * uv0.u + u * uv1.u + v * uv2.u, w * uv0.v + u * uv1.v + v * uv2.v};
}

Vertex VertexTransform::operator()(Vector3 position, Vector3 normal) const {
    const Vector3 p = transform.matrix * position;
    const Vector3 t = transform.matrix * normal;
    return {{p.x + transform.translation.x, p.y + transform.translation.y, p.z + transform.translation.z},
            normalized_or_zero(t)};
}

}  // namespace VantorGen
