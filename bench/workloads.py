"""The scenes the benchmarks render, prepared the way the sprite tool prepares
a user's model, and written to the file format the C++ side reads
(bench/workload.h) so that both sides render exactly the same scene."""

from __future__ import annotations

import math
import struct
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from brellin_vesk import Part, SourceMaterial, load_model, prepare_scene
from brellin_vesk.description.settings import ObjectConfig
from brellin_vesk.loading.model import Model
from brellin_vesk.render.renderer import DITHER_MODES, LIGHT_TYPES, MATCHING_MODES
from brellin_vesk.render.submission import Submission
from brellin_vesk.scene.views import view_list

MODELS = Path("/usr/share/assimp/models")
REAL_MODELS = {
    "engine.glb": MODELS / "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
    "spider.obj": MODELS / "OBJ/spider.obj",
    "wuson.obj": MODELS / "OBJ/WusonOBJ.obj",
    "wuson.ply": MODELS / "PLY/Wuson.ply",
}
SYNTHETIC_TRIANGLES = (1_000, 10_000, 100_000, 1_000_000)

# The tool's lights, stability and colour matching of an object description
# that says nothing, with the anchor and dithering the figures have always
# been measured with (whatever the tool's defaults become), and its second
# image (a 45 degree turn).
CONFIG = ObjectConfig(anchor="origin", dither="floyd_steinberg")
VIEW = view_list(CONFIG.views)[1].matrix

MAGIC = b"VESKWORK"
VERSION = 2


@dataclass
class Workload:
    name: str
    submissions: list[Submission]

    @property
    def triangles(self) -> int:
        return sum(len(s.faces) for s in self.submissions)

    def submit(self, context: object) -> None:
        """add_mesh for every mesh, as the tool submits them."""
        for s in self.submissions:
            context.add_mesh(
                s.vertices, s.normals, s.uvs, s.faces, s.face_materials, s.materials, s.matrix, s.translation, s.mask
            )

    def write(self, path: Path) -> None:
        with open(path, "wb") as out:
            out.write(MAGIC + struct.pack("<II", VERSION, len(CONFIG.lights)))
            for light in CONFIG.lights:
                kind = LIGHT_TYPES[light.type]
                out.write(struct.pack("<HH4f", kind, int(light.shadow), *light.direction, light.intensity))
            matching = MATCHING_MODES[CONFIG.matching]
            out.write(struct.pack("<BBf", DITHER_MODES[CONFIG.dither], matching, CONFIG.stability))
            out.write(_floats(VIEW))
            out.write(struct.pack("<I", len(self.submissions)))
            for s in self.submissions:
                _write_submission(out, s)


def _floats(a: object) -> bytes:
    return np.ascontiguousarray(a, dtype="<f4").tobytes()


def _write_submission(out: object, s: Submission) -> None:
    out.write(struct.pack("<4I", len(s.vertices), len(s.faces), len(s.materials), s.mask))
    out.write(_floats(s.matrix) + _floats(s.translation))
    out.write(_floats(s.vertices) + _floats(s.normals) + _floats(s.uvs))
    out.write(np.ascontiguousarray(s.faces, dtype="<u4").tobytes())
    out.write(np.ascontiguousarray(s.face_materials, dtype="<u4").tobytes())
    for m in s.materials:
        texture = m.get("texture")
        texels = np.zeros((0, 0, 3), np.float32) if texture is None else np.asarray(texture, np.float32)
        color = m.get("color", (0.0, 0.0, 0.0))
        out.write(struct.pack("<HBf", m["flags"], m["region"], m["specular_exponent"]))
        out.write(_floats([*m["specular_color"], *m["ambient_color"], *color]))
        out.write(struct.pack("<II", texels.shape[1], texels.shape[0]) + _floats(texels))


def real_workload(name: str) -> Workload:
    return Workload(name, prepare_scene(load_model(REAL_MODELS[name]), CONFIG))


def bumpy_torus(triangles: int) -> Workload:
    """A torus with ripples deep enough to shadow and occlude itself, on a
    grid of exactly `triangles` triangles (two per cell, seams shared)."""
    vertices, faces = torus_geometry(triangles)
    material = SourceMaterial(name="torus", color=(0.55, 0.35, 0.2), texture=None)
    part = Part(
        name="torus",
        geometry="torus",
        vertices=vertices,
        normals=None,
        uvs=np.zeros((len(vertices), 2)),
        faces=faces.astype(np.int64),
        face_materials=np.zeros(len(faces), np.int64),
        materials=[material],
        transform=np.eye(4),
    )
    model = Model(path=Path("torus"), parts=[part], source_files=[])
    return Workload(f"torus {_short(triangles)}", prepare_scene(model, CONFIG))


def torus_geometry(triangles: int) -> tuple[np.ndarray, np.ndarray]:
    """Vertices and faces of the bumpy torus."""
    cells = triangles // 2
    nv = _divisor_near(cells, math.sqrt(cells / 2.0))
    nu = cells // nv
    u = np.arange(nu) * (2.0 * np.pi / nu)
    v = np.arange(nv) * (2.0 * np.pi / nv)
    uu, vv = np.meshgrid(u, v, indexing="ij")
    r = 0.35 * (1.0 + 0.25 * np.sin(7.0 * uu) * np.sin(5.0 * vv))
    ring = 1.0 + r * np.cos(vv)
    vertices = np.stack([ring * np.cos(uu), r * np.sin(vv), ring * np.sin(uu)], axis=-1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(nu), np.arange(nv), indexing="ij")
    a = i * nv + j
    b = ((i + 1) % nu) * nv + j
    c = ((i + 1) % nu) * nv + (j + 1) % nv
    d = i * nv + (j + 1) % nv
    faces = np.concatenate([np.stack([a, c, b], -1).reshape(-1, 3), np.stack([a, d, c], -1).reshape(-1, 3)])
    return vertices, faces


def _divisor_near(n: int, target: float) -> int:
    return min((d for d in range(1, n + 1) if n % d == 0), key=lambda d: abs(d - target))


def _short(n: int) -> str:
    return f"{n // 1_000_000}M" if n >= 1_000_000 else f"{n // 1_000}k"


def all_workloads() -> Iterator[Workload]:
    """One at a time, so that only one is held in memory."""
    for name in REAL_MODELS:
        yield real_workload(name)
    for n in SYNTHETIC_TRIANGLES:
        yield bumpy_torus(n)
