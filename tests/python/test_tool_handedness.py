"""Sprites show a model as a right-handed viewer sees it.

A model of three coloured marker boxes, one along each of its axes, goes
through the whole tool (file, loading, scene, views) and every marker must
land where the test's own projection puts it: in the model's axes, x runs 32
px right and 16 px up on screen, z 32 px right and 16 px down, y straight up.
A mirrored sprite swaps the x and z markers.
"""

from __future__ import annotations

import math
from pathlib import Path

import numpy as np
import pytest

import _vesk_renderer as native
from brellin_vesk import DEFAULT_LIGHTS, load_model, parse_config, prepare_scene
from brellin_vesk.records.view import View
from brellin_vesk.render.sprites import RenderSettings, render_views
from model_files import box, gltf_document, write_gltf, write_obj

# Screen pixels (right, down) per model unit along x, y and z, at one unit per tile.
SCREEN = np.array([[32.0, 0.0, 32.0], [-16.0, -16.0 * math.sqrt(6.0), 16.0]])
UNITS_PER_TILE = 1.0
MARKER_SIZE = 0.6
MARKER_DISTANCE = 2.0
# Each marker by the channel that dominates its colour.
MARKERS = {"x": (1.0, 0.02, 0.02), "y": (0.02, 0.02, 1.0), "z": (0.02, 1.0, 0.02)}
AXES = {"x": 0, "y": 1, "z": 2}


def _marker_shapes(up_axis: str):
    """Markers along the model's x, up and front axes, in the file's own axes:
    a z-up file has its up along z and its front along -y."""
    along = {"x": (1, 0, 0), "y": (0, 1, 0), "z": (0, 0, 1)}
    if up_axis == "z":
        along = {"x": (1, 0, 0), "y": (0, 0, 1), "z": (0, -1, 0)}
    return [
        box(f"marker_{axis}", MARKER_DISTANCE * np.array(along[axis]), [MARKER_SIZE] * 3, MARKERS[axis])
        for axis in MARKERS
    ]


def _turn(axis: str, degrees: float) -> np.ndarray:
    """Right-handed rotation; about y it turns counter-clockwise seen from above
    (looking down -y with x to the right, -z is up the page: +x goes to -z)."""
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    if axis == "x":
        return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == "y":
        return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def _expected_centres(view: View) -> dict[str, np.ndarray]:
    turn = _turn("y", view.rotation) @ _turn(view.axis, view.tilt)
    return {axis: SCREEN @ turn @ (MARKER_DISTANCE * np.eye(3)[AXES[axis]]) for axis in MARKERS}


def _drawn_centres(sprite) -> dict[str, np.ndarray]:
    """Screen centroid of the pixels of each marker's colour."""
    rgb = native.palette_rgb().astype(np.int64)[sprite.pixels]
    channel = {"x": 0, "y": 2, "z": 1}
    centres = {}
    for axis, c in channel.items():
        others = np.delete(rgb, c, axis=2).max(axis=2)
        rows, cols = np.nonzero((sprite.pixels > 0) & (rgb[..., c] > others + 24))
        assert len(rows) > 50, f"marker {axis} is not in the sprite"
        centres[axis] = np.array([sprite.x_offset + cols.mean() + 0.5, sprite.y_offset + rows.mean() + 0.5])
    return centres


VIEWS = [
    View(rotation=0.0),
    View(rotation=90.0),
    View(rotation=180.0),
    View(rotation=270.0),
    View(rotation=0.0, tilt=30.0, axis="x"),
    View(rotation=90.0, tilt=-20.0, axis="z"),
]


def _write(path: Path, up_axis: str) -> Path:
    shapes = _marker_shapes(up_axis)
    return write_obj(path, shapes) if path.suffix == ".obj" else write_gltf(path, *gltf_document(shapes))


def _render(path: Path, views: list[View], up_axis: str = "y"):
    config = parse_config({"up_axis": up_axis, "units_per_tile": UNITS_PER_TILE, "anchor": "origin"}, "markers.toml")
    settings = RenderSettings(DEFAULT_LIGHTS, native.DITHER_NONE, 1.0, UNITS_PER_TILE)
    return render_views(prepare_scene(load_model(path), config), views, settings)


@pytest.mark.parametrize(
    "name, up_axis", [("markers.gltf", "y"), ("markers.glb", "y"), ("markers.obj", "y"), ("markers.obj", "z")]
)
def test_markers_land_where_a_right_handed_viewer_sees_them(tmp_path, name, up_axis):
    for rendered in _render(_write(tmp_path / name, up_axis), VIEWS, up_axis):
        drawn, expected = _drawn_centres(rendered.sprite), _expected_centres(rendered.view)
        for axis in MARKERS:
            assert np.abs(drawn[axis] - expected[axis]).max() <= 3.0, (rendered.view, axis, drawn, expected)


def test_image_0_shows_the_front_on_the_lower_right_and_the_model_x_on_the_upper_right(tmp_path):
    # The layout in words, for the first default image: the front marker (+z)
    # is right of and below the origin, the +x marker right of and above it.
    (first,) = _render(_write(tmp_path / "markers.glb", "y"), [View(rotation=0.0)])
    drawn = _drawn_centres(first.sprite)
    assert drawn["z"][0] > 40 and drawn["z"][1] > 20
    assert drawn["x"][0] > 40 and drawn["x"][1] < -20
    assert abs(drawn["y"][0]) < 3 and drawn["y"][1] < -60


def test_the_default_key_light_lights_the_front_left_face_best(tmp_path):
    # In image 0 the box's -x face is drawn on the lower left and its front
    # (+z) face on the lower right; the key light comes over the viewer's left
    # shoulder, so the left face is the brighter one.
    path = write_gltf(tmp_path / "box.glb", *gltf_document([box("box", (0, 0, 0), (1, 1, 1), (0.5, 0.5, 0.5))]))
    (first,) = _render(path, [View(rotation=0.0)])
    pixels = first.sprite.pixels
    brightness = native.palette_rgb().astype(np.float64).sum(axis=1)[pixels]
    lower = slice(pixels.shape[0] * 2 // 3, pixels.shape[0] * 5 // 6)
    half = pixels.shape[1] // 2
    left, right = pixels[lower, :half] > 0, pixels[lower, half:] > 0
    assert brightness[lower, :half][left].mean() > brightness[lower, half:][right].mean() + 30
