// The records that describe submitted geometry: read-only views over one
// mesh's arrays, its materials and textures, and its placement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/math.h"
#include "core/pixel.h"

namespace VantorGen {

// Bit set of the mask argument of add_mesh; other bits are carried and ignored.
enum MeshFlag : std::uint32_t {
    MESH_NONE = 0,
    MESH_MASK = 1,
    MESH_GHOST = 2,
};

// Width and height are 16-bit: larger textures are refused at submission.
constexpr std::uint32_t kMaxTextureSize = 65535;

struct Texture {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    const Vector3* texels = nullptr;  // row-major, linear RGB
    std::uint64_t texel_count = 0;
};

// Which texels of an alpha-tested material are there: texel (row y, column x)
// is element width * y + x, non-zero where its alpha reaches the cutoff. Laid
// over texture space like a Texture; without texels every texel is there.
struct AlphaMask {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    const std::uint8_t* opaque = nullptr;
    std::uint64_t texel_count = 0;
};

struct Material {
    std::uint16_t flags = 0;  // MaterialFlag bits
    std::uint8_t region = 0;
    float specular_exponent = 0.0f;
    Vector3 specular_color;
    Vector3 ambient_color;
    Texture texture;
    Vector3 color;
    AlphaMask alpha;  // read with MATERIAL_ALPHA_TEST only
};

// Texel column (or row) of texture coordinate s on an axis of n > 0 texels:
// nearest texel, repeating; texel 0 for a coordinate that is not finite.
std::uint32_t TexelIndex(float s, std::uint16_t n);

// Whether the mask has the texel at texture coordinate (s, t).
bool AlphaMaskHas(const AlphaMask& mask, float s, float t);

struct Face {
    std::uint64_t material = 0;
    std::uint64_t indices[3] = {0, 0, 0};
};

template <typename T>
struct ArrayView {
    const T* data = nullptr;
    std::uint64_t count = 0;

    const T& operator[](std::size_t i) const { return data[i]; }
};

struct Mesh {
    ArrayView<Vector3> vertices;
    ArrayView<Vector3> normals;
    ArrayView<Vector2> uvs;
    ArrayView<Face> faces;
    ArrayView<Material> materials;
};

// The material of face f; a one-material mesh needs no face record (a cache
// miss on large meshes), since add_mesh checks every face's index.
const Material& FaceMaterial(const Mesh& mesh, std::uint64_t f);

// The texture coordinate at barycentrics (u, v) of face f:
// (1 - u - v) uv0 + u uv1 + v uv2, 1 - u - v computed as (1 - u) - v.
Vector2 TextureCoordinate(const Mesh& mesh, std::uint64_t f, float u, float v);

struct Transform {
    Matrix3 matrix;
    Vector3 translation;
};

struct Vertex {
    Vector3 position;
    Vector3 normal;
};

// Positions get matrix * p + translation; normals matrix * n, normalised (no
// inverse transpose: a non-uniform scale skews them).
class VertexTransform {
public:
    explicit VertexTransform(const Transform& transform) : transform(transform) {}
    Vertex operator()(Vector3 position, Vector3 normal) const;

private:
    Transform transform;
};

}  // namespace VantorGen
