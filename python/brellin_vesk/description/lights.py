"""Lights of a description, and the set used when a description gives none.

Descriptions give directions from the surface towards the light in the
model's own axes (y up, +z the model's front; in image 0 -x faces the viewer's
front left and +z the front right). A `Light` holds its direction in the
renderer's mirrored axes, as `light_from_model_axes` makes it. The renderer
turns lights with every view, so all images are lit alike.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

from ..geometry.handedness import renderer_vector


@dataclass(frozen=True)
class Light:
    """One light: `type` is one of hemi, diffuse and specular, the direction
    a unit vector in the renderer's axes."""

    type: str
    shadow: bool
    intensity: float
    direction: tuple[float, float, float]


def unit_direction(x: float, y: float, z: float) -> tuple[float, float, float]:
    """The renderer scales a light by the length of its direction; a direction is only a direction."""
    length = math.sqrt(x * x + y * y + z * z)
    return x / length, y / length, z / length


def light_from_model_axes(
    type: str,  # noqa: A002 -- the attribute's name, which callers pass by keyword
    shadow: bool,
    intensity: float,
    direction: tuple[float, float, float],
) -> Light:
    """A light whose direction is given in the model's own axes, of any length."""
    return Light(type, shadow, intensity, renderer_vector(*unit_direction(*direction)))


# The key light comes from above the viewer's left shoulder: tops brightest,
# front-left faces half lit, front-right faces in half shade, which is how
# sprites of this kind are usually lit. The sky fill keeps shaded faces
# readable and the weak highlight marks curvature.
KEY_DIRECTION = (-1.0, 1.6, 0.35)
DEFAULT_LIGHTS: tuple[Light, ...] = (
    light_from_model_axes("hemi", shadow=False, intensity=0.4, direction=(0.0, 1.0, 0.0)),
    light_from_model_axes("diffuse", shadow=True, intensity=0.7, direction=KEY_DIRECTION),
    light_from_model_axes("specular", shadow=True, intensity=0.2, direction=KEY_DIRECTION),
)
