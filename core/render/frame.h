// One view of a committed scene: its screen rectangle, its frame and the
// per-view inputs of the row tasks, dispatched on the context's pool.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math.h"
#include "core/palette/sprite.h"
#include "core/render/pixel.h"
#include "core/scene/light.h"

namespace VantorGen {

struct Context;
struct Scene;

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

// Throws std::runtime_error when the projected bounds are not finite.
ScreenRect ProjectSceneBounds(const Scene& scene, const Matrix3& model_to_screen);

// Throws std::runtime_error when the frame would exceed 16384 pixels in
// either direction, and raises an Embree error reported during the rows.
Image ContextRenderViewInternal(Context& context, Matrix3 view, bool silhouette);

}  // namespace VantorGen
