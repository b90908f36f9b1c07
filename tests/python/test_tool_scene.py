"""From loaded parts and a description to the renderer's meshes."""

from __future__ import annotations

import tomllib
from pathlib import Path

import numpy as np
import pytest
import trimesh

import _vesk_renderer as native
from brellin_vesk import DEFAULT_LIGHTS, Model, Part, SourceMaterial, parse_config, prepare_scene, render_model
from brellin_vesk.description.schema import ConfigError
from brellin_vesk.description.settings import ObjectConfig, Views
from brellin_vesk.geometry import twins
from brellin_vesk.geometry.normals import crease_normals
from brellin_vesk.geometry.twins import TWIN_GAP
from brellin_vesk.output.gallery import read_sprite
from brellin_vesk.render.renderer import MAX_MESHES
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.views import view_list
from model_files import box

GREY = SourceMaterial(name="grey", color=(0.5, 0.5, 0.5), texture=None)


def _part(
    vertices,
    faces,
    normals=None,
    transform=None,
    materials=None,
    face_materials=None,
    name="part",
) -> Part:
    vertices = np.asarray(vertices, dtype=np.float64)
    faces = np.asarray(faces, dtype=np.int64)
    return Part(
        name=name,
        geometry=f"{name}-geometry",
        vertices=vertices,
        normals=None if normals is None else np.asarray(normals, dtype=np.float64),
        uvs=np.zeros((len(vertices), 2)),
        faces=faces,
        face_materials=np.zeros(len(faces), dtype=np.int64) if face_materials is None else np.asarray(face_materials),
        materials=materials or [GREY],
        transform=np.eye(4) if transform is None else np.asarray(transform, dtype=np.float64),
    )


def _model(*parts: Part) -> Model:
    return Model(path=Path("test.glb"), parts=list(parts), source_files=[])


def _config(text: str = "") -> ObjectConfig:
    return parse_config(tomllib.loads(text), "object.toml")


def _geometric_normals(vertices, faces) -> np.ndarray:
    v = np.asarray(vertices, dtype=np.float64)
    n = np.cross(v[faces[:, 1]] - v[faces[:, 0]], v[faces[:, 2]] - v[faces[:, 0]])
    return n / np.linalg.norm(n, axis=1, keepdims=True)


def _turned_normals(mesh) -> np.ndarray:
    """The normals as the renderer sees them, turned by the mesh matrix."""
    return mesh.normals.astype(np.float64) @ mesh.matrix.astype(np.float64).T


BOX = trimesh.creation.box()
ORIGIN = 'anchor = "origin"'  # for tests that need the model where its file put it
TRIANGLE = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, -1.0]]  # wound to face +y


def test_materials_get_flags_regions_and_colours_from_the_description():
    textured = SourceMaterial(name="skin", color=(0.0, 0.0, 0.0), texture=np.ones((2, 2, 3), np.float32))
    model = _model(
        _part(TRIANGLE, [[0, 1, 2]], materials=[GREY], name="body"),
        _part(TRIANGLE, [[0, 1, 2]], materials=[textured], name="head"),
    )
    config = _config(
        '[materials.grey]\nflags = ["remappable", "no_ao"]\nambient_color = [0.1, 0.2, 0.3]\n'
        "[materials.skin]\nregion = 4\nspecular_exponent = 8.0\n"
        '[meshes.head]\nflags = ["mask"]\nregion = 6\n'
    )
    body, head = prepare_scene(model, config)
    (grey,) = body.materials
    assert grey["flags"] == native.MATERIAL_IS_REMAPPABLE | native.MATERIAL_NO_AO | native.MATERIAL_TWO_SIDED
    assert grey["region"] == 1  # remappable surfaces go to the first remap region unless told otherwise
    assert grey["color"] == (0.5, 0.5, 0.5) and "texture" not in grey
    assert grey["ambient_color"] == (0.1, 0.2, 0.3)
    (skin,) = head.materials
    assert skin["flags"] == native.MATERIAL_HAS_TEXTURE | native.MATERIAL_IS_MASK | native.MATERIAL_TWO_SIDED
    assert skin["region"] == 6  # the mesh's entry wins over the material's
    assert skin["specular_exponent"] == 8.0 and skin["texture"] is textured.texture


def test_a_colour_from_the_description_replaces_the_texture():
    textured = SourceMaterial(name="skin", color=(0.0, 0.0, 0.0), texture=np.ones((2, 2, 3), np.float32))
    (mesh,) = prepare_scene(
        _model(_part(TRIANGLE, [[0, 1, 2]], materials=[textured])), _config('[materials.skin]\ncolor = "#ff0000"')
    )
    (material,) = mesh.materials
    assert material["flags"] == native.MATERIAL_TWO_SIDED and material["color"] == (1.0, 0.0, 0.0)


@pytest.mark.parametrize(
    "text, mask",
    [
        ("", 0),
        ("[meshes.part]\nmask = true", native.MESH_MASK),
        ('[meshes."part-geometry"]\nghost = true', native.MESH_GHOST),
        ('[meshes."p*"]\nmask = true\nghost = true', native.MESH_MASK | native.MESH_GHOST),
        ('[meshes."*"]\nghost = true\n[meshes.part]\nghost = false', 0),
    ],
)
def test_mesh_entries_set_the_mask_bits_by_node_or_geometry_name(text, mask):
    (mesh,) = prepare_scene(_model(_part(TRIANGLE, [[0, 1, 2]])), _config(text))
    assert mesh.mask == mask


@pytest.mark.parametrize(
    "text, key, word, known",
    [
        ("[materials.gray]\nregion = 2", "materials.gray", "material", "its materials: grey"),
        ('[meshes."Part 1"]\nghost = true', 'meshes."Part 1"', "mesh", "its meshes: part, part-geometry"),
    ],
)
def test_a_name_that_matches_nothing_is_refused_but_a_pattern_is_not(text, key, word, known):
    with pytest.raises(ConfigError) as error:
        prepare_scene(_model(_part(TRIANGLE, [[0, 1, 2]])), _config(text))
    assert str(error.value) == f"object.toml: '{key}' matches no {word} of test.glb ({known})"
    assert len(prepare_scene(_model(_part(TRIANGLE, [[0, 1, 2]])), _config('[materials."gray*"]\nregion = 2'))) == 1


def test_a_remappable_material_that_entries_put_outside_the_remap_regions_is_refused():
    text = '[materials.grey]\nflags = ["remappable"]\n[meshes.part]\nregion = 5'
    with pytest.raises(ConfigError) as error:
        prepare_scene(_model(_part(TRIANGLE, [[0, 1, 2]])), _config(text))
    assert str(error.value) == (
        "object.toml: material 'grey' is remappable but its entries put it in region 5; "
        "give it a remap region (1, 2 or 3)"
    )


def test_missing_normals_of_a_box_keep_its_edges_sharp():
    corners = crease_normals(BOX.vertices, BOX.faces)
    expected = _geometric_normals(BOX.vertices, BOX.faces)
    np.testing.assert_allclose(corners, np.repeat(expected[:, None, :], 3, axis=1), atol=1e-12)


def test_missing_normals_of_a_sphere_are_smooth():
    sphere = trimesh.creation.icosphere(subdivisions=3)
    (mesh,) = prepare_scene(_model(_part(sphere.vertices, sphere.faces)), ObjectConfig())
    radial = mesh.vertices / np.linalg.norm(mesh.vertices, axis=1, keepdims=True)
    assert np.einsum("ij,ij->i", mesh.normals, radial).min() > 0.99


def test_flat_shaded_materials_get_face_normals():
    sphere = trimesh.creation.icosphere(subdivisions=1)
    part = _part(sphere.vertices, sphere.faces, normals=sphere.vertex_normals)
    (mesh,) = prepare_scene(_model(part), _config('[materials.grey]\nflags = ["flat_shaded"]'))
    faces = mesh.faces.astype(np.int64)
    face_normals = _geometric_normals(mesh.world_vertices(), faces)
    np.testing.assert_allclose(_turned_normals(mesh)[faces], np.repeat(face_normals[:, None, :], 3, axis=1), atol=1e-6)
    assert mesh.materials[0]["flags"] == native.MATERIAL_IS_FLAT_SHADED | native.MATERIAL_TWO_SIDED


def test_faces_are_wound_to_agree_with_their_normals():
    # The second triangle is wound to face down while its normals point up.
    part = _part(
        [*TRIANGLE, [2.0, 0.0, 0.0], [2.0, 0.0, -1.0], [3.0, 0.0, 0.0]], [[0, 1, 2], [3, 4, 5]], normals=[[0, 1, 0]] * 6
    )
    (mesh,) = prepare_scene(_model(part), ObjectConfig())
    assert (_geometric_normals(mesh.world_vertices(), mesh.faces.astype(np.int64))[:, 1] > 0).all()


def test_a_mirroring_transform_keeps_the_faces_facing_outwards():
    mirror = np.diag([-1.0, 1.0, 1.0, 1.0])
    (mesh,) = prepare_scene(
        _model(_part(BOX.vertices, BOX.faces, normals=BOX.vertex_normals, transform=mirror)), _config(ORIGIN)
    )
    world = mesh.world_vertices()
    outward = _geometric_normals(world, mesh.faces.astype(np.int64))
    centres = world[mesh.faces].mean(axis=1)
    assert (np.einsum("ij,ij->i", outward, centres) > 0).all()


def test_normals_survive_a_non_uniform_scale():
    # A 45 degree slope stretched three times upwards becomes steeper; its
    # normal must stay perpendicular to it after the renderer's transform.
    slope = [[0.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 0.0, -1.0]]
    stretch = np.diag([1.0, 3.0, 1.0, 1.0])
    (mesh,) = prepare_scene(
        _model(_part(slope, [[0, 1, 2]], normals=[[-1, 1, 0]] * 3, transform=stretch)), ObjectConfig()
    )
    turned = _turned_normals(mesh)
    world = mesh.world_vertices()
    for edge in (world[1] - world[0], world[2] - world[0]):
        np.testing.assert_allclose(turned @ edge, 0.0, atol=1e-6)


def test_a_z_up_model_is_stood_upright():
    (mesh,) = prepare_scene(_model(_part(TRIANGLE, [[0, 1, 2]], transform=np.eye(4))), _config('up_axis = "z"'))
    np.testing.assert_allclose(mesh.matrix @ np.array([0.0, 0.0, 1.0]), [0.0, 1.0, 0.0])
    # The file's back (+y) becomes the model's -z, which the renderer's mirrored axes have as +z.
    np.testing.assert_allclose(mesh.matrix @ np.array([0.0, 1.0, 0.0]), [0.0, 0.0, 1.0])


@pytest.mark.parametrize("up_axis", ["y", "z"])
def test_the_renderer_gets_the_model_mirrored_in_z_with_faces_still_facing_outwards(up_axis):
    (mesh,) = prepare_scene(
        _model(_part(BOX.vertices, BOX.faces, normals=BOX.vertex_normals)), _config(f'up_axis = "{up_axis}"\n{ORIGIN}')
    )
    assert np.linalg.det(mesh.matrix) == pytest.approx(-1.0)
    world = mesh.world_vertices()
    outward = _geometric_normals(world, mesh.faces.astype(np.int64))
    centres = world[mesh.faces].mean(axis=1)
    assert (np.einsum("ij,ij->i", outward, centres) > 0).all()
    assert (np.einsum("ij,ij->i", _turned_normals(mesh), world) > 0).all()


@pytest.mark.parametrize(
    "anchor, expected_low, expected_high", [("base", [-1, 0, -1], [1, 2, 1]), ("center", [-1, -1, -1], [1, 1, 1])]
)
def test_the_anchor_is_moved_to_the_origin(anchor, expected_low, expected_high):
    box = trimesh.creation.box(extents=(2, 2, 2))
    moved = np.eye(4)
    moved[:3, 3] = (5.0, 7.0, -3.0)
    (mesh,) = prepare_scene(_model(_part(box.vertices, box.faces, transform=moved)), _config(f'anchor = "{anchor}"'))
    world = mesh.world_vertices()
    np.testing.assert_allclose(world.min(axis=0), expected_low, atol=1e-6)
    np.testing.assert_allclose(world.max(axis=0), expected_high, atol=1e-6)


def _cubes(count: int) -> list[Part]:
    parts = []
    for i in range(count):
        offset = np.eye(4)
        offset[:3, 3] = (i % 13) * 1.5, (i // 13) * 1.5, 0.0
        material = SourceMaterial(name=f"cube{i}", color=(0.2 + 0.005 * i, 0.5, 0.3), texture=None)
        parts.append(_part(BOX.vertices, BOX.faces, transform=offset, materials=[material], name=f"cube{i}"))
    return parts


def test_more_parts_than_the_renderer_takes_are_merged_into_the_same_picture():
    cubes = _cubes(MAX_MESHES + 12)
    config = _config("[meshes.cube0]\nmask = true")
    merged = prepare_scene(_model(*cubes), config)
    assert [m.mask for m in merged] == [native.MESH_MASK, 0]
    assert sum(len(m.faces) for m in merged) == len(cubes) * len(BOX.faces)

    # The same scene with the unmasked cubes joined into one part by hand.
    rest = cubes[1:]
    joined = _part(
        np.concatenate([c.vertices + c.transform[:3, 3] for c in rest]),
        np.concatenate([c.faces + i * len(BOX.vertices) for i, c in enumerate(rest)]),
        materials=[c.materials[0] for c in rest],
        face_materials=np.repeat(np.arange(len(rest)), len(BOX.faces)),
        name="joined",
    )
    by_hand = prepare_scene(_model(cubes[0], joined), config)
    settings = RenderSettings(DEFAULT_LIGHTS, native.DITHER_NONE, 1.0, 4.0)
    views = view_list(Views(rotations=2))
    for ours, theirs in zip(render_views(merged, views, settings), render_views(by_hand, views, settings), strict=True):
        np.testing.assert_array_equal(ours.sprite.pixels, theirs.sprite.pixels)
        assert (ours.sprite.x_offset, ours.sprite.y_offset) == (theirs.sprite.x_offset, theirs.sprite.y_offset)


@pytest.mark.parametrize(
    "file_name, text, up_is_file_z",
    [
        ("part.stl", "", True),
        ("part.3mf", "", True),
        ("part.STL", "", True),
        ("part.glb", "", False),
        ("part.obj", "", False),
        ("part.ply", "", False),
        ("part.off", "", False),
        ("part.stl", 'up_axis = "y"', False),
        ("part.obj", 'up_axis = "z"', True),
    ],
)
def test_the_up_axis_is_the_formats_unless_the_description_says(file_name, text, up_is_file_z):
    model = Model(path=Path(file_name), parts=[_part(TRIANGLE, [[0, 1, 2]])], source_files=[])
    (mesh,) = prepare_scene(model, _config(text))
    file_up = [0.0, 0.0, 1.0] if up_is_file_z else [0.0, 1.0, 0.0]
    np.testing.assert_allclose(mesh.matrix @ np.array(file_up), [0.0, 1.0, 0.0])


# --- surfaces the files get wrong ------------------------------------------------

CUBE = box("cube", (0.0, 0.0, 0.0), (1.0, 1.0, 1.0), (0.5, 0.5, 0.5))
ONE_SIDED = '[materials."*"]\none_sided = true\n'


def _face_normals(vertices, faces) -> np.ndarray:
    return _geometric_normals(vertices, np.asarray(faces))


def _write_obj(path: Path, faces, normals=None) -> Path:
    """The cube's corners and FACES; with NORMALS (one per face) each face's corners take its normal."""
    lines = ["o cube", *(f"v {x} {y} {z}" for x, y, z in CUBE.vertices)]
    if normals is None:
        lines += [f"f {a + 1} {b + 1} {c + 1}" for a, b, c in faces]
    else:
        lines += [f"vn {x} {y} {z}" for x, y, z in normals]
        lines += [f"f {a + 1}//{k + 1} {b + 1}//{k + 1} {c + 1}//{k + 1}" for k, (a, b, c) in enumerate(faces)]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


def _doubled(with_normals: bool):
    faces = np.concatenate([CUBE.faces, CUBE.faces[:, ::-1]])
    return faces, _face_normals(CUBE.vertices, faces) if with_normals else None


def _inside_out(with_normals: bool):
    faces = CUBE.faces[:, ::-1]
    return faces, _face_normals(CUBE.vertices, faces) if with_normals else None


def _cube_set(tmp_path: Path, name: str, faces, normals, text: str):
    config = _config(f"units_per_tile = 1.0\n[views]\nrotations = 4\n{text}")
    result = render_model(_write_obj(tmp_path / name, faces, normals), config, tmp_path / "out")
    assert result.error is None
    sprites = [read_sprite(path).pixels for path in sorted(result.directory.glob(f"{Path(name).stem}_0?.png"))]
    assert len(sprites) == 4
    return result, sprites


@pytest.mark.parametrize("text", ["", ONE_SIDED], ids=["default", "one-sided"])
@pytest.mark.parametrize(
    "faulty, warned",
    [
        pytest.param(lambda: _doubled(False), False, id="every-face-doubled"),
        pytest.param(lambda: _doubled(True), False, id="every-face-doubled-with-its-own-normal"),
        pytest.param(lambda: _inside_out(True), True, id="inside-out-winding-and-normals"),
        pytest.param(lambda: _inside_out(False), True, id="inside-out-winding"),
    ],
)
def test_a_faulty_cube_renders_like_the_plain_cube(tmp_path, faulty, warned, text):
    _, plain = _cube_set(tmp_path, "plain.obj", CUBE.faces, None, text)
    result, ours = _cube_set(tmp_path, "faulty.obj", *faulty(), text)
    for theirs, mine in zip(plain, ours, strict=True):
        assert mine.shape == theirs.shape
        assert (mine == theirs).mean() >= 0.99
        assert set(np.unique(mine)) == set(np.unique(theirs))
    turned = [w for w in result.warnings if "inside out" in w]
    assert turned == (
        [f"{result.model}: mesh 'cube' is inside out (a closed surface whose faces point inwards); "
         "rendered turned the right way round"] if warned else []
    )  # fmt: skip


INNER = box("inner", (0.0, 0.0, 0.0), (0.5, 0.5, 0.5), (0.5, 0.5, 0.5))
TWO_BOXES = np.concatenate([CUBE.vertices + 2.0, CUBE.vertices - 2.0])


@pytest.mark.parametrize(
    "vertices, faces, centres, outward, warned",
    [
        pytest.param(CUBE.vertices, CUBE.faces, 0.0, 1.0, False, id="a-right-cube-is-left-as-it-is"),
        pytest.param(CUBE.vertices, CUBE.faces[:, ::-1], 0.0, 1.0, True, id="an-inside-out-cube-is-turned-round"),
        pytest.param(CUBE.vertices, CUBE.faces[2:, ::-1], 0.0, 0.0, False, id="an-open-box-is-left-as-it-is"),
        pytest.param(
            np.concatenate([CUBE.vertices, INNER.vertices]),
            np.concatenate([CUBE.faces, INNER.faces[:, ::-1] + 8]),
            0.0,
            0.5,
            False,
            id="the-inner-wall-of-a-hollow-box-keeps-facing-in",
        ),
        pytest.param(
            TWO_BOXES,
            np.concatenate([CUBE.faces[:, ::-1], CUBE.faces + 8]),
            np.repeat([[2.0, 2.0, 2.0], [-2.0, -2.0, -2.0]], 12, axis=0),
            1.0,
            True,
            id="of-two-boxes-the-inside-out-one-is-turned",
        ),
    ],
)
def test_only_closed_surfaces_that_face_inwards_are_turned_round(vertices, faces, centres, outward, warned):
    model = _model(_part(vertices, faces))
    (mesh,) = prepare_scene(model, _config(ORIGIN))
    world = mesh.world_vertices()
    turned = mesh.faces.astype(np.int64)
    # Each face's box centre in the renderer's mirrored axes.
    away = world[turned].mean(axis=1) - np.asarray(centres) * np.array([1.0, 1.0, -1.0])
    assert (np.einsum("ij,ij->i", _geometric_normals(world, turned), away) > 0).mean() == outward
    assert (np.einsum("ij,ij->i", _turned_normals(mesh)[turned[:, 0]], away) > 0).mean() == outward
    assert len(model.warnings) == int(warned)


QUAD = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 0.0, -1.0], [0.0, 0.0, -1.0]]  # faces +y wound as below
QUAD_UP = [[0, 1, 2], [0, 2, 3]]
QUAD_DOWN = [f[::-1] for f in QUAD_UP]


@pytest.mark.parametrize(
    "parts, heights",
    [
        pytest.param([[*QUAD_UP, *QUAD_DOWN]], [[1, 1, -1, -1]], id="twins-move-apart-along-their-normals"),
        pytest.param([QUAD_UP, QUAD_DOWN], [[1, 1], [-1, -1]], id="twins-in-two-meshes-too"),
        pytest.param([[*QUAD_UP, *QUAD_UP]], [[0, 0, 0, 0]], id="repeated-faces-facing-one-way-stay"),
        pytest.param([[*QUAD_UP, QUAD_DOWN[0]]], [[1, 0, -1]], id="only-faces-with-a-twin-move"),
    ],
)
@pytest.mark.parametrize("packed_positions", [twins.PACKED_POSITIONS, 0], ids=["packed-keys", "rows-for-huge-meshes"])
def test_back_to_back_twins_are_moved_a_hair_apart(parts, heights, packed_positions, monkeypatch):
    monkeypatch.setattr(twins, "PACKED_POSITIONS", packed_positions)
    # Each face has corners of its own, as files with two-sided surfaces store them.
    meshes = []
    for k, faces in enumerate(parts):
        corners = np.asarray(QUAD)[np.asarray(faces)].reshape(-1, 3)
        meshes.append(_part(corners, np.arange(len(corners)).reshape(-1, 3), name=f"side{k}"))
    submissions = prepare_scene(_model(*meshes), _config(ORIGIN))
    gap = TWIN_GAP * np.sqrt(2.0)  # the quad's diagonal
    for mesh, mesh_heights in zip(submissions, heights, strict=True):
        world = mesh.world_vertices()
        for face, height in zip(mesh.faces.astype(np.int64), mesh_heights, strict=True):
            np.testing.assert_allclose(world[face, 1], height * gap, rtol=1e-3, atol=1e-12)


X, Y, Z = np.eye(3)


@pytest.mark.parametrize(
    "text, file_axes, tool_axes",
    [
        ('up_axis = "x"', [X, Z], [Y, Z]),
        ('up_axis = "-y"', [-Y, Z, X], [Y, Z, -X]),
        ('up_axis = "-z"', [-Z, -Y], [Y, Z]),
        ('up_axis = "+z"\nfront_axis = "x"', [Z, X, Y], [Y, Z, X]),
        ('front_axis = "-x"', [Y, -X, Z], [Y, Z, X]),
        ('front_axis = "-z"', [Y, -Z, X], [Y, Z, -X]),
        ("rotate = [0, 90, 0]", [Z, Y], [X, Y]),
        ("rotate = [90, 0, 0]", [Y], [Z]),
        # About x first, then about y.
        ("rotate = [90, 90, 0]", [Y, X], [X, -Z]),
        ('up_axis = "z"\nrotate = [0, 0, 90]', [Z, X], [-X, Y]),
    ],
)
def test_the_description_says_which_axes_are_up_and_front_and_how_the_model_is_turned(text, file_axes, tool_axes):
    (mesh,) = prepare_scene(_model(_part(TRIANGLE, [[0, 1, 2]])), _config(text))
    for file_axis, tool_axis in zip(file_axes, tool_axes, strict=True):
        # The renderer's axes mirror the tool's z.
        np.testing.assert_allclose(mesh.matrix @ file_axis, tool_axis * [1.0, 1.0, -1.0], atol=1e-7)


@pytest.mark.parametrize("scale, text", [(0.01, ""), (2.5, 'up_axis = "z"')])
def test_the_scale_multiplies_the_models_units(scale, text):
    model = _model(_part(TRIANGLE, [[0, 1, 2]]))
    (scaled,) = prepare_scene(model, _config(f"scale = {scale}\n{text}\n{ORIGIN}"))
    (plain,) = prepare_scene(model, _config(f"{text}\n{ORIGIN}"))
    np.testing.assert_allclose(scaled.world_vertices(), scale * plain.world_vertices(), rtol=1e-6, atol=1e-12)


def test_a_front_along_the_formats_up_axis_is_refused():
    model = Model(path=Path("part.stl"), parts=[_part(TRIANGLE, [[0, 1, 2]])], source_files=[])
    with pytest.raises(ConfigError) as error:
        prepare_scene(model, _config('front_axis = "-z"'))
    assert str(error.value) == (
        "object.toml: 'front_axis' must be an axis at right angles to the up axis "
        '("z", the format\'s for part.stl), not "-z"'
    )


@pytest.mark.parametrize("text", ["", 'up_axis = "z"', 'up_axis = "y"\nfront_axis = "z"\nrotate = [0, 0, 0]'])
def test_the_default_axes_give_the_matrices_they_always_have(text):
    # Bit for bit, signed zeros too: models without orientation keys keep their sprites byte for byte.
    (mesh,) = prepare_scene(_model(_part(TRIANGLE, [[0, 1, 2]])), _config(text))
    up_z = "z" in text.split("\n")[0]
    expected = np.array([[1, 0, 0], [0, 0, 1], [0, 1, 0]] if up_z else [[1, 0, 0], [0, 1, 0], [0, 0, -1]], np.float32)
    assert mesh.matrix.tobytes() == expected.tobytes()
