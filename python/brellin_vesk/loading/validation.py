"""Geometry checked as it loads: what the renderer cannot draw is refused,
a mesh it would silently leave out is a warning. (Scattered sliver triangles
are common in real files and harmless, so they are not reported.)"""

from __future__ import annotations

from pathlib import Path

import numpy as np
from numpy.typing import NDArray

from ..base.errors import VeskError
from ..base.wording import counted
from ..geometry.normals import face_normals

REPAIR = "repair or re-export the file"


def check_geometry(
    path: Path, name: str, vertices: NDArray[np.float64], faces: NDArray[np.int64], transform: NDArray[np.float64]
) -> bool:
    """Refuse face indices outside the vertices and positions or transforms
    that are not finite; return whether any triangle has an area."""
    count = len(vertices)
    outside = (faces < 0) | (faces >= count)
    if outside.any():
        raise VeskError(
            f"{path}: '{name}' has {counted(int(outside.any(axis=1).sum()), 'face')} naming vertices it does "
            f"not have (index {int(faces[outside][0])}, of {counted(count, 'vertex', 'vertices')}); {REPAIR}"
        )
    used = np.zeros(count, dtype=bool)
    used[faces.reshape(-1)] = True
    broken = used & ~np.isfinite(vertices).all(axis=1)
    if broken.any():
        raise VeskError(
            f"{path}: '{name}' has {counted(int(broken.sum()), 'vertex', 'vertices')} with a coordinate that is "
            f"not finite (NaN or infinity); {REPAIR}"
        )
    if not np.isfinite(transform).all():
        raise VeskError(f"{path}: the node transform of '{name}' is not finite (NaN or infinity); {REPAIR}")
    return bool(face_normals(vertices, faces).any())


def flat_meshes_warning(path: Path, names: list[str], total: int) -> list[str]:
    """One warning for the meshes (of `total`) whose triangles all lack an area."""
    if not names:
        return []
    if len(names) == total:
        return [f"{path}: no triangle of the model has an area, so its sprites are empty; check the file"]
    shown = ", ".join(sorted(set(names))[:5]) + (", ..." if len(set(names)) > 5 else "")
    return [f"{path}: {counted(len(names), 'mesh', 'meshes')} without any area, not drawn: {shown}"]
