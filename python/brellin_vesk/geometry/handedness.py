"""From the model's right-handed axes to the renderer's left-handed ones.

Model files are right-handed (glTF says so; OBJ, PLY, STL and the rest by
convention). The renderer's fixed projection treats its space as
left-handed: a step along its x moves 32 px right and 16 px up on screen, one
along its z 32 px left and 16 px up. Mirroring z at import makes a sprite show
the model as a right-handed viewer sees it, with lettering reading the right
way round. Everything the description says (turns, tilts, light directions)
stays in the model's own axes and is converted here.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

# Renderer point = MIRROR @ model point (after the up axis is turned to y).
MIRROR: NDArray[np.float64] = np.diag([1.0, 1.0, -1.0])


def renderer_vector(x: float, y: float, z: float) -> tuple[float, float, float]:
    """A direction in the model's axes as the renderer's axes have it."""
    return x, y, -z


def renderer_turn(model_turn: NDArray[np.float64]) -> NDArray[np.float64]:
    """A rotation of the model in its own axes as the renderer applies it to
    mirrored points: mirror back, turn, mirror again."""
    return MIRROR @ model_turn @ MIRROR
