// A benchmark workload as the Python driver writes it: the meshes of one
// object with their materials and placement, the lights and output settings
// of the context and the view matrix. The driver submits the same file's
// contents through the Python module, so both sides render the same scene.
//
// File layout, little-endian, no padding:
//   "VESKWORK", u32 version (2)
//   u32 light count, per light: u16 type, u16 shadow, f32 direction[3], f32 intensity
//   u8 dither mode, u8 colour matching, f32 stability, f32 view[9] (row-major)
//   u32 mesh count, per mesh:
//     u32 vertex count N, u32 face count F, u32 material count M, u32 mask
//     f32 matrix[9], f32 translation[3]
//     f32 vertices[N][3], f32 normals[N][3], f32 uvs[N][2], u32 faces[F][3], u32 face_materials[F]
//     per material: u16 flags, u8 region, f32 specular_exponent, f32 specular_color[3],
//                   f32 ambient_color[3], f32 color[3], u32 texture width W, u32 texture height H,
//                   f32 texels[H][W][3]
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/math.h"
#include "core/scene/light.h"
#include "core/scene/mesh.h"

namespace VantorGen::bench {

// Owns the arrays one Mesh views, like the module's record of a submitted mesh.
struct StoredMesh {
    std::vector<Vector3> vertices;
    std::vector<Vector3> normals;
    std::vector<Vector2> uvs;
    std::vector<Face> faces;
    std::vector<Material> materials;
    std::vector<std::vector<Vector3>> textures;  // texels of material j, empty without texture
    Transform transform;
    MeshFlag flags = MESH_NONE;
    Mesh mesh;  // views over the vectors above; the record must not move once filled
};

struct Workload {
    std::vector<Light> lights;
    std::uint8_t dither_mode = 0;
    std::uint8_t matching = 0;  // a ColorMatching
    float stability = 0.0f;
    Matrix3 view;
    std::vector<std::unique_ptr<StoredMesh>> meshes;

    std::uint64_t triangle_count() const;
};

// Throws std::runtime_error naming the file when it cannot be read or is
// malformed.
Workload read_workload(const std::string& path);

}  // namespace VantorGen::bench
