"""How colours find their palette entries: the module's two matching modes,
the true colours a view can hand back, and what the tool makes of them
(its default, the description key, --matching and --true-colour)."""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np
import pytest
import trimesh
from PIL import Image

import _vesk_renderer as vr
from brellin_vesk import Model, ObjectConfig, Part, SourceMaterial, parse_config, prepare_scene
from brellin_vesk.description.choices import DITHER_NAMES
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.prepare import auto_units_per_tile
from brellin_vesk.scene.views import view_list
from model_files import box, gltf_document, write_gltf
from module_scenes import IDENTITY, cube, light, material, same_sprite
from tool_command import vesk_render

TURNED = np.array([[0.8, 0.0, 0.6], [0.0, 1.0, 0.0], [-0.6, 0.0, 0.8]], dtype=np.float32)
KEYS = ["width", "height", "x_offset", "y_offset", "pixels"]
# The palette's neutral ramp: the grey-teal shades and the three greys.
GREY_TEAL = set(range(10, 22))
NEUTRAL = {*GREY_TEAL, 226, 240, 241, 242}
LILAC = (200, 162, 200)
# The red ramps a black surface used to fall into.
RED = {*range(58, 70), *range(166, 178), *range(202, 214)}


def context(matching=None, dither_mode=vr.DITHER_NONE, color=(0.6, 0.5, 0.4)):
    """A shaded cube of one colour, matched as asked (the module's default when None)."""
    arguments = ([light(), light(type=vr.LIGHT_HEMI, shadow=False, intensity=0.3)], dither_mode, 1.0, 32.0)
    c = vr.Context(*arguments) if matching is None else vr.Context(*arguments, matching=matching)
    c.begin_render()
    c.add_mesh(**cube(materials=[material(color=color)] * 3))
    c.finalize_render()
    return c


# ---- the module ----


@pytest.mark.parametrize("dither_mode", [vr.DITHER_NONE, vr.DITHER_FLOYD_STEINBERG, vr.DITHER_BAYER])
def test_linear_rgb_stays_the_default(dither_mode):
    default, linear = context(None, dither_mode), context(vr.MATCH_LINEAR_RGB, dither_mode)
    assert same_sprite(default.render_view(TURNED), linear.render_view(TURNED))


def test_matching_by_eye_picks_other_entries():
    linear = context(vr.MATCH_LINEAR_RGB).render_view(TURNED)
    by_eye = context(vr.MATCH_OKLAB).render_view(TURNED)
    assert np.array_equal(linear["pixels"] != 0, by_eye["pixels"] != 0)
    assert (linear["pixels"] != by_eye["pixels"]).any()


@pytest.mark.parametrize("matching", [2, -1, 255])
def test_matching_out_of_range_is_refused(matching):
    with pytest.raises(ValueError, match=r"^matching out of range$"):
        vr.Context([], 0, 1.0, 32.0, matching)


@pytest.mark.parametrize("matching", [vr.MATCH_LINEAR_RGB, vr.MATCH_OKLAB])
def test_true_colours_come_with_the_same_sprite(matching):
    c = context(matching, vr.DITHER_FLOYD_STEINBERG)
    plain = c.render_view(TURNED)
    result = c.render_view(TURNED, true_color=True)
    assert list(result) == [*KEYS, "true_color"]
    assert same_sprite(plain, result)
    rgba = result["true_color"]
    assert rgba.dtype == np.uint8 and rgba.shape == (result["height"], result["width"], 4)
    assert np.array_equal(rgba[..., 3] == 255, result["pixels"] != 0)
    assert not rgba[rgba[..., 3] == 0].any()


def test_true_colours_are_what_the_linear_matching_matched():
    result = context(vr.MATCH_LINEAR_RGB).render_view(TURNED, true_color=True)
    shown = result["true_color"][..., 3] == 255
    candidates = [i for first, end in vr.palette_regions()[0]["ranges"] for i in range(first, end)]

    def linear(srgb):
        v = np.asarray(srgb, dtype=np.float64) / 255
        return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)

    distances = ((linear(result["true_color"][shown][:, None, :3]) - linear(vr.palette_rgb()[candidates])) ** 2).sum(-1)
    assert np.array_equal(np.array(candidates)[distances.argmin(axis=1)], result["pixels"][shown])


def test_a_silhouette_has_no_true_colours():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        context().render_silhouette(IDENTITY, true_color=True)


# ---- the tool ----


def fixture_cube(srgb) -> Model:
    """A unit cube of one sRGB colour."""
    mesh = trimesh.creation.box(extents=(1.0, 1.0, 1.0))
    v = np.asarray(srgb, dtype=np.float64) / 255
    color = tuple(np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4))
    part = Part(
        name="cube",
        geometry="cube",
        vertices=mesh.vertices,
        normals=None,
        uvs=np.zeros((len(mesh.vertices), 2)),
        faces=mesh.faces.astype(np.int64),
        face_materials=np.zeros(len(mesh.faces), np.int64),
        materials=[SourceMaterial(name="paint", color=color, texture=None)],
        transform=np.eye(4),
    )
    return Model(path=Path("cube.glb"), parts=[part], source_files=[])


def tool_indices(model: Model, config: ObjectConfig) -> set[int]:
    """The palette indices of every view of the model's set, as the tool renders it."""
    submissions = prepare_scene(model, config)
    settings = RenderSettings.of(config, auto_units_per_tile(submissions, config.views))
    rendered = render_views(submissions, view_list(config.views), settings)
    pixels = np.concatenate([r.sprite.pixels.ravel() for r in rendered])
    return set(np.unique(pixels[pixels != 0]).tolist())


@pytest.mark.parametrize("dither", DITHER_NAMES)
def test_a_black_cube_under_the_default_lights_stays_neutral(dither):
    shown = tool_indices(fixture_cube((0, 0, 0)), parse_config({"dither": dither}, "black.toml"))
    assert shown <= NEUTRAL, shown - NEUTRAL
    assert not shown & RED


def test_the_description_can_ask_for_linear_rgb_matching():
    black = fixture_cube((0, 0, 0))
    assert tool_indices(black, parse_config({"matching": "linear_rgb"}, "linear.toml")) == {58}
    assert tool_indices(black, parse_config({"matching": "oklab"}, "oklab.toml")) == {10}


def test_a_lilac_cube_keeps_its_hue():
    lilac = fixture_cube(LILAC)
    assert tool_indices(lilac, parse_config({"matching": "linear_rgb"}, "linear.toml")) & GREY_TEAL
    assert not tool_indices(lilac, ObjectConfig()) & NEUTRAL


@pytest.fixture(scope="module")
def rendered_set(tmp_path_factory):
    """A lilac box's set, rendered with --true-colour, and one with --matching linear_rgb."""
    root = tmp_path_factory.mktemp("true_colour")
    lilac = tuple(fixture_cube(LILAC).parts[0].materials[0].color)
    document, blob = gltf_document([box("box", (0, 0.5, 0), (1, 1, 1), lilac)])
    model = write_gltf(root / "box.gltf", document, blob)
    for out, options in (("by_eye", ["--true-colour"]), ("linear", ["--matching", "linear_rgb"])):
        result = vesk_render(model, "-o", root / out, "-r", "2", *options)
        assert result.returncode == 0, result.stderr
    return root


def test_true_colour_writes_the_shaded_colours_beside_the_previews(rendered_set):
    directory = rendered_set / "by_eye" / "box"
    manifest = json.loads((directory / "manifest.json").read_text())
    assert manifest["previews"] == ["preview.png", "preview_grid.png", "preview_true_colour.png"]
    true_colour = Image.open(directory / "preview_true_colour.png")
    sheet = Image.open(directory / "preview.png")
    assert true_colour.mode == "RGB" and true_colour.size == sheet.size
    colours, palette_colours = np.asarray(true_colour), np.asarray(sheet)
    background = (palette_colours == (128, 128, 128)).all(axis=-1)
    # Laid out like the sheet: the sprites stand where the shaded colours do,
    # and the palette's colours are not the shaded ones.
    assert np.array_equal(background, (colours == (128, 128, 128)).all(axis=-1))
    assert (colours[~background] != palette_colours[~background]).any()
    assert not (rendered_set / "linear" / "box" / "preview_true_colour.png").exists()


def test_matching_on_the_command_line_changes_the_sprites(rendered_set):
    by_eye = np.asarray(Image.open(rendered_set / "by_eye" / "box" / "box_00.png"))
    linear = np.asarray(Image.open(rendered_set / "linear" / "box" / "box_00.png"))
    assert set(np.unique(linear[linear != 0]).tolist()) & GREY_TEAL
    assert not set(np.unique(by_eye[by_eye != 0]).tolist()) & NEUTRAL
