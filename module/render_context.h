// RenderContext, the native class behind the Python class Context: one render
// context of the core, the mesh records of the current pass and the pass flags
// that decide which calls are accepted.
//
// The lifecycle calls are in render_context.cpp, add_mesh in
// mesh_submission.cpp and the view calls in view_calls.cpp.
#pragma once

#include <memory>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/palette/sprite.h"
#include "core/scene/context.h"
#include "module/conversions.h"
#include "module/mesh_submission.h"

class RenderContext {
public:
    // matching is a ColorMatching: MATCH_LINEAR_RGB or MATCH_OKLAB.
    RenderContext(const py::list& lights, int dither_mode, float stability, float upt, int matching);
    ~RenderContext();

    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    void begin_render();
    void add_mesh(const FloatArray& vertices, const FloatArray& normals, const FloatArray& uvs,
                  const IndexArray& faces, const IndexArray& face_materials, const py::list& materials,
                  const FloatArray& matrix, const FloatArray& translation, int mask);
    void finalize_render();
    // true_color adds the shaded colours the sprite was matched from.
    py::dict render_view(const FloatArray& view, bool true_color);
    py::dict render_silhouette(const FloatArray& view);
    void end_render();

private:
    // Views render without the GIL and read the scene, the meshes and the
    // device; the calls that change or free them are refused meanwhile.
    void refuse_while_rendering() const;
    void refuse_mesh_in_this_state() const;
    py::dict render(const FloatArray& view, bool silhouette);
    VantorGen::Image render_without_gil(const VantorGen::Matrix3& view, bool silhouette);

    VantorGen::Context context;
    // The scene points into these records: cleared only after it is released.
    std::vector<std::unique_ptr<MeshStorage>> meshes;
    bool in_render = false;
    bool finalized = false;
    // Views of this context rendering right now; read and written only with
    // the GIL held.
    int active_views = 0;
};
