"""Lights as the renderer reads them, and the set used when a description gives none.

Directions point from the surface towards the light, in the object's axes as
seen in image 0 (y up; -x is the viewer's front left, -z the front right).
The renderer turns them with every view, so all images are lit alike.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import _vesk_renderer as native

LIGHT_TYPES: dict[str, int] = {
    "hemi": native.LIGHT_HEMI,
    "diffuse": native.LIGHT_DIFFUSE,
    "specular": native.LIGHT_SPECULAR,
}


@dataclass(frozen=True)
class Light:
    """One light; the renderer reads these four attributes by name."""

    type: int
    shadow: bool
    intensity: float
    direction: tuple[float, float, float]


def unit_direction(x: float, y: float, z: float) -> tuple[float, float, float]:
    """The renderer scales a light by the length of its direction; a direction is only a direction."""
    length = math.sqrt(x * x + y * y + z * z)
    return x / length, y / length, z / length


# The key light comes from above the viewer's left shoulder: tops brightest,
# front-left faces half lit, front-right faces in half shade, which is how
# sprites of this kind are usually lit. The sky fill keeps shaded faces
# readable and the weak highlight marks curvature.
KEY_DIRECTION = unit_direction(-1.0, 1.6, -0.35)
DEFAULT_LIGHTS: tuple[Light, ...] = (
    Light(type=native.LIGHT_HEMI, shadow=False, intensity=0.4, direction=(0.0, 1.0, 0.0)),
    Light(type=native.LIGHT_DIFFUSE, shadow=True, intensity=0.7, direction=KEY_DIRECTION),
    Light(type=native.LIGHT_SPECULAR, shadow=True, intensity=0.2, direction=KEY_DIRECTION),
)
