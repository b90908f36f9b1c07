"""Vertex normals for meshes whose file has none, and per-corner geometry.

Shading needs one normal per vertex. Where the file gives none, faces that
meet at a shared position are smoothed together unless they bend by more than
the crease angle, so a cylinder is round while a box keeps its edges. The
result is per corner (three vertices per face), which also serves faces that
are to be shaded flat.

The work is linear in the number of corners: positions are welded by hashing
their bits; at a position whose faces all lie close to their mean direction
every corner simply gets their sum; elsewhere each corner is compared with
the corners at its position, and a position where very many faces meet (a
fan's centre) compares their distinct directions instead. Faces without area
(a broken file's all-zero vertices) take no part.
"""

from __future__ import annotations

import itertools
import math

import numpy as np
from numpy.typing import NDArray

CREASE_DEGREES = 40.0
# Pairs of corners compared at once; bounds the memory of one step.
PAIRS_PER_CHUNK = 1 << 21
# Corners at one position above which their distinct directions are compared
# instead of every pair; also the most distinct directions so compared, beyond
# which such a position is shaded flat.
CROWD = 64
# Directions closer than this (per component) count as one at a crowded position.
DIRECTION_STEP = 1.0 / 1024.0


def face_normals(vertices: NDArray[np.float64], faces: NDArray[np.int64]) -> NDArray[np.float64]:
    """Unnormalised face normals by the right-hand rule; their length is twice the area."""
    v0, v1, v2 = (vertices[faces[:, i]] for i in range(3))
    return np.cross(v1 - v0, v2 - v0)


def unit(vectors: NDArray[np.float64]) -> NDArray[np.float64]:
    """Rows scaled to length 1; zero rows stay zero. Always floats: an empty
    `np.bincount` is int64 even when it is given weights."""
    length = np.linalg.norm(vectors, axis=-1, keepdims=True)
    return np.divide(vectors, length, out=np.zeros(np.shape(vectors)), where=length > 0)


def weld(rows: NDArray[np.float64]) -> tuple[NDArray[np.int64], NDArray[np.int64]]:
    """An id per row, equal for rows of exactly the same values, and the first
    row of each id. Sorting a 64-bit hash of the values' bits is several times
    faster than sorting rows; equal hashes of different rows are checked for,
    and then the rows are sorted after all."""
    rows = np.ascontiguousarray(rows + 0.0)  # + 0.0 makes -0.0 0.0
    if len(rows) == 0:
        return np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int64)
    bits = rows.view(np.uint64).reshape(rows.shape)
    hashes = _mix(bits[:, 0])
    for column in bits.T[1:]:
        hashes = _mix(hashes ^ column)
    order = np.argsort(hashes, kind="stable")
    sorted_hashes = hashes[order]
    starts = np.r_[True, sorted_hashes[1:] != sorted_hashes[:-1]]
    ids = np.empty(len(rows), dtype=np.int64)
    ids[order] = np.cumsum(starts) - 1
    first = order[starts]
    if not np.array_equal(bits[first[ids]], bits):
        _, first, ids = np.unique(rows, axis=0, return_index=True, return_inverse=True)
    return ids.reshape(-1), first


def _mix(h: NDArray[np.uint64]) -> NDArray[np.uint64]:
    """The splitmix64 finaliser: every input bit moves every output bit."""
    h = (h ^ (h >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    h = (h ^ (h >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return h ^ (h >> np.uint64(31))


def crease_normals(
    vertices: NDArray[np.float64], faces: NDArray[np.int64], crease_degrees: float = CREASE_DEGREES
) -> NDArray[np.float64]:
    """Normals of the 3F corners, shape (F, 3, 3): each corner averages, weighted
    by area, the faces at the same position within the crease angle of its own.
    Corners of faces without area get a zero normal (such faces are never hit)."""
    area_normals = face_normals(vertices, faces)
    directions = unit(area_normals)
    threshold = math.cos(math.radians(crease_degrees))
    corner_face = np.repeat(np.arange(len(faces)), 3)
    position = weld(vertices)[0][faces]
    face_has_area = directions.any(axis=1)

    # Where all faces of a position lie within half the crease angle of their
    # mean, every pair is within the crease angle: each corner gets the sum.
    # (Arrays of one row per corner are few: at a million faces each costs
    # more in fresh memory than the arithmetic on it.)
    count = int(position.max()) + 1 if len(position) else 0
    group_sum = np.column_stack(
        [np.bincount(position.reshape(-1), np.repeat(area_normals[:, k], 3), count) for k in range(3)]
    )
    group_direction = unit(group_sum)
    spread = np.column_stack(
        [np.einsum("ij,ij->i", directions, group_direction[position[:, k]]) for k in range(3)]
    ).reshape(-1)
    position = position.reshape(-1)
    has_area = np.repeat(face_has_area, 3)
    rough_position = np.zeros(count, dtype=bool)
    rough_position[position[has_area & (spread < math.cos(math.radians(crease_degrees) / 2))]] = True
    normals = group_direction[position]
    if not face_has_area.all():
        normals[~has_area] = 0.0

    # Elsewhere each corner is compared with the corners at its position (its
    # group), its own included; faces without area take no part.
    rough = np.flatnonzero(rough_position[position] & has_area)
    order = rough[np.argsort(position[rough], kind="stable")]
    sorted_position = position[order]
    run_start = np.flatnonzero(np.r_[True, sorted_position[1:] != sorted_position[:-1]]) if len(order) else order
    run_length = np.diff(np.r_[run_start, len(order)])
    crowded = run_length > CROWD
    paired = order[np.repeat(~crowded, run_length)]
    normals[paired] = unit(_pair_sums(paired, run_length[~crowded], corner_face, area_normals, directions, threshold))
    for start, length in zip(run_start[crowded], run_length[crowded], strict=True):
        group = order[start : start + length]
        normals[group] = unit(_crowded_sums(corner_face[group], area_normals, directions, threshold))
    return normals.reshape(-1, 3, 3)


def _pair_sums(
    order: NDArray[np.int64],
    run_length: NDArray[np.int64],
    corner_face: NDArray[np.int64],
    area_normals: NDArray[np.float64],
    directions: NDArray[np.float64],
    threshold: float,
) -> NDArray[np.float64]:
    """For each corner of `order` (sorted into groups of `run_length`) the sum
    of the area normals of its group's faces within the crease angle."""
    summed = np.zeros((len(order), 3))
    run_start = np.cumsum(run_length) - run_length
    group_start = np.repeat(run_start, run_length)
    group_size = np.repeat(run_length, run_length)
    for first, last in _chunks(group_size):
        sizes = group_size[first:last]
        own = np.repeat(np.arange(first, last), sizes)
        within = np.arange(len(own)) - np.repeat(np.cumsum(sizes) - sizes, sizes)
        other = np.repeat(group_start[first:last], sizes) + within
        own_face, other_face = corner_face[order[own]], corner_face[order[other]]
        close = np.einsum("ij,ij->i", directions[own_face], directions[other_face]) >= threshold
        target = own[close]
        for axis in range(3):
            summed[:, axis] += np.bincount(target, weights=area_normals[other_face[close], axis], minlength=len(summed))
    return summed


def _crowded_sums(
    group_faces: NDArray[np.int64],
    area_normals: NDArray[np.float64],
    directions: NDArray[np.float64],
    threshold: float,
) -> NDArray[np.float64]:
    """The sums of one crowded position: its faces' distinct directions are
    compared pairwise, each with the summed area of the faces sharing it. With
    more distinct directions than CROWD the corners are shaded flat."""
    keys = np.round(directions[group_faces] / DIRECTION_STEP).astype(np.int64)
    distinct, bucket = np.unique(keys, axis=0, return_inverse=True)
    bucket = bucket.reshape(-1)
    if len(distinct) > CROWD:
        return area_normals[group_faces]
    bucket_area = np.zeros((len(distinct), 3))
    np.add.at(bucket_area, bucket, area_normals[group_faces])
    bucket_direction = unit(bucket_area)
    close = bucket_direction @ bucket_direction.T >= threshold
    return (close.astype(np.float64) @ bucket_area)[bucket]


def _chunks(sizes: NDArray[np.int64]) -> list[tuple[int, int]]:
    """Split positions so that each slice compares at most about PAIRS_PER_CHUNK pairs."""
    bounds = np.searchsorted(np.cumsum(sizes), np.arange(PAIRS_PER_CHUNK, int(sizes.sum()), PAIRS_PER_CHUNK))
    edges = [0, *sorted({int(b) + 1 for b in bounds}), len(sizes)]
    return [(a, b) for a, b in itertools.pairwise(edges) if b > a]
