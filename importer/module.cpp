// The importer module: read(path) and the error it raises.
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "importer/scene_arrays.h"
#include "importer/scene_reader.h"

namespace py = pybind11;

namespace {

py::dict read_model(const std::string& path) {
    vesk_importer::ReadScene scene;
    {
        // The block ends before any Python object is made, because creating one needs the
        // interpreter lock back.
        py::gil_scoped_release unlocked;  // other threads go on while assimp reads
        scene = vesk_importer::read_scene(path);
    }
    // The dictionary copies what it takes from the assimp scene, so the scene may be freed when
    // this function returns.
    py::dict out = vesk_importer::scene_dict(*scene.scene);
    out["opened"] = scene.opened;
    out["missing"] = scene.missing;
    return out;
}

}  // namespace

PYBIND11_MODULE(_vesk_importer, m) {
    m.doc() = "Model files read with assimp into NumPy arrays and plain Python values.";
    // With ValueError as its base, Python code that catches ValueError also catches this error.
    py::register_exception<vesk_importer::ImportFailure>(m, "ImportFailure", PyExc_ValueError);
    m.def("read", &read_model, py::arg("path"),
          "The scene of the model file PATH: meshes, materials, textures, nodes, animations, metadata, and the "
          "files it opened and missed. Raises ImportFailure when assimp cannot read it.");
}
