/*
 * Renders one view of a scene to a float frame and converts it to a palette image. The bounding
 * box is projected first, giving the pixel rectangle and the depth where rays start; the frame is
 * then allocated and its rows are filled in parallel on the context's pool. Row tasks share one
 * set of inputs but write separate rows. Bounds and size are checked before the first task runs,
 * so an unusable view throws without tracing a ray.
 */
#include "core/render/frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/render/sampling.h"
#include "core/scene/context.h"

namespace VantorGen {

namespace {

// Screen depth of the ray origins when there is nothing to bound.
constexpr float kEmptySceneNearDepth = -512.0f;
// Depth units between the nearest bounding-box corner and the ray origins.
constexpr float kNearDepthGap = 2.0f;

constexpr const char* kNotFinite =
    "Scene bounds are not finite (check units_per_tile, the view matrix and vertex positions)";

// The bits of i pick max or min per axis: i = 5 (binary 101) gives max_x, min_y, max_z. All eight
// corners are needed because a rotation can make any of them the outermost.
std::array<Vector3, 8> box_corners(const Scene& scene) {
    std::array<Vector3, 8> corners;
    for (int i = 0; i < 8; ++i)
        corners[i] = {(i & 1) ? scene.max_x : scene.min_x, (i & 2) ? scene.max_y : scene.min_y,
                      (i & 4) ? scene.max_z : scene.min_z};
    return corners;
}

// The 2^60 limit also leaves room for the margin and for MakeFrame's right - left + 1, about 2^61
// at most. Callers reject NaN first, since std::clamp would let it through.
std::int64_t to_pixel(float integral_value) {
    return static_cast<std::int64_t>(std::clamp(integral_value, -kMaxScreenCoordinate, kMaxScreenCoordinate));
}

}  // namespace

ScreenRect ProjectSceneBounds(const Scene& scene, const Matrix3& model_to_screen) {
    if (scene.bounds_empty()) return {-kFrameMargin, -kFrameMargin, kFrameMargin, kFrameMargin};

    float min_x = kInfinity, max_x = -kInfinity, min_y = kInfinity, max_y = -kInfinity;
    for (const Vector3& corner : box_corners(scene)) {
        const Vector3 screen = model_to_screen * corner;
        const float x = screen.x, y = screen.y;
        // Tested per corner because to_pixel would turn an infinity into an ordinary large
        // coordinate.
        if (!std::isfinite(x) || !std::isfinite(y)) throw std::runtime_error(kNotFinite);
        // Rounding goes outward: x from 2.3 to 7.1 becomes 2 to 8, then 1 to 9 with the margin.
        min_x = std::min(min_x, std::floor(x));
        max_x = std::max(max_x, std::ceil(x));
        min_y = std::min(min_y, std::floor(y));
        max_y = std::max(max_y, std::ceil(y));
    }
    return {to_pixel(min_x) - kFrameMargin, to_pixel(min_y) - kFrameMargin, to_pixel(max_x) + kFrameMargin,
            to_pixel(max_y) + kFrameMargin};
}

float NearDepth(const Scene& scene, const Matrix3& model_to_screen) {
    if (scene.bounds_empty()) return kEmptySceneNearDepth;
    float nearest = kInfinity;
    for (const Vector3& corner : box_corners(scene)) {
        const float depth = (model_to_screen * corner).z;
        // Rays would start nowhere; std::min alone would skip a NaN.
        if (!std::isfinite(depth)) throw std::runtime_error(kNotFinite);
        nearest = std::min(nearest, depth);
    }
    // Depth grows away from the viewer, so a nearest corner at 10 starts the rays at 8.
    return nearest - kNearDepthGap;
}

RenderFrame MakeFrame(const ScreenRect& rect) {
    // Both ends are inclusive, so the empty scene's -1 to 1 makes 3 pixels.
    const std::int64_t width = rect.right - rect.left + 1;
    const std::int64_t height = rect.bottom - rect.top + 1;
    if (width > kMaxFrameSize || height > kMaxFrameSize)
        throw std::runtime_error("Scene bounds too large to render (" + std::to_string(width) + "x" +
                                 std::to_string(height) + " pixels; max " + std::to_string(kMaxFrameSize) + "x" +
                                 std::to_string(kMaxFrameSize) + "). Check units_per_tile or scene scale.");
    RenderFrame frame;
    frame.width = static_cast<std::uint32_t>(width);
    frame.height = static_cast<std::uint32_t>(height);
    // With left = -1, column 0 is centred at -1.5 and its samples run from -1.875 to -1.125.
    frame.origin_x = static_cast<float>(rect.left) - 0.5f;
    frame.origin_y = static_cast<float>(rect.top) - 0.5f;
    // Pixels must start empty: render_pixel leaves the colour untouched where no surface is
    // chosen.
    frame.pixels.assign(std::size_t(frame.width) * frame.height, PixelSample{});
    return frame;
}

std::vector<Light> ViewLights(const std::vector<Light>& lights, const Matrix3& view) {
    // Hit normals are in model space, so turning the lights once here spares a transform per
    // sample. Directions are not renormalised, so a view that scales also scales the lighting.
    const Matrix3 view_to_model = InverseMatrix3(view);
    std::vector<Light> turned = lights;
    for (Light& light : turned) light.direction = view_to_model * light.direction;
    return turned;
}

RenderFrame context_render_frame(const Context& context, Matrix3 view, bool silhouette) {
    const Scene& scene = *context.scene;
    // The view applies first, then the projection; the inverse of this product takes screen points
    // back to model space.
    const Matrix3 model_to_screen = context.projection * view;
    const ScreenRect rect = ProjectSceneBounds(scene, model_to_screen);
    const float near_depth = NearDepth(scene, model_to_screen);
    RenderFrame frame = MakeFrame(rect);

    // Holds references to frame and context, so both must outlive the pool run.
    const RowRenderInputs inputs{frame, context, InverseMatrix3(model_to_screen), near_depth, silhouette,
                                 ViewLights(context.lights, view)};
    EmbreeErrorLog* errors = context.errors.get();
    context.pool->run(static_cast<int>(frame.height), [&inputs, errors](int row) {
        const ErrorLogScope scope(errors);  // the workers serve every context
        RenderRow(inputs, row);
    });
    // The device's error function only records on the workers.
    context.errors->throw_if_any();
    return frame;
}

// The silhouette flag affects only sampling; the conversion uses the same context settings either
// way.
Image ContextRenderViewInternal(Context& context, Matrix3 view, bool silhouette) {
    RenderFrame frame = context_render_frame(context, view, silhouette);
    return frame_to_image(frame, context.palette, context.dither_mode, context.stability, context.matching);
}

// One render serves both results, so the sprite and its colours come from identical samples.
TrueColorView context_render_true_color_view(Context& context, Matrix3 view) {
    RenderFrame frame = context_render_frame(context, view, false);
    // Before the conversion, which diffuses error into the frame.
    std::vector<std::uint8_t> true_color = frame_true_color(frame);
    return {frame_to_image(frame, context.palette, context.dither_mode, context.stability, context.matching),
            std::move(true_color)};
}

Image context_render_view(Context& context, Matrix3 view) { return ContextRenderViewInternal(context, view, false); }

Image context_render_silhouette(Context& context, Matrix3 view) {
    return ContextRenderViewInternal(context, view, true);
}

}  // namespace VantorGen
