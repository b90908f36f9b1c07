"""The names a description may use, and the limits the command line shares.

Kept free of NumPy, Pillow and the renderer, so that `vesk-render --help` and
`--version` answer without importing them.
"""

from __future__ import annotations

DITHER_NAMES = ("none", "floyd_steinberg", "bayer", "blue_noise")
MATCHING_NAMES = ("oklab", "linear_rgb")
LIGHT_TYPE_NAMES = ("hemi", "diffuse", "specular")
MATERIAL_FLAG_NAMES = (
    "remappable",
    "mask",
    "no_ao",
    "background_aa",
    "background_aa_dark",
    "visible_mask",
    "no_bleed",
    "flat_shaded",
)
MAX_ROTATIONS = 1024
