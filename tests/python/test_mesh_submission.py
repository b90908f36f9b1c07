"""Context.add_mesh: the conversion of its arguments, its checks in their
order and with their messages, and what it keeps of the caller's data."""

import contextlib
import sys

import numpy as np
import pytest

import _vesk_renderer as vr
from module_scenes import (
    IDENTITY,
    RecordingMaterial,
    cube,
    empty_mesh,
    light,
    material,
    new_context,
    quad,
    same_sprite,
    textured_material,
)

CAST_FAILURE = "^Unable to cast Python instance of type "
INCOMPATIBLE = "incompatible function arguments"


def building_context():
    context = new_context()
    context.begin_render()
    return context


def without(key, entry=None):
    entry = dict(material() if entry is None else entry)
    del entry[key]
    return entry


def texture(shape):
    return np.zeros(shape, dtype=np.float32)


def exact(message):
    return "^" + "".join("\\" + c if c in "()[].+*?^$|" else c for c in message) + "$"


VERTICES = exact("vertices must be (N, 3)")
NORMALS = exact("normals must be (N, 3) matching vertices")
UVS = exact("uvs must be (N, 2) matching vertices")
FACES = exact("faces must be (F, 3)")
FACE_MATERIALS = exact("face_materials must be (F,) matching faces")
TEXTURE_SHAPE = exact("texture must be (H, W, 3) float32 linear RGB")
TEXTURE_SIZE = exact(f"texture must be at most {vr.LIMIT_TEXTURE_SIDE} texels wide and high")
VECTOR = exact("vector must be a (3,) float array")
MATRIX = exact("matrix must be a (3, 3) float array")
COMPONENTS = exact("vector must have 3 components")


def not_a_sequence(type_name):
    return exact(f"Object of type '{type_name}' is not an instance of 'sequence'")


# Changes to a valid quad (4 vertices, 2 faces, 2 materials), the error and
# its message. Where a case makes several arguments bad, the one tested
# first must be the one reported.
REFUSED = [
    # arguments the binding cannot convert at all
    ("materials tuple", {"materials": (material(), material())}, TypeError, INCOMPATIBLE),
    ("materials dict", {"materials": {0: material()}}, TypeError, INCOMPATIBLE),
    ("mask float", {"mask": 1.0}, TypeError, INCOMPATIBLE),
    ("mask beyond 32 bits", {"mask": 2**31}, TypeError, INCOMPATIBLE),
    ("vertices of text", {"vertices": "abc"}, TypeError, INCOMPATIBLE),
    ("faces of objects", {"faces": [[object()] * 3] * 2}, TypeError, INCOMPATIBLE),
    # shapes, in the order they are tested
    ("vertices flat", {"vertices": np.zeros(12), "normals": np.zeros(3)}, ValueError, VERTICES),
    ("vertices (N, 2)", {"vertices": np.zeros((4, 2))}, ValueError, VERTICES),
    ("vertices (N, 3, 1)", {"vertices": np.zeros((4, 3, 1))}, ValueError, VERTICES),
    ("normals count", {"normals": np.zeros((3, 3)), "uvs": np.zeros(2)}, ValueError, NORMALS),
    ("normals (N, 2)", {"normals": np.zeros((4, 2))}, ValueError, NORMALS),
    ("uvs (N, 3)", {"uvs": np.zeros((4, 3))}, ValueError, UVS),
    ("uvs count", {"uvs": np.zeros((3, 2)), "faces": np.zeros(3)}, ValueError, UVS),
    ("faces (F, 2)", {"faces": np.zeros((2, 2)), "face_materials": np.zeros(5)}, ValueError, FACES),
    ("faces flat", {"faces": np.zeros(6)}, ValueError, FACES),
    ("face_materials count", {"face_materials": [0]}, ValueError, FACE_MATERIALS),
    ("face_materials (F, 1)", {"face_materials": [[0], [0]]}, ValueError, FACE_MATERIALS),
    ("shapes before indices", {"face_materials": [9], "faces": [[9, 9, 9]] * 2}, ValueError, FACE_MATERIALS),
    # the face pass
    (
        "material index equal to M",
        {"face_materials": [0, 2]},
        ValueError,
        exact("face_materials[1] = 2 is out of range (num materials = 2)"),
    ),
    (
        "no materials",
        {"materials": []},
        ValueError,
        exact("face_materials[0] = 0 is out of range (num materials = 0)"),
    ),
    (
        "negative material index cast to uint32",
        {"face_materials": np.array([-1, 0])},
        ValueError,
        exact("face_materials[0] = 4294967295 is out of range (num materials = 2)"),
    ),
    (
        "first vertex index equal to N",
        {"faces": [[0, 2, 1], [4, 3, 2]]},
        ValueError,
        exact("face[1] has a vertex index out of range (num vertices = 4)"),
    ),
    (
        "last vertex index equal to N",
        {"faces": [[0, 2, 4], [0, 3, 2]]},
        ValueError,
        exact("face[0] has a vertex index out of range (num vertices = 4)"),
    ),
    (
        "no vertices",
        {
            "vertices": np.zeros((0, 3)),
            "normals": np.zeros((0, 3)),
            "uvs": np.zeros((0, 2)),
            "faces": [[0, 0, 0]],
            "face_materials": [0],
        },
        ValueError,
        exact("face[0] has a vertex index out of range (num vertices = 0)"),
    ),
    (
        "material index tested before vertex indices of the same face",
        {"faces": [[0, 9, 1], [0, 3, 2]], "face_materials": [5, 0]},
        ValueError,
        exact("face_materials[0] = 5 is out of range (num materials = 2)"),
    ),
    (
        "faces tested in order",
        {"faces": [[0, 9, 1], [0, 3, 2]], "face_materials": [0, 5]},
        ValueError,
        exact("face[0] has a vertex index out of range (num vertices = 4)"),
    ),
    (
        "faces tested before materials",
        {"faces": [[0, 2, 1], [0, 3, 7]], "materials": [5, None]},
        ValueError,
        exact("face[1] has a vertex index out of range (num vertices = 4)"),
    ),
    # the material pass
    ("material not a mapping", {"materials": [material(), 5]}, TypeError, "'int' object is not iterable"),
    ("material of text", {"materials": ["ab", material()]}, ValueError, "dictionary update sequence"),
    ("flags missing", {"materials": [material(), without("flags")]}, KeyError, "'flags'"),
    ("region missing", {"materials": [without("region"), material()]}, KeyError, "'region'"),
    ("exponent missing", {"materials": [without("specular_exponent")] * 2}, KeyError, "'specular_exponent'"),
    ("specular colour missing", {"materials": [without("specular_color")] * 2}, KeyError, "'specular_color'"),
    ("ambient colour missing", {"materials": [without("ambient_color")] * 2}, KeyError, "'ambient_color'"),
    ("colour missing", {"materials": [without("color")] * 2}, KeyError, "'color'"),
    (
        "texture missing",
        {"materials": [without("texture", textured_material(texture((2, 2, 3))))] * 2},
        KeyError,
        "'texture'",
    ),
    ("flags above 16 bits", {"materials": [material(flags=65536)] * 2}, RuntimeError, CAST_FAILURE),
    ("flags negative", {"materials": [material(flags=-1)] * 2}, RuntimeError, CAST_FAILURE),
    ("flags float", {"materials": [material(flags=1.0)] * 2}, RuntimeError, CAST_FAILURE + "<class 'float'>"),
    ("region above 8 bits", {"materials": [material(region=256)] * 2}, RuntimeError, CAST_FAILURE),
    ("exponent text", {"materials": [material(specular_exponent="x")] * 2}, RuntimeError, CAST_FAILURE),
    ("colour not a sequence", {"materials": [material(specular_color=5)] * 2}, TypeError, not_a_sequence("int")),
    ("colour a dict", {"materials": [material(ambient_color={0: 1})] * 2}, TypeError, not_a_sequence("dict")),
    ("colour None", {"materials": [material(color=None)] * 2}, TypeError, not_a_sequence("NoneType")),
    ("colour of two", {"materials": [material(specular_color=(1, 2))] * 2}, ValueError, COMPONENTS),
    ("colour of four", {"materials": [material(color=[1, 2, 3, 4])] * 2}, ValueError, COMPONENTS),
    ("colour item text", {"materials": [material(color=("a", 1, 2))] * 2}, RuntimeError, CAST_FAILURE),
    ("texture (H, W, 4)", {"materials": [textured_material(texture((2, 2, 4)))] * 2}, ValueError, TEXTURE_SHAPE),
    ("texture (H, W)", {"materials": [textured_material(texture((2, 2)))] * 2}, ValueError, TEXTURE_SHAPE),
    (
        "texture NumPy cannot convert",
        {"materials": [textured_material("abc")] * 2},
        ValueError,
        "could not convert string to float",
    ),
    (
        "texture too high",
        {"materials": [textured_material(texture((vr.LIMIT_TEXTURE_SIDE + 1, 1, 3)))] * 2},
        ValueError,
        TEXTURE_SIZE,
    ),
    (
        "texture too wide",
        {"materials": [textured_material(texture((1, vr.LIMIT_TEXTURE_SIDE + 1, 3)))] * 2},
        ValueError,
        TEXTURE_SIZE,
    ),
    (
        "texture shape tested before its size",
        {"materials": [textured_material(texture((vr.LIMIT_TEXTURE_SIDE + 1, 1, 4)))] * 2},
        ValueError,
        TEXTURE_SHAPE,
    ),
    # placement, translation first
    ("translation (3, 1)", {"translation": np.zeros((3, 1))}, ValueError, VECTOR),
    ("translation before matrix", {"translation": np.zeros(2), "matrix": np.zeros(3)}, ValueError, VECTOR),
    ("matrix (3,)", {"matrix": np.zeros(3)}, ValueError, MATRIX),
    ("matrix (9,)", {"matrix": np.zeros(9)}, ValueError, MATRIX),
    ("matrix (3, 4)", {"matrix": np.zeros((3, 4))}, ValueError, MATRIX),
    ("matrix (1, 3, 3)", {"matrix": np.zeros((1, 3, 3))}, ValueError, MATRIX),
]


@pytest.mark.parametrize("changes, error, message", [case[1:] for case in REFUSED], ids=[c[0] for c in REFUSED])
def test_add_mesh_refuses(changes, error, message):
    context = building_context()
    with pytest.raises(error, match=message):
        context.add_mesh(**dict(quad(), **changes))


class Indexable:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floatable:
    def __float__(self):
        return 4.0


class MaterialDict(dict):
    pass


def pairs(entry):
    return list(entry.items())


SHINY = (1.0, 1.0, 1.0)
# Changes to a valid quad that need converting, and the plain values they
# stand for.
ACCEPTED = [
    ("float64 arrays", {k: np.asarray(v, dtype=np.float64) for k, v in quad().items() if k != "materials"}, {}),
    ("nested lists", {k: np.asarray(v).tolist() for k, v in quad().items() if k != "materials"}, {}),
    (
        "transposed arrays",
        {
            k: np.ascontiguousarray(np.asarray(v).T).T
            for k, v in quad().items()
            if k not in ("materials", "face_materials", "translation")
        },
        {},
    ),
    ("signed index arrays", {"faces": quad()["faces"].astype(np.int64), "face_materials": [0, 1]}, {}),
    ("list subclass of materials", {"materials": type("Materials", (list,), {})(quad()["materials"])}, {}),
    ("dict subclass", {"materials": [MaterialDict(material()), material()]}, {"materials": [material()] * 2}),
    (
        "material as key/value pairs",
        {"materials": [pairs(material()), pairs(material(region=2))]},
        {"materials": [material(), material(region=2)]},
    ),
    (
        "NumPy integer flags",
        {"materials": [material(flags=np.int64(vr.MATERIAL_NO_AO), region=np.uint8(3))] * 2},
        {"materials": [material(flags=vr.MATERIAL_NO_AO, region=3)] * 2},
    ),
    (
        "index objects",
        {"materials": [material(flags=Indexable(8), region=Indexable(255)), material(region=Indexable(4))]},
        {"materials": [material(flags=8, region=255), material(region=4)]},
    ),
    (
        "exponent int or float-like",
        {"materials": [material(specular_exponent=3, specular_color=SHINY), material(specular_exponent=Floatable())]},
        {"materials": [material(specular_exponent=3.0, specular_color=SHINY), material(specular_exponent=4.0)]},
    ),
    (
        "colours as arrays",
        {"materials": [material(color=np.ones(3), ambient_color=[0, 0, 0])] * 2},
        {"materials": [material(color=(1.0, 1.0, 1.0), ambient_color=(0.0, 0.0, 0.0))] * 2},
    ),
    # A texture of one colour throughout renders as that colour.
    (
        "textured without colour",
        {"materials": [textured_material(np.full((4, 8, 3), 0.5, dtype=np.float32))] * 2},
        {"materials": [material(color=(0.5, 0.5, 0.5))] * 2},
    ),
    (
        "texture of other dtype",
        {"materials": [textured_material(np.ones((2, 3, 3), dtype=np.float64))] * 2},
        {"materials": [material(color=(1.0, 1.0, 1.0))] * 2},
    ),
    # A texture without texels is black.
    (
        "empty textures",
        {"materials": [textured_material(texture((0, 5, 3))), textured_material(texture((5, 0, 3)))]},
        {"materials": [material(color=(0.0, 0.0, 0.0))] * 2},
    ),
    (
        "texture at the size limit",
        {"materials": [textured_material(texture((vr.LIMIT_TEXTURE_SIDE, 1, 3)))] * 2},
        {"materials": [material(color=(0.0, 0.0, 0.0))] * 2},
    ),
    (
        "untextured with a malformed texture",
        {"materials": [material(texture="not read")] * 2},
        {"materials": [material()] * 2},
    ),
    ("extra keys", {"materials": [dict(material(), name="wood"), dict(material(region=1), name="tin")]}, {}),
    # Both bits render as a ghost.
    ("mask bits", {"mask": vr.MESH_MASK | vr.MESH_GHOST}, {"mask": vr.MESH_GHOST}),
    ("mask index object", {"mask": Indexable(2)}, {"mask": 2}),
]

# A diffuse and a specular light, so that every material value can show.
LIT = [light(), light(type=vr.LIGHT_SPECULAR, shadow=False, direction=(0.3, 0.8, -0.5), intensity=1.0)]


def lit_quad_sprite(changes):
    context = new_context(lights=LIT)
    context.begin_render()
    context.add_mesh(**dict(quad(), **changes))
    context.finalize_render()
    return context.render_view(IDENTITY)


@pytest.mark.parametrize("changes, plain", [case[1:] for case in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_add_mesh_accepts(changes, plain):
    assert same_sprite(lit_quad_sprite(changes), lit_quad_sprite(plain))


def sprite_with_front_cube_masked(mask):
    """A small cube in front of a large one; the small one added with mask."""
    context = building_context()
    context.add_mesh(**cube(size=40.0, translation=(24.0, 0.0, 24.0)))
    context.add_mesh(**cube(size=16.0), mask=mask)
    context.finalize_render()
    return context.render_view(IDENTITY)


def test_mask_and_ghost_bits_each_change_the_sprite():
    # Both bits set render as a ghost: view rays never meet the masked surface.
    sprites = {mask: sprite_with_front_cube_masked(mask) for mask in range(4)}
    assert same_sprite(sprites[vr.MESH_MASK | vr.MESH_GHOST], sprites[vr.MESH_GHOST])
    for a, b in [(0, vr.MESH_MASK), (0, vr.MESH_GHOST), (vr.MESH_MASK, vr.MESH_GHOST)]:
        assert not same_sprite(sprites[a], sprites[b]), (a, b)


# A mask value and the value of its two low bits, which alone have an effect.
MASK_BITS = [
    ("mask with high bits", -1, vr.MESH_MASK | vr.MESH_GHOST),
    ("mask largest", 2**31 - 1, vr.MESH_MASK | vr.MESH_GHOST),
    ("mask alone with high bits", -3, vr.MESH_MASK),
    ("ghost with high bits", -2, vr.MESH_GHOST),
    ("ghost with every other bit", 2**31 - 2, vr.MESH_GHOST),
    ("mask and bit 2", 5, vr.MESH_MASK),
    ("bit 2 alone", 4, 0),
    ("high bits alone", -4, 0),
]


@pytest.mark.parametrize("mask, low_bits", [case[1:] for case in MASK_BITS], ids=[case[0] for case in MASK_BITS])
def test_mask_bits_beyond_mask_and_ghost_have_no_effect(mask, low_bits):
    assert same_sprite(sprite_with_front_cube_masked(mask), sprite_with_front_cube_masked(low_bits))


def test_arguments_by_position_and_default_mask():
    m = quad()
    order = ["vertices", "normals", "uvs", "faces", "face_materials", "materials", "matrix", "translation"]
    sprites = []
    for call in (
        lambda c: c.add_mesh(*[m[k] for k in order]),
        lambda c: c.add_mesh(*[m[k] for k in order], 0),
        lambda c: c.add_mesh(**m, mask=0),
    ):
        context = building_context()
        call(context)
        context.finalize_render()
        sprites.append(context.render_view(IDENTITY))
    assert all(same_sprite(s, sprites[0]) for s in sprites)


COMMON_KEYS = ["flags", "region", "specular_exponent", "specular_color", "ambient_color"]


@pytest.mark.parametrize(
    "entry, keys, error",
    [
        (material(), [*COMMON_KEYS, "color"], None),
        (textured_material(texture((1, 1, 3))), [*COMMON_KEYS, "texture"], None),
        # a value is converted before the next key is looked up
        (material(specular_color=5), COMMON_KEYS[:4], TypeError),
    ],
)
def test_material_keys_are_looked_up_in_order(entry, keys, error):
    log = []
    context = building_context()
    with pytest.raises(error) if error else contextlib.nullcontext():
        context.add_mesh(**dict(quad(), materials=[RecordingMaterial(log, entry), material()]))
    assert log == keys


def test_no_material_is_read_when_a_face_is_bad():
    log = []
    context = building_context()
    with pytest.raises(ValueError, match=r"^face\[0\]"):
        context.add_mesh(
            **dict(quad(), faces=[[0, 1, 4], [0, 1, 2]], materials=[RecordingMaterial(log, material())] * 2)
        )
    assert log == []


def test_the_caller_keeps_no_reference_and_may_reuse_its_arrays():
    mesh = quad()
    references = {k: sys.getrefcount(v) for k, v in mesh.items()}
    entries = [sys.getrefcount(entry) for entry in mesh["materials"]]
    context = building_context()
    context.add_mesh(**mesh)
    assert {k: sys.getrefcount(v) for k, v in mesh.items()} == references
    assert [sys.getrefcount(entry) for entry in mesh["materials"]] == entries

    context.finalize_render()
    before = context.render_view(IDENTITY)
    for key in ("vertices", "normals", "uvs"):
        mesh[key][:] = 0
    mesh["materials"][0]["color"] = (1.0, 0.0, 0.0)
    assert same_sprite(context.render_view(IDENTITY), before)


def test_a_material_list_that_shrinks_while_read_raises():
    materials = []

    class Shrinking(dict):
        def __getitem__(self, key):
            materials.clear()
            return super().__getitem__(key)

    materials.extend([Shrinking(material()), material()])
    context = building_context()
    with pytest.raises(IndexError):
        context.add_mesh(**dict(quad(), materials=materials))


@pytest.mark.parametrize("vertex_count", [0, 3])
def test_a_mesh_without_faces_is_uploaded(vertex_count):
    context = building_context()
    mesh = empty_mesh()
    for key, width in (("vertices", 3), ("normals", 3), ("uvs", 2)):
        mesh[key] = np.zeros((vertex_count, width), dtype=np.float32)
    context.add_mesh(**mesh)
    # the mesh took geometry id 0, so the next one is still accepted
    context.add_mesh(**quad())
    context.finalize_render()
    assert context.render_view(IDENTITY)["width"] > 1


def test_add_mesh_after_a_failed_add_mesh():
    context = building_context()
    with pytest.raises(ValueError):
        context.add_mesh(**dict(cube(), faces=np.full((12, 3), 99)))
    context.add_mesh(**cube())
    context.finalize_render()
    reference = new_context()
    reference.begin_render()
    reference.add_mesh(**cube())
    reference.finalize_render()
    assert same_sprite(context.render_view(IDENTITY), reference.render_view(IDENTITY))


def test_a_scene_holds_at_most_the_mesh_limit():
    limit = vr.LIMIT_MESHES
    context = building_context()
    for i in range(limit):
        context.add_mesh(**dict(quad(), translation=np.array([40.0 * i, 0.0, 0.0], dtype=np.float32)))
    for _ in range(2):
        with pytest.raises(RuntimeError) as raised:
            context.add_mesh(**empty_mesh())
        assert str(raised.value) == f"scene mesh limit exceeded (max {limit})"
    context.finalize_render()
    # the last quad within the limit is part of the scene
    assert context.render_view(IDENTITY)["width"] > (limit - 1) * 40
