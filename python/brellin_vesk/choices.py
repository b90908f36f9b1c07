"""The names and limits the command line offers.

Kept free of NumPy, Pillow and the renderer, so that `vesk-render --help` and
`--version` answer without importing them.
"""

from __future__ import annotations

DITHER_NAMES = ("none", "floyd_steinberg", "bayer", "blue_noise")
MAX_ROTATIONS = 1024
# Manifest key names of a sprite's offsets, by the option's value.
OFFSET_KEYS: dict[str, tuple[str, str]] = {"x/y": ("x", "y"), "x_offset/y_offset": ("x_offset", "y_offset")}
DEFAULT_MAX_SPRITE_SIZE = 2048
# The renderer refuses frames larger than this on a side.
RENDERER_MAX_FRAME = 16384
