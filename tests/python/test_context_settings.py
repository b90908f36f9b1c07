"""The Context constructor: how lights and settings are read and refused."""

import itertools

import numpy as np
import pytest

import _vesk_renderer as vr
from module_scenes import IDENTITY, light, material, quad, ready_context, same_sprite

CAST_FAILURE = "^Unable to cast Python instance of type "
BAD_DIRECTION = "^vector must be a \\(3,\\) float array$"
BAD_DITHER = "^dither_mode out of range$"


def sphere(radius=12.0, centre=(0.0, 14.0, 0.0), bands=12, sectors=24):
    """add_mesh keyword arguments of a UV sphere with outward normals: every
    visible pixel shows another normal, so any change of a light shows."""
    theta, phi = np.meshgrid(np.linspace(0, np.pi, bands + 1), np.linspace(0, 2 * np.pi, sectors + 1), indexing="ij")
    normals = np.stack([np.sin(theta) * np.cos(phi), np.cos(theta), np.sin(theta) * np.sin(phi)], -1).reshape(-1, 3)
    grid = np.arange((bands + 1) * (sectors + 1)).reshape(bands + 1, sectors + 1)
    a, b, c, d = grid[:-1, :-1], grid[1:, :-1], grid[1:, 1:], grid[:-1, 1:]
    faces = np.concatenate([np.stack([a, b, c], -1), np.stack([a, c, d], -1)]).reshape(-1, 3)
    # Wound counter-clockwise seen from outside, as the shadow rays expect.
    corners = normals[faces]
    inward = (
        np.einsum("ij,ij->i", np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]), corners.sum(1))
        < 0
    )
    faces[inward] = faces[inward][:, ::-1]
    return {
        "vertices": (normals * radius + centre).astype(np.float32),
        "normals": normals.astype(np.float32),
        "uvs": np.zeros((len(normals), 2), dtype=np.float32),
        "faces": faces.astype(np.uint32),
        "face_materials": np.zeros(len(faces), dtype=np.uint32),
        "materials": [material()],
        "matrix": IDENTITY.copy(),
        "translation": np.zeros(3, dtype=np.float32),
    }


def sphere_sprite(view=IDENTITY, scene=None, **settings):
    """The sphere above a floor that takes its shadow, in a Context of the
    given settings."""
    return ready_context(*(scene or [sphere(), quad()]), **settings).render_view(view)


def sprite_lit_by(changes):
    """The sphere and floor lit by one light."""
    return sphere_sprite(lights=[light(**changes)])


# A light value as given, the value it must be stored as, and one it must not
# be stored as (what a faulty conversion would give, or the value ignored).
STORED_LIGHTS = [
    ({}, {"type": vr.LIGHT_DIFFUSE, "shadow": True, "intensity": 0.8, "direction": (0.0, 1.0, 0.0)}, {"intensity": 0}),
    ({"shadow": None}, {"shadow": False}, {"shadow": True}),
    ({"shadow": False}, {"shadow": False}, {"shadow": True}),
    ({"shadow": 1}, {"shadow": True}, {"shadow": False}),
    ({"shadow": 5}, {"shadow": True}, {"shadow": False}),
    ({"shadow": np.bool_(True)}, {"shadow": True}, {"shadow": False}),
    ({"type": vr.LIGHT_HEMI}, {"type": 0}, {"type": vr.LIGHT_DIFFUSE}),
    ({"type": vr.LIGHT_SPECULAR}, {"type": 2}, {"type": vr.LIGHT_DIFFUSE}),
    # any type beyond 2 shades as specular
    ({"type": 7}, {"type": vr.LIGHT_SPECULAR}, {"type": vr.LIGHT_DIFFUSE}),
    ({"type": 65535}, {"type": vr.LIGHT_SPECULAR}, {"type": vr.LIGHT_HEMI}),
    ({"type": np.uint16(2)}, {"type": vr.LIGHT_SPECULAR}, {"type": vr.LIGHT_DIFFUSE}),
    ({"intensity": 2}, {"intensity": 2.0}, {"intensity": 0.8}),
    ({"intensity": np.float64(0.25)}, {"intensity": 0.25}, {"intensity": 0.8}),
    # not made unit length
    ({"direction": [0, 0, 2]}, {"direction": (0.0, 0.0, 2.0)}, {"direction": (0.0, 0.0, 1.0)}),
    # converted, not reinterpreted
    ({"direction": np.array([1, 2, 3], dtype=np.int64)}, {"direction": (1.0, 2.0, 3.0)}, {"direction": (0, 0, 0)}),
    # read with its stride, not as the first three elements in memory
    ({"direction": np.arange(6, dtype=np.float64)[::2]}, {"direction": (0.0, 2.0, 4.0)}, {"direction": (0, 1, 2)}),
]


@pytest.mark.parametrize("changes, stored, not_stored", STORED_LIGHTS, ids=repr)
def test_light_values_accepted(changes, stored, not_stored):
    sprite = sprite_lit_by(changes)
    assert same_sprite(sprite, sprite_lit_by(stored))
    assert not same_sprite(sprite, sprite_lit_by(not_stored))


@pytest.mark.parametrize(
    "changes, error, message",
    [
        ({"shadow": "x"}, RuntimeError, CAST_FAILURE + "<class 'str'>"),
        ({"shadow": [1]}, RuntimeError, CAST_FAILURE),
        ({"type": -1}, RuntimeError, CAST_FAILURE),
        ({"type": 70000}, RuntimeError, CAST_FAILURE),
        ({"type": 1.0}, RuntimeError, CAST_FAILURE + "<class 'float'>"),
        ({"intensity": "bright"}, RuntimeError, CAST_FAILURE),
        ({"direction": [[0, 0, 1]]}, ValueError, BAD_DIRECTION),
        ({"direction": 1.0}, ValueError, BAD_DIRECTION),
        ({"direction": [0, 1]}, ValueError, BAD_DIRECTION),
        ({"direction": [0, 1, 0, 0]}, ValueError, BAD_DIRECTION),
        ({"direction": np.zeros((3, 1))}, ValueError, BAD_DIRECTION),
        # NumPy's own error for what it cannot turn into numbers
        ({"direction": ["a", "b", "c"]}, ValueError, "could not convert string to float"),
    ],
    ids=repr,
)
def test_light_values_refused(changes, error, message):
    with pytest.raises(error, match=message):
        vr.Context([light(**changes)], vr.DITHER_NONE, 1.0, 32.0)


def test_a_light_given_as_dict_fails_on_attribute_access():
    with pytest.raises(AttributeError, match="type"):
        vr.Context([vars(light())], vr.DITHER_NONE, 1.0, 32.0)


class RecordingLight:
    """Answers attribute reads from a dict and logs their order."""

    def __init__(self, log, **values):
        self.__dict__["_log"] = log
        self.__dict__["_values"] = values

    def __getattr__(self, name):
        self._log.append(name)
        try:
            return self._values[name]
        except KeyError:
            raise AttributeError(name) from None


GOOD = {"type": 1, "shadow": True, "intensity": 0.5, "direction": (0, 1, 0)}


@pytest.mark.parametrize(
    "values, reads, error",
    [
        (GOOD, ["type", "shadow", "intensity", "direction"], None),
        # each attribute is converted before the next one is read
        (dict(GOOD, type=1.5), ["type"], RuntimeError),
        (dict(GOOD, shadow="no"), ["type", "shadow"], RuntimeError),
        (dict(GOOD, intensity=None), ["type", "shadow", "intensity"], RuntimeError),
        ({"type": 1}, ["type", "shadow"], AttributeError),
        ({"type": 1, "shadow": 0, "intensity": 1.0}, ["type", "shadow", "intensity", "direction"], AttributeError),
    ],
)
def test_light_attributes_are_read_and_converted_in_order(values, reads, error):
    log = []
    if error is None:
        vr.Context([RecordingLight(log, **values)], vr.DITHER_NONE, 1.0, 32.0)
    else:
        with pytest.raises(error):
            vr.Context([RecordingLight(log, **values)], vr.DITHER_NONE, 1.0, 32.0)
    assert log == reads


def test_the_first_bad_light_is_reported():
    second, third = [], []
    lights = [light(), RecordingLight(second, type=1), RecordingLight(third, type=1.0)]
    with pytest.raises(AttributeError, match="shadow"):
        vr.Context(lights, vr.DITHER_NONE, 1.0, 32.0)
    assert second == ["type", "shadow"]
    assert third == []


def test_a_light_list_that_shrinks_while_read_is_read_safely():
    lights = []

    class Shrinking:
        type = 1
        intensity = 1.0
        direction = (0, 1, 0)

        @property
        def shadow(self):
            lights.clear()
            return True

    lights.extend([Shrinking(), light(), light()])
    # Only the light read before the list emptied is kept.
    sprite = sphere_sprite(lights=lights)
    assert same_sprite(sprite, sprite_lit_by({"intensity": 1.0}))
    assert not same_sprite(sprite, sphere_sprite(lights=[light(intensity=1.0), light(), light()]))


def test_each_dither_mode_is_accepted_and_kept():
    modes = [vr.DITHER_NONE, vr.DITHER_FLOYD_STEINBERG, vr.DITHER_BAYER, vr.DITHER_BLUE_NOISE]
    sprites = {mode: sphere_sprite(dither_mode=mode) for mode in modes}
    for a, b in itertools.combinations(modes, 2):
        assert not same_sprite(sprites[a], sprites[b]), (a, b)


@pytest.mark.parametrize("mode", [4, -1, 255, 2**31 - 1, -(2**31)])
def test_dither_modes_refused(mode):
    with pytest.raises(ValueError, match=BAD_DITHER):
        vr.Context([], mode, 1.0, 32.0)


def test_a_bad_light_is_reported_before_a_bad_dither_mode():
    with pytest.raises(RuntimeError, match=CAST_FAILURE):
        vr.Context([light(type=-1)], 9, 1.0, 32.0)
    with pytest.raises(AttributeError):
        vr.Context([{}], 9, 1.0, 32.0)


@pytest.mark.parametrize(
    "arguments",
    [
        ((), 0, 1.0, 32.0),
        ((light(),), 0, 1.0, 32.0),
        ([], 0.0, 1.0, 32.0),
        ([], "0", 1.0, 32.0),
        ([], 2**31, 1.0, 32.0),
        ([], 0, "1.0", 32.0),
        ([], 0, 1.0, None),
    ],
    ids=repr,
)
def test_unconvertible_arguments(arguments):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        vr.Context(*arguments)


class Lights(list):
    pass


class IndexTwo:
    def __index__(self):
        return 2


class IntTwo:
    def __int__(self):
        return 2


class FloatOne:
    def __float__(self):
        return 1.0


def sprite_of(arguments):
    context = vr.Context(*arguments)
    context.begin_render()
    context.add_mesh(**sphere())
    context.add_mesh(**quad())
    context.finalize_render()
    return context.render_view(IDENTITY)


# Arguments that need converting, and the plain ones they stand for.
CONVERTIBLE = [
    ((Lights([light()]), 0, 1.0, 32.0), ([light()], 0, 1.0, 32.0)),
    (([light()], IndexTwo(), 1.0, 32.0), ([light()], 2, 1.0, 32.0)),
    (([light()], IntTwo(), 1.0, 32.0), ([light()], 2, 1.0, 32.0)),
    (([light()], np.int8(3), 1.0, 32.0), ([light()], 3, 1.0, 32.0)),
    (([light()], 0, FloatOne(), 32), ([light()], 0, 1.0, 32.0)),
    (([light()], 0, np.float64(8.0), np.float32(24.0)), ([light()], 0, 8.0, 24.0)),
]


@pytest.mark.parametrize("arguments, plain", CONVERTIBLE, ids=repr)
def test_convertible_arguments(arguments, plain):
    assert same_sprite(sprite_of(arguments), sprite_of(plain))


@pytest.mark.parametrize("stability", [0.0, -3.0, float("nan")])
def test_a_stability_of_one_or_less_leaves_the_colours_alone(stability):
    sprite = sphere_sprite(stability=stability)
    assert same_sprite(sprite, sphere_sprite(stability=1.0))
    assert not same_sprite(sprite, sphere_sprite(stability=8.0))


def blackened(mesh):
    black = {"color": (0, 0, 0), "ambient_color": (0, 0, 0), "specular_color": (0, 0, 0)}
    return dict(mesh, materials=[dict(entry, **black) for entry in mesh["materials"]])


def test_a_huge_stability_turns_every_colour_black():
    black_scene = [blackened(sphere()), blackened(quad())]
    assert same_sprite(sphere_sprite(stability=1e30), sphere_sprite(scene=black_scene))


TURNED = np.array([[0.8, 0.0, 0.6], [0.0, 1.0, 0.0], [-0.6, 0.0, 0.8]], dtype=np.float32)


def test_negative_units_per_tile_turn_the_projection_about():
    # Without lights nothing but the projection sees the view's sign.
    assert np.array_equal(vr.projection(-32.0), -vr.projection(32.0))
    sprite = sphere_sprite(TURNED, lights=[], upt=-32.0)
    assert same_sprite(sprite, sphere_sprite(-TURNED, lights=[], upt=32.0))
    assert not same_sprite(sprite, sphere_sprite(TURNED, lights=[], upt=32.0))


def test_zero_units_per_tile_refuse_every_scene_but_an_empty_one():
    with pytest.raises(RuntimeError) as raised:
        sphere_sprite(upt=0.0)
    assert str(raised.value) == (
        "Scene bounds are not finite (check units_per_tile, the view matrix and vertex positions)"
    )
    empty = ready_context(upt=0.0).render_view(IDENTITY)
    assert (empty["width"], empty["height"], empty["pixels"].tolist()) == (1, 1, [[0]])
