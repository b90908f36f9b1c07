// An imported assimp scene as Python values: dicts and lists of NumPy arrays
// in the scene's own terms (meshes, materials, embedded textures, the node
// tree, animations, the file's metadata). What they mean for the tool's model
// is decided in Python.
#pragma once

#include <pybind11/pybind11.h>

#include <assimp/scene.h>

namespace vesk_importer {

namespace py = pybind11;

py::dict scene_dict(const aiScene& scene);

}  // namespace vesk_importer
