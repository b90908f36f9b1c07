// The opening the sampling and shading tests share: their scenes are seen
// along +z with the identity view, so that model space is screen space, and
// their surfaces take one region whose number every sample shows.
#pragma once

#include <cstdint>
#include <limits>

#include "tests/cpp/scene_builder.h"

namespace VantorGen::screen_space_scenes {

using testing_scenes::backward_quad;
using testing_scenes::facing_quad;
using testing_scenes::flat_material;
using testing_scenes::MeshData;
using testing_scenes::TestScene;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint8_t kRegion = 3;

}  // namespace VantorGen::screen_space_scenes
