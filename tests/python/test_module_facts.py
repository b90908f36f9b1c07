"""What the module states of the renderer: the palette's colour regions, the
projection and the limits, each held against what a render shows."""

import math
import types

import numpy as np
import pytest

import _vesk_renderer as vr
from module_scenes import IDENTITY, cube, material, ready_context, same_sprite, textured_material

# Away from 1 and 32, so that a projection that forgets the units per tile shows.
UPT = 20.0
REGIONS = vr.palette_regions()


def region_id(region):
    return f"region {region['region']}"


# --- projection --------------------------------------------------------------


def test_projection_per_tile_has_exact_roots():
    exact = np.array(
        [
            [32.0, 0.0, -32.0],
            [-16.0, -16.0 * math.sqrt(6.0), -16.0],
            [16.0 * math.sqrt(3.0), -16.0 * math.sqrt(2.0), 16.0 * math.sqrt(3.0)],
        ]
    )
    per_tile = vr.projection_per_tile()
    assert per_tile.dtype == np.float64
    assert per_tile.tobytes() == exact.tobytes()


@pytest.mark.parametrize("upt", [1.0, UPT, 0.37])
def test_projection_is_the_per_tile_one_divided_by_upt_in_float32(upt):
    projection = vr.projection(upt)
    assert projection.dtype == np.float32
    np.testing.assert_allclose(projection, vr.projection_per_tile() / upt, rtol=3e-7, atol=0)


def frame_size(upt, corners):
    """Width and height of the frame of corners seen with the identity view,
    worked out in float32 as the renderer does."""
    p = vr.projection(upt)
    screen = [[p[row, 0] * x + p[row, 1] * y + p[row, 2] * z for x, y, z in corners] for row in (0, 1)]
    return [math.ceil(max(axis)) - math.floor(min(axis)) + 1 + 2 * vr.FRAME_MARGIN for axis in screen]


@pytest.mark.parametrize("upt", [0.001, 0.0013, 0.0217])
def test_projection_gives_the_frame_a_render_measures(upt):
    scene = cube(translation=(3.3, 1.7, -2.1))
    corners = np.unique(scene["vertices"] + scene["translation"], axis=0)
    width, height = frame_size(upt, corners)
    limit = vr.LIMIT_FRAME_SIZE
    with pytest.raises(RuntimeError) as raised:
        ready_context(scene, upt=upt).render_view(IDENTITY)
    assert str(raised.value) == (
        f"Scene bounds too large to render ({width}x{height} pixels; max {limit}x{limit}). "
        "Check units_per_tile or scene scale."
    )


# --- frames and offsets, in screen space ---------------------------------------


def screen_view(upt=UPT):
    """The view that undoes the projection: model x and y are screen pixels."""
    return np.linalg.inv(vr.projection(upt).astype(np.float64)).astype(np.float32)


def screen_rect(left, top, right, bottom):
    """add_mesh arguments of a rectangle at depth 1 in screen space."""
    corners = [[left, top, 1.0], [right, top, 1.0], [right, bottom, 1.0], [left, bottom, 1.0]]
    return {
        "vertices": np.array(corners, dtype=np.float32),
        "normals": np.array([[0, 0, -1]] * 4, dtype=np.float32),
        "uvs": np.zeros((4, 2), dtype=np.float32),
        "faces": np.array([[0, 1, 2], [0, 2, 3]], dtype=np.uint32),
        "face_materials": np.zeros(2, dtype=np.uint32),
        "materials": [material()],
        "matrix": IDENTITY.copy(),
        "translation": np.zeros(3, dtype=np.float32),
    }


def silhouette_of(left, top, right, bottom):
    return ready_context(screen_rect(left, top, right, bottom), upt=UPT).render_silhouette(screen_view())


def test_the_largest_frame_renders_and_one_pixel_more_is_refused():
    # Pixel centres 0.5 to covered - 0.5 are covered; the frame adds one pixel
    # for the rounding outward and the margin on either side.
    covered = vr.LIMIT_FRAME_SIZE - 1 - 2 * vr.FRAME_MARGIN
    sprite = silhouette_of(0.25, 0.25, covered - 0.25, 1.75)
    assert [sprite[key] for key in ("width", "height", "x_offset", "y_offset")] == [covered, 2, 0, 0]
    limit = vr.LIMIT_FRAME_SIZE
    refused = f"^Scene bounds too large to render \\({limit + 1}x5 pixels; max {limit}x{limit}\\)"
    with pytest.raises(RuntimeError, match=refused):
        silhouette_of(0.25, 0.25, covered + 0.75, 1.75)


# The screen pixel of a one-pixel sprite, and whether its offsets fit.
OFFSETS = [
    ((vr.LIMIT_OFFSET_MAX, -7), True),
    ((vr.LIMIT_OFFSET_MAX + 1, -7), False),
    ((vr.LIMIT_OFFSET_MIN, -7), True),
    ((vr.LIMIT_OFFSET_MIN - 1, -7), False),
    ((5, vr.LIMIT_OFFSET_MAX), True),
    ((5, vr.LIMIT_OFFSET_MAX + 1), False),
    ((5, vr.LIMIT_OFFSET_MIN), True),
    ((5, vr.LIMIT_OFFSET_MIN - 1), False),
]


@pytest.mark.parametrize("pixel, fits", OFFSETS, ids=repr)
def test_sprite_offsets_reach_exactly_the_offset_limits(pixel, fits):
    x, y = pixel
    rect = (x + 0.25, y + 0.25, x + 0.75, y + 0.75)
    if fits:
        sprite = silhouette_of(*rect)
        assert [sprite[key] for key in ("width", "height", "x_offset", "y_offset")] == [1, 1, x, y]
    else:
        with pytest.raises(RuntimeError) as raised:
            silhouette_of(*rect)
        assert str(raised.value) == f"sprite offset out of range (x_offset {x}, y_offset {y})"


def test_screen_coordinates_are_clamped_at_the_limit():
    scene = cube()
    scene["vertices"] = scene["vertices"] * np.float32(1e29)
    side = 2 * int(vr.LIMIT_SCREEN_COORDINATE) + 1 + 2 * vr.FRAME_MARGIN
    with pytest.raises(RuntimeError, match=f"^Scene bounds too large to render \\({side}x{side} pixels;"):
        ready_context(scene).render_view(IDENTITY)


# --- regions --------------------------------------------------------------------


def linear(srgb):
    c = srgb / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def palette_quad(region):
    """A floor quad textured with every colour of the palette, one texel each,
    lit so that each pixel shows its texel's colour unchanged."""
    texture = linear(vr.palette_rgb().astype(np.float64)).reshape(16, 16, 3).astype(np.float32)
    entry = dict(textured_material(texture, region=region, ambient_color=(0, 0, 0)))
    entry["flags"] = vr.MATERIAL_HAS_TEXTURE | vr.MATERIAL_NO_AO
    h = 128.0
    return {
        "vertices": np.array([[-h, 0, -h], [h, 0, -h], [h, 0, h], [-h, 0, h]], dtype=np.float32),
        "normals": np.array([[0, 1, 0]] * 4, dtype=np.float32),
        "uvs": np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.float32),
        "faces": np.array([[0, 2, 1], [0, 3, 2]], dtype=np.uint32),
        "face_materials": np.zeros(2, dtype=np.uint32),
        "materials": [entry],
        "matrix": IDENTITY.copy(),
        "translation": np.zeros(3, dtype=np.float32),
    }


def palette_sprite(region):
    overhead = types.SimpleNamespace(type=vr.LIGHT_HEMI, shadow=False, intensity=1.0, direction=(0.0, 1.0, 0.0))
    return ready_context(palette_quad(region), lights=[overhead], upt=32.0).render_view(IDENTITY)


@pytest.mark.parametrize("region", REGIONS, ids=region_id)
def test_a_render_in_a_region_shows_exactly_the_indices_of_its_ranges(region):
    # Every palette colour is on the quad, so every index of the region is
    # some pixel's best match; 0 is also where the quad is not.
    sprite = palette_sprite(region["region"])
    assert (sprite["width"], sprite["height"]) == (510, 256)
    shown = set(np.unique(sprite["pixels"]).tolist()) - {0}
    assert shown == {index for first, end in region["ranges"] for index in range(first, end)} - {0}
    if region["remap"]:
        assert len(shown) == vr.REMAP_RAMP_LENGTH


def test_regions_are_numbered_in_order_and_a_material_reaches_no_other():
    assert [region["region"] for region in REGIONS] == list(range(len(REGIONS)))
    # Region numbers past the table wrap around to its start.
    assert same_sprite(palette_sprite(len(REGIONS) + 1), palette_sprite(1))


def test_remap_regions_are_marked():
    # The remap regions are the ones a remappable surface may take; the
    # render test above shows that each spans one ramp.
    assert [region["region"] for region in REGIONS if region["remap"]] == [1, 2, 3]
