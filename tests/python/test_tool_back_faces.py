"""Open surfaces seen from behind: lit like their front by default, unlit
with a material's `one_sided` key."""

from __future__ import annotations

import tomllib
from pathlib import Path

import numpy as np
import pytest

import _vesk_renderer as native
from brellin_vesk import Model, Part, SourceMaterial, parse_config, prepare_scene
from brellin_vesk.description.settings import Views
from brellin_vesk.records.sprite import Sprite
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.views import view_list

QUAD = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 0.0, 1.0], [0.0, 0.0, 1.0]])
FACING_UP = np.array([[0, 2, 1], [0, 3, 2]])  # counter-clockwise seen from above
ONE_SIDED = "[materials.sheet]\none_sided = true\n"


def _sheet(facing_up: bool) -> Model:
    """A unit square of one flat colour, its winding and normals facing up or down."""
    part = Part(
        name="sheet",
        geometry="sheet",
        vertices=QUAD.copy(),
        normals=np.tile([0.0, 1.0 if facing_up else -1.0, 0.0], (4, 1)),
        uvs=np.zeros((4, 2)),
        faces=FACING_UP if facing_up else FACING_UP[:, ::-1].copy(),
        face_materials=np.zeros(2, dtype=np.int64),
        materials=[SourceMaterial("sheet", (0.7, 0.4, 0.2), None)],
        transform=np.eye(4),
    )
    return Model(path=Path("sheet.obj"), parts=[part], source_files=[])


def _sprites(model: Model, toml: str = "") -> list[Sprite]:
    config = parse_config(tomllib.loads("units_per_tile = 1.0\n" + toml), "sheet.toml")
    settings = RenderSettings(config.lights, native.DITHER_NONE, 1.0, 1.0)
    return [r.sprite for r in render_views(prepare_scene(model, config), view_list(Views(rotations=4)), settings)]


def _same(a: Sprite, b: Sprite) -> bool:
    return (a.x_offset, a.y_offset) == (b.x_offset, b.y_offset) and np.array_equal(a.pixels, b.pixels)


def test_a_sheet_seen_from_behind_looks_like_its_front() -> None:
    front, behind = _sprites(_sheet(facing_up=True)), _sprites(_sheet(facing_up=False))
    assert all(_same(a, b) for a, b in zip(front, behind, strict=True))


@pytest.mark.parametrize("facing_up", [True, False], ids=["front", "behind"])
def test_one_sided_keeps_the_back_unlit(facing_up: bool) -> None:
    """The key changes nothing on the front and leaves the back darker."""
    default, one_sided = _sprites(_sheet(facing_up)), _sprites(_sheet(facing_up), ONE_SIDED)
    palette = native.palette_rgb().astype(np.int64)
    for a, b in zip(default, one_sided, strict=True):
        if facing_up:
            assert _same(a, b)
        else:
            assert (
                palette[b.pixels[b.pixels != 0]].sum(axis=1).mean()
                < palette[a.pixels[a.pixels != 0]].sum(axis=1).mean()
            )


def test_the_renderer_is_asked_for_two_sided_shading_unless_one_sided() -> None:
    config = parse_config({}, "sheet.toml")
    (default,) = prepare_scene(_sheet(True), config)
    (one_sided,) = prepare_scene(_sheet(True), parse_config(tomllib.loads(ONE_SIDED), "sheet.toml"))
    assert default.materials[0]["flags"] & native.MATERIAL_TWO_SIDED
    assert not one_sided.materials[0]["flags"] & native.MATERIAL_TWO_SIDED
