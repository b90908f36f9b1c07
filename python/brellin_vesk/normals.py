"""Vertex normals for meshes whose file has none, and per-corner geometry.

Shading needs one normal per vertex. Where the file gives none, faces that
meet at a shared position are smoothed together unless they bend by more than
the crease angle, so a cylinder is round while a box keeps its edges. The
result is per corner (three vertices per face), which also serves faces that
are to be shaded flat.
"""

from __future__ import annotations

import itertools
import math

import numpy as np
from numpy.typing import NDArray

CREASE_DEGREES = 40.0
# Pairs of corners compared at once; bounds the memory of one step.
PAIRS_PER_CHUNK = 1 << 21


def face_normals(vertices: NDArray[np.float64], faces: NDArray[np.int64]) -> NDArray[np.float64]:
    """Unnormalised face normals by the right-hand rule; their length is twice the area."""
    v0, v1, v2 = (vertices[faces[:, i]] for i in range(3))
    return np.cross(v1 - v0, v2 - v0)


def unit(vectors: NDArray[np.float64]) -> NDArray[np.float64]:
    """Rows scaled to length 1; zero rows stay zero."""
    length = np.linalg.norm(vectors, axis=-1, keepdims=True)
    return np.divide(vectors, length, out=np.zeros_like(vectors), where=length > 0)


def crease_normals(
    vertices: NDArray[np.float64], faces: NDArray[np.int64], crease_degrees: float = CREASE_DEGREES
) -> NDArray[np.float64]:
    """Normals of the 3F corners, shape (F, 3, 3): each corner averages, weighted
    by area, the faces at the same position within the crease angle of its own."""
    area_normals = face_normals(vertices, faces)
    directions = unit(area_normals)
    _, welded = np.unique(vertices, axis=0, return_inverse=True)
    corner_position = welded.reshape(-1)[faces].reshape(-1)
    corner_face = np.repeat(np.arange(len(faces)), 3)

    # Corners sorted by position: each corner is compared with every corner of
    # its position's run (its group), its own included.
    order = np.argsort(corner_position, kind="stable")
    sorted_position = corner_position[order]
    run_start = np.flatnonzero(np.r_[True, sorted_position[1:] != sorted_position[:-1]])
    run_length = np.diff(np.r_[run_start, len(order)])
    group_start = np.repeat(run_start, run_length)
    group_size = np.repeat(run_length, run_length)

    threshold = math.cos(math.radians(crease_degrees))
    summed = np.zeros((len(order), 3))
    for first, last in _chunks(group_size):
        sizes = group_size[first:last]
        own = np.repeat(np.arange(first, last), sizes)
        within = np.arange(len(own)) - np.repeat(np.cumsum(sizes) - sizes, sizes)
        other = np.repeat(group_start[first:last], sizes) + within
        own_face, other_face = corner_face[order[own]], corner_face[order[other]]
        close = np.einsum("ij,ij->i", directions[own_face], directions[other_face]) >= threshold
        np.add.at(summed, order[own[close]], area_normals[other_face[close]])
    return unit(summed).reshape(-1, 3, 3)


def _chunks(sizes: NDArray[np.int64]) -> list[tuple[int, int]]:
    """Split positions so that each slice compares at most about PAIRS_PER_CHUNK pairs."""
    bounds = np.searchsorted(np.cumsum(sizes), np.arange(PAIRS_PER_CHUNK, int(sizes.sum()), PAIRS_PER_CHUNK))
    edges = [0, *sorted(set(int(b) + 1 for b in bounds)), len(sizes)]
    return [(a, b) for a, b in itertools.pairwise(edges) if b > a]
