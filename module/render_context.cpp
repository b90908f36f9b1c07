/*
 * Runs the passes of one render context: begin_render opens a pass, finalize_render admits views
 * and end_render closes it, after which a new one can begin. Each of the three first refuses while
 * a view is rendering, then checks the pass flags, calls the core and sets the flags last, so a
 * core call that throws leaves them as they were.
 */
#include "module/render_context.h"

#include <cstdint>
#include <stdexcept>

#include "core/palette/color.h"
#include "core/palette/palette.h"
#include "core/palette/sprite.h"

namespace {

constexpr std::uint32_t kLastDitherMode = VantorGen::DITHER_BLUE_NOISE;
constexpr std::uint32_t kLastMatching = VantorGen::MATCH_OKLAB;

}  // namespace

RenderContext::RenderContext(const py::list& lights, int dither_mode, float stability, float upt, int matching) {
    const std::vector<VantorGen::Light> native_lights = lights_from_list(lights);
    const VantorGen::Palette palette = VantorGen::default_palette();
    // Taken as unsigned, so that a negative mode is out of range too.
    if (static_cast<std::uint32_t>(dither_mode) > kLastDitherMode)
        throw std::invalid_argument("dither_mode out of range");
    // Both checks come before the narrowing to a byte below: a matching of 256 would become 0
    // there and pass for a valid one.
    if (static_cast<std::uint32_t>(matching) > kLastMatching) throw std::invalid_argument("matching out of range");
    VantorGen::context_init(context, native_lights, static_cast<std::uint8_t>(dither_mode), stability, palette,
                            upt, static_cast<std::uint8_t>(matching));
}

RenderContext::~RenderContext() {
    // The scene goes before the device it lives on and before the records it
    // points into.
    if (in_render) {
        VantorGen::context_end_render(context);
        in_render = false;
    }
    VantorGen::context_release_device(context);
    meshes.clear();
}

// Throws instead of waiting: the view needs the GIL back to finish, and the caller holds it, so a
// wait here would never end.
void RenderContext::refuse_while_rendering() const {
    if (active_views != 0) throw std::runtime_error("Context is busy rendering a view");
}

void RenderContext::begin_render() {
    refuse_while_rendering();
    if (in_render) throw std::runtime_error("begin_render called twice without end_render");
    VantorGen::context_begin_render(context);
    meshes.clear();
    in_render = true;
    finalized = false;
}

void RenderContext::finalize_render() {
    refuse_while_rendering();
    if (!in_render) throw std::runtime_error("finalize_render before begin_render");
    VantorGen::context_finalize_render(context);
    finalized = true;
}

void RenderContext::end_render() {
    refuse_while_rendering();
    // No open pass is not an error here, so a repeated end_render does nothing.
    if (!in_render) return;
    VantorGen::context_end_render(context);
    meshes.clear();
    in_render = false;
    finalized = false;
}
