// render_view and render_silhouette: the only calls that let go of the GIL,
// around the render itself, and the dictionary a sprite is returned in.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/render/frame.h"
#include "module/render_context.h"

namespace {

// Counts a view as rendering for as long as it lives; made and destroyed with
// the GIL held.
class ActiveView {
public:
    explicit ActiveView(int& count) : count(count) { ++count; }
    ~ActiveView() { --count; }
    ActiveView(const ActiveView&) = delete;
    ActiveView& operator=(const ActiveView&) = delete;

private:
    int& count;
};

py::dict dict_from_image(const VantorGen::Image& image) {
    py::array_t<std::uint8_t> pixels({static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width)});
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    if (!image.pixels.empty() && count != 0) std::memcpy(pixels.mutable_data(), image.pixels.data(), count);
    py::dict result;
    result["width"] = image.width;
    result["height"] = image.height;
    result["x_offset"] = image.x_offset;
    result["y_offset"] = image.y_offset;
    result["pixels"] = std::move(pixels);
    return result;
}

// Runs render with the GIL released, the view counted as rendering meanwhile.
// Destroyed in reverse: the GIL is back before the view stops counting, on
// every way out, exceptions included.
template <typename Render>
auto without_gil(int& active_views, const Render& render) {
    const ActiveView active(active_views);
    const py::gil_scoped_release release;
    return render();
}

py::array_t<std::uint8_t> true_color_array(const VantorGen::TrueColorView& view) {
    py::array_t<std::uint8_t> rgba(
        {static_cast<py::ssize_t>(view.sprite.height), static_cast<py::ssize_t>(view.sprite.width), py::ssize_t(4)});
    std::memcpy(rgba.mutable_data(), view.true_color.data(), view.true_color.size());
    return rgba;
}

}  // namespace

py::dict RenderContext::render_view(const FloatArray& view, bool true_color) {
    if (!true_color) return render(view, false);
    if (!finalized) throw std::runtime_error("render_view/render_silhouette before finalize_render");
    const VantorGen::Matrix3 matrix = matrix3_from_array(view);
    const VantorGen::TrueColorView rendered =
        without_gil(active_views, [&] { return VantorGen::context_render_true_color_view(context, matrix); });
    py::dict result = dict_from_image(rendered.sprite);
    result["true_color"] = true_color_array(rendered);
    return result;
}

py::dict RenderContext::render_silhouette(const FloatArray& view) { return render(view, true); }

py::dict RenderContext::render(const FloatArray& view, bool silhouette) {
    if (!finalized) throw std::runtime_error("render_view/render_silhouette before finalize_render");
    const VantorGen::Matrix3 matrix = matrix3_from_array(view);
    return dict_from_image(render_without_gil(matrix, silhouette));
}

VantorGen::Image RenderContext::render_without_gil(const VantorGen::Matrix3& view, bool silhouette) {
    return without_gil(active_views, [&] {
        return silhouette ? VantorGen::context_render_silhouette(context, view)
                          : VantorGen::context_render_view(context, view);
    });
}
