"""What the renderer is handed for one mesh."""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import NDArray

from ..geometry.transform import transformed

if TYPE_CHECKING:
    from _vesk_renderer import MaterialDict as MaterialDict


@dataclass(eq=False)
class Submission:
    """The arguments of one `add_mesh` call."""

    name: str
    vertices: NDArray[np.float32]
    normals: NDArray[np.float32]
    uvs: NDArray[np.float32]
    faces: NDArray[np.uint32]
    face_materials: NDArray[np.uint32]
    materials: list[MaterialDict]
    matrix: NDArray[np.float32]
    translation: NDArray[np.float32]
    mask: int = 0

    def world_vertices(self) -> NDArray[np.float64]:
        return transformed(self.vertices.astype(np.float64), self.matrix.astype(np.float64)) + self.translation
