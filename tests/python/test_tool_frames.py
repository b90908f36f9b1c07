"""Bounded work: sprite sizes known before rendering, refused when huge, warned about when tiny;
previews bounded whatever the views and offsets."""

from __future__ import annotations

import dataclasses
import re
import shutil
from pathlib import Path

import numpy as np
import pytest
import trimesh
from PIL import Image

import _vesk_renderer as native
from brellin_vesk import Model, Part, SourceMaterial, load_model, prepare_scene, render_model, view_list
from brellin_vesk.description.settings import ObjectConfig, TiltGroup, Views
from brellin_vesk.output.preview import MAX_PREVIEW_PIXELS, SCALE, grid_preview, sheet_preview
from brellin_vesk.records.sprite import Sprite
from brellin_vesk.render.coverage import unseen_meshes
from brellin_vesk.render.frames import frame_sizes
from brellin_vesk.render.sprites import RenderSettings, new_context, render_views
from brellin_vesk.scene.content import frame_scenes
from model_files import box, gltf_document, write_gltf

MODELS = Path("/usr/share/assimp/models")
WUSON = MODELS / "PLY" / "Wuson.ply"
SPIDER = MODELS / "OBJ" / "spider.obj"
TILTED = Views(rotations=3, tilts=(TiltGroup(angle=30.0, axis="z", rotations=2),))

pytestmark = pytest.mark.skipif(not MODELS.is_dir(), reason="the assimp test models are not installed")


def _renderer_frame_sizes(model: Path, views: Views, units_per_tile: float) -> list[tuple[int, int]]:
    """The frame sizes the renderer itself reports when it refuses frames this large."""
    config = ObjectConfig(units_per_tile=units_per_tile, views=views)
    context = new_context(RenderSettings.of(config, units_per_tile))
    context.begin_render()
    for s in prepare_scene(load_model(model), config):
        context.add_mesh(
            s.vertices, s.normals, s.uvs, s.faces, s.face_materials, s.materials, s.matrix, s.translation, s.mask
        )
    context.finalize_render()
    sizes = []
    for view in view_list(views):
        with pytest.raises(RuntimeError) as refused:
            context.render_silhouette(view.matrix)
        width, height = re.search(r"\((\d+)x(\d+) pixels", str(refused.value)).groups()
        sizes.append((int(width), int(height)))
    return sizes


@pytest.mark.parametrize("model, units_per_tile", [(WUSON, 0.0004), (SPIDER, 0.03), (SPIDER, 0.011)])
def test_frame_sizes_are_predicted_as_the_renderer_makes_them(model, units_per_tile):
    config = ObjectConfig(units_per_tile=units_per_tile, views=TILTED)
    predicted = frame_sizes(prepare_scene(load_model(model), config), view_list(TILTED), units_per_tile)
    assert predicted == _renderer_frame_sizes(model, TILTED, units_per_tile)


@pytest.fixture
def wuson(tmp_path: Path) -> Path:
    shutil.copy(WUSON, tmp_path / "Wuson.ply")
    return tmp_path / "Wuson.ply"


def test_a_sprite_past_the_size_limit_is_refused_before_rendering(wuson, tmp_path):
    views = Views(rotations=2)
    width, height = max(_renderer_frame_sizes(wuson, views, 0.0004), key=max)
    result = render_model(wuson, ObjectConfig(units_per_tile=0.0004, views=views), tmp_path / "out")
    assert result.error == (
        f"{wuson}: the sprites would be up to {width}x{height} px at units_per_tile 0.0004 "
        "(at most 2048; raise units_per_tile or pass --max-size)"
    )
    assert not (tmp_path / "out").exists()


def test_the_size_limit_can_be_moved(wuson, tmp_path):
    config = ObjectConfig(units_per_tile=1.0, views=Views(rotations=2))
    sizes = frame_sizes(prepare_scene(load_model(wuson), config), view_list(config.views), 1.0)
    size = max(max(pair) for pair in sizes)
    refused = render_model(wuson, config, tmp_path, max_size=size - 1)
    assert refused.error is not None and f"(at most {size - 1}; " in refused.error
    assert render_model(wuson, config, tmp_path, max_size=size).error is None


def test_a_tiny_sprite_is_rendered_with_warnings(wuson, tmp_path):
    result = render_model(wuson, ObjectConfig(units_per_tile=1e9, views=Views(rotations=2)), tmp_path)
    assert result.error is None and result.sprites == 2
    assert result.warnings[0] == (
        f"{wuson}: the sprites are at most 3 px across at units_per_tile 1e+09; "
        "lower units_per_tile or raise scale to see the model"
    )
    assert result.warnings[1:] in (
        [],
        [
            f"{wuson}: mesh 'Wuson.ply' covers no pixel in any view (thinner or smaller than a pixel at "
            "units_per_tile 1e+09); no sprite shows it",
            f"{wuson}: 2 of 2 sprites show nothing (views 0, 1); check units_per_tile and the mask and ghost meshes",
        ],
    )


SPECK = 0.004  # of a unit: a seventh of a pixel at one unit per tile


@pytest.mark.parametrize(
    "specks, warning",
    [
        ([], None),
        ([(0.4, 1.6, 0.4)], "mesh 'speck0' covers no pixel in any view"),
        ([(0.4, 1.6, 0.4), (0.3, 1.2, -0.3)], "2 meshes ('speck0', 'speck1') cover no pixel in any view"),
    ],
    ids=["none", "one", "two"],
)
def test_a_mesh_that_covers_no_pixel_in_any_view_is_named_in_a_warning(tmp_path, specks, warning):
    block = box("block", (0, 0.5, 0), (1, 1, 1), (0.5, 0.4, 0.3))  # its base centre is the anchor: the origin
    shapes = [box(f"speck{k}", centre, (SPECK,) * 3, (0.9, 0.1, 0.1)) for k, centre in enumerate(specks)]
    config = ObjectConfig(units_per_tile=1.0, views=Views(rotations=4))
    result = render_model(write_gltf(tmp_path / "specks.gltf", *gltf_document([block, *shapes])), config, tmp_path)
    expected = [
        f"{result.model}: {warning} (thinner or smaller than a pixel at units_per_tile 1); "
        f"no sprite shows {'it' if len(specks) == 1 else 'them'}"
    ]
    assert result.error is None and result.warnings == (expected if warning else [])
    if specks:  # the warning is right: alone, the specks leave every sprite empty
        alone = write_gltf(tmp_path / "alone.gltf", *gltf_document(shapes))
        result = render_model(alone, dataclasses.replace(config, anchor="origin"), tmp_path)
        for k in range(4):
            with Image.open(result.directory / f"alone_{k:02d}.png") as sprite:
                assert not np.asarray(sprite).any()


# Thin and small parts alone, at one unit per tile: (centre, size, turn about y in degrees).
THIN_PARTS = {
    "speck": ((0.4, 1.6, 0.4), (SPECK,) * 3, 0.0),
    "speck, elsewhere": ((0.13, 0.77, -0.21), (SPECK,) * 3, 0.0),
    "wire": ((0.0, 0.5, 0.0), (SPECK, SPECK, 2.0), 10.0),
    "wire, upright": ((0.2, 0.5, 0.3), (SPECK, 1.0, SPECK), 0.0),
    "card seen edge-on": ((0.0, 0.5, 0.0), (1.0, 1.0, SPECK), 45.0),
    "bead": ((0.0, 0.0, 0.0), (0.05, 0.05, 0.05), 30.0),
}


@pytest.mark.parametrize("part", list(THIN_PARTS))
def test_a_mesh_is_called_unseen_exactly_when_no_sprite_shows_it(part):
    centre, size, turn = THIN_PARTS[part]
    mesh = trimesh.creation.box(extents=size)
    mesh.apply_transform(trimesh.transformations.rotation_matrix(np.radians(turn), (0, 1, 0)))
    mesh.apply_translation(centre)
    vertices, faces = np.asarray(mesh.vertices), np.asarray(mesh.faces)
    thin = Part(part, part, vertices, None, vertices[:, :2], faces, np.zeros(len(faces), dtype=np.int64),
                [SourceMaterial("paint", (0.5, 0.5, 0.5), None)], np.eye(4))  # fmt: skip
    config = ObjectConfig(units_per_tile=1.0, anchor="origin", views=Views(rotations=4))
    [submissions] = frame_scenes(Model(path=Path("thin.glb"), parts=[thin], source_files=[]), config)
    views = view_list(config.views)
    shown = any(view.sprite.pixels.any() for view in render_views(submissions, views, RenderSettings.of(config, 1.0)))
    assert unseen_meshes([submissions], views, 1.0) == ([] if shown else [part])


FAR_TRIANGLES = """v 40000 0 25000
v 40001 0 25000
v 40000 1 25000
v 40000 0 25001
f 1 2 3
f 1 3 4
"""


@pytest.mark.parametrize("anchor", ["origin", "base"])
def test_a_model_too_far_from_its_anchor_for_the_offsets_is_refused_before_rendering(tmp_path, anchor):
    far = tmp_path / "far.obj"
    far.write_text(FAR_TRIANGLES)
    result = render_model(far, ObjectConfig(anchor=anchor, views=Views(rotations=2)), tmp_path / "out")
    if anchor == "base":
        assert result.error is None and result.sprites == 2
        return
    assert result.error is not None and result.error.startswith(f"{far}: the sprites would lie up to ")
    assert result.error.endswith(
        'px that offsets can hold; move the model to its origin, set anchor = "base" or "center", '
        "or raise units_per_tile"
    )
    assert not (tmp_path / "out").exists()


def _solid(width: int, height: int, index: int, x: int, y: int) -> Sprite:
    return Sprite(pixels=np.full((height, width), index, dtype=np.uint8), x_offset=x, y_offset=y)


def _colour_count(image, colour) -> int:
    return int((np.asarray(image)[..., :3] == colour).all(axis=2).sum())


def test_the_grid_preview_of_a_model_far_from_its_origin_spans_only_the_sprites():
    palette = native.palette_rgb()
    far = [_solid(40, 30, 100, 90_000, -70_000), _solid(30, 40, 100, 90_010, -70_010)]
    sheet = grid_preview(far, palette)
    assert sheet.width * sheet.height < 2 * 1000 * 1000
    assert _colour_count(sheet, palette[100]) == 2 * 40 * 30 * SCALE * SCALE


@pytest.mark.parametrize("preview", [sheet_preview, grid_preview])
def test_previews_of_many_large_views_stay_bounded(preview):
    palette = native.palette_rgb()
    pixels = np.full((1500, 1200), 77, dtype=np.uint8)  # one array shared by every view
    views = [Sprite(pixels=pixels, x_offset=-600, y_offset=-1600) for _ in range(1024)]
    sheet = preview(views, palette)
    assert sheet.width * sheet.height <= MAX_PREVIEW_PIXELS
    shown = _colour_count(sheet, palette[77])
    assert shown > 0 and shown % (1500 * 1200) == 0  # whole views at 1x
