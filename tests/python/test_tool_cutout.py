"""Alpha cut-outs: what the tool hands the renderer for alpha-tested
materials, and holes for the view and for shadows, checked against a scene
worked out by hand."""

from __future__ import annotations

import base64
import dataclasses
import io
import tomllib
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import _vesk_renderer as native
from brellin_vesk import Model, Part, SourceMaterial, load_model, parse_config, prepare_scene
from brellin_vesk.description.lights import Light
from brellin_vesk.description.settings import Views
from brellin_vesk.records.canvas import on_common_canvas
from brellin_vesk.records.sprite import Sprite
from brellin_vesk.render.renderer import PROJECTION_PER_TILE
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.views import view_list
from model_files import box, gltf_document, write_gltf

# A 4 x 4 alpha texture, row 0 at v = 0: 1 opaque, 0 clear.
ALPHA = np.array(
    [
        [1, 0, 1, 1],
        [0, 0, 1, 1],
        [1, 1, 1, 0],
        [1, 1, 0, 0],
    ],
    dtype=np.float32,
)
QUAD = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 0.0, 1.0], [0.0, 0.0, 1.0]])
QUAD_FACES = np.array([[0, 2, 1], [0, 3, 2]])  # counter-clockwise seen from above: facing up


def _material(alpha: np.ndarray | None = ALPHA, cutoff: float | None = 0.5, color=(0.2, 0.6, 0.2)) -> SourceMaterial:
    return SourceMaterial(name="leaf", color=color, texture=None, alpha=alpha, alpha_cutoff=cutoff)


def _part(vertices, faces, uvs, material: SourceMaterial, name: str = "card", normals=None) -> Part:
    vertices = np.asarray(vertices, dtype=np.float64)
    return Part(
        name=name,
        geometry=name,
        vertices=vertices,
        normals=np.tile([0.0, 1.0, 0.0], (len(vertices), 1))
        if normals is None
        else np.asarray(normals, dtype=np.float64),
        uvs=np.asarray(uvs, dtype=np.float64),
        faces=np.asarray(faces, dtype=np.int64),
        face_materials=np.zeros(len(faces), dtype=np.int64),
        materials=[material],
        transform=np.eye(4),
    )


def _card(material: SourceMaterial | None = None, uv_scale: float = 1.0) -> Part:
    return _part(QUAD, QUAD_FACES, QUAD[:, [0, 2]] * uv_scale, material or _material())


def _material_dicts(part: Part, toml: str = "") -> list[dict]:
    model = Model(path=Path("card.obj"), parts=[part], source_files=[])
    (submission,) = prepare_scene(model, parse_config(tomllib.loads(toml), "card.toml"))
    return submission.materials


@pytest.mark.parametrize(
    ("alpha", "cutoff", "tested"),
    [
        (ALPHA, 0.5, True),
        (np.full((4, 4), 0.3, dtype=np.float32), 0.25, True),  # the material's own cutoff goes along
        (np.zeros((4, 4), dtype=np.float32), None, False),  # no cutoff: the file asks for no alpha test
        (None, None, False),
    ],
    ids=["alpha", "own cutoff", "no cutoff", "no alpha"],
)
def test_the_renderer_is_handed_the_alpha_and_its_cutoff(alpha, cutoff, tested: bool) -> None:
    (entry,) = _material_dicts(_card(_material(alpha, cutoff)))
    assert bool(entry["flags"] & native.MATERIAL_ALPHA_TEST) == tested
    assert ("alpha" in entry, entry.get("alpha_cutoff")) == (tested, cutoff if tested else None)
    if tested:
        np.testing.assert_array_equal(entry["alpha"], alpha)


def test_the_geometry_stays_as_the_file_gives_it() -> None:
    """Holes cost rays, not triangles: the alpha-tested card is handed over whole."""
    card = _card(uv_scale=2.5)
    model = Model(path=Path("card.obj"), parts=[card], source_files=[])
    (submission,) = prepare_scene(model, parse_config({}, "card.toml"))
    assert len(submission.faces) == len(card.faces)


@pytest.mark.parametrize(
    ("toml", "tested"),
    [
        ("[materials.leaf]\nalpha_test = false\n", False),
        ('[materials.leaf]\ncolor = "#336633"\n', True),  # another colour, the same holes
        ('[materials.leaf]\ncolor = "#336633"\nalpha_test = false\n', False),
    ],
    ids=["off", "colour override", "both"],
)
def test_a_material_key_turns_the_alpha_test_off(toml: str, tested: bool) -> None:
    (entry,) = _material_dicts(_card(), toml)
    assert (bool(entry["flags"] & native.MATERIAL_ALPHA_TEST), "alpha" in entry) == (tested, tested)


def _opaque_box_with_clear_texture(path: Path) -> Path:
    """A glTF box whose OPAQUE material has a texture of alpha 1/255 all over."""
    document, blob = gltf_document([box("box", (0, 0, 0), (1, 1, 1), (1.0, 1.0, 1.0))])
    uvs = np.zeros((8, 2), dtype="<f4").tobytes()
    document["bufferViews"].append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(uvs)})
    document["accessors"].append({"bufferView": 2, "componentType": 5126, "count": 8, "type": "VEC2"})
    document["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = 2
    document["buffers"][0]["byteLength"] += len(uvs)
    png = io.BytesIO()
    image = Image.new("RGBA", (2, 2), (200, 120, 40, 1))
    image.putpixel((0, 0), (40, 120, 200, 1))
    image.save(png, "PNG")
    document["images"] = [{"uri": "data:image/png;base64," + base64.b64encode(png.getvalue()).decode()}]
    document["textures"] = [{"source": 0}]
    document["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {"index": 0}
    return write_gltf(path, document, blob + uvs)


def test_an_opaque_material_whose_texture_has_alpha_stays_whole(tmp_path: Path) -> None:
    """Its texture's alpha is all but zero, yet the material is OPAQUE: testing
    by that alpha left nothing of the box."""
    model = load_model(_opaque_box_with_clear_texture(tmp_path / "box.gltf"))
    (material,) = model.parts[0].materials
    assert material.alpha is not None and material.alpha_cutoff is None
    (submission,) = prepare_scene(model, parse_config({}, "box.toml"))
    assert not submission.materials[0]["flags"] & native.MATERIAL_ALPHA_TEST


# --- the hand-worked scene ---------------------------------------------------------
#
# A card of 1 x 1 units with the alpha texture above lies flat at height 1.5
# over a large ground; the only direct light shines straight down and casts
# shadows. So the ground at (x, 0, z) under the card is in shadow exactly when
# the card's texel at u = x, v = z is opaque, and the card, lifted by 1.5 units
# (about 59 px on screen), does not hide its own shadow.

HEIGHT = 1.5
UNITS = 1.0
GROUND = np.array([[-2.0, 0.0, -2.0], [3.0, 0.0, -2.0], [3.0, 0.0, 3.0], [-2.0, 0.0, 3.0]])
LIGHTS = (
    Light(type="hemi", shadow=False, intensity=0.3, direction=(0.0, 1.0, 0.0)),
    Light(type="diffuse", shadow=True, intensity=0.7, direction=(0.0, 1.0, 0.0)),
)
# Pixels within this distance (in texels) of a texel edge are left out: a
# pixel's samples there fall on both sides.
EDGE_MARGIN = 0.15
BACK_SIDE_GAP = 1e-3


def _two_sided(card: Part) -> Part:
    """The card with a back side facing down, a hair below the front so that
    view rays meet the front first: shadow rays pass through faces seen from
    behind, so a leaf that shades the ground below has one."""
    count = len(card.vertices)
    return dataclasses.replace(
        card,
        vertices=np.concatenate([card.vertices, card.vertices - [0.0, BACK_SIDE_GAP, 0.0]]),
        normals=np.concatenate([card.normals, -card.normals]),
        uvs=np.concatenate([card.uvs, card.uvs]),
        faces=np.concatenate([card.faces, card.faces[:, ::-1] + count]),
        face_materials=np.concatenate([card.face_materials, card.face_materials]),
    )


def _scene_sprite(card: Part):
    ground = _part(GROUND, QUAD_FACES, np.zeros((4, 2)), SourceMaterial("ground", (0.6, 0.6, 0.6), None), "ground")
    card = _two_sided(card)
    lifted = dataclasses.replace(card, vertices=card.vertices + np.array([0.0, HEIGHT, 0.0]))
    config = parse_config(
        tomllib.loads(
            'units_per_tile = 1.0\nanchor = "origin"\n'
            '[materials.ground]\nflags = ["no_ao"]\n[materials.leaf]\nflags = ["no_ao"]'
        ),
        "scene.toml",
    )
    model = Model(path=Path("scene.obj"), parts=[ground, lifted], source_files=[])
    settings = RenderSettings(LIGHTS, native.DITHER_NONE, 1.0, UNITS)
    return render_views(prepare_scene(model, config), view_list(Views(rotations=1)), settings)[0].sprite


def _ground_points(sprite) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Pixel rows, columns and the ground point (model x, z) each pixel centre shows."""
    rows, columns = np.mgrid[0 : sprite.height, 0 : sprite.width]
    screen = np.stack([sprite.x_offset + columns + 0.5, sprite.y_offset + rows + 0.5], axis=-1)
    # On the ground the renderer's (x, z) project by the x and z columns; its z is the model's -z.
    ground_projection = PROJECTION_PER_TILE[:2][:, [0, 2]] / UNITS
    renderer = screen @ np.linalg.inv(ground_projection).T
    return rows, columns, np.stack([renderer[..., 0], -renderer[..., 1]], axis=-1)


def _expected_shadow(points: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Where the card's opaque texels shade the ground, and where the answer is sure."""
    texel = points * ALPHA.shape[::-1]
    inside = np.all((points > 0) & (points < 1), axis=-1)
    column, row = np.clip(np.floor(texel).astype(int), 0, 3).transpose(2, 0, 1)
    shaded = inside & (ALPHA[row, column] == 1)
    fraction = texel - np.floor(texel)
    sure = np.all((fraction > EDGE_MARGIN) & (fraction < 1 - EDGE_MARGIN), axis=-1) | ~np.all(
        (points > -0.1) & (points < 1.1), axis=-1
    )
    return shaded, sure


def test_the_colour_of_clear_texels_never_shows() -> None:
    """A ray's colour comes from the texel its alpha test passed, even on the
    edges of holes: clear texels blue or red, the sprite is the same."""
    red, blue = np.array([0.8, 0.1, 0.1], dtype=np.float32), np.array([0.0, 0.0, 1.0], dtype=np.float32)
    sprites = []
    for clear in (red, blue):
        texture = np.where((ALPHA == 1)[..., None], red, clear).astype(np.float32)
        sprites.append(_scene_sprite(_card(dataclasses.replace(_material(), texture=texture))))
    assert np.array_equal(sprites[0].pixels, sprites[1].pixels)


def test_a_cut_out_card_casts_a_shadow_with_holes_where_its_texture_is_clear() -> None:
    sprite = _scene_sprite(_card())
    _rows, _columns, points = _ground_points(sprite)
    shaded, sure = _expected_shadow(points)
    # The ground's two colours: lit far from the card, in shadow under an opaque texel.
    lit_index = sprite.pixels.flat[_nearest(points, (2.5, 2.5))]
    shadow_index = sprite.pixels.flat[_nearest(points, (0.125, 0.125))]
    assert lit_index != shadow_index
    ground = np.isin(sprite.pixels, [lit_index, shadow_index]) & sure
    expected = np.where(shaded, shadow_index, lit_index)
    # Every ground pixel away from texel edges is lit or shaded as worked out.
    assert np.count_nonzero(ground & shaded) > 100
    assert np.count_nonzero(ground & ~shaded & np.all((points > 0) & (points < 1), axis=-1)) > 50  # the holes
    np.testing.assert_array_equal(sprite.pixels[ground], expected[ground])


def test_without_the_cut_the_card_shadows_the_ground_as_one_square() -> None:
    """The same card with its alpha ignored: the holes of the test above are shaded."""
    sprite = _scene_sprite(_card(_material(alpha=None)))
    _, _, points = _ground_points(sprite)
    hole = np.unravel_index(_nearest(points, (0.375, 0.125)), points.shape[:2])  # texel (0, 1) is clear
    solid = np.unravel_index(_nearest(points, (0.125, 0.125)), points.shape[:2])
    assert sprite.pixels[hole] == sprite.pixels[solid]
    cut = _scene_sprite(_card())
    _, _, points = _ground_points(cut)
    hole = np.unravel_index(_nearest(points, (0.375, 0.125)), points.shape[:2])
    solid = np.unravel_index(_nearest(points, (0.125, 0.125)), points.shape[:2])
    assert cut.pixels[hole] != cut.pixels[solid]


def _nearest(points: np.ndarray, target: tuple[float, float]) -> int:
    return int(np.argmin(np.linalg.norm(points - target, axis=-1)))


FENCE = Path(__file__).resolve().parents[2] / "examples"


def _fence_silhouette(toml: str) -> Sprite:
    model = load_model(FENCE / "models" / "fence.gltf")
    config = parse_config(tomllib.loads(toml), "fence.toml")
    settings = RenderSettings(config.lights, native.DITHER_NONE, 1.0, 1.0)
    (image,) = render_views(prepare_scene(model, config), view_list(Views(rotations=1)), settings, silhouettes=True)
    assert image.silhouette is not None
    return image.silhouette


def test_the_example_fence_shows_the_gaps_between_its_pales() -> None:
    """A glTF quad whose PNG alpha (MASK, cutoff 0.5) clears the gaps: they are
    holes in its silhouette, which the same fence without the alpha test lacks."""
    base = (FENCE / "fence.toml").read_text()
    tested, whole = (
        pixels != 0
        for pixels in on_common_canvas(
            _fence_silhouette(base), _fence_silhouette(base + '\n[materials."*"]\nalpha_test = false\n')
        )
    )
    assert not (tested & ~whole).any()
    assert np.count_nonzero(whole & ~tested) > 100
