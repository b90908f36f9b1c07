"""Small scenes and argument sets shared by the tests of the _vesk_renderer module."""

import types

import numpy as np

import _vesk_renderer as vr

IDENTITY = np.eye(3, dtype=np.float32)


def material(**overrides):
    """An untextured material dictionary with every key add_mesh reads."""
    entry = {
        "flags": 0,
        "region": 0,
        "specular_exponent": 8.0,
        "specular_color": (0.1, 0.1, 0.1),
        "ambient_color": (0.05, 0.05, 0.05),
        "color": (0.6, 0.5, 0.4),
    }
    entry.update(overrides)
    return entry


class RecordingMaterial(dict):
    """A material that logs the keys add_mesh looks up."""

    def __init__(self, log, entry):
        super().__init__(entry)
        self.log = log

    def __getitem__(self, key):
        self.log.append(key)
        return super().__getitem__(key)


def textured_material(texture, **overrides):
    entry = material(flags=vr.MATERIAL_HAS_TEXTURE, texture=texture, **overrides)
    del entry["color"]
    return entry


def light(**overrides):
    """A light object read by attribute, as the constructor expects."""
    values = {"type": vr.LIGHT_DIFFUSE, "shadow": True, "intensity": 0.8, "direction": (0.0, 1.0, 0.0)}
    values.update(overrides)
    return types.SimpleNamespace(**values)


def cube(size=32.0, translation=(0.0, 0.0, 0.0), materials=None):
    """add_mesh keyword arguments of an axis-aligned cube centred on translation:
    24 vertices (flat normals per side), 12 faces, one material per side pair."""
    h = size / 2.0
    sides = []
    for axis in range(3):
        for sign in (-1.0, 1.0):
            normal = np.zeros(3)
            normal[axis] = sign
            u_axis, v_axis = [a for a in range(3) if a != axis]
            corners = []
            for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                corner = np.zeros(3)
                corner[axis] = sign * h
                corner[u_axis] = du * h
                corner[v_axis] = dv * h
                corners.append(corner)
            sides.append((corners, normal))
    vertices = np.array([c for corners, _ in sides for c in corners], dtype=np.float32)
    normals = np.array([n for _, n in sides for _ in range(4)], dtype=np.float32)
    uvs = np.tile(np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.float32), (6, 1))
    faces = []
    for side, (corners, normal) in enumerate(sides):
        base = 4 * side
        quad = [[base, base + 1, base + 2], [base, base + 2, base + 3]]
        # Wind every triangle counter-clockwise seen from outside.
        if np.dot(np.cross(corners[1] - corners[0], corners[2] - corners[0]), normal) < 0:
            quad = [t[::-1] for t in quad]
        faces.extend(quad)
    return {
        "vertices": vertices,
        "normals": normals,
        "uvs": uvs,
        "faces": np.array(faces, dtype=np.uint32),
        "face_materials": np.repeat(np.arange(3, dtype=np.uint32), 4),
        "materials": materials if materials is not None else [material(region=r) for r in range(3)],
        "matrix": IDENTITY.copy(),
        "translation": np.array(translation, dtype=np.float32),
    }


def quad():
    """add_mesh keyword arguments of one square in the x-z plane: 4 vertices,
    2 faces, 2 materials."""
    return {
        "vertices": np.array([[-16, 0, -16], [16, 0, -16], [16, 0, 16], [-16, 0, 16]], dtype=np.float32),
        "normals": np.array([[0, 1, 0]] * 4, dtype=np.float32),
        "uvs": np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.float32),
        "faces": np.array([[0, 2, 1], [0, 3, 2]], dtype=np.uint32),
        "face_materials": np.array([0, 1], dtype=np.uint32),
        "materials": [material(), material(region=1)],
        "matrix": IDENTITY.copy(),
        "translation": np.zeros(3, dtype=np.float32),
    }


def empty_mesh():
    return {
        "vertices": np.zeros((0, 3), dtype=np.float32),
        "normals": np.zeros((0, 3), dtype=np.float32),
        "uvs": np.zeros((0, 2), dtype=np.float32),
        "faces": np.zeros((0, 3), dtype=np.uint32),
        "face_materials": np.zeros((0,), dtype=np.uint32),
        "materials": [],
        "matrix": IDENTITY.copy(),
        "translation": np.zeros(3, dtype=np.float32),
    }


def new_context(lights=None, dither_mode=vr.DITHER_NONE, stability=1.0, upt=32.0):
    return vr.Context([light()] if lights is None else lights, dither_mode, stability, upt)


def ready_context(*meshes, **settings):
    """A Context with a committed scene of the given add_mesh argument sets."""
    context = new_context(**settings)
    context.begin_render()
    for mesh in meshes:
        context.add_mesh(**mesh)
    context.finalize_render()
    return context


def same_sprite(a, b):
    return [a[k] for k in ("width", "height", "x_offset", "y_offset")] == [
        b[k] for k in ("width", "height", "x_offset", "y_offset")
    ] and np.array_equal(a["pixels"], b["pixels"])
