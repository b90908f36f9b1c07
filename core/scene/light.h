// One light source of a context, as given to its constructor.
#pragma once

#include <cstdint>

#include "core/math.h"

namespace VantorGen {

enum LightType : std::uint16_t {
    LIGHT_HEMI = 0,
    LIGHT_DIFFUSE = 1,
    LIGHT_SPECULAR = 2,  // and every other value
};

struct Light {
    std::uint16_t type = LIGHT_HEMI;
    std::uint16_t shadow = 0;  // 1: cast a shadow ray toward the light
    Vector3 direction;         // from the surface toward the light, not normalised
    float intensity = 0.0f;
};

}  // namespace VantorGen
