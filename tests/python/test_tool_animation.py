"""Animation frames: clips (nodes, skins, morph targets) and description
spins, sampled at evenly spaced frames, checked against positions worked out
here."""

from __future__ import annotations

import base64
import dataclasses
import importlib
import itertools
import json
import math
import tomllib
from pathlib import Path

import numpy as np
import pytest
import trimesh
from PIL import Image

from brellin_vesk import VeskError, load_model, parse_config, render_model
from brellin_vesk.description.lights import DEFAULT_LIGHTS
from brellin_vesk.description.settings import Animation, Spin, Views
from brellin_vesk.loading.deformation import Channel, Clip, Morph, Skin
from brellin_vesk.loading.gltf_motion import linear_keys
from brellin_vesk.loading.model import Part
from brellin_vesk.render.renderer import PROJECTION_PER_TILE
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.animation import (
    animation_frames,
    frame_moments,
    node_trs,
    rigid,
    sample,
    slerp,
    trs_matrix,
)
from brellin_vesk.scene.content import frame_scenes
from brellin_vesk.scene.skinning import deformed
from brellin_vesk.scene.views import view_list

FRAMES = 4
CUBE_SIDE = 0.2
SETTINGS = RenderSettings(DEFAULT_LIGHTS, 0, 1.0, 1.0)


def _quaternion_about_z(degrees: float) -> list[float]:
    half = math.radians(degrees) / 2
    return [0.0, 0.0, math.sin(half), math.cos(half)]


class _Accessors:
    """Arrays as the accessors of one glTF buffer, to be written as a data URI."""

    def __init__(self) -> None:
        self.chunks: list[bytes] = []
        self.views: list[dict] = []
        self.accessors: list[dict] = []

    def add(self, array: np.ndarray, kind: str, component: int = 5126) -> int:
        offset = sum(len(c) for c in self.chunks)
        self.chunks.append(np.ascontiguousarray(array).tobytes())
        self.views.append({"buffer": 0, "byteOffset": offset, "byteLength": array.nbytes})
        accessor = {"bufferView": len(self.views) - 1, "componentType": component, "count": len(array), "type": kind}
        if kind == "VEC3" and component == 5126:
            accessor["min"], accessor["max"] = array.min(axis=0).tolist(), array.max(axis=0).tolist()
        self.accessors.append(accessor)
        return len(self.accessors) - 1

    def add_sparse(self, array: np.ndarray, kind: str) -> int:
        """ARRAY as a sparse accessor: every row listed, over no buffer view of its own."""
        rows = self.add(np.arange(len(array), dtype=np.uint32), "SCALAR", 5125)
        values = self.add(array, kind)
        self.accessors += [
            {
                "componentType": 5126,
                "count": len(array),
                "type": kind,
                "sparse": {
                    "count": len(array),
                    "indices": {"bufferView": self.accessors[rows]["bufferView"], "componentType": 5125},
                    "values": {"bufferView": self.accessors[values]["bufferView"]},
                },
            }
        ]
        return len(self.accessors) - 1

    def document(self, **entries) -> dict:
        data = b"".join(self.chunks)
        uri = "data:application/octet-stream;base64," + base64.b64encode(data).decode()
        return {
            "asset": {"version": "2.0"},
            "scene": 0,
            "buffers": [{"byteLength": len(data), "uri": uri}],
            "bufferViews": self.views,
            "accessors": self.accessors,
            **entries,
        }


# The accessor type of each animated path's values.
_VALUE_KINDS = {"translation": "VEC3", "rotation": "VEC4", "scale": "VEC3", "weights": "SCALAR"}


def _animations(buffer: _Accessors, animations: list[dict]) -> list[dict]:
    """glTF animations of channels given as node, path, "times"/"values" lists and interpolation."""
    built = []
    for animation in animations:
        samplers, channels = [], []
        for channel in animation["channels"]:
            times = buffer.add(np.asarray(channel["times"], dtype=np.float32), "SCALAR")
            values = np.asarray(channel["values"], dtype=np.float32)
            kind = _VALUE_KINDS[channel["path"]]
            output = buffer.add(values.reshape(-1) if kind == "SCALAR" else values, kind)
            samplers.append({"input": times, "output": output, "interpolation": channel.get("interpolation", "LINEAR")})
            channels.append(
                {"sampler": len(samplers) - 1, "target": {"node": channel["node"], "path": channel["path"]}}
            )
        built.append({"name": animation["name"], "samplers": samplers, "channels": channels})
    return built


def _roots(nodes: list[dict]) -> list[int]:
    children = {child for node in nodes for child in node.get("children", [])}
    return [i for i in range(len(nodes)) if i not in children]


def _write_gltf(
    path: Path,
    nodes: list[dict],
    animations: list[dict],
    extra: dict | None = None,
    targets: tuple = (),
    skinned: bool = False,
    sparse: bool = False,
) -> Path:
    """A glTF with one cube mesh used by every node that has "mesh": 0, the
    animations' keys as accessors (each given as "times"/"values" lists), the
    cube's morph targets TARGETS (position offsets per vertex, in sparse
    accessors if SPARSE) and, if SKINNED, every vertex weighted to the skin's
    first joint; EXTRA's entries replace the document's."""
    cube = trimesh.creation.box(extents=[CUBE_SIDE] * 3)
    buffer = _Accessors()
    attributes = {"POSITION": buffer.add(cube.vertices.astype(np.float32), "VEC3")}
    if skinned:
        attributes["JOINTS_0"] = buffer.add(np.zeros((len(cube.vertices), 4), dtype=np.uint8), "VEC4", 5121)
        attributes["WEIGHTS_0"] = buffer.add(np.tile(np.float32([1, 0, 0, 0]), (len(cube.vertices), 1)), "VEC4")
    primitive: dict = {
        "attributes": attributes,
        "indices": buffer.add(cube.faces.astype(np.uint32).reshape(-1), "SCALAR", 5125),
    }
    if targets:
        add = buffer.add_sparse if sparse else buffer.add
        primitive["targets"] = [{"POSITION": add(np.asarray(t, dtype=np.float32), "VEC3")} for t in targets]
    built = _animations(buffer, animations)
    document = buffer.document(
        scenes=[{"nodes": _roots(nodes)}],
        nodes=nodes,
        meshes=[{"name": "cube", "primitives": [primitive]}],
        animations=built,
    )
    path.write_text(json.dumps({**document, **(extra or {})}))
    return path


def _screen(point) -> np.ndarray:
    """Where a point of the model's own (right-handed, y-up) space lands in
    image 0, in pixels from the anchor, at one model unit per tile: the
    renderer's space has z mirrored."""
    x, y, z = point
    return PROJECTION_PER_TILE[:2] @ np.array([x, y, -z])


def _centres(
    model_path: Path,
    animation: Animation,
    config_text: str = 'units_per_tile = 1.0\nanchor = "origin"',
    meshes: tuple[str, ...] | None = None,
) -> list[np.ndarray]:
    """The screen centre of the covered pixels of each frame's silhouette,
    image 0; of the parts named MESHES only, if given."""
    config = dataclasses.replace(parse_config(tomllib.loads(config_text), "object.toml"), animation=animation)
    centres = []
    for scene in frame_scenes(load_model(model_path), config):
        if meshes is not None:
            scene = [s for s in scene if s.name in meshes]
            assert scene, f"no part named {meshes}"
        view = render_views(scene, view_list(Views(rotations=1)), SETTINGS, silhouettes=True)[0]
        rows, columns = np.nonzero(view.silhouette.pixels)
        # Pixel column c covers screen x from x_offset + c to x_offset + c + 1.
        centres.append(
            np.array([view.silhouette.x_offset + columns.mean() + 0.5, view.silhouette.y_offset + rows.mean() + 0.5])
        )
    return centres


_SLIDE_TIMES = [0, 1, 2]
# Every vertex of the cube one unit along x.
_SLIDE_TARGET = np.tile([1.0, 0.0, 0.0], (len(trimesh.creation.box().vertices), 1))


@pytest.mark.parametrize(
    ("channel", "options"),
    [
        ({"path": "translation", "values": [[0, 0, 0], [1, 0, 0], [0, 0, 0]]}, {}),
        ({"path": "weights", "values": [[0], [1], [0]]}, {"targets": (_SLIDE_TARGET,)}),
        ({"path": "weights", "values": [[0], [1], [0]]}, {"targets": (_SLIDE_TARGET,), "sparse": True}),
    ],
    ids=["node translation", "morph target weight", "sparse morph target"],
)
def test_a_sliding_cube_is_at_the_sampled_positions(tmp_path: Path, channel: dict, options: dict) -> None:
    """The cube slides from x = 0 to 1 and back to 0 over 2 s, linearly, by
    its node or by a morph target; frame k of 4 is at t = k / 2 s."""
    path = _write_gltf(
        tmp_path / "slide.gltf",
        [{"name": "cube", "mesh": 0}],
        [{"name": "Slide", "channels": [{"node": 0, "times": _SLIDE_TIMES, **channel}]}],
        **options,
    )
    expected = [_screen((x, 0.0, 0.0)) for x in (0.0, 0.5, 1.0, 0.5)]
    for got, want in zip(_centres(path, Animation(clip="Slide", frames=FRAMES)), expected, strict=True):
        np.testing.assert_allclose(got, want, atol=0.75)


def test_a_spinning_node_carries_a_child_round_its_axis(tmp_path: Path) -> None:
    """A parent turns about z by a quarter turn per second (keys every second,
    slerped); its child cube sits 1 unit along the parent's x."""
    turn = {
        "node": 0,
        "path": "rotation",
        "times": [0, 1, 2, 3, 4],
        "values": [_quaternion_about_z(90.0 * k) for k in range(5)],
    }
    path = _write_gltf(
        tmp_path / "spin.gltf",
        [
            {"name": "hub", "children": [1], "translation": [0, 0.5, 0]},
            {"name": "arm", "mesh": 0, "translation": [1, 0, 0]},
        ],
        [{"name": "Spin", "channels": [turn]}],
    )
    # Over 4 s and 8 frames: 45 degrees a frame.
    expected = [_screen((math.cos(a), 0.5 + math.sin(a), 0.0)) for a in np.radians(45.0 * np.arange(8))]
    for got, want in zip(_centres(path, Animation(clip="Spin", frames=8)), expected, strict=True):
        np.testing.assert_allclose(got, want, atol=0.75)


def test_a_description_spin_turns_named_meshes_of_any_model(tmp_path: Path) -> None:
    """An OBJ without animations: the cube at x = 1 turns about the y axis
    through the pivot (0, 0, 0), half a turn over 4 frames."""
    cube = trimesh.creation.box(extents=[CUBE_SIDE] * 3).apply_translation([1.0, 0.0, 0.0])
    path = tmp_path / "wheel.obj"
    cube.export(path)
    spin = Spin(meshes=("*",), axis=(0.0, 1.0, 0.0), pivot=(0.0, 0.0, 0.0), turns=0.5)
    # A right-handed turn about y takes +x towards -z.
    expected = [_screen((math.cos(a), 0.0, -math.sin(a))) for a in np.radians(45.0 * np.arange(4))]
    for got, want in zip(_centres(path, Animation(frames=4, spins=(spin,))), expected, strict=True):
        np.testing.assert_allclose(got, want, atol=0.75)


def _channel(interpolation: str, path: str, times, values) -> tuple[str, np.ndarray, np.ndarray]:
    """A file's sampler as the keys the loader makes of it."""
    keys, rows = linear_keys(interpolation, np.asarray(times, dtype=np.float64), np.asarray(values, dtype=np.float64))
    return path, keys, rows


@pytest.mark.parametrize(
    ("channel", "t", "expected"),
    [
        (_channel("STEP", "translation", [0, 1, 2], [[0, 0, 0], [4, 0, 0], [8, 0, 0]]), 1.9, [4, 0, 0]),
        # At a key's own time the step has taken place.
        (_channel("STEP", "translation", [0, 1, 2], [[0, 0, 0], [4, 0, 0], [8, 0, 0]]), 1.0, [4, 0, 0]),
        (_channel("LINEAR", "translation", [0, 1, 2], [[0, 0, 0], [4, 0, 0], [8, 0, 0]]), 1.25, [5, 0, 0]),
        (_channel("LINEAR", "scale", [0, 2], [[1, 1, 1], [3, 1, 1]]), 0.5, [1.5, 1, 1]),
        # Before the first key and after the last the ends hold.
        (_channel("LINEAR", "translation", [1, 2], [[1, 0, 0], [2, 0, 0]]), 0.0, [1, 0, 0]),
        (_channel("LINEAR", "translation", [1, 2], [[1, 0, 0], [2, 0, 0]]), 5.0, [2, 0, 0]),
        # Cubic spline, keys (in-tangent, value, out-tangent): from 0 to 1 with
        # zero tangents is the smoothstep 3s^2 - 2s^3; at s = 0.25 that is 0.15625.
        (
            _channel(
                "CUBICSPLINE", "translation", [0, 1], [[0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [1, 0, 0], [0, 0, 0]]
            ),
            0.25,
            [0.15625, 0, 0],
        ),
        # Tangents are per second and scale with the key spacing (2 s): with
        # out-tangent 1 and in-tangent 1, the line p = t is reproduced.
        (
            _channel(
                "CUBICSPLINE", "translation", [0, 2], [[0, 0, 0], [0, 0, 0], [1, 0, 0], [1, 0, 0], [2, 0, 0], [0, 0, 0]]
            ),
            0.5,
            [0.5, 0, 0],
        ),
        # Rotation: a quarter turn about z, slerped halfway, is an eighth turn.
        (
            _channel("LINEAR", "rotation", [0, 1], [_quaternion_about_z(0), _quaternion_about_z(90)]),
            0.5,
            _quaternion_about_z(45),
        ),
    ],
    ids=[
        "step",
        "step at a key",
        "linear",
        "linear scale",
        "before",
        "after",
        "cubic smoothstep",
        "cubic tangents",
        "slerp",
    ],
)
def test_channels_interpolate_as_the_file_says(channel, t: float, expected) -> None:
    path, times, values = channel
    np.testing.assert_allclose(sample(times, values, t, rotation=path == "rotation"), expected, atol=1e-9)


def test_slerp_takes_the_shorter_arc() -> None:
    a = np.array(_quaternion_about_z(10))
    b = -np.array(_quaternion_about_z(30))  # the same rotation as +q
    np.testing.assert_allclose(slerp(a, b, 0.5), _quaternion_about_z(20), atol=1e-12)


def test_frames_are_evenly_spaced_and_loop() -> None:
    slide = Channel("cube", np.array([1.0, 3.0]), np.zeros((2, 3)), None, None)
    np.testing.assert_allclose(frame_moments(Clip("Slide", 2.0, (slide,), ()), 4), [1.0, 1.5, 2.0, 2.5])


@pytest.mark.parametrize(
    ("extra_nodes", "extra", "clip", "message"),
    [
        ([], {}, "Run", "no animation clip 'Run' (its clips: 'Slide')"),
        (
            [{"name": "body", "mesh": 0, "skin": 0}, {"name": "bone"}],
            # The bone is no node of the scene.
            {"skins": [{"joints": [2]}], "scenes": [{"nodes": [0, 1]}]},
            "Slide",
            "the skin of 'body' follows the node 'bone', which is not in the scene",
        ),
    ],
    ids=["unknown clip", "joint outside the scene"],
)
def test_clips_that_cannot_be_rendered_are_refused(tmp_path: Path, extra_nodes, extra, clip: str, message: str) -> None:
    path = _write_gltf(
        tmp_path / "model.gltf",
        [{"name": "cube", "mesh": 0}, *extra_nodes],
        [
            {
                "name": "Slide",
                "channels": [{"node": 0, "path": "translation", "times": [0, 1], "values": [[0, 0, 0], [1, 0, 0]]}],
            }
        ],
        extra,
        skinned="skins" in extra,
    )
    with pytest.raises(VeskError) as error:
        animation_frames(load_model(path), Animation(clip=clip, frames=2), np.eye(3))
    assert str(error.value) == f"{path}: {message}"


def _fewer_weights(document: dict) -> None:
    for name in ("JOINTS_0", "WEIGHTS_0"):
        document["accessors"][document["meshes"][0]["primitives"][0]["attributes"][name]]["count"] = 4


def _no_joints(document: dict) -> None:
    document["skins"][0]["joints"] = []


def _two_weights(document: dict) -> None:
    document["meshes"][0]["weights"] = [0.0, 0.0]


# A clip of two weights a key, for a mesh of one morph target.
_TWO_WEIGHTS_A_KEY = [{"node": 0, "path": "weights", "times": [0, 1], "values": [[0, 0], [1, 1]]}]


@pytest.mark.parametrize(
    ("options", "edit", "channels", "detail"),
    [
        ({"skinned": True}, _fewer_weights, [], "a skinned mesh has 8 vertices but weights for 4"),
        ({"skinned": True}, _no_joints, [], "a vertex of skin 0 names joint 0, but the skin has 0 joints"),
        ({"targets": (_SLIDE_TARGET,)}, _two_weights, [], "mesh 0 has 1 morph target but 2 weights"),
        (
            {"targets": (_SLIDE_TARGET,)},
            None,
            _TWO_WEIGHTS_A_KEY,
            "animation 0 gives 2 weights a key for the 1 morph target of mesh 0",
        ),
    ],
    ids=["weights for fewer vertices", "joint beyond the skin's", "more weights than targets", "more keyed weights"],
)
def test_motion_that_does_not_add_up_leaves_the_meshes_where_the_file_places_them(
    tmp_path: Path, options: dict, edit, channels: list[dict], detail: str
) -> None:
    path = _write_gltf(
        tmp_path / "model.gltf",
        [{"name": "cube", "mesh": 0, "translation": [1, 0, 0], **({"skin": 0} if "skinned" in options else {})}],
        [{"name": "Blink", "channels": channels}],
        {"skins": [{"joints": [0]}]} if "skinned" in options else None,
        **options,
    )
    if edit is not None:
        document = json.loads(path.read_text())
        edit(document)
        path.write_text(json.dumps(document))
    model = load_model(path)
    assert model.warnings == [
        f"{path}: cannot read its skins, morph targets or animations ({detail}); rendered as the file places its meshes"
    ]
    (cube,) = model.parts
    assert (cube.skin, cube.morph) == (None, None)
    np.testing.assert_allclose(cube.transform[:3, 3], [1, 0, 0])


def test_a_skinned_mesh_at_rest_follows_its_joints_not_its_node(tmp_path: Path) -> None:
    """Without a clip too: the bone sits at x = 1 and was bound at the origin,
    so the cube is drawn at x = 1; the skinned node's own move up is not applied."""
    path = _write_gltf(
        tmp_path / "rest.gltf",
        [{"name": "body", "mesh": 0, "skin": 0, "translation": [0, 5, 0]}, {"name": "bone", "translation": [1, 0, 0]}],
        [],
        {"skins": [{"joints": [1]}]},
        skinned=True,
    )
    (centre,) = _centres(path, Animation())
    np.testing.assert_allclose(centre, _screen((1.0, 0.0, 0.0)), atol=0.75)


def test_clips_need_a_model_that_has_some(tmp_path: Path) -> None:
    path = tmp_path / "box.ply"
    trimesh.creation.box().export(path)
    with pytest.raises(VeskError) as error:
        animation_frames(load_model(path), Animation(clip="Run", frames=2), np.eye(3))
    assert str(error.value) == f"{path}: the model has no animation clips; use [[animation.spin]] for this model"


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("[animation]\nframes = 0", "object.toml: 'animation.frames' must be an integer from 1 to 1024, not 0"),
        ("[animation]\nclip = 3", "object.toml: 'animation.clip' must be a name in quotes, not 3"),
        ("[[animation.spin]]\naxis = [0, 1, 0]", "object.toml: 'animation.spin[0]' needs 'meshes'"),
        ("[[animation.spin]]\nmeshes = ['a']", "object.toml: 'animation.spin[0]' needs 'axis'"),
        (
            "[[animation.spin]]\nmeshes = []\naxis = [0, 1, 0]",
            "object.toml: 'animation.spin[0].meshes' must be an array of mesh names or patterns, not an empty array",
        ),
        (
            "[[animation.spin]]\nmeshes = ['a']\naxis = [0, 0, 0]",
            "object.toml: 'animation.spin[0].axis' must be an array of three numbers, not all zero, not [0, 0, 0]",
        ),
    ],
)
def test_bad_animation_descriptions_are_refused(text: str, message: str) -> None:
    with pytest.raises(VeskError) as error:
        parse_config(tomllib.loads(text), "object.toml")
    assert str(error.value) == message


def test_an_animation_table_defaults_to_eight_frames() -> None:
    config = parse_config(tomllib.loads("[animation]\nclip = 'Work'"), "object.toml")
    assert config.animation == Animation(clip="Work", frames=8)


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def test_an_animated_set_is_frames_by_views_on_one_rectangle_per_view(tmp_path: Path) -> None:
    config = parse_config(
        tomllib.loads(
            'units_per_tile = 1.0\nanchor = "base"\n[views]\nrotations = 2\n[animation]\nclip = "Work"\nframes = 4'
        ),
        "windmill.toml",
    )
    result = render_model(EXAMPLES / "models" / "windmill.gltf", config, tmp_path)
    assert result.error is None
    entries = json.loads((result.directory / "manifest.json").read_text())["sprites"]
    assert [(e["frame"], e["rotation"]) for e in entries] == [(f, r) for f in range(4) for r in (0.0, 180.0)]
    for rotation in (0.0, 180.0):
        frames = [e for e in entries if e["rotation"] == rotation]
        # No jitter: one offset and one size for every frame of a view...
        assert len({(e["x"], e["y"]) for e in frames}) == 1
        images = [_png(result.directory / e["path"]) for e in frames]
        assert len({image.shape for image in images}) == 1
        # ...and the blades and the cart move from frame to frame.
        assert all(not np.array_equal(a, b) for a, b in itertools.pairwise(images))


def test_the_sample_morph_cube_changes_shape_over_its_clip() -> None:
    """The pack's AnimatedMorphCube: its clip "Square" moves two morph targets'
    weights from 0 (the cube as the static sprite shows it) through thinner
    and slanted shapes."""
    model_path = EXAMPLES / "pack" / "gltf" / "AnimatedMorphCube" / "AnimatedMorphCube.gltf"
    config = parse_config(tomllib.loads('units_per_tile = 0.02\nanchor = "origin"'), "object.toml")
    animated = dataclasses.replace(config, animation=Animation(clip="Square", frames=4))
    views = view_list(Views(rotations=1))
    (still,) = (
        render_views(scene, views, SETTINGS, silhouettes=True)[0]
        for scene in frame_scenes(load_model(model_path), config)
    )
    frames = [
        render_views(scene, views, SETTINGS, silhouettes=True)[0]
        for scene in frame_scenes(load_model(model_path), animated)
    ]
    assert np.array_equal(frames[0].silhouette.pixels, still.silhouette.pixels)
    areas = [int(np.count_nonzero(f.silhouette.pixels)) for f in frames]
    assert len(set(areas)) == len(areas), areas


def _png(path: Path) -> np.ndarray:
    with Image.open(path) as image:
        return np.asarray(image)


def test_spins_are_in_the_model_s_own_axes_for_a_z_up_format(tmp_path: Path) -> None:
    """An STL is z-up: a spin about its vertical axis (y in the model's own
    y-up axes) turns the cube at x = 1 about the vertical, as for a y-up file."""
    cube = trimesh.creation.box(extents=[CUBE_SIDE] * 3).apply_translation([1.0, 0.0, 0.0])
    path = tmp_path / "wheel.stl"
    cube.export(path)
    spin = Spin(meshes=("*",), axis=(0.0, 1.0, 0.0), turns=0.25)
    # A quarter turn over 2 frames: frame 1 is an eighth turn on.
    expected = [_screen((math.cos(a), 0.0, -math.sin(a))) for a in np.radians([0.0, 45.0])]
    for got, want in zip(_centres(path, Animation(frames=2, spins=(spin,))), expected, strict=True):
        np.testing.assert_allclose(got, want, atol=0.75)


def _one_vertex(normal, skin: Skin | None = None, morph: Morph | None = None) -> Part:
    """A part of one vertex at (1, 1, 0) with NORMAL, moved by SKIN and MORPH."""
    return Part(
        name="point",
        geometry="point",
        vertices=np.array([[1.0, 1.0, 0.0]]),
        normals=np.array([normal], dtype=np.float64),
        uvs=np.zeros((1, 2)),
        faces=np.zeros((0, 3), dtype=np.int64),
        face_materials=np.zeros(0, dtype=np.int64),
        materials=[],
        transform=trs_matrix((5.0, 0.0, 0.0), (0.0, 0.0, 0.0, 1.0), (1.0, 1.0, 1.0)),
        skin=skin,
        morph=morph,
    )


def _joint_skin(weights) -> Skin:
    """Joints 'a' and 'b', bound where they are at rest (the origin)."""
    return Skin(("a", "b"), np.stack([np.eye(4)] * 2), np.array([[0, 1]]), np.array([weights], dtype=np.float64))


_ROOT2 = math.sqrt(0.5)


@pytest.mark.parametrize(
    ("part", "joints", "vertex", "normal"),
    [
        # A quarter turn about z turns the vertex and its normal alike.
        (
            _one_vertex([1.0, 0.0, 0.0], skin=_joint_skin([1.0, 0.0])),
            {"a": trs_matrix((0, 0, 0), _quaternion_about_z(90.0), (1, 1, 1)), "b": np.eye(4)},
            [-1.0, 1.0, 0.0],
            [0.0, 1.0, 0.0],
        ),
        # Stretched twice along x: a normal at 45 degrees leans towards y, as the surface flattens.
        (
            _one_vertex([_ROOT2, _ROOT2, 0.0], skin=_joint_skin([1.0, 0.0])),
            {"a": trs_matrix((0, 0, 0), (0, 0, 0, 1), (2, 1, 1)), "b": np.eye(4)},
            [2.0, 1.0, 0.0],
            np.array([0.5, 1.0, 0.0]) / math.sqrt(1.25),
        ),
        # Half way between a joint at rest and one moved 2 along x: moved 1, normal kept.
        (
            _one_vertex([0.0, 0.0, 1.0], skin=_joint_skin([0.5, 0.5])),
            {"a": np.eye(4), "b": trs_matrix((2, 0, 0), (0, 0, 0, 1), (1, 1, 1))},
            [2.0, 1.0, 0.0],
            [0.0, 0.0, 1.0],
        ),
        # Morph targets alone keep the node's transform; normals take their offsets.
        (
            _one_vertex(
                [1.0, 0.0, 0.0],
                morph=Morph(("up",), np.array([[[0.0, 2.0, 0.0]]]), np.array([[[0.0, 1.0, 0.0]]]), np.array([0.5])),
            ),
            {},
            [6.0, 2.0, 0.0],
            np.array([1.0, 0.5, 0.0]) / math.sqrt(1.25),
        ),
    ],
    ids=["turned", "stretched", "blended", "morphed"],
)
def test_deformed_vertices_and_normals_are_where_the_joints_put_them(part: Part, joints, vertex, normal) -> None:
    moved = deformed(part, None, joints)
    np.testing.assert_allclose(trimesh.transform_points(moved.vertices, moved.transform)[0], vertex, atol=1e-12)
    # A skinned part's normals are in the model's space; the morph's transform is a translation.
    np.testing.assert_allclose(moved.normals[0], normal, atol=1e-12)


@pytest.mark.parametrize(
    "matrix",
    [
        trs_matrix((1.0, -2.0, 3.0), _quaternion_about_z(30.0), (1.0, 2.0, 0.5)),
        trs_matrix((0.0, 0.0, 0.0), [0.5, 0.5, 0.5, 0.5], (1.0, 1.0, 1.0)),
        trs_matrix((0.0, 0.0, 0.0), [1.0, 0.0, 0.0, 0.0], (3.0, 3.0, 3.0)),
        trs_matrix((0.0, 1.0, 0.0), [0.0, 0.0, 0.0, 1.0], (-1.0, 1.0, 1.0)),
    ],
    ids=["turned and stretched", "a third turn about the diagonal", "half a turn about x", "mirrored"],
)
def test_a_node_matrix_comes_apart_into_the_parts_that_make_it(matrix: np.ndarray) -> None:
    """Channels that animate only some of a node's translation, rotation and
    scale keep the rest as the file places the node."""
    np.testing.assert_allclose(trs_matrix(*node_trs(matrix)), matrix, atol=1e-12)


@pytest.mark.parametrize(
    ("rotation", "scale", "snapped"),
    [
        # A quarter turn about z stored in single precision is of unit length only to about 1e-8.
        (np.float32(_quaternion_about_z(90.0)), (1.0, 1.0, 1.0), True),
        (_quaternion_about_z(90.0), (1.0, 1.0, 1.0), False),
        (np.float32(_quaternion_about_z(90.0)), (1.0, 1.5, 1.0), False),
    ],
    ids=["single-precision turn", "exact turn", "stretched"],
)
def test_a_turning_node_is_turned_and_not_scaled(rotation, scale, snapped: bool) -> None:
    matrix = trs_matrix((1.0, 2.0, 3.0), np.asarray(rotation, dtype=np.float64), scale)
    fixed = rigid(matrix)
    np.testing.assert_array_equal(fixed[:3, 3], [1.0, 2.0, 3.0])
    if snapped:
        np.testing.assert_allclose(fixed[:3, :3] @ fixed[:3, :3].T, np.eye(3), atol=1e-15)
        np.testing.assert_allclose(fixed, matrix, atol=1e-7)
    else:
        np.testing.assert_array_equal(fixed, matrix)


# --- a two-bone arm ------------------------------------------------------------------
#
# A strip along x from the shoulder at the origin to x = 2, 0.1 wide in z,
# with the elbow at x = 1: vertices up to x = 0.75 follow the shoulder, from
# x = 1.25 the elbow, and those between blend the two. A cube at the tip
# follows the elbow alone. Over 2 s the elbow bends 90 degrees about z and
# back, so the 4 frames bend it by 0, 45, 90 and 45 degrees.

ARM_COLUMNS = np.linspace(0.0, 2.0, 9)
ARM_HALF_WIDTH = 0.05
ELBOW = np.array([1.0, 0.0, 0.0])
TIP = np.array([2.0, 0.0, 0.0])
BEND_TIMES = (0.0, 1.0, 2.0)
BEND_DEGREES = (0.0, 90.0, 0.0)
ARM_FRAMES = (0.0, 45.0, 90.0, 45.0)


def _arm() -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The strip's vertices, faces and elbow weights."""
    vertices = np.array([(x, 0.0, z) for x in ARM_COLUMNS for z in (-ARM_HALF_WIDTH, ARM_HALF_WIDTH)])
    faces = np.array([f for i in range(0, len(vertices) - 2, 2) for f in ((i, i + 1, i + 2), (i + 1, i + 3, i + 2))])
    return vertices, faces, np.clip((vertices[:, 0] - 0.75) / 0.5, 0.0, 1.0)


def _tip_cube() -> trimesh.Trimesh:
    return trimesh.creation.box(extents=[CUBE_SIDE] * 3).apply_translation(TIP)


def _bend(degrees: float) -> np.ndarray:
    """The elbow's 4x4 transform relative to the shoulder, bent by DEGREES."""
    return trs_matrix(ELBOW, _quaternion_about_z(degrees), (1.0, 1.0, 1.0))


def _posed_arm(points: np.ndarray, elbow_weights: np.ndarray, degrees: float) -> np.ndarray:
    """Where linear blend skinning puts POINTS: the shoulder stays, the elbow turns about itself."""
    turn = trs_matrix((0.0, 0.0, 0.0), _quaternion_about_z(degrees), (1.0, 1.0, 1.0))[:3, :3]
    turned = ELBOW + (points - ELBOW) @ turn.T
    return (1.0 - elbow_weights)[:, None] * points + elbow_weights[:, None] * turned


def _write_arm_gltf(directory: Path) -> Path:
    vertices, faces, elbow = _arm()
    cube = _tip_cube()
    buffer = _Accessors()

    def skinned_mesh(name: str, points: np.ndarray, triangles: np.ndarray, weights: np.ndarray) -> dict:
        joints = np.tile(np.uint8([0, 1, 0, 0]), (len(points), 1))
        influence = np.zeros((len(points), 4), dtype=np.float32)
        influence[:, 0], influence[:, 1] = 1.0 - weights, weights
        attributes = {
            "POSITION": buffer.add(points.astype(np.float32), "VEC3"),
            "JOINTS_0": buffer.add(joints, "VEC4", 5121),
            "WEIGHTS_0": buffer.add(influence, "VEC4"),
        }
        indices = buffer.add(triangles.astype(np.uint32).reshape(-1), "SCALAR", 5125)
        return {"name": name, "primitives": [{"attributes": attributes, "indices": indices}]}

    meshes = [
        skinned_mesh("arm", vertices, faces, elbow),
        skinned_mesh("tip", np.asarray(cube.vertices), np.asarray(cube.faces), np.ones(len(cube.vertices))),
    ]
    # Inverse bind matrices, stored column by column: the joints' places at rest undone.
    inverse_bind = np.stack([np.eye(4), np.linalg.inv(_bend(0.0))]).transpose(0, 2, 1).reshape(2, 16)
    skins = [{"joints": [0, 1], "inverseBindMatrices": buffer.add(inverse_bind.astype(np.float32), "MAT4")}]
    nodes = [
        {"name": "shoulder", "children": [1]},
        {"name": "elbow", "translation": ELBOW.tolist()},
        {"name": "arm", "mesh": 0, "skin": 0},
        {"name": "tip", "mesh": 1, "skin": 0},
    ]
    bend = {
        "node": 1,
        "path": "rotation",
        "times": BEND_TIMES,
        "values": [_quaternion_about_z(d) for d in BEND_DEGREES],
    }
    animations = _animations(buffer, [{"name": "Bend", "channels": [bend]}])
    document = buffer.document(
        scenes=[{"nodes": _roots(nodes)}], nodes=nodes, meshes=meshes, skins=skins, animations=animations
    )
    path = directory / "arm.gltf"
    path.write_text(json.dumps(document))
    return path


def _numbers(values) -> str:
    return " ".join(f"{v:.9g}" for v in np.asarray(values, dtype=np.float64).reshape(-1))


def _collada_source(name: str, values, stride: int, params: str, kind: str = "float") -> str:
    count = np.asarray(values).size
    array = "Name_array" if kind == "name" else "float_array"
    text = " ".join(values) if kind == "name" else _numbers(values)
    return (
        f'<source id="{name}"><{array} id="{name}-array" count="{count}">{text}</{array}>'
        f'<technique_common><accessor source="#{name}-array" count="{count // stride}" stride="{stride}">'
        f"{params}</accessor></technique_common></source>"
    )


def _collada_skinned_mesh(name: str, points: np.ndarray, triangles: np.ndarray, weights: np.ndarray) -> tuple[str, str]:
    """The <geometry> and <controller> of a mesh whose vertices follow the
    shoulder by 1 - WEIGHTS and the elbow by WEIGHTS."""
    xyz = '<param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>'
    geometry = (
        f'<geometry id="{name}-mesh" name="{name}"><mesh>'
        + _collada_source(f"{name}-positions", points, 3, xyz)
        + f'<vertices id="{name}-vertices"><input semantic="POSITION" source="#{name}-positions"/></vertices>'
        f'<triangles count="{len(triangles)}"><input semantic="VERTEX" source="#{name}-vertices" offset="0"/>'
        f"<p>{' '.join(str(i) for i in triangles.reshape(-1))}</p></triangles></mesh></geometry>"
    )
    # Matrices are written row by row.
    inverse_bind = np.stack([np.eye(4), np.linalg.inv(_bend(0.0))])
    pairs = np.column_stack([1.0 - weights, weights]).reshape(-1)
    influences = " ".join(f"0 {2 * v} 1 {2 * v + 1}" for v in range(len(points)))
    controller = (
        f'<controller id="{name}-skin"><skin source="#{name}-mesh">'
        f"<bind_shape_matrix>{_numbers(np.eye(4))}</bind_shape_matrix>"
        + _collada_source(f"{name}-joints", ["shoulder", "elbow"], 1, '<param name="JOINT" type="name"/>', "name")
        + _collada_source(f"{name}-binds", inverse_bind, 16, '<param name="TRANSFORM" type="float4x4"/>')
        + _collada_source(f"{name}-weights", pairs, 1, '<param name="WEIGHT" type="float"/>')
        + f'<joints><input semantic="JOINT" source="#{name}-joints"/>'
        f'<input semantic="INV_BIND_MATRIX" source="#{name}-binds"/></joints>'
        f'<vertex_weights count="{len(points)}"><input semantic="JOINT" source="#{name}-joints" offset="0"/>'
        f'<input semantic="WEIGHT" source="#{name}-weights" offset="1"/>'
        f"<vcount>{' '.join(['2'] * len(points))}</vcount><v>{influences}</v></vertex_weights></skin></controller>"
    )
    return geometry, controller


def _collada_joint(name: str, matrix: np.ndarray) -> str:
    """The opening of a joint node placed by MATRIX."""
    return (
        f'<node id="{name}" sid="{name}" name="{name}" type="JOINT"><matrix sid="transform">{_numbers(matrix)}</matrix>'
    )


def _write_arm_collada(directory: Path) -> Path:
    vertices, faces, elbow = _arm()
    cube = _tip_cube()
    arm = _collada_skinned_mesh("arm", vertices, faces, elbow)
    tip = _collada_skinned_mesh("tip", np.asarray(cube.vertices), np.asarray(cube.faces), np.ones(len(cube.vertices)))
    keys = np.stack([_bend(d) for d in BEND_DEGREES])
    animation = (
        '<animation id="Bend">'
        + _collada_source("bend-times", BEND_TIMES, 1, '<param name="TIME" type="float"/>')
        + _collada_source("bend-matrices", keys, 16, '<param name="TRANSFORM" type="float4x4"/>')
        + _collada_source(
            "bend-interpolation", ["LINEAR"] * len(BEND_TIMES), 1, '<param name="INTERPOLATION" type="name"/>', "name"
        )
        + '<sampler id="bend-sampler"><input semantic="INPUT" source="#bend-times"/>'
        '<input semantic="OUTPUT" source="#bend-matrices"/>'
        '<input semantic="INTERPOLATION" source="#bend-interpolation"/></sampler>'
        '<channel source="#bend-sampler" target="elbow/transform"/></animation>'
    )
    instances = "".join(
        f'<node id="{n}" name="{n}"><instance_controller url="#{n}-skin"><skeleton>#shoulder</skeleton>'
        "</instance_controller></node>"
        for n in ("arm", "tip")
    )
    path = directory / "arm.dae"
    path.write_text(
        '<?xml version="1.0" encoding="utf-8"?>'
        '<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">'
        '<asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>'
        f"<library_geometries>{arm[0]}{tip[0]}</library_geometries>"
        f"<library_controllers>{arm[1]}{tip[1]}</library_controllers>"
        f"<library_animations>{animation}</library_animations>"
        '<library_visual_scenes><visual_scene id="scene">'
        f"{_collada_joint('shoulder', np.eye(4))}{_collada_joint('elbow', _bend(0.0))}"
        f"</node></node>{instances}</visual_scene></library_visual_scenes>"
        '<scene><instance_visual_scene url="#scene"/></scene></COLLADA>'
    )
    return path


def _importer_missing() -> bool:
    try:
        importlib.import_module("_vesk_importer")
    except ImportError:
        return True
    return False


@pytest.mark.parametrize(
    "write",
    [
        _write_arm_gltf,
        pytest.param(
            _write_arm_collada,
            marks=pytest.mark.skipif(
                _importer_missing(),
                reason="_vesk_importer is not importable, and Collada files are read by that native importer",
            ),
        ),
    ],
    ids=["glTF", "Collada"],
)
def test_a_bending_two_bone_arm_has_its_tip_where_skinning_puts_it(tmp_path: Path, write) -> None:
    path = write(tmp_path)
    model = load_model(path)
    assert len(model.clips) == 1
    animation = Animation(clip=model.clips[0].name, frames=len(ARM_FRAMES))
    expected = [_screen(_posed_arm(TIP[None, :], np.ones(1), degrees)[0]) for degrees in ARM_FRAMES]
    for got, want in zip(_centres(path, animation, meshes=("tip",)), expected, strict=True):
        np.testing.assert_allclose(got, want, atol=1.0)
    # Every vertex of the strip, the blended ones about the elbow too, is where the test puts it.
    vertices, _, elbow = _arm()
    for frame, degrees in zip(animation_frames(model, animation, np.eye(3)), ARM_FRAMES, strict=True):
        (arm,) = [part for part in frame.parts if "arm" in part.names]
        placed = trimesh.transform_points(arm.vertices, arm.transform)
        want = _posed_arm(vertices, elbow, degrees)
        # Each expected vertex has a posed one at its place, whatever order the file's reader keeps.
        gaps = np.linalg.norm(want[:, None, :] - placed[None, :, :], axis=2).min(axis=1)
        assert gaps.max() < 1e-5, (degrees, gaps.max())
