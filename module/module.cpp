// The extension module: docstring, palette_rgb, the constants, the class
// Context and the renderer's facts, registered in the order a Python program
// sees them.
#include <cstdint>
#include <memory>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/palette/color.h"
#include "core/palette/palette.h"
#include "core/palette/sprite.h"
#include "core/scene/light.h"
#include "core/scene/mesh.h"
#include "module/render_context.h"
#include "module/renderer_facts.h"

namespace {

// Copies the core's default palette into a new array with one row per palette index and the three
// channels as columns. Each call makes its own array, so a caller may write into it without
// changing the next result.
py::array_t<std::uint8_t> palette_rgb() {
    const VantorGen::Palette palette = VantorGen::default_palette();
    py::array_t<std::uint8_t> rgb({VantorGen::kPaletteSize, 3});
    // Unchecked access skips the bounds test on each element, so both loops must keep to the shape
    // given above.
    auto out = rgb.mutable_unchecked<2>();
    for (int k = 0; k < VantorGen::kPaletteSize; ++k)
        for (int c = 0; c < 3; ++c) out(k, c) = palette.colors[k][c];
    return rgb;
}

// One row of the table below. The braces there allow no narrowing, so a core value that an int
// cannot hold stops the build instead of changing silently.
struct Constant {
    const char* name;
    int value;
};

// The core's own values, in the order the module defines them.
constexpr Constant kConstants[] = {
    {"MATERIAL_HAS_TEXTURE", VantorGen::MATERIAL_HAS_TEXTURE},
    {"MATERIAL_IS_REMAPPABLE", VantorGen::MATERIAL_IS_REMAPPABLE},
    {"MATERIAL_IS_MASK", VantorGen::MATERIAL_IS_MASK},
    {"MATERIAL_NO_AO", VantorGen::MATERIAL_NO_AO},
    {"MATERIAL_BACKGROUND_AA", VantorGen::MATERIAL_BACKGROUND_AA},
    {"MATERIAL_BACKGROUND_AA_DARK", VantorGen::MATERIAL_BACKGROUND_AA_DARK},
    {"MATERIAL_IS_VISIBLE_MASK", VantorGen::MATERIAL_IS_VISIBLE_MASK},
    {"MATERIAL_NO_BLEED", VantorGen::MATERIAL_NO_BLEED},
    {"MATERIAL_IS_FLAT_SHADED", VantorGen::MATERIAL_IS_FLAT_SHADED},
    {"MATERIAL_TWO_SIDED", VantorGen::MATERIAL_TWO_SIDED},
    {"MATERIAL_ALPHA_TEST", VantorGen::MATERIAL_ALPHA_TEST},
    {"MESH_MASK", VantorGen::MESH_MASK},
    {"MESH_GHOST", VantorGen::MESH_GHOST},
    {"LIGHT_HEMI", VantorGen::LIGHT_HEMI},
    {"LIGHT_DIFFUSE", VantorGen::LIGHT_DIFFUSE},
    {"LIGHT_SPECULAR", VantorGen::LIGHT_SPECULAR},
    {"DITHER_NONE", VantorGen::DITHER_NONE},
    {"DITHER_FLOYD_STEINBERG", VantorGen::DITHER_FLOYD_STEINBERG},
    {"DITHER_BAYER", VantorGen::DITHER_BAYER},
    {"DITHER_BLUE_NOISE", VantorGen::DITHER_BLUE_NOISE},
    {"MATCH_LINEAR_RGB", VantorGen::MATCH_LINEAR_RGB},
    {"MATCH_OKLAB", VantorGen::MATCH_OKLAB},
};

void add_constants(py::module_& m) {
    // Python receives plain ints, so material flags combine with | as usual before they go into
    // the "flags" entry that add_mesh reads.
    for (const Constant& constant : kConstants) m.attr(constant.name) = constant.value;
}

// The unique pointer makes the Python object the owner of its RenderContext, which is destroyed
// with it. The py::arg names and defaults are the keyword interface: pybind11 matches them to the
// C++ parameters by position, so both orders must agree, and a renamed one breaks callers that use
// keywords. The default of matching becomes a Python object while the class is being registered,
// hence the plain int.
void add_context_class(py::module_& m) {
    py::class_<RenderContext, std::unique_ptr<RenderContext>>(m, "Context")
        .def(py::init<const py::list&, int, float, float, int>(), py::arg("lights"), py::arg("dither_mode"),
             py::arg("stability"), py::arg("upt"), py::arg("matching") = int(VantorGen::MATCH_LINEAR_RGB),
             "matching picks how a pixel's colour finds its palette index:\n"
             "MATCH_LINEAR_RGB (the default), nearest in linear RGB with error\n"
             "diffused in linear RGB; or MATCH_OKLAB, nearest by eye in OKLab, with\n"
             "the chroma counted up to five times in the dark, Floyd-Steinberg\n"
             "error diffused in OKLab and the ordered modes shifting the lightness.\n"
             "Both keep to the palette region of each surface.")
        .def("begin_render", &RenderContext::begin_render)
        .def("add_mesh", &RenderContext::add_mesh, py::arg("vertices"), py::arg("normals"), py::arg("uvs"),
             py::arg("faces"), py::arg("face_materials"), py::arg("materials"), py::arg("matrix"),
             py::arg("translation"), py::arg("mask") = 0)
        .def("finalize_render", &RenderContext::finalize_render)
        .def("render_view", &RenderContext::render_view, py::arg("view"), py::arg("true_color") = false,
             "With true_color the dictionary also holds \"true_color\", the shaded\n"
             "colours the sprite was matched from (see TrueColorSpriteDict).")
        .def("render_silhouette", &RenderContext::render_silhouette, py::arg("view"))
        .def("end_render", &RenderContext::end_render);
}

}  // namespace

// The first argument names the init function Python looks for, so it must match the file name of
// the built extension. An exception in this body makes the import fail.
PYBIND11_MODULE(_vesk_renderer, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Native renderer (Embree) for Brellin-Vesk-Renderer.";
    m.def("palette_rgb", &palette_rgb, "Return the native Tolvane palette as a (256, 3) uint8 array.");
    add_constants(m);
    add_context_class(m);
    add_renderer_facts(m);
}
