"""Animation frames: glTF node clips and description spins, sampled at evenly
spaced frames, checked against positions worked out here."""

from __future__ import annotations

import base64
import dataclasses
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
from brellin_vesk.render.renderer import PROJECTION_PER_TILE
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.animation import Channel, animation_frames, frame_moments, sample, slerp
from brellin_vesk.scene.content import frame_scenes
from brellin_vesk.scene.views import view_list

FRAMES = 4
CUBE_SIDE = 0.2
SETTINGS = RenderSettings(DEFAULT_LIGHTS, 0, 1.0, 1.0)


def _quaternion_about_z(degrees: float) -> list[float]:
    half = math.radians(degrees) / 2
    return [0.0, 0.0, math.sin(half), math.cos(half)]


def _write_gltf(path: Path, nodes: list[dict], animations: list[dict], extra: dict | None = None) -> Path:
    """A glTF with one cube mesh used by every node that has "mesh": 0, and
    the animations' keys as accessors (each given as "times"/"values" lists)."""
    cube = trimesh.creation.box(extents=[CUBE_SIDE] * 3)
    chunks: list[bytes] = []
    views, accessors = [], []

    def add(array: np.ndarray, kind: str, component: int = 5126) -> int:
        offset = sum(len(c) for c in chunks)
        chunks.append(np.ascontiguousarray(array).tobytes())
        views.append({"buffer": 0, "byteOffset": offset, "byteLength": array.nbytes})
        accessor = {"bufferView": len(views) - 1, "componentType": component, "count": len(array), "type": kind}
        if kind == "VEC3" and component == 5126:
            accessor["min"], accessor["max"] = array.min(axis=0).tolist(), array.max(axis=0).tolist()
        accessors.append(accessor)
        return len(accessors) - 1

    position = add(cube.vertices.astype(np.float32), "VEC3")
    indices = add(cube.faces.astype(np.uint32).reshape(-1), "SCALAR", 5125)
    kinds = {"translation": "VEC3", "rotation": "VEC4", "scale": "VEC3"}
    built = []
    for animation in animations:
        samplers, channels = [], []
        for channel in animation["channels"]:
            times = add(np.asarray(channel["times"], dtype=np.float32), "SCALAR")
            values = np.asarray(channel["values"], dtype=np.float32)
            output = add(values, kinds[channel["path"]])
            samplers.append({"input": times, "output": output, "interpolation": channel.get("interpolation", "LINEAR")})
            channels.append(
                {"sampler": len(samplers) - 1, "target": {"node": channel["node"], "path": channel["path"]}}
            )
        built.append({"name": animation["name"], "samplers": samplers, "channels": channels})
    data = b"".join(chunks)
    children = {child for node in nodes for child in node.get("children", [])}
    document = {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": [i for i in range(len(nodes)) if i not in children]}],
        "nodes": nodes,
        "meshes": [{"name": "cube", "primitives": [{"attributes": {"POSITION": position}, "indices": indices}]}],
        "buffers": [
            {"byteLength": len(data), "uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode()}
        ],
        "bufferViews": views,
        "accessors": accessors,
        "animations": built,
        **(extra or {}),
    }
    path.write_text(json.dumps(document))
    return path


def _screen(point) -> np.ndarray:
    """Where a point of the model's own (right-handed, y-up) space lands in
    image 0, in pixels from the anchor, at one model unit per tile: the
    renderer's space has z mirrored."""
    x, y, z = point
    return PROJECTION_PER_TILE[:2] @ np.array([x, y, -z])


def _centres(
    model_path: Path, animation: Animation, config_text: str = 'units_per_tile = 1.0\nanchor = "origin"'
) -> list[np.ndarray]:
    """The screen centre of the covered pixels of each frame's silhouette, image 0."""
    config = dataclasses.replace(parse_config(tomllib.loads(config_text), "object.toml"), animation=animation)
    centres = []
    for scene in frame_scenes(load_model(model_path), config):
        view = render_views(scene, view_list(Views(rotations=1)), SETTINGS, silhouettes=True)[0]
        rows, columns = np.nonzero(view.silhouette.pixels)
        # Pixel column c covers screen x from x_offset + c to x_offset + c + 1.
        centres.append(
            np.array([view.silhouette.x_offset + columns.mean() + 0.5, view.silhouette.y_offset + rows.mean() + 0.5])
        )
    return centres


def test_a_translating_node_moves_its_mesh_to_the_sampled_positions(tmp_path: Path) -> None:
    """The cube slides from x = 0 to 1 and back to 0 over 2 s, linearly; frame
    k of 4 is at t = k / 2 s."""
    path = _write_gltf(
        tmp_path / "slide.gltf",
        [{"name": "cube", "mesh": 0}],
        [
            {
                "name": "Slide",
                "channels": [
                    {"node": 0, "path": "translation", "times": [0, 1, 2], "values": [[0, 0, 0], [1, 0, 0], [0, 0, 0]]}
                ],
            }
        ],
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


def _channel(interpolation: str, path: str, times, values) -> Channel:
    return Channel(0, path, interpolation, np.asarray(times, dtype=np.float64), np.asarray(values, dtype=np.float64))


@pytest.mark.parametrize(
    ("channel", "t", "expected"),
    [
        (_channel("STEP", "translation", [0, 1, 2], [[0, 0, 0], [4, 0, 0], [8, 0, 0]]), 1.9, [4, 0, 0]),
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
    ids=["step", "linear", "linear scale", "before", "after", "cubic smoothstep", "cubic tangents", "slerp"],
)
def test_channels_interpolate_as_the_file_says(channel: Channel, t: float, expected) -> None:
    np.testing.assert_allclose(sample(channel, t), expected, atol=1e-9)


def test_slerp_takes_the_shorter_arc() -> None:
    a = np.array(_quaternion_about_z(10))
    b = -np.array(_quaternion_about_z(30))  # the same rotation as +q
    np.testing.assert_allclose(slerp(a, b, 0.5), _quaternion_about_z(20), atol=1e-12)


def test_frames_are_evenly_spaced_and_loop() -> None:
    channels = [_channel("LINEAR", "translation", [1, 3], [[0, 0, 0], [1, 0, 0]])]
    np.testing.assert_allclose(frame_moments(channels, 4), [1.0, 1.5, 2.0, 2.5])


@pytest.mark.parametrize(
    ("extra_nodes", "extra", "clip", "message"),
    [
        ([], {}, "Run", "no animation clip 'Run' (its clips: 'Slide')"),
        (
            [{"name": "body", "mesh": 0, "skin": 0}],
            {"skins": [{"joints": [0]}]},
            "Slide",
            "skinned meshes cannot be animated yet; render the rest pose without 'animation.clip'",
        ),
    ],
    ids=["unknown clip", "skin"],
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
    )
    with pytest.raises(VeskError) as error:
        animation_frames(load_model(path), Animation(clip=clip, frames=2), np.eye(3))
    assert str(error.value) == f"{path}: {message}"


def test_morph_target_clips_are_refused(tmp_path: Path) -> None:
    path = _write_gltf(
        tmp_path / "morph.gltf",
        [{"name": "cube", "mesh": 0}],
        [
            {
                "name": "Blink",
                "channels": [{"node": 0, "path": "translation", "times": [0, 1], "values": [[0, 0, 0], [1, 0, 0]]}],
            }
        ],
    )
    document = json.loads(path.read_text())
    document["animations"][0]["channels"][0]["target"]["path"] = "weights"
    path.write_text(json.dumps(document))
    with pytest.raises(VeskError) as error:
        animation_frames(load_model(path), Animation(clip="Blink", frames=2), np.eye(3))
    assert str(error.value) == f"{path}: clip 'Blink' animates morph targets, which cannot be rendered yet"


def test_clips_need_a_gltf_file(tmp_path: Path) -> None:
    path = tmp_path / "box.ply"
    trimesh.creation.box().export(path)
    with pytest.raises(VeskError) as error:
        animation_frames(load_model(path), Animation(clip="Run", frames=2), np.eye(3))
    assert str(error.value) == f"{path}: only glTF files carry animation clips; use [[animation.spin]] for this model"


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
