"""What the stages that never load the renderer take as given about it: the
numbers they check descriptions and textures against are the renderer's own."""

from __future__ import annotations

import _vesk_renderer as native
from brellin_vesk.description.settings import REGION_COUNT, REMAP_REGIONS
from brellin_vesk.loading.model import MAX_TEXTURE_SIDE
from brellin_vesk.render import renderer


def test_descriptions_and_textures_are_checked_against_the_renderers_limits():
    regions = native.palette_regions()
    assert (len(regions), tuple(r["region"] for r in regions if r["remap"])) == (REGION_COUNT, REMAP_REGIONS)
    assert MAX_TEXTURE_SIDE == native.LIMIT_TEXTURE_SIDE
    assert renderer.REMAP_REGIONS == REMAP_REGIONS and sorted(renderer.REGION_RANGES) == list(range(REGION_COUNT))
