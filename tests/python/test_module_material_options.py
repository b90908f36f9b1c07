"""The opt-in material flags MATERIAL_TWO_SIDED (a surface met from behind is
shaded as its front) and MATERIAL_ALPHA_TEST (holes where the alpha mask is
below the cutoff, for every kind of ray), and that without them nothing
changes."""

import numpy as np
import pytest

import _vesk_renderer as vr
from module_scenes import IDENTITY, cube, light, material, quad, ready_context, same_sprite

TURNED = np.array([[0.8, 0.0, 0.6], [0.0, 1.0, 0.0], [-0.6, 0.0, 0.8]], dtype=np.float32)
LIGHTS = [
    light(type=vr.LIGHT_HEMI, shadow=False, intensity=0.4, direction=(0.0, 1.0, 0.0)),
    light(type=vr.LIGHT_DIFFUSE, shadow=True, intensity=0.7, direction=(0.3, 1.0, -0.2)),
    light(type=vr.LIGHT_SPECULAR, shadow=False, intensity=0.5, direction=(-0.4, 1.0, 0.1)),
]
# Row 0 at v = 0: opaque where u and v are both below or both above one half.
CHECKER = np.array([[1.0, 0.0], [0.0, 1.0]], dtype=np.float32)
CUTOFF = 0.5
CARD_HEIGHT = 24.0
CARD_REGION = 1


def card(size=32.0, centre=(0.0, CARD_HEIGHT, 0.0), facing_up=True, uv_box=(0.0, 0.0, 1.0, 1.0), **entry):
    """A square in the x-z plane whose u runs along x and v along z, wound and
    with normals facing up (or down), in region CARD_REGION."""
    h = size / 2.0
    x, y, z = centre
    u0, v0, u1, v1 = uv_box
    faces = np.array([[0, 2, 1], [0, 3, 2]], dtype=np.uint32)
    return {
        "vertices": np.array([[x - h, y, z - h], [x + h, y, z - h], [x + h, y, z + h], [x - h, y, z + h]], np.float32),
        "normals": np.array([[0.0, 1.0 if facing_up else -1.0, 0.0]] * 4, dtype=np.float32),
        "uvs": np.array([[u0, v0], [u1, v0], [u1, v1], [u0, v1]], dtype=np.float32),
        "faces": faces if facing_up else np.ascontiguousarray(faces[:, ::-1]),
        "face_materials": np.zeros(2, dtype=np.uint32),
        "materials": [material(region=CARD_REGION, **entry)],
        "matrix": IDENTITY.copy(),
        "translation": np.zeros(3, dtype=np.float32),
    }


def ground():
    """A large square at height 0, facing up, in region 0."""
    mesh = quad()
    mesh["vertices"] = mesh["vertices"] * np.float32(3.0)
    mesh["materials"] = [material(), material()]
    return mesh


def alpha_tested(alpha=CHECKER, cutoff=CUTOFF, flags=0):
    return {"flags": flags | vr.MATERIAL_ALPHA_TEST, "alpha": alpha, "alpha_cutoff": cutoff}


def checker_pieces(**entry):
    """The opaque squares of the checker card as geometry of their own."""
    return [
        card(size=16.0, centre=(-8.0, CARD_HEIGHT, -8.0), uv_box=(0.0, 0.0, 0.5, 0.5), **entry),
        card(size=16.0, centre=(8.0, CARD_HEIGHT, 8.0), uv_box=(0.5, 0.5, 1.0, 1.0), **entry),
    ]


def view(*meshes, call="render_view", matrix=IDENTITY):
    return getattr(ready_context(*meshes, lights=LIGHTS), call)(matrix)


def card_pixels(sprite):
    """Where the sprite shows region CARD_REGION, and the indices there."""
    (region,) = [r for r in vr.palette_regions() if r["region"] == CARD_REGION]
    pixels = sprite["pixels"]
    shown = np.zeros(pixels.shape, dtype=bool)
    for first, end in region["ranges"]:
        shown |= (pixels >= first) & (pixels < end)
    return shown, np.where(shown, pixels, 0)


# --- without the flags ---------------------------------------------------------------


@pytest.mark.parametrize("matrix", [IDENTITY, TURNED], ids=["front", "turned"])
def test_two_sided_changes_nothing_on_surfaces_seen_from_the_front(matrix):
    """A closed cube over a ground shows only front faces: its sprite is the same with the flag."""
    plain = [cube(translation=(0.0, 16.0, 0.0)), ground()]
    flagged = [
        dict(m, materials=[dict(entry, flags=entry["flags"] | vr.MATERIAL_TWO_SIDED) for entry in m["materials"]])
        for m in plain
    ]
    assert same_sprite(view(*flagged, matrix=matrix), view(*plain, matrix=matrix))


def test_without_the_alpha_test_the_alpha_keys_are_not_read():
    with_keys = card(alpha=CHECKER, alpha_cutoff=CUTOFF)
    assert same_sprite(view(with_keys, ground()), view(card(), ground()))


def test_a_surface_met_from_behind_stays_dark_without_two_sided():
    down = card(facing_up=False)
    assert not same_sprite(view(down), view(card()))


# --- two-sided shading -------------------------------------------------------------


def test_a_card_seen_from_behind_is_shaded_like_its_front():
    """Lights, shadows and specular of the card turned over, met from behind,
    are those of the card facing the viewer."""
    down = card(facing_up=False, flags=vr.MATERIAL_TWO_SIDED)
    assert same_sprite(view(down), view(card()))


def test_ambient_occlusion_of_a_surface_met_from_behind_looks_towards_the_viewer():
    """Over a ground, the turned card's own normal points at the ground; with
    the flag its occlusion rays go up, where nothing is, as the front's do."""
    front = card_pixels(view(card(), ground()))
    behind = card_pixels(view(card(facing_up=False, flags=vr.MATERIAL_TWO_SIDED), ground()))
    one_sided = card_pixels(view(card(facing_up=False), ground()))
    np.testing.assert_array_equal(behind[0], front[0])
    np.testing.assert_array_equal(behind[1], front[1])
    assert not np.array_equal(one_sided[1], front[1])


# --- the alpha test ----------------------------------------------------------------


@pytest.mark.parametrize("call", ["render_view", "render_silhouette"])
@pytest.mark.parametrize("matrix", [IDENTITY, TURNED], ids=["front", "turned"])
def test_an_alpha_tested_card_looks_like_its_opaque_texels_as_geometry(call, matrix):
    """View, shadow and occlusion rays alike pass through the holes: the card
    over a ground, its shadow and the ground's ambient occlusion are those of
    the opaque squares cut out as geometry."""
    tested = view(card(**alpha_tested()), ground(), call=call, matrix=matrix)
    pieces = view(*checker_pieces(), ground(), call=call, matrix=matrix)
    assert same_sprite(tested, pieces)
    assert not same_sprite(tested, view(card(), ground(), call=call, matrix=matrix))


@pytest.mark.parametrize(
    ("alpha", "cutoff", "like"),
    [
        (np.full((2, 2), 0.3, dtype=np.float32), 0.25, "whole"),  # at or above the cutoff: there
        (np.full((2, 2), 0.3, dtype=np.float32), 0.35, "nothing"),
        (np.full((2, 2), np.nan, dtype=np.float32), 0.5, "nothing"),
        (np.zeros((0, 0), dtype=np.float32), 0.5, "whole"),  # a mask without texels has no holes
        (np.tile(CHECKER, (2, 2)), 0.5, "finer"),  # the mask's own size, not the texture's
    ],
    ids=["above cutoff", "below cutoff", "nan", "empty mask", "4 x 4"],
)
def test_the_mask_and_its_cutoff_decide(alpha, cutoff, like):
    tested = view(card(**alpha_tested(alpha, cutoff)), ground())
    if like == "whole":
        assert same_sprite(tested, view(card(), ground()))
    elif like == "nothing":
        assert same_sprite(tested, view(ground()))
    else:
        assert card_pixels(tested)[0].sum() == pytest.approx(card_pixels(view(card(), ground()))[0].sum() / 2, rel=0.1)


def test_only_faces_of_an_alpha_tested_material_are_tested():
    mesh = card()
    mesh["materials"] = [
        material(region=CARD_REGION, **alpha_tested(np.zeros((2, 2), dtype=np.float32))),
        material(region=CARD_REGION),
    ]
    mesh["face_materials"] = np.array([0, 1], dtype=np.uint32)
    shown = card_pixels(view(mesh))[0].sum()
    assert shown == pytest.approx(card_pixels(view(card()))[0].sum() / 2, rel=0.1)


def test_alpha_and_two_sided_together():
    """A card turned over, met from behind, with holes: like the cut-out pieces
    facing the viewer (the ground differs: the turned card faces it and
    shades it, the pieces let its rays through from behind)."""
    down = card(facing_up=False, **alpha_tested(flags=vr.MATERIAL_TWO_SIDED))
    shown, indices = card_pixels(view(down, ground()))
    expected_shown, expected_indices = card_pixels(view(*checker_pieces(), ground()))
    np.testing.assert_array_equal(shown, expected_shown)
    np.testing.assert_array_equal(indices, expected_indices)


@pytest.mark.parametrize(
    ("alpha", "error", "message"),
    [
        (np.ones((2, 2, 1), dtype=np.float32), ValueError, "alpha must be (H, W) float32 coverage"),
        (np.ones(4, dtype=np.float32), ValueError, "alpha must be (H, W) float32 coverage"),
        (np.ones((1, 65536), dtype=np.float32), ValueError, "alpha must be at most 65535 texels wide and high"),
    ],
    ids=["three axes", "one axis", "too wide"],
)
def test_a_malformed_alpha_is_refused(alpha, error, message):
    context = ready_context()
    context.end_render()
    context.begin_render()
    with pytest.raises(error, match=f"^{message.replace('(', '[(]').replace(')', '[)]')}$"):
        context.add_mesh(**card(**alpha_tested(alpha)))


def test_a_missing_cutoff_is_a_key_error():
    context = ready_context()
    context.end_render()
    context.begin_render()
    entry = alpha_tested()
    del entry["alpha_cutoff"]
    with pytest.raises(KeyError):
        context.add_mesh(**card(**entry))
