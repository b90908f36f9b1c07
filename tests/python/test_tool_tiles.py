"""Multi-tile objects: exact cuts at the tile planes, pieces per tile, their
order and offsets, and the pieces drawn back to front rebuilding the object."""

from __future__ import annotations

import dataclasses
import json
import tomllib
from pathlib import Path

import numpy as np
import pytest
import trimesh
from PIL import Image

import _vesk_renderer as native
from brellin_vesk import load_config, parse_config, render_model
from brellin_vesk.description.lights import DEFAULT_LIGHTS
from brellin_vesk.description.schema import ConfigError
from brellin_vesk.description.settings import Views
from brellin_vesk.output.composite import compare_composite, composite
from brellin_vesk.records.sprite import Sprite
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.render.submission import Submission
from brellin_vesk.scene.tiles import check_footprint_views, tile_scenes, view_pieces
from brellin_vesk.scene.views import view_list
from module_scenes import material
from tool_command import vesk_render

UNITS = 1.0
MATERIAL = material(specular_color=(0.0, 0.0, 0.0), ambient_color=(0.0, 0.0, 0.0))
SETTINGS = RenderSettings(DEFAULT_LIGHTS, native.DITHER_FLOYD_STEINBERG, 1.0, UNITS)


def _submission(mesh: trimesh.Trimesh, name: str = "mesh") -> Submission:
    return Submission(
        name=name,
        vertices=mesh.vertices.astype(np.float32),
        normals=mesh.vertex_normals.astype(np.float32),
        uvs=np.zeros((len(mesh.vertices), 2), dtype=np.float32),
        faces=mesh.faces.astype(np.uint32),
        face_materials=np.zeros(len(mesh.faces), dtype=np.uint32),
        materials=[MATERIAL],
        matrix=np.eye(3, dtype=np.float32),
        translation=np.zeros(3, dtype=np.float32),
    )


def _box(low, high) -> trimesh.Trimesh:
    low, high = np.asarray(low, dtype=float), np.asarray(high, dtype=float)
    return trimesh.creation.box(extents=high - low).apply_translation((low + high) / 2)


def _triangles(submission: Submission) -> np.ndarray:
    return submission.world_vertices()[submission.faces.astype(np.int64)]


def _area(triangles: np.ndarray) -> float:
    return float(
        np.linalg.norm(np.cross(triangles[:, 1] - triangles[:, 0], triangles[:, 2] - triangles[:, 0]), axis=1).sum() / 2
    )


# A triangle lying across several tiles, and a sphere round the whole footprint.
SHAPES = {
    "flat triangle": trimesh.Trimesh(
        vertices=[[-1.3, 0.1, -0.9], [1.4, 0.3, -0.2], [-0.2, 0.6, 1.1]], faces=[[0, 1, 2]]
    ),
    "sphere": trimesh.creation.icosphere(subdivisions=3, radius=1.2),
}


@pytest.mark.parametrize("tiles", [(2, 2), (3, 1), (1, 3), (4, 4)])
@pytest.mark.parametrize("shape", list(SHAPES))
def test_each_tile_gets_exactly_the_geometry_over_it(shape: str, tiles: tuple[int, int]) -> None:
    source = _submission(SHAPES[shape])
    scenes = tile_scenes([source], tiles, UNITS)
    assert len(scenes) == tiles[0] * tiles[1]
    own = [s.submissions[0] for s in scenes if s.submissions and not s.submissions[0].mask]
    # Cutting neither loses nor adds surface.
    assert sum(_area(_triangles(s)) for s in own) == pytest.approx(_area(_triangles(source)), rel=1e-6)
    for scene in scenes:
        mine = [s for s in scene.submissions if not s.mask]
        for submission in mine:
            corners = _triangles(submission)
            for axis, index, count in zip((0, 2), scene.cell, tiles, strict=True):
                low = (index - count / 2) * UNITS if index > 0 else -np.inf
                high = (index + 1 - count / 2) * UNITS if index < count - 1 else np.inf
                assert corners[..., axis].min() >= low - 1e-6
                assert corners[..., axis].max() <= high + 1e-6
        # Every other tile's part is there as mask geometry.
        masked = sum(len(s.faces) for s in scene.submissions if s.mask & native.MESH_MASK)
        others = sum(
            len(s.submissions[0].faces)
            for s in scenes
            if s is not scene and s.submissions and not s.submissions[0].mask
        )
        assert masked == others


def test_cut_points_are_shared_bit_for_bit_across_the_plane() -> None:
    """The two sides of a cut meet without a crack: the points on the plane
    x = 0 of one tile are exactly those of its neighbour."""
    scenes = tile_scenes([_submission(SHAPES["sphere"])], (2, 1), UNITS)

    def on_plane(scene) -> set[tuple[float, ...]]:
        s = next(s for s in scene.submissions if not s.mask)
        used = s.world_vertices()[np.unique(s.faces)]
        return {tuple(p) for p in used if p[0] == 0.0}

    left, right = (on_plane(s) for s in scenes)
    assert left and left == right


def test_faces_wholly_inside_a_tile_keep_their_vertices() -> None:
    mesh = _box((0.1, 0.0, 0.1), (0.4, 0.5, 0.4))
    scene = tile_scenes([_submission(mesh)], (2, 2), UNITS)
    own = next(s for s in scene if s.cell == (1, 1)).submissions[0]
    np.testing.assert_array_equal(own.faces, mesh.faces)
    np.testing.assert_array_equal(own.vertices, mesh.vertices.astype(np.float32))


def _render_pieces(submissions, tiles, rotations=4):
    views = view_list(Views(rotations=rotations))
    whole = render_views(submissions, views, SETTINGS)
    scenes = tile_scenes(submissions, tiles, 1.0)
    coverage = [render_views(s.submissions, views, SETTINGS, silhouettes=True) for s in scenes]
    for k, view in enumerate(views):
        pieces = view_pieces(scenes, whole[k].sprite, [c[k].silhouette for c in coverage], view.matrix, 1.0)
        yield whole[k].sprite, pieces


FOUNTAIN = [_box((-1.0, 0.0, -1.0), (1.0, 0.3, 1.0)), _box((-0.2, 0.3, -0.2), (0.2, 1.4, 0.2))]
BENCHES = [_box((c - 0.45, 0.0, -0.2), (c + 0.45, 0.5, 0.2)) for c in (-1.0, 0.0, 1.0)]


@pytest.mark.parametrize(("meshes", "tiles"), [(FOUNTAIN, (2, 2)), (BENCHES, (3, 1))], ids=["2x2", "3x1"])
def test_pieces_drawn_back_to_front_rebuild_the_whole_sprite(meshes, tiles) -> None:
    submissions = [_submission(m, f"m{i}") for i, m in enumerate(meshes)]
    for whole, pieces in _render_pieces(submissions, tiles):
        assert len(pieces) == tiles[0] * tiles[1]
        figure = compare_composite(whole, composite(pieces))
        assert figure.lost == 0
        assert figure.added == 0
        assert figure.matching == figure.covered
        # Every tile of this object shows something of it.
        assert all(p.sprite.pixels.any() for p in pieces)


def test_a_piece_shows_its_own_tile_only_where_nothing_is_in_front() -> None:
    """Two equal boxes on a 2 x 1 footprint. In image 0 the model's +x runs up
    the screen to the right, so the box at +x stands behind: its piece comes
    first, at the tile up and right of the anchor, and lacks the pixels where
    the front box covers it."""
    back, front = _box((0.1, 0.0, -0.3), (0.9, 1.0, 0.3)), _box((-0.9, 0.0, -0.3), (-0.1, 1.0, 0.3))
    submissions = [_submission(back, "back"), _submission(front, "front")]
    _whole, pieces = next(_render_pieces(submissions, (2, 1)))
    assert [p.tile for p in pieces] == [(1, 0), (0, 0)]
    assert [p.origin for p in pieces] == [(16, -8), (-16, 8)]
    alone = render_views([submissions[0]], view_list(Views(rotations=1)), SETTINGS)[0].sprite
    assert 0 < np.count_nonzero(pieces[0].sprite.pixels) < np.count_nonzero(alone.pixels)
    front_alone = render_views([submissions[1]], view_list(Views(rotations=1)), SETTINGS)[0].sprite
    assert np.count_nonzero(pieces[1].sprite.pixels) == np.count_nonzero(front_alone.pixels)
    # Offsets are relative to the tile's drawing origin.
    for piece in pieces:
        assert (piece.x_offset + piece.origin[0], piece.y_offset + piece.origin[1]) == (
            piece.sprite.x_offset,
            piece.sprite.y_offset,
        )


@pytest.mark.parametrize(
    ("rotation", "order"),
    [
        (0, [(1, 0), (0, 0)]),
        # A quarter turn stands the 2 x 1 footprint along the other grid axis.
        (1, [(0, 0), (0, 1)]),
        (2, [(1, 0), (0, 0)]),
        (3, [(0, 0), (0, 1)]),
    ],
)
def test_the_footprint_turns_with_the_view(rotation: int, order) -> None:
    submissions = [_submission(_box((-0.9, 0.0, -0.3), (0.9, 0.6, 0.3)))]
    pieces = list(_render_pieces(submissions, (2, 1)))[rotation][1]
    assert [p.tile for p in pieces] == order


def test_a_tile_without_geometry_gives_an_empty_piece() -> None:
    submissions = [_submission(_box((-0.9, 0.0, -0.4), (-0.1, 0.5, 0.4)))]
    whole, pieces = next(_render_pieces(submissions, (2, 1)))
    empty = [p for p in pieces if not p.sprite.pixels.any()]
    assert [p.tile for p in empty] == [(1, 0)]
    assert compare_composite(whole, composite(pieces)).matching == np.count_nonzero(whole.pixels)


def test_composite_puts_later_pieces_over_earlier_ones() -> None:
    from brellin_vesk.records.sprite import Piece

    under = Piece((0, 0), (0, 0), Sprite(np.array([[5, 5], [5, 0]], dtype=np.uint8), 0, 0))
    # Its transparent pixel leaves what is under it alone.
    over = Piece((1, 0), (0, 0), Sprite(np.array([[7, 0]], dtype=np.uint8), 0, 1))
    drawn = composite([under, over])
    np.testing.assert_array_equal(drawn.pixels, [[5, 5], [7, 0]])
    assert (drawn.x_offset, drawn.y_offset) == (0, 0)


def _config(text: str):
    return parse_config(tomllib.loads(text), "object.toml")


@pytest.mark.parametrize(
    ("text", "message"),
    [
        (
            "[footprint]\ntiles = [0, 2]",
            "object.toml: 'footprint.tiles' must be two whole numbers of tiles from 1 to 64",
        ),
        ("[footprint]\ntiles = [2]", "object.toml: 'footprint.tiles' must be two whole numbers"),
        ("[footprint]\ntiles = [2.5, 1]", "object.toml: 'footprint.tiles' must be two whole numbers"),
        ("[footprint]\nsize = [2, 2]", "object.toml: unknown key 'footprint.size' (allowed in [footprint]: tiles)"),
    ],
)
def test_bad_footprints_are_refused(text: str, message: str) -> None:
    with pytest.raises(ConfigError) as error:
        _config(text)
    assert str(error.value).startswith(message)


@pytest.mark.parametrize(
    ("text", "message"),
    [
        (
            "[footprint]\ntiles = [2, 2]\n[views]\nrotations = 8",
            "object.toml: a footprint of 2x2 tiles turns by quarter turns only: "
            "'views.rotations' must be 1, 2 or 4, not 8",
        ),
        (
            "[footprint]\ntiles = [3, 1]\n[views]\nrotations = 4\n[[views.tilts]]\nangle = 10",
            "object.toml: a footprint of 3x1 tiles cannot be tilted: remove 'views.tilts'",
        ),
    ],
)
def test_views_a_footprint_cannot_take_are_refused(text: str, message: str) -> None:
    with pytest.raises(ConfigError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$"):
        check_footprint_views(_config(text))


def test_one_tile_takes_any_view() -> None:
    check_footprint_views(dataclasses.replace(_config("[views]\nrotations = 8"), footprint=(1, 1)))


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def test_a_multi_tile_set_lists_each_views_pieces_back_to_front(tmp_path: Path) -> None:
    config = load_config(EXAMPLES / "fountain.toml").with_overrides(rotations=2)
    result = render_model(EXAMPLES / "models" / "fountain.ply", config, tmp_path)
    assert result.error is None
    manifest = json.loads((result.directory / "manifest.json").read_text())
    for k, entry in enumerate(manifest["sprites"]):
        pieces = entry["pieces"]
        assert sorted(tuple(p["tile"]) for p in pieces) == [(0, 0), (0, 1), (1, 0), (1, 1)]
        # Back to front: the tile furthest up the screen first, the nearest last.
        assert pieces[0]["tile"] == [1, 0] and pieces[-1]["tile"] == [0, 1]
        whole = _pixels(result.directory / entry["path"])
        drawn = np.zeros_like(whole)
        for piece in pieces:
            image = _pixels(result.directory / piece["path"])
            # The offsets are the tile's: add its drawing origin for the anchor's.
            i, j = piece["tile"]
            origin = _tile_origin(i, j)
            x, y = piece["x"] + origin[0] - entry["x"], piece["y"] + origin[1] - entry["y"]
            window = drawn[y : y + image.shape[0], x : x + image.shape[1]]
            np.copyto(window, image, where=image != 0)
        np.testing.assert_array_equal(drawn, whole, err_msg=f"view {k}")
    assert "frame" not in manifest["sprites"][0]
    assert "preview_grid.png" in manifest["previews"]


def test_the_summary_counts_the_tile_pieces_of_a_multi_tile_set(tmp_path: Path) -> None:
    model, out = EXAMPLES / "models" / "fountain.ply", tmp_path / "out"
    args = (model, "--config", EXAMPLES / "fountain.toml", "-r", "2", "--out", out)
    first, again = vesk_render(*args), vesk_render(*args)
    assert first.returncode == 0 and again.returncode == 0, first.stderr + again.stderr
    assert first.stdout.splitlines()[0].startswith(f"{model}: 2 sprites and 8 tile pieces in {out / 'fountain'} (")
    assert first.stdout.splitlines()[-1].startswith("2 sprites and 8 tile pieces written in ")
    assert again.stdout.splitlines()[0] == (
        f"{model}: unchanged, skipped (2 sprites and 8 tile pieces in {out / 'fountain'}; --force renders again)"
    )


def test_a_packs_summary_counts_the_tile_pieces_of_its_multi_tile_objects(tmp_path: Path) -> None:
    pack = tmp_path / "pack.toml"
    pack.write_text(
        f'units_per_tile = 1.0\n[views]\nrotations = 2\n[[objects]]\nmodel = "{EXAMPLES / "models" / "fountain.ply"}"\n'
        "footprint.tiles = [2, 2]\n"
    )
    run = vesk_render("--pack", pack, "--out", tmp_path / "out")
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == f"fountain: 2 sprites and 8 tile pieces in {tmp_path / 'out' / 'fountain'}"
    assert lines[-1].startswith("2 sprites and 8 tile pieces of 1 objects written, 0 unchanged, 0 failed in ")


def _pixels(path: Path) -> np.ndarray:
    with Image.open(path) as image:
        return np.asarray(image)


def _tile_origin(i: int, j: int) -> tuple[int, int]:
    """Screen position of the centre of tile [i, j] of a 2 x 2 footprint
    relative to the anchor at its centre: i runs 32 px right and 16 px up,
    j 32 px right and 16 px down, and tile [0, 0] is the left one."""
    a, b = i - 0.5, j - 0.5
    return round(32 * (a + b)), round(16 * (b - a))


def test_a_quarter_turn_footprint_refuses_eight_rotations_from_the_command_line(tmp_path: Path) -> None:
    config = load_config(EXAMPLES / "fountain.toml").with_overrides(rotations=8)
    result = render_model(EXAMPLES / "models" / "fountain.ply", config, tmp_path)
    assert result.error == (
        f"{EXAMPLES / 'fountain.toml'}: a footprint of 2x2 tiles turns by quarter turns only: "
        "'views.rotations' must be 1, 2 or 4, not 8"
    )
