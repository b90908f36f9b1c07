// The binding's copy of one submitted mesh, and the checks and conversions
// that fill it from the arguments of Context.add_mesh.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/math.h"
#include "core/scene/mesh.h"
#include "module/conversions.h"

// Owns every array the core's Mesh views point at. Kept behind a unique
// pointer so that the views stay valid wherever the record's owner moves it.
struct MeshStorage {
    VantorGen::Mesh mesh;  // filled last, over the arrays below
    std::vector<VantorGen::Vector3> vertices;
    std::vector<VantorGen::Vector3> normals;
    std::vector<VantorGen::Vector2> uvs;
    std::vector<VantorGen::Face> faces;
    std::vector<VantorGen::Material> materials;
    std::vector<std::vector<VantorGen::Vector3>> textures;  // texels of material j; empty without texture
    std::vector<std::vector<std::uint8_t>> alpha_masks;     // of material j; empty without the alpha test
};

// Checks the shapes, the face indices and the material dictionaries in that
// order and copies them; throws on the first problem. No Python object is
// referenced by the result.
std::unique_ptr<MeshStorage> mesh_storage_from_arguments(const FloatArray& vertices, const FloatArray& normals,
                                                         const FloatArray& uvs, const IndexArray& faces,
                                                         const IndexArray& face_materials,
                                                         const py::list& materials);
