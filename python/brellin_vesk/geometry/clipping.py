"""Convex polygons clipped against axis-aligned half-planes, many at once.

A batch of polygons is an array of shape (N, K, A): N polygons of up to K
corners, each corner A attributes (positions, normals, texture coordinates,
...), with the number of corners of each polygon in `counts`. Clipping acts on
one attribute column and interpolates every attribute linearly along the cut
edges, which is exact for anything that varies linearly over a triangle.

Cut points are computed from the edge's endpoints ordered by their value in
the clipped column, never by the polygon's winding, so two triangles that
share an edge, or the two sides of one cut, get bit-identical points: the
pieces of a cut mesh meet without cracks.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

type Polygons = tuple[NDArray[np.float64], NDArray[np.int64]]


def triangles_as_polygons(corners: NDArray[np.float64]) -> Polygons:
    """A batch of triangles (N, 3, A) as polygons."""
    return corners, np.full(len(corners), 3, dtype=np.int64)


def clip_polygons(polygons: Polygons, column: int, bound: NDArray[np.float64], keep_below: bool) -> Polygons:
    """Keep the part of polygon n where attribute `column` is at least
    `bound[n]` (or, with `keep_below`, at most). A bound of -inf (+inf with
    `keep_below`) keeps the whole polygon."""
    points, counts = polygons
    n, k, _ = points.shape
    if n == 0:
        return polygons
    corner = np.arange(k)
    valid = corner < counts[:, None]
    following = points[np.arange(n)[:, None], (corner + 1) % np.maximum(counts, 1)[:, None]]
    bound = np.asarray(bound, dtype=np.float64)[:, None]
    sign = -1.0 if keep_below else 1.0
    with np.errstate(invalid="ignore"):
        inside = sign * (points[..., column] - bound) >= 0
        next_inside = sign * (following[..., column] - bound) >= 0
    crossing = valid & (inside != next_inside)
    cut = _cut_points(points, following, column, bound)
    candidates = np.stack([points, cut], axis=2).reshape(n, 2 * k, -1)
    keep = np.stack([valid & inside, crossing], axis=2).reshape(n, 2 * k)
    order = np.argsort(~keep, axis=1, kind="stable")
    new_counts = keep.sum(axis=1)
    width = max(int(new_counts.max()), 1)
    kept = np.take_along_axis(candidates, order[:, :width, None], axis=1)
    return kept, new_counts.astype(np.int64)


def _cut_points(
    points: NDArray[np.float64], following: NDArray[np.float64], column: int, bound: NDArray[np.float64]
) -> NDArray[np.float64]:
    low_first = points[..., column] <= following[..., column]
    low = np.where(low_first[..., None], points, following)
    high = np.where(low_first[..., None], following, points)
    with np.errstate(invalid="ignore", divide="ignore", over="ignore"):
        t = (bound - low[..., column]) / (high[..., column] - low[..., column])
        cut: NDArray[np.float64] = low + (high - low) * t[..., None]
    cut[..., column] = np.broadcast_to(bound, cut.shape[:2])
    return cut


def fan_triangles(polygons: Polygons) -> tuple[NDArray[np.float64], NDArray[np.int64]]:
    """The polygons as triangles (T, 3, A) fanned from their first corner, and
    the index of the polygon each came from."""
    points, counts = polygons
    _, k, _ = points.shape
    fans = np.arange(1, max(k - 1, 1))
    use = fans[None, :] < (counts[:, None] - 1)
    source, fan = np.nonzero(use)
    triangles = np.stack([points[source, 0], points[source, fans[fan]], points[source, fans[fan] + 1]], axis=1)
    return triangles, source.astype(np.int64)


def triangle_areas(corners: NDArray[np.float64]) -> NDArray[np.float64]:
    """Twice the area of each triangle of corner positions (T, 3, D), D 2 or 3."""
    a, b = corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]
    if corners.shape[2] == 2:
        return np.abs(a[:, 0] * b[:, 1] - a[:, 1] * b[:, 0])
    return np.linalg.norm(np.cross(a, b), axis=1)
