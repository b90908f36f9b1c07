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
from typing import NamedTuple

import numpy as np
from numpy.typing import NDArray

from ..base.errors import VeskError
from ..base.program import DEFAULT_MAX_SPRITE_SIZE
from ..records.view import View
from .renderer import FRAME_MARGIN, MAX_OFFSET, PAST_ANY_FRAME, PROJECTION_PER_TILE
from .submission import Submission

# Sprites whose larger side has fewer pixels than this show little of the model.
MIN_USEFUL_SPRITE = 8


class ScreenRect(NamedTuple):
    """A frame's first and last pixel column and row, in screen pixels from the anchor."""

    left: int
    top: int
    right: int
    bottom: int

    @property
    def size(self) -> tuple[int, int]:
        return self.right - self.left + 1, self.bottom - self.top + 1


def frame_rects(submissions: Sequence[Submission], views: Sequence[View], units_per_tile: float) -> list[ScreenRect]:
    """The renderer's frame for each view. Coordinates past what any frame
    could reach are clamped there, as the renderer clamps them."""
    corners = _bounding_corners(submissions)
    if corners is None:
        return [EMPTY_RECT] * len(views)
    projection = (PROJECTION_PER_TILE / np.float64(units_per_tile)).astype(np.float32)
    rects = []
    for view in views:
        with np.errstate(over="ignore", invalid="ignore"):
            screen = (corners @ (projection @ view.matrix).T)[:, :2].astype(np.float64)
        screen = np.clip(np.nan_to_num(screen, nan=PAST_ANY_FRAME), -PAST_ANY_FRAME, PAST_ANY_FRAME)
        (left, top), (right, bottom) = np.floor(screen.min(axis=0)), np.ceil(screen.max(axis=0))
        rects.append(
            ScreenRect(
                int(left) - FRAME_MARGIN, int(top) - FRAME_MARGIN, int(right) + FRAME_MARGIN, int(bottom) + FRAME_MARGIN
            )
        )
    return rects


def frame_sizes(
    submissions: Sequence[Submission], views: Sequence[View], units_per_tile: float
) -> list[tuple[int, int]]:
    """Width and height of the renderer's frame for each view, in pixels."""
    return [rect.size for rect in frame_rects(submissions, views, units_per_tile)]


def check_frames(
    model: Path,
    submissions: Sequence[Submission],
    views: Sequence[View],
    units_per_tile: float,
    max_size: int = DEFAULT_MAX_SPRITE_SIZE,
) -> list[str]:
    """Refuse views whose sprites would be too large or too far from the
    anchor for their offsets; return warnings about tiny ones."""
    rects = frame_rects(submissions, views, units_per_tile)
    warnings = check_frame_sizes(model, [rect.size for rect in rects], units_per_tile, max_size)
    reach = max((max(-r.left, -r.top, r.right, r.bottom) for r in rects), default=0)
    if reach > MAX_OFFSET:
        raise VeskError(
            f"{model}: the sprites would lie up to {reach} px from the anchor at units_per_tile {units_per_tile:g}, "
            f"past the {MAX_OFFSET} px that offsets can hold; move the model to its origin, "
            'set anchor = "base" or "center", or raise units_per_tile'
        )
    return warnings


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
            "lower units_per_tile or raise scale to see the model"
        ]
    return []


# The frame of an empty scene: the margin around one pixel.
EMPTY_RECT = ScreenRect(-FRAME_MARGIN, -FRAME_MARGIN, FRAME_MARGIN, FRAME_MARGIN)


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
