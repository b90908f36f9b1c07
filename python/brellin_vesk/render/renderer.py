"""What the renderer knows, for the stages above it: the numbers behind the
description's names, its projection and its limits.

Descriptions hold names only; they become the module's numbers here.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

import _vesk_renderer as native

from ..description.choices import DITHER_NAMES, LIGHT_TYPE_NAMES, MATCHING_NAMES, MATERIAL_FLAG_NAMES
from ..description.lights import Light

DITHER_MODES: dict[str, int] = dict(
    zip(
        DITHER_NAMES,
        (native.DITHER_NONE, native.DITHER_FLOYD_STEINBERG, native.DITHER_BAYER, native.DITHER_BLUE_NOISE),
        strict=True,
    )
)
MATCHING_MODES: dict[str, int] = dict(zip(MATCHING_NAMES, (native.MATCH_OKLAB, native.MATCH_LINEAR_RGB), strict=True))
LIGHT_TYPES: dict[str, int] = dict(
    zip(LIGHT_TYPE_NAMES, (native.LIGHT_HEMI, native.LIGHT_DIFFUSE, native.LIGHT_SPECULAR), strict=True)
)
MATERIAL_FLAGS: dict[str, int] = dict(
    zip(
        MATERIAL_FLAG_NAMES,
        (
            native.MATERIAL_IS_REMAPPABLE,
            native.MATERIAL_IS_MASK,
            native.MATERIAL_NO_AO,
            native.MATERIAL_BACKGROUND_AA,
            native.MATERIAL_BACKGROUND_AA_DARK,
            native.MATERIAL_IS_VISIBLE_MASK,
            native.MATERIAL_NO_BLEED,
            native.MATERIAL_IS_FLAT_SHADED,
        ),
        strict=True,
    )
)
HAS_TEXTURE = native.MATERIAL_HAS_TEXTURE
TWO_SIDED = native.MATERIAL_TWO_SIDED
ALPHA_TEST = native.MATERIAL_ALPHA_TEST
MESH_MASK = native.MESH_MASK
MESH_GHOST = native.MESH_GHOST


# Screen projection of the renderer with one model unit per tile, in the
# renderer's (mirrored) axes; rows give screen x, screen y (down) and depth. A
# tile edge along x moves 32 px right and 16 px up, one along z 32 px left and
# 16 px up. In the model's own axes z runs 32 px right and 16 px down.
PROJECTION_PER_TILE: NDArray[np.float64] = native.projection_per_tile()
# A tile on screen, half its width and half its height in pixels: how far a
# tile edge along x moves right and up.
TILE_HALF_SIZE: tuple[int, int] = (round(PROJECTION_PER_TILE[0, 0]), round(-PROJECTION_PER_TILE[1, 0]))

# The renderer refuses frames larger than this on a side.
MAX_FRAME_SIZE: int = native.LIMIT_FRAME_SIZE
MAX_MESHES: int = native.LIMIT_MESHES
# Sprite offsets are 16-bit; a frame runs FRAME_MARGIN pixels past the bounds.
MAX_OFFSET: int = native.LIMIT_OFFSET_MAX
FRAME_MARGIN: int = native.FRAME_MARGIN
# Screen coordinates beyond this are clamped: they lie past any frame.
PAST_ANY_FRAME: float = native.LIMIT_SCREEN_COORDINATE
# The renderer's record of one pixel while a view renders.
FRAME_BYTES_PER_PIXEL: int = native.FRAME_BYTES_PER_PIXEL
# The palette regions: half-open index ranges per region number, and the
# regions whose surfaces take a remap ramp of REMAP_RAMP_LENGTH shades.
_REGIONS = native.palette_regions()
REGION_RANGES: dict[int, tuple[tuple[int, int], ...]] = {
    r["region"]: tuple((first, end) for first, end in r["ranges"]) for r in _REGIONS
}
REMAP_REGIONS: tuple[int, ...] = tuple(r["region"] for r in _REGIONS if r["remap"])
REMAP_RAMP_LENGTH: int = native.REMAP_RAMP_LENGTH


@dataclass(frozen=True)
class NativeLight:
    """A light as the renderer reads it: these four attributes, by name."""

    type: int
    shadow: bool
    intensity: float
    direction: tuple[float, float, float]


def native_lights(lights: Sequence[Light]) -> list[NativeLight]:
    return [NativeLight(LIGHT_TYPES[light.type], light.shadow, light.intensity, light.direction) for light in lights]


def palette() -> NDArray[np.uint8]:
    """The game's palette, (256, 3) sRGB bytes."""
    return native.palette_rgb()
