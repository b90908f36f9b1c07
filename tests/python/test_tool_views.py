"""The views of a sprite set and the screen geometry the tool assumes."""

from __future__ import annotations

import math

import numpy as np
import pytest

import _vesk_renderer as native
from brellin_vesk import view_list
from brellin_vesk.description.settings import TiltGroup, Views
from brellin_vesk.records.view import View
from brellin_vesk.render.renderer import PROJECTION_PER_TILE


def test_image_k_is_turned_by_k_steps_about_the_vertical_axis():
    views = view_list(Views(rotations=4, tilts=(TiltGroup(angle=30.0, axis="z", rotations=2),)))
    assert [(v.rotation, v.tilt, v.axis) for v in views] == [
        (0.0, 0.0, "x"),
        (90.0, 0.0, "x"),
        (180.0, 0.0, "x"),
        (270.0, 0.0, "x"),
        (0.0, 30.0, "z"),
        (180.0, 30.0, "z"),
    ]
    # A quarter turn is exact and counter-clockwise seen from above: the model's
    # +x goes to its -z, which is +z in the renderer's mirrored axes.
    np.testing.assert_array_equal(views[1].matrix, [[0, 0, -1], [0, 1, 0], [1, 0, 0]])
    assert views[1].matrix.dtype == np.float32


def test_a_tilt_is_applied_before_the_turn():
    c, s = math.cos(math.radians(30)), math.sin(math.radians(30))
    tilt = np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    turn = np.array([[0, 0, 1], [0, 1, 0], [-1, 0, 0]])
    mirror = np.diag([1, 1, -1])
    np.testing.assert_allclose(
        View(rotation=90.0, tilt=30.0, axis="x").matrix, mirror @ turn @ tilt @ mirror, atol=1e-7
    )


@pytest.mark.parametrize("point", [(1.0, 0.0, 0.0), (0.0, 0.0, 1.0), (0.0, 1.0, 0.0)])
def test_the_projection_is_the_renderers(point):
    # A small square around a point one tile from the origin is drawn where the
    # tool's projection puts that point (with one model unit per tile).
    h = 0.1
    square = np.array(point) + np.array([[-h, 0, -h], [h, 0, -h], [h, 0, h], [-h, 0, h]])
    material = {
        "flags": native.MATERIAL_NO_AO,
        "region": 0,
        "specular_exponent": 1.0,
        "specular_color": (0, 0, 0),
        "ambient_color": (1, 1, 1),
        "color": (1, 1, 1),
    }
    context = native.Context([], native.DITHER_NONE, 1.0, 1.0)
    context.begin_render()
    context.add_mesh(
        square,
        np.tile([0, 1, 0], (4, 1)),
        np.zeros((4, 2)),
        [[0, 2, 1], [0, 3, 2]],
        [0, 0],
        [material],
        np.eye(3),
        np.zeros(3),
    )
    context.finalize_render()
    result = context.render_silhouette(np.eye(3))
    centre_x = result["x_offset"] + result["width"] / 2
    centre_y = result["y_offset"] + result["height"] / 2
    expected_x, expected_y = PROJECTION_PER_TILE[:2] @ np.array(point)
    assert abs(centre_x - expected_x) <= 1 and abs(centre_y - expected_y) <= 1
