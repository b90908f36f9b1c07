"""Alpha cut-outs: textured triangles cut along texel edges, holes for the
view and for shadows, checked against a scene worked out by hand."""

from __future__ import annotations

import dataclasses
import tomllib
from pathlib import Path

import numpy as np
import pytest

import _vesk_renderer as native
from brellin_vesk import Model, Part, SourceMaterial, load_model, parse_config, prepare_scene
from brellin_vesk.description.lights import Light
from brellin_vesk.description.settings import Views
from brellin_vesk.render.renderer import PROJECTION_PER_TILE
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene import cutout
from brellin_vesk.scene.cutout import cut_out, cut_out_model
from brellin_vesk.scene.views import view_list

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


def _uv_triangles(part: Part) -> np.ndarray:
    return part.uvs[part.faces]


def _uv_area(part: Part) -> float:
    t = _uv_triangles(part)
    a, b = t[:, 1] - t[:, 0], t[:, 2] - t[:, 0]
    return float(np.abs(a[:, 0] * b[:, 1] - a[:, 1] * b[:, 0]).sum() / 2)


def _texels_under(part: Part, shape) -> np.ndarray:
    """The texel (row, column) under each triangle's centroid, texture repeating."""
    centre = _uv_triangles(part).mean(axis=1)
    return np.stack(
        [np.floor(centre[:, 1] * shape[0]) % shape[0], np.floor(centre[:, 0] * shape[1]) % shape[1]], axis=1
    ).astype(int)


@pytest.mark.parametrize("uv_scale", [1.0, 2.5], ids=["once", "repeated 2.5 times"])
def test_the_cut_card_covers_exactly_its_opaque_texels(uv_scale: float) -> None:
    cut = cut_out(_card(uv_scale=uv_scale))
    # Each kept triangle lies in one opaque texel...
    rows, columns = _texels_under(cut, ALPHA.shape).T
    assert ALPHA[rows, columns].min() == 1.0
    # ...and together they cover the opaque share of the texture space used.
    texels = round(4 * uv_scale)
    opaque_area = np.tile(ALPHA, (3, 3))[:texels, :texels].sum() / ALPHA.size
    assert _uv_area(cut) == pytest.approx(opaque_area, rel=1e-9)
    # Positions follow the texture coordinates as on the uncut card.
    np.testing.assert_allclose(
        cut.vertices[np.unique(cut.faces)][:, [0, 2]] * uv_scale, cut.uvs[np.unique(cut.faces)], atol=1e-12
    )
    assert all(m.alpha is None for m in cut.materials)


def test_cutting_in_small_steps_gives_the_same_triangles(monkeypatch: pytest.MonkeyPatch) -> None:
    card = _card(uv_scale=2.5)
    whole = cut_out(card)
    monkeypatch.setattr(cutout, "CELLS_PER_CHUNK", 4)
    stepped = cut_out(card)
    np.testing.assert_array_equal(stepped.vertices[stepped.faces], whole.vertices[whole.faces])


@pytest.mark.parametrize(
    ("alpha", "cutoff", "faces"),
    [
        (np.ones((4, 4), dtype=np.float32), 0.5, 2),  # all opaque: the two triangles stay as they are
        (np.zeros((4, 4), dtype=np.float32), 0.5, 0),  # all clear: dropped
        (np.full((4, 4), 0.3, dtype=np.float32), 0.25, 2),  # the material's own cutoff decides
        (np.zeros((4, 4), dtype=np.float32), None, 2),  # no cutoff: the file asks for no alpha test
    ],
    ids=["opaque", "clear", "own cutoff", "no alpha test"],
)
def test_uniform_textures_keep_or_drop_whole_triangles(alpha, cutoff, faces: int) -> None:
    card = _card(_material(alpha, cutoff))
    cut = cut_out(card)
    assert len(cut.faces) == faces
    if faces:
        np.testing.assert_array_equal(cut.faces, card.faces)


def test_only_triangles_that_mix_clear_and_opaque_texels_are_cut() -> None:
    """The left triangle maps into the opaque left column of a texture whose
    right column is clear, the right one across both: of its area of 1/2,
    the part left of u = 1/2 is 1/4."""
    alpha = np.array([[1, 0], [1, 0]], dtype=np.float32)
    vertices = [[0, 0, 0], [0.5, 0, 0], [0, 0, 1], [1, 0, 0], [1, 0, 1]]
    faces = [[0, 2, 1], [1, 2, 4]]
    uvs = np.asarray(vertices, dtype=np.float64)[:, [0, 2]]
    cut = cut_out(_part(vertices, faces, uvs, _material(alpha)))
    np.testing.assert_array_equal(cut.faces[0], [0, 2, 1])
    assert len(cut.faces) > 1
    assert _uv_area(cut) == pytest.approx(0.25 + 0.25)


def test_models_without_alpha_are_left_alone() -> None:
    model = Model(path=Path("plain.obj"), parts=[_card(_material(alpha=None))], source_files=[])
    assert cut_out_model(model) is model


GLOSSINESS_BOX = Path("/usr/share/assimp/models/glTF2/BoxTextured-glTF-pbrSpecularGlossiness/BoxTextured.gltf")


@pytest.mark.skipif(not GLOSSINESS_BOX.is_file(), reason="the assimp test models are not installed")
def test_an_opaque_material_whose_texture_has_alpha_stays_whole() -> None:
    """Its texture's alpha is all but zero, yet the material is OPAQUE: cutting
    by that alpha left nothing of the box."""
    model = load_model(GLOSSINESS_BOX)
    (material,) = model.parts[0].materials
    assert material.alpha is not None and material.alpha_cutoff is None
    cut = cut_out_model(model)
    assert [len(p.faces) for p in cut.parts] == [len(p.faces) for p in model.parts] == [12]


def test_clear_texels_next_to_opaque_ones_take_their_colour() -> None:
    texture = np.zeros((4, 4, 3), dtype=np.float32)
    red = np.array([0.8, 0.1, 0.1], dtype=np.float32)
    texture[ALPHA == 1] = red
    material = dataclasses.replace(_material(), texture=texture)
    cut = cut_out(_card(material))
    bled = cut.materials[0].texture
    # Texel (0, 1) is clear between opaque (0, 0) and (0, 2).
    np.testing.assert_array_equal(bled[0, 1], red)
    np.testing.assert_array_equal(bled[ALPHA == 1], texture[ALPHA == 1])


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
    model = cut_out_model(Model(path=Path("scene.obj"), parts=[ground, lifted], source_files=[]))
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


def test_a_gltf_mask_material_is_cut_to_its_opaque_texels() -> None:
    """The example fence: a glTF quad whose PNG alpha (MASK, cutoff 0.5) clears the gaps between its pales."""
    from brellin_vesk import load_model

    model = load_model(Path(__file__).resolve().parents[2] / "examples" / "models" / "fence.gltf")
    fence = next(p for p in model.parts if p.name == "fence")
    opaque = fence.materials[0].alpha >= fence.materials[0].alpha_cutoff
    assert 0 < opaque.mean() < 1
    cut = next(p for p in cut_out_model(model).parts if p.name == "fence")
    assert _uv_area(cut) == pytest.approx(opaque.mean(), rel=1e-9)
    rows, columns = _texels_under(cut, opaque.shape).T
    assert opaque[rows, columns].all()
