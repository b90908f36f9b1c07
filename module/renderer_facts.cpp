/*
 * Hands the core's constants and palette to Python as plain values. add_renderer_facts registers
 * three functions, which build new lists, dicts or arrays at each call, and module attributes,
 * which are set once when the module is filled. What the functions return does not refer to the
 * core's memory, so a caller may change it without touching the renderer.
 */
#include "module/renderer_facts.h"

#include <algorithm>

#include <pybind11/numpy.h>

#include "core/palette/palette.h"
#include "core/palette/sprite.h"
#include "core/pixel.h"
#include "core/render/frame.h"
#include "core/scene/context.h"
#include "core/scene/mesh.h"
#include "core/scene/scene.h"

namespace {

py::dict region_entry(int number, const VantorGen::PaletteRegion& region) {
    py::list ranges;
    for (int i = 0; i < region.range_count; ++i)
        ranges.append(py::make_tuple(region.range_start[i], region.range_end[i]));
    py::dict entry;
    entry["region"] = number;
    entry["ranges"] = ranges;
    // The comparison gives Python a bool, whatever type the field has.
    entry["remap"] = region.remap != 0;
    return entry;
}

py::list palette_regions() {
    const VantorGen::Palette palette = VantorGen::default_palette();
    py::list regions;
    // A region's number is its position in the palette's table.
    for (int number = 0; number < VantorGen::kRegionCount; ++number)
        regions.append(region_entry(number, palette.regions[number]));
    return regions;
}

// Nine values, row-major, as a new (3, 3) array.
template <typename T>
py::array_t<T> matrix_array(const T* values) {
    // A shape without strides gives a row-major array, so the flat copy puts values[3] at row 1,
    // column 0.
    py::array_t<T> matrix({3, 3});
    std::copy(values, values + 9, matrix.mutable_data());
    return matrix;
}

// The pointer into the returned matrix is used only within this statement, while a temporary still
// lives; matrix_array copies the values and keeps no pointer.
py::array_t<float> projection(float upt) { return matrix_array(VantorGen::projection_for_units_per_tile(upt).m); }

py::array_t<double> projection_per_tile() { return matrix_array(VantorGen::projection_per_tile().data()); }

void add_frame_facts(py::module_& m) {
    m.attr("FRAME_MARGIN") = VantorGen::kFrameMargin;
    // Taken from the sample type itself, so it follows a change to the struct's fields or padding.
    m.attr("FRAME_BYTES_PER_PIXEL") = sizeof(VantorGen::PixelSample);
    m.attr("LIMIT_FRAME_SIZE") = VantorGen::kMaxFrameSize;
    m.attr("LIMIT_SCREEN_COORDINATE") = VantorGen::kMaxScreenCoordinate;
    m.attr("LIMIT_OFFSET_MIN") = VantorGen::kMinSpriteOffset;
    m.attr("LIMIT_OFFSET_MAX") = VantorGen::kMaxSpriteOffset;
    m.attr("LIMIT_MESHES") = VantorGen::kMaxSceneMeshes;
    m.attr("LIMIT_TEXTURE_SIDE") = VantorGen::kMaxTextureSize;
}

}  // namespace

void add_renderer_facts(py::module_& m) {
    m.def("palette_regions", &palette_regions,
          "Return the palette's colour regions by number, each a dict of the region's\n"
          "number (\"region\"), the half-open palette index ranges (first, end) its\n"
          "pixels take (\"ranges\") and whether it is a remap region (\"remap\"): index\n"
          "first + k of a remap region stands for shade k of a ramp of REMAP_RAMP_LENGTH.");
    m.attr("REMAP_RAMP_LENGTH") = VantorGen::kRemapRampSize;
    m.def("projection", &projection, py::arg("upt"),
          "Return the (3, 3) float32 projection a Context with these units per tile\n"
          "renders with: from the view's axes to screen x, screen y (down) and depth,\n"
          "in pixels.");
    m.def("projection_per_tile", &projection_per_tile,
          "Return the (3, 3) float64 projection for one unit per tile, with exact\n"
          "roots: rows screen x, screen y (down) and depth. The float32 projection of\n"
          "a Context (see projection) can differ from it divided by upt in the last\n"
          "bits.");
    add_frame_facts(m);
}
