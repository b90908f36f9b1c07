"""Back-to-back duplicate faces pulled a hair's breadth apart.

Modellers make a thin surface two-sided by repeating each of its triangles
with the opposite winding. The two faces then lie in one plane, and which of
them a ray meets first is down to rounding: a view ray that meets the face
turned away shades it dark, and a shadow ray leaving one face can stop on its
twin. Moving every such face a tiny distance along its own normal puts the
face that faces a ray in front of its twin for every ray, view, shadow and
ambient occlusion alike, with nothing asked of the renderer.

Faces are twins when their corners are at the same three positions (compared
exactly, after welding) in the opposite order.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

from .normals import face_normals, unit, weld

# The distance twins are moved apart, as a fraction of the model's size
# (the diagonal of its bounds). Even in the largest sprite (2048 px across)
# it is a few hundredths of a pixel, so no outline moves; it is still some 80
# times the rounding of single-precision coordinates of that size, in which
# the renderer intersects its rays, so the nearer face wins every time.
TWIN_GAP = 1e-5
# Positions below which a face's three, and which way round it goes, fit in
# one int64 (its rank among ascending triples, doubled): such keys are sorted
# as numbers, which is several times faster than grouping rows.
PACKED_POSITIONS = 2_000_000


def twin_faces(vertices: NDArray[np.float64], faces: NDArray[np.int64]) -> NDArray[np.bool_]:
    """Which faces have a back-to-back twin."""
    if len(faces) == 0:
        return np.zeros(0, dtype=bool)
    position = weld(vertices)[0][faces]
    rows = np.arange(len(faces))
    first = np.argmin(position, axis=1)
    a, b, c = (position[rows, (first + k) % 3] for k in range(3))
    proper = (a != b) & (b != c) & (a != c)
    # A face and its twin start at the same smallest position and then go round opposite ways.
    low, high, forward = np.minimum(b, c), np.maximum(b, c), b < c
    found = _opposite_by_rank if int(position.max()) < PACKED_POSITIONS else _opposite_by_rows
    twins: NDArray[np.bool_] = proper & found(np.column_stack([a, low, high]), forward, proper)
    return twins


def _opposite_by_rank(
    triples: NDArray[np.int64], forward: NDArray[np.bool_], proper: NDArray[np.bool_]
) -> NDArray[np.bool_]:
    """Whether a proper face has the same ascending TRIPLE going round the other way."""
    a, low, high = triples.T
    # The rank of a < low < high among such triples: C(high, 3) + C(low, 2) + a.
    rank = high * (high - 1) // 2 * (high - 2) // 3 + low * (low - 1) // 2 + a
    keys = np.sort(2 * rank[proper] + forward[proper])
    if len(keys) == 0:
        return np.zeros(len(triples), dtype=bool)
    wanted = 2 * rank + ~forward
    found: NDArray[np.bool_] = keys[np.minimum(np.searchsorted(keys, wanted), len(keys) - 1)] == wanted
    return found


def _opposite_by_rows(
    triples: NDArray[np.int64], forward: NDArray[np.bool_], proper: NDArray[np.bool_]
) -> NDArray[np.bool_]:
    """`_opposite_by_rank` for meshes whose ranks would not fit in an int64."""
    ids, first_of_id = weld(triples.astype(np.float64))
    seen_forward = np.zeros(len(first_of_id), dtype=bool)
    seen_backward = np.zeros(len(first_of_id), dtype=bool)
    seen_forward[ids[proper & forward]] = True
    seen_backward[ids[proper & ~forward]] = True
    found: NDArray[np.bool_] = seen_forward[ids] & seen_backward[ids]
    return found


def twin_offsets(vertices: NDArray[np.float64], faces: NDArray[np.int64]) -> NDArray[np.float64] | None:
    """How far each vertex moves: those of twin faces TWIN_GAP of the size of
    their bounds along the mean normal of the twin faces that use them, the
    others not at all; None when there are no twins. Faces that share
    vertices move together, so a smooth surface stays closed."""
    twins = twin_faces(vertices, faces)
    if not twins.any():
        return None
    used = vertices[faces.reshape(-1)]
    normals = unit(face_normals(vertices, faces[twins]))
    direction = np.zeros_like(vertices)
    for k in range(3):
        np.add.at(direction, faces[twins, k], normals)
    offsets: NDArray[np.float64] = TWIN_GAP * float(np.linalg.norm(np.ptp(used, axis=0))) * unit(direction)
    return offsets
