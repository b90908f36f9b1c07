"""One image of a set as the description asks for it: a turn after a tilt."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from ..geometry.handedness import renderer_turn


@dataclass(frozen=True)
class View:
    """One image: turned by `rotation` degrees about y (counter-clockwise seen
    from above) after a tilt of `tilt` degrees about the object's `axis`, both
    in the model's own right-handed axes. Image 0 looks from above at the
    corner between the model's front (+z) and its own right side (-x): the
    front is drawn on the viewer's lower right, the right side on the lower
    left."""

    rotation: float
    tilt: float = 0.0
    axis: str = "x"

    @property
    def matrix(self) -> NDArray[np.float32]:
        """The 3x3 matrix the renderer applies to its (mirrored) points."""
        model_turn = _turn("y", self.rotation) @ _turn(self.axis, self.tilt)
        return renderer_turn(model_turn).astype(np.float32)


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
