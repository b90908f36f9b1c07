"""Alpha cut-outs: foliage, fences and grilles, holes where their alpha is
below the material's cutoff.

The renderer tests the alpha per ray, for view, shadow and ambient-occlusion
rays alike, at the nearest texel as its texture lookup does: a cut-out costs
by the rays that meet it, not by the texels it covers, and its geometry stays
as the file gives it. Here the tool decides which materials are tested and
what the renderer is handed for them.
"""

from __future__ import annotations

import dataclasses

import numpy as np
from numpy.typing import NDArray

from ..loading.model import SourceMaterial


def alpha_test(material: SourceMaterial) -> tuple[NDArray[np.float32], float] | None:
    """The alpha and the cutoff the renderer tests the material by, None when
    the file asks for no test. Alpha without a cutoff is coverage the file
    does not ask to test (a glTF OPAQUE material, say): the surface is whole."""
    if material.alpha is None or material.alpha.size == 0 or material.alpha_cutoff is None:
        return None
    return material.alpha, material.alpha_cutoff


def without_alpha_test(material: SourceMaterial) -> SourceMaterial:
    """The material as an opaque one, its alpha left out."""
    return dataclasses.replace(material, alpha=None, alpha_cutoff=None)
