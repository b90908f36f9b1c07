"""Small pack files and the models they name, written into a test's folder."""

from __future__ import annotations

import textwrap
from pathlib import Path

import numpy as np
import trimesh
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE_MODELS = ROOT / "examples" / "pack"

# The real models of the example pack, each named once; with the generated
# ones below a pack of more than twenty objects.
REAL_OBJECTS = f"""
[[objects]]
model = "{EXAMPLE_MODELS}/obj/*.obj"
[[objects]]
model = "{EXAMPLE_MODELS}/ply/*.ply"
[[objects]]
model = "{EXAMPLE_MODELS}/stl/*.stl"
[[objects]]
model = "{EXAMPLE_MODELS}/gltf/*/[!B]*.gltf"
[[objects]]
model = "{EXAMPLE_MODELS}/gltf/*.glb"
[[objects]]
model = "{EXAMPLE_MODELS}/gltf/BoxTextured/BoxTextured.gltf"
name = "BoxTextured_separate"
[[objects]]
model = "{EXAMPLE_MODELS}/gltf/BoxTextured_embedded/BoxTextured.gltf"
name = "BoxTextured_embedded"
"""


def write_pack(directory: Path, text: str, name: str = "pack.toml") -> Path:
    path = directory / name
    path.write_text(textwrap.dedent(text), encoding="utf-8")
    return path


def box_model(path: Path, size: float) -> Path:
    """A cube of edge SIZE standing on the origin, as PLY or STL by suffix."""
    mesh = trimesh.creation.box(extents=(size, size, size))
    mesh.apply_translation((0.0, size / 2, 0.0))
    path.parent.mkdir(parents=True, exist_ok=True)
    mesh.export(path)
    return path


def textured_obj(directory: Path, texture_name: str = "../textures/checker.png") -> Path:
    """An OBJ quad box with an MTL beside it whose texture lies in another
    folder, so that a worker must rebuild the layout to find it."""
    directory.mkdir(parents=True, exist_ok=True)
    texture = directory / texture_name
    texture.parent.mkdir(parents=True, exist_ok=True)
    checker = np.kron(np.indices((4, 4)).sum(axis=0) % 2, np.ones((4, 4)))
    pixels = np.stack([checker * 200 + 40, checker * 90 + 60, 160 - checker * 120], axis=-1).astype(np.uint8)
    Image.fromarray(pixels).save(texture)
    (directory / "crate.mtl").write_text(f"newmtl wood\nKd 1 1 1\nmap_Kd {texture_name}\n", encoding="utf-8")
    box = trimesh.creation.box(extents=(1.0, 1.0, 1.0))
    lines = ["mtllib crate.mtl", "usemtl wood"]
    lines += [f"v {x} {y + 0.5} {z}" for x, y, z in box.vertices]
    lines += [f"vt {(x + 0.5):g} {(z + 0.5):g}" for x, _, z in box.vertices]
    lines += [f"f {a + 1}/{a + 1} {b + 1}/{b + 1} {c + 1}/{c + 1}" for a, b, c in box.faces]
    model = directory / "crate.obj"
    model.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return model


def tree_bytes(directory: Path) -> dict[str, bytes]:
    """Every file below DIRECTORY by relative path."""
    return {p.relative_to(directory).as_posix(): p.read_bytes() for p in sorted(directory.rglob("*")) if p.is_file()}
