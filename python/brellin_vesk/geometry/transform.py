"""Points moved by a matrix without BLAS."""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray


def transformed(points: NDArray[np.float64], matrix: NDArray[np.float64]) -> NDArray[np.float64]:
    """points @ matrix.T, column by column: NumPy hands (N, 3) @ (3, 3) to BLAS,
    whose threads make it several times slower on a busy machine."""
    result = np.zeros((len(points), matrix.shape[0]), dtype=np.result_type(points, matrix))
    for k in range(points.shape[1]):
        result = result + points[:, k : k + 1] * matrix[:, k]
    return result
