"""What the page needs to colour sprites itself and lay them out: the palette,
the region table, the colour ramps that a remap region can be recoloured to
and the tile's size on screen."""

from __future__ import annotations

from typing import Any

from ..render.renderer import REGION_RANGES, REMAP_RAMP_LENGTH, REMAP_REGIONS, TILE_HALF_SIZE, palette

# From index 10 the palette runs in ramps of twelve shades, dark to light, up to 225.
FIRST_RAMP, END_OF_RAMPS = 10, 226


def ramp_starts() -> list[int]:
    """First index of every ramp a remap region can take: the palette's ramps
    and the ramps stored at the remap ranges themselves."""
    starts = list(range(FIRST_RAMP, END_OF_RAMPS, REMAP_RAMP_LENGTH))
    own = [REGION_RANGES[region][0][0] for region in REMAP_REGIONS]
    return starts + sorted(set(own) - set(starts))


def palette_description() -> dict[str, Any]:
    """The palette, regions and ramps as the page reads them (JSON-ready)."""
    return {
        "colors": palette().tolist(),
        "transparent": 0,
        "regions": [
            {"region": region, "ranges": [list(r) for r in ranges], "remap": region in REMAP_REGIONS}
            for region, ranges in REGION_RANGES.items()
        ],
        "ramp_length": REMAP_RAMP_LENGTH,
        "ramps": ramp_starts(),
        "tile": list(TILE_HALF_SIZE),
    }
