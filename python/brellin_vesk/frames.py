"""The size of every view's frame, known before anything is rendered.

The renderer's frame for a view is the projected bounding box of everything
added to the scene, widened by a one-pixel margin; its memory and time grow
with the frame's area. Predicting it from the bounds lets a run refuse a
units per tile that would make sprites of tens of thousands of pixels, and
warn about one that makes them a few pixels small, before any work is done.
"""

from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path

import numpy as np
from numpy.typing import NDArray

from .choices import DEFAULT_MAX_SPRITE_SIZE
from .errors import VeskError
from .scene import Submission
from .views import PROJECTION_PER_TILE, View

# Pixels the renderer adds on every side of the projected bounds.
FRAME_MARGIN = 1
# Frames of an empty scene: the margin around one pixel.
EMPTY_FRAME = (2 * FRAME_MARGIN + 1, 2 * FRAME_MARGIN + 1)
# Sprites whose larger side has fewer pixels than this show little of the model.
MIN_USEFUL_SPRITE = 8
# Where spans of overflowing projections are clamped, as the renderer does.
_PAST_ANY_FRAME = float(2**60)


def frame_sizes(submissions: Sequence[Submission], views: Sequence[View], units_per_tile: float) -> list[tuple[int, int]]:
    """Width and height of the renderer's frame for each view, in pixels. Sizes
    past what any frame could be are clamped there, so they stay integers."""
    corners = _bounding_corners(submissions)
    if corners is None:
        return [EMPTY_FRAME] * len(views)
    projection = (PROJECTION_PER_TILE / np.float64(units_per_tile)).astype(np.float32)
    sizes = []
    for view in views:
        with np.errstate(over="ignore", invalid="ignore"):
            screen = corners @ (projection @ view.matrix).T
            spans = np.ceil(screen[:, :2].max(axis=0)).astype(np.float64) - np.floor(screen[:, :2].min(axis=0))
        spans = np.minimum(np.nan_to_num(spans, nan=_PAST_ANY_FRAME, posinf=_PAST_ANY_FRAME), _PAST_ANY_FRAME)
        width, height = (int(span) + 1 + 2 * FRAME_MARGIN for span in spans)
        sizes.append((width, height))
    return sizes


def check_frame_sizes(
    model: Path, sizes: Sequence[tuple[int, int]], units_per_tile: float, max_size: int = DEFAULT_MAX_SPRITE_SIZE
) -> list[str]:
    """Refuse frames past `max_size` pixels on a side; return a warning when
    even the largest sprite would be tiny."""
    if not sizes:
        return []
    width, height = max(sizes, key=max)
    if max(width, height) > max_size:
        raise VeskError(
            f"{model}: the sprites would be up to {width}x{height} px at units_per_tile {units_per_tile:g} "
            f"(at most {max_size}; raise units_per_tile or pass --max-size)"
        )
    across = max(width, height) - 2 * FRAME_MARGIN
    if across < MIN_USEFUL_SPRITE:
        return [
            f"{model}: the sprites are at most {across} px across at units_per_tile {units_per_tile:g}; "
            "lower units_per_tile to see the model"
        ]
    return []


def _bounding_corners(submissions: Sequence[Submission]) -> NDArray[np.float32] | None:
    """The 8 corners of the box around every vertex placed in the scene (the
    renderer bounds them all, used by a face or not), or None for no vertices."""
    placed = [s.world_vertices() for s in submissions if len(s.vertices)]
    if not placed:
        return None
    points = np.concatenate(placed).astype(np.float32)
    low, high = points.min(axis=0), points.max(axis=0)
    pick = np.array([[(i >> axis) & 1 for axis in range(3)] for i in range(8)], dtype=bool)
    return np.where(pick, high, low).astype(np.float32)
