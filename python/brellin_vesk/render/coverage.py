"""Which meshes can show in a set at all, worked out from their projected triangles.

A pixel shows the surface its centre meets; only an anti-aliased surface
takes a pixel whose centre it misses, from a 4 x 4 grid of samples inside
it. A part thinner or smaller than a pixel can fall between the centres in
every view and leave no trace in any sprite. A mesh none of whose triangles
holds one of those points in any view is certainly missing from the set,
whatever lies in front of it; one that holds a point may still be hidden
behind others, which is the model's own business.
"""

from __future__ import annotations

import itertools
import math
from collections.abc import Iterator, Sequence

import numpy as np
from numpy.typing import NDArray

from ..records.view import View
from .renderer import MATERIAL_FLAGS, PROJECTION_PER_TILE
from .submission import Submission

# The points the renderer looks at, as lattices in screen pixels: (offset,
# step) on both axes. Pixel centres lie halfway between whole coordinates; the
# samples of a pixel lie a quarter pixel apart, an eighth in from its edges.
CENTRES = (0.5, 1.0)
SAMPLES = (0.125, 0.25)
ANTI_ALIASED = MATERIAL_FLAGS["background_aa"] | MATERIAL_FLAGS["background_aa_dark"]
# A triangle whose inscribed circle is this wide (in lattice steps) holds a
# lattice point wherever it lies: no point is farther than sqrt(1/2) from one.
SURE_INRADIUS = math.sqrt(0.5) * 1.001
# Triangle rows scanned at once; bounds the memory of one step.
ROWS_PER_CHUNK = 1 << 20


def unseen_meshes(frames: Sequence[Sequence[Submission]], views: Sequence[View], units_per_tile: float) -> list[str]:
    """Names of the visible meshes (neither masks nor ghosts, with faces)
    whose triangles hold no point the renderer samples, in any frame and view,
    in order of name."""
    projection = (PROJECTION_PER_TILE / np.float64(units_per_tile)).astype(np.float32).astype(np.float64)
    unseen = dict.fromkeys(s.name for s in frames[0] if not s.mask and len(s.faces)) if frames else {}
    for submissions, view in itertools.product(frames, views):
        to_screen = projection @ view.matrix.astype(np.float64)
        for s in submissions:
            if s.name in unseen and _shows(s, to_screen):
                del unseen[s.name]
        if not unseen:
            break
    return sorted(unseen)


def _shows(submission: Submission, to_screen: NDArray[np.float64]) -> bool:
    screen = (submission.world_vertices() @ to_screen.T)[:, :2]
    corners = screen[submission.faces.astype(np.int64)]
    lattices = [CENTRES] + ([SAMPLES] if any(m["flags"] & ANTI_ALIASED for m in submission.materials) else [])
    return any(_holds_lattice_point((corners - offset) / step) for offset, step in lattices)


def _holds_lattice_point(triangles: NDArray[np.float64]) -> bool:
    """Whether any triangle (T, 3, 2) holds a point of whole coordinates."""
    edges = np.roll(triangles, -1, axis=1) - triangles
    doubled_area = np.abs(edges[:, 0, 0] * edges[:, 1, 1] - edges[:, 0, 1] * edges[:, 1, 0])
    perimeter = np.linalg.norm(edges, axis=2).sum(axis=1)
    inradius = np.divide(doubled_area, perimeter, out=np.zeros_like(perimeter), where=perimeter > 0)
    if bool((inradius >= SURE_INRADIUS).any()):
        return True
    triangles = triangles[doubled_area > 0]
    first_row = np.ceil(triangles[:, :, 1].min(axis=1))
    rows = np.maximum(np.floor(triangles[:, :, 1].max(axis=1)) - first_row + 1, 0).astype(np.int64)
    return any(_rows_hold_point(triangles[a:b], first_row[a:b], rows[a:b]) for a, b in _chunks(rows))


def _rows_hold_point(triangles: NDArray[np.float64], first_row: NDArray[np.float64], rows: NDArray[np.int64]) -> bool:
    """Scan each triangle along the whole rows it spans: a row holds a point
    where the span of the triangle across it reaches a whole x."""
    which = np.repeat(np.arange(len(rows)), rows)
    y = np.repeat(first_row, rows) + (np.arange(len(which)) - np.repeat(np.cumsum(rows) - rows, rows))
    start, end = triangles[which], np.roll(triangles, -1, axis=1)[which]
    low = np.minimum(start[:, :, 1], end[:, :, 1])
    high = np.maximum(start[:, :, 1], end[:, :, 1])
    crossed = (low <= y[:, None]) & (y[:, None] <= high)
    rise = end[:, :, 1] - start[:, :, 1]
    along = np.divide(y[:, None] - start[:, :, 1], rise, out=np.zeros_like(rise), where=rise != 0)
    x = start[:, :, 0] + along * (end[:, :, 0] - start[:, :, 0])
    # An edge lying along the row spans from one of its ends to the other.
    flat = rise == 0
    left = np.where(flat, np.minimum(start[:, :, 0], end[:, :, 0]), x)
    right = np.where(flat, np.maximum(start[:, :, 0], end[:, :, 0]), x)
    left = np.where(crossed, left, np.inf).min(axis=1)
    right = np.where(crossed, right, -np.inf).max(axis=1)
    return bool((np.ceil(left) <= np.floor(right)).any())


def _chunks(rows: NDArray[np.int64]) -> Iterator[tuple[int, int]]:
    """Slices of triangles of about ROWS_PER_CHUNK rows each, at least one triangle."""
    ends = np.cumsum(rows)
    start = 0
    while start < len(rows):
        done = ends[start - 1] if start else 0
        end = max(start + 1, int(np.searchsorted(ends, done + ROWS_PER_CHUNK, side="right")))
        yield start, end
        start = end
