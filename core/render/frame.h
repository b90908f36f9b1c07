// One view of a committed scene: its screen rectangle, its frame and the
// per-view inputs of the row tasks, dispatched on the context's pool; and the
// view calls of a context, which start here.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math.h"
#include "core/palette/sprite.h"
#include "core/pixel.h"
#include "core/scene/light.h"

namespace VantorGen {

struct Context;
struct Scene;

// Pixels of margin around the projected bounding box.
constexpr std::int64_t kFrameMargin = 1;
// Projected coordinates are clamped here before they become integers: any
// finite float converts without overflow, and every frame up to this size is
// measured exactly.
constexpr float kMaxScreenCoordinate = 1152921504606846976.0f;  // 2^60

// Inclusive pixel bounds, in 64 bits so that the size check sees the true
// extent of any finite projection.
struct ScreenRect {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
};

struct RowRenderInputs {
    RenderFrame& frame;
    const Context& context;
    Matrix3 screen_to_model;
    float near_depth;
    bool silhouette;
    std::vector<Light> view_lights;  // directions turned into model space
};

// Inclusive pixel rectangle of the scene's bounding box under
// model_to_screen, with a one-pixel margin; (-1, -1, 1, 1) for an empty scene.
// Throws std::runtime_error when a projected corner is not finite.
ScreenRect ProjectSceneBounds(const Scene& scene, const Matrix3& model_to_screen);

// Screen depth at which every view ray starts: two units in front of the
// nearest corner of the bounding box, -512 for an empty scene. Throws
// std::runtime_error when a projected corner's depth is not finite.
float NearDepth(const Scene& scene, const Matrix3& model_to_screen);

// The empty frame covering rect. Throws std::runtime_error, before anything is
// allocated, when it would exceed kMaxFrameSize pixels in either direction.
RenderFrame MakeFrame(const ScreenRect& rect);

// The lights with their directions turned by the inverse view into model space.
std::vector<Light> ViewLights(const std::vector<Light>& lights, const Matrix3& view);

// Renders every row of one view into its float frame, before the palette
// conversion. Raises an Embree error reported while the rows ran once the
// pool is idle; the context stays usable.
RenderFrame context_render_frame(const Context& context, Matrix3 view, bool silhouette);

// context_render_frame followed by the sprite conversion.
Image ContextRenderViewInternal(Context& context, Matrix3 view, bool silhouette);

// A shaded view's sprite and the colours it was matched from (frame_true_color).
struct TrueColorView {
    Image sprite;
    std::vector<std::uint8_t> true_color;
};
TrueColorView context_render_true_color_view(Context& context, Matrix3 view);

// The shaded, dithered sprite of one view, and its flat-grey silhouette.
Image context_render_view(Context& context, Matrix3 view);
Image context_render_silhouette(Context& context, Matrix3 view);

}  // namespace VantorGen
