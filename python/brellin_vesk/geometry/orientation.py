"""The turn that stands a model upright with its front towards +z.

The tool works in right-handed axes with y up and the model's front along +z
(glTF's own), its right along +x. A file stored otherwise names the axes that
are its up and its front; a few degrees about x, y and z, applied in that
order, then straighten a model stored slightly tilted.
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import NDArray

AXIS_VECTORS: dict[str, tuple[float, float, float]] = {
    "x": (1.0, 0.0, 0.0),
    "-x": (-1.0, 0.0, 0.0),
    "y": (0.0, 1.0, 0.0),
    "-y": (0.0, -1.0, 0.0),
    "z": (0.0, 0.0, 1.0),
    "-z": (0.0, 0.0, -1.0),
}


def default_front(up: str) -> str:
    """The front of a model whose file says only its up axis: +z, or -y for
    a model standing on z (a z-up file's front faces its -y)."""
    return "-y" if up.endswith("z") else "z"


def parallel(first: str, second: str) -> bool:
    return first[-1] == second[-1]


def upright(up: str, front: str, rotate: tuple[float, float, float]) -> NDArray[np.float64]:
    """The matrix taking the file's axes to the tool's: `up` to +y, `front`
    to +z, then turned by `rotate` degrees about x, then y, then z, each by
    the right-hand rule."""
    up_vector, front_vector = np.array(AXIS_VECTORS[up]), np.array(AXIS_VECTORS[front])
    axes: NDArray[np.float64] = np.array([np.cross(up_vector, front_vector), up_vector, front_vector]) + 0.0
    if not any(rotate):
        return axes  # + 0.0 above made its -0.0 0.0, as the matrices always had
    turn = np.eye(3)
    for axis, degrees in enumerate(rotate):
        turn = _about(axis, degrees) @ turn
    result: NDArray[np.float64] = turn @ axes
    return result


def _about(axis: int, degrees: float) -> NDArray[np.float64]:
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    i, j = (axis + 1) % 3, (axis + 2) % 3
    turn = np.eye(3)
    turn[i, i], turn[i, j], turn[j, i], turn[j, j] = c, -s, s, c
    return turn
