"""The views of a sprite set: turns about the vertical axis, optionally tilted first."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from .config import Views
from .handedness import renderer_turn

# Screen projection of the renderer with one model unit per tile, in the
# renderer's (mirrored) axes; rows give screen x, screen y (down) and depth. A
# tile edge along x moves 32 px right and 16 px up, one along z 32 px left and
# 16 px up. In the model's own axes z runs 32 px right and 16 px down.
PROJECTION_PER_TILE: NDArray[np.float64] = np.array(
    [
        [32.0, 0.0, -32.0],
        [-16.0, -16.0 * math.sqrt(6.0), -16.0],
        [16.0 * math.sqrt(3.0), -16.0 * math.sqrt(2.0), 16.0 * math.sqrt(3.0)],
    ]
)


@dataclass(frozen=True)
class View:
    """One image: turned by `rotation` degrees about y (counter-clockwise seen
    from above) after a tilt of `tilt` degrees about the object's `axis`, both
    in the model's own right-handed axes. Image 0 looks at the model's front
    (+z) from its front-right corner, from above."""

    rotation: float
    tilt: float = 0.0
    axis: str = "x"

    @property
    def matrix(self) -> NDArray[np.float32]:
        """The 3x3 matrix the renderer applies to its (mirrored) points."""
        model_turn = _turn("y", self.rotation) @ _turn(self.axis, self.tilt)
        return renderer_turn(model_turn).astype(np.float32)


def view_list(views: Views) -> list[View]:
    """Every image in order: the main turns, then each tilt group's."""
    result = [View(rotation=_step(views.rotations, k)) for k in range(views.rotations)]
    for group in views.tilts:
        count = group.rotations or views.rotations
        result += [View(rotation=_step(count, k), tilt=group.angle, axis=group.axis) for k in range(count)]
    return result


def _step(count: int, k: int) -> float:
    return 360.0 * k / count


def _turn(axis: str, degrees: float) -> NDArray[np.float64]:
    """Right-handed rotation, with the quarter turns exact (cos 90 deg is not 0 in floating point)."""
    radians = math.radians(degrees)
    c, s = _snap(math.cos(radians)), _snap(math.sin(radians))
    if axis == "x":
        return np.array([[1.0, 0.0, 0.0], [0.0, c, -s], [0.0, s, c]])
    if axis == "y":
        return np.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]])
    return np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])


def _snap(value: float) -> float:
    return round(value) if abs(value - round(value)) < 1e-12 else value
