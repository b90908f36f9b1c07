"""Closed surfaces whose faces all point inwards.

A surface is closed when every edge between two positions is crossed by
exactly two faces, once each way: it then bounds a solid, and its faces point
outwards exactly when the volume they enclose, summed with its sign, is
positive. Such a surface wound the other way round is seen from behind from
every side and renders nearly black; turned round it is right. Open surfaces
say nothing about which side is their front and are left alone, and so is a
closed surface within the bounds of another (the inner wall of a hollow
solid faces inwards on purpose).
"""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray


def inside_out_faces(
    vertices: NDArray[np.float64], faces: NDArray[np.int64], welded: NDArray[np.int64]
) -> NDArray[np.bool_]:
    """The faces of the closed surfaces among `faces` that enclose a negative
    volume; `welded` numbers the vertices by position (`normals.weld`)."""
    if len(faces) == 0:
        return np.zeros(0, dtype=bool)
    position = welded[faces]
    proper = np.all(position != np.roll(position, 1, axis=1), axis=1)
    component = _components(position)
    count = int(component.max()) + 1
    v0, v1, v2 = (vertices[faces[:, k]] for k in range(3))
    volume = np.bincount(component, np.einsum("ij,ij->i", v0, np.cross(v1, v2)), minlength=count)
    # Most pieces enclose a positive volume: only those that do not are first checked for being closed.
    candidates = np.flatnonzero(_closed(position, proper, component, volume < 0) & (volume < 0))
    turned = np.zeros(count, dtype=bool)
    if len(candidates):
        closed = np.flatnonzero(_closed(position, proper, component, np.ones(count, dtype=bool)))
        turned[candidates] = ~_enclosed(vertices[faces], component, count, candidates, closed)
    result: NDArray[np.bool_] = turned[component]
    return result


def _closed(
    position: NDArray[np.int64], proper: NDArray[np.bool_], component: NDArray[np.int64], asked: NDArray[np.bool_]
) -> NDArray[np.bool_]:
    """Which pieces are closed, of those ASKED (the others are not looked at)."""
    faces = asked[component]
    if not faces.any():
        return np.zeros(len(asked), dtype=bool)
    open_faces = proper[faces] & ~_closed_edges(position[faces], proper[faces])
    is_open = np.bincount(component[faces][open_faces], minlength=len(asked)) > 0
    closed: NDArray[np.bool_] = asked & ~is_open
    return closed


def _components(position: NDArray[np.int64]) -> NDArray[np.int64]:
    """The connected piece of each face, numbered from 0: faces that share a
    position are connected."""
    # Every corner's position is linked to its face's first position; each
    # round hooks the larger root of every link under the smaller and then
    # follows the roots to the top, so the rounds are few, and links whose
    # ends have one root are done with. Positions are far fewer than 2**30,
    # and gathers of half the width are faster.
    start, end = np.repeat(position[:, 0], 2).astype(np.int32), position[:, 1:].reshape(-1).astype(np.int32)
    root = np.arange(int(position.max()) + 1, dtype=np.int32)
    while len(start):
        at_start, at_end = root[start], root[end]
        low = np.minimum(at_start, at_end)
        apart = low != np.maximum(at_start, at_end)
        np.minimum.at(root, (at_start + at_end - low)[apart], low[apart])
        jumped = root[root]
        while not np.array_equal(jumped, root):
            root, jumped = jumped, jumped[jumped]
        start, end = start[apart], end[apart]
    pieces: NDArray[np.int64] = np.unique(root[position[:, 0]], return_inverse=True)[1].reshape(-1).astype(np.int64)
    return pieces


def _closed_edges(position: NDArray[np.int64], proper: NDArray[np.bool_]) -> NDArray[np.bool_]:
    """Whether each of a face's edges is crossed by no other face its own way
    and by exactly one the other way."""
    start = position.reshape(-1)
    end = np.roll(position, -1, axis=1).reshape(-1)
    # One number per directed edge: positions are far fewer than 2**31.
    count = int(position.max()) + 1
    forward, backward = start * count + end, end * count + start
    keys, crossings = np.unique(forward[np.repeat(proper, 3)], return_counts=True)

    def crossed(edges: NDArray[np.int64]) -> NDArray[np.int64]:
        at = np.minimum(np.searchsorted(keys, edges), len(keys) - 1)
        found: NDArray[np.int64] = np.where(keys[at] == edges, crossings[at], 0)
        return found

    closed: NDArray[np.bool_] = np.all(((crossed(forward) == 1) & (crossed(backward) == 1)).reshape(-1, 3), axis=1)
    return closed


def _enclosed(
    corners: NDArray[np.float64],
    component: NDArray[np.int64],
    count: int,
    candidates: NDArray[np.int64],
    closed: NDArray[np.int64],
) -> NDArray[np.bool_]:
    """Whether each candidate piece lies within the bounds of another closed piece."""
    low = np.full((count, 3), np.inf)
    high = np.full((count, 3), -np.inf)
    np.minimum.at(low, component, corners.min(axis=1))
    np.maximum.at(high, component, corners.max(axis=1))
    inside = [
        bool(np.any(np.all(low[closed] <= low[c], axis=1) & np.all(high[closed] >= high[c], axis=1) & (closed != c)))
        for c in candidates
    ]
    return np.array(inside, dtype=bool)
