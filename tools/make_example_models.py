"""Writes the small example models of examples/models/, all made here:

    fountain.ply     a 2 x 2 tile fountain: a square basin round a column
    bench_row.ply    a 3 x 1 tile row of benches
    windmill.gltf    a windmill whose blades turn and whose cart slides to and
                     fro: the glTF clip "Work", a rotation and a translation channel
    fence.gltf       a fence panel on a patch of ground: one quad with a PNG
                     whose alpha cuts out the gaps between the pales (alphaMode MASK)

One model unit is one tile edge; every model stands on y = 0, y up.

    .venv/bin/python tools/make_example_models.py [OUT_DIR]
"""

from __future__ import annotations

import base64
import io
import json
import sys
from pathlib import Path

import numpy as np
import trimesh
from PIL import Image

OUT = Path(__file__).resolve().parent.parent / "examples" / "models"
STONE = (170, 160, 140)
WATER = (60, 120, 200)
WOOD = (140, 90, 50)
ROOF = (150, 40, 30)
SAIL = (230, 225, 210)
GRASS = (90, 140, 60)
# Key times of the windmill's clip, in seconds: the blades turn once, the cart goes and comes back.
WORK_SECONDS = 4.0
CART_TRAVEL = 0.6


def box(low, high, color) -> trimesh.Trimesh:
    low, high = np.asarray(low, dtype=float), np.asarray(high, dtype=float)
    mesh = trimesh.creation.box(extents=high - low)
    mesh.apply_translation((low + high) / 2)
    mesh.visual.face_colors = (*color, 255)
    return mesh


def fountain() -> trimesh.Trimesh:
    walls = [
        box((-1.0, 0.0, -1.0), (1.0, 0.3, -0.85), STONE),
        box((-1.0, 0.0, 0.85), (1.0, 0.3, 1.0), STONE),
        box((-1.0, 0.0, -0.85), (-0.85, 0.3, 0.85), STONE),
        box((0.85, 0.0, -0.85), (1.0, 0.3, 0.85), STONE),
    ]
    water = box((-0.85, 0.0, -0.85), (0.85, 0.2, 0.85), WATER)
    column = box((-0.15, 0.2, -0.15), (0.15, 1.1, 0.15), STONE)
    bowl = box((-0.4, 1.1, -0.4), (0.4, 1.2, 0.4), STONE)
    return trimesh.util.concatenate([*walls, water, column, bowl])


def bench_row() -> trimesh.Trimesh:
    parts = []
    for centre in (-1.0, 0.0, 1.0):
        parts.append(box((centre - 0.45, 0.25, -0.2), (centre + 0.45, 0.32, 0.2), WOOD))
        parts.append(box((centre - 0.45, 0.32, 0.14), (centre + 0.45, 0.7, 0.2), WOOD))
        for leg in (-0.4, 0.35):
            parts.append(box((centre + leg, 0.0, -0.18), (centre + leg + 0.05, 0.25, 0.18), STONE))
    return trimesh.util.concatenate(parts)


class GltfWriter:
    """A minimal glTF 2 writer: one embedded buffer, meshes, nodes, materials, a clip."""

    def __init__(self) -> None:
        self.data = bytearray()
        self.doc: dict = {"asset": {"version": "2.0", "generator": "make_example_models"}, "scene": 0}
        for key in ("buffers", "bufferViews", "accessors", "meshes", "nodes", "materials"):
            self.doc[key] = []

    def accessor(self, values: np.ndarray, kind: str, component: int = 5126, target: int | None = None) -> int:
        values = np.ascontiguousarray(values)
        while len(self.data) % 4:
            self.data.append(0)
        view = {"buffer": 0, "byteOffset": len(self.data), "byteLength": values.nbytes}
        if target:
            view["target"] = target
        self.data += values.tobytes()
        self.doc["bufferViews"].append(view)
        accessor = {
            "bufferView": len(self.doc["bufferViews"]) - 1,
            "componentType": component,
            "count": len(values),
            "type": kind,
        }
        if component == 5126:
            flat = values.reshape(len(values), -1)
            accessor["min"], accessor["max"] = flat.min(axis=0).tolist(), flat.max(axis=0).tolist()
        self.doc["accessors"].append(accessor)
        return len(self.doc["accessors"]) - 1

    def material(self, color, **extra) -> int:
        rgb = [(c / 255.0) ** 2.2 for c in color]
        self.doc["materials"].append(
            {
                "pbrMetallicRoughness": {"baseColorFactor": [*rgb, 1.0], "metallicFactor": 0.0, "roughnessFactor": 0.8},
                **extra,
            }
        )
        return len(self.doc["materials"]) - 1

    def mesh(self, name: str, mesh: trimesh.Trimesh, material: int, uvs: np.ndarray | None = None) -> int:
        attributes = {
            "POSITION": self.accessor(mesh.vertices.astype(np.float32), "VEC3", target=34962),
            "NORMAL": self.accessor(mesh.vertex_normals.astype(np.float32), "VEC3", target=34962),
        }
        if uvs is not None:
            attributes["TEXCOORD_0"] = self.accessor(uvs.astype(np.float32), "VEC2", target=34962)
        indices = self.accessor(mesh.faces.astype(np.uint32).reshape(-1), "SCALAR", 5125, target=34963)
        self.doc["meshes"].append(
            {"name": name, "primitives": [{"attributes": attributes, "indices": indices, "material": material}]}
        )
        return len(self.doc["meshes"]) - 1

    def node(self, name: str, mesh: int | None = None, **trs) -> int:
        node = {"name": name, **trs}
        if mesh is not None:
            node["mesh"] = mesh
        self.doc["nodes"].append(node)
        return len(self.doc["nodes"]) - 1

    def write(self, path: Path, roots: list[int]) -> None:
        self.doc["scenes"] = [{"nodes": roots}]
        uri = "data:application/octet-stream;base64," + base64.b64encode(bytes(self.data)).decode()
        self.doc["buffers"] = [{"byteLength": len(self.data), "uri": uri}]
        path.write_text(json.dumps(self.doc, indent=1) + "\n")


def windmill(path: Path) -> None:
    gltf = GltfWriter()
    tower = trimesh.util.concatenate(
        [box((-0.3, 0.0, -0.3), (0.3, 1.2, 0.3), STONE), box((-0.35, 1.2, -0.35), (0.35, 1.4, 0.35), ROOF)]
    )
    blade = trimesh.util.concatenate(
        [
            box((-0.05, 0.0, 0.0), (0.05, 0.7, 0.03), SAIL),
            box((-0.05, -0.7, 0.0), (0.05, 0.0, 0.03), SAIL),
            box((0.0, -0.05, 0.0), (0.7, 0.05, 0.03), SAIL),
            box((-0.7, -0.05, 0.0), (0.0, 0.05, 0.03), SAIL),
        ]
    )
    cart = box((-0.15, 0.0, -0.1), (0.15, 0.2, 0.1), WOOD)
    nodes = [
        gltf.node("tower", gltf.mesh("tower", tower, gltf.material(STONE))),
        gltf.node("blades", gltf.mesh("blades", blade, gltf.material(SAIL)), translation=[0.0, 1.0, 0.33]),
        gltf.node("cart", gltf.mesh("cart", cart, gltf.material(WOOD)), translation=[-0.3, 0.0, 0.6]),
    ]
    times = gltf.accessor(np.linspace(0.0, WORK_SECONDS, 5, dtype=np.float32), "SCALAR")
    # Quarter turns about z at each key: linear slerp turns the blades evenly.
    quarter = [np.sin(np.radians(45.0 * k)) for k in range(5)], [np.cos(np.radians(45.0 * k)) for k in range(5)]
    rotations = np.array([[0.0, 0.0, s, c] for s, c in zip(*quarter, strict=True)], dtype=np.float32)
    slide = np.array([[-0.3 + CART_TRAVEL * x, 0.0, 0.6] for x in (0.0, 0.5, 1.0, 0.5, 0.0)], dtype=np.float32)
    gltf.doc["animations"] = [
        {
            "name": "Work",
            "samplers": [
                {"input": times, "output": gltf.accessor(rotations, "VEC4"), "interpolation": "LINEAR"},
                {"input": times, "output": gltf.accessor(slide, "VEC3"), "interpolation": "LINEAR"},
            ],
            "channels": [
                {"sampler": 0, "target": {"node": nodes[1], "path": "rotation"}},
                {"sampler": 1, "target": {"node": nodes[2], "path": "translation"}},
            ],
        }
    ]
    gltf.write(path, nodes)


def fence_texture(size: int = 32) -> Image.Image:
    """Pales with gaps between them and a rail across: alpha 0 in the gaps."""
    rgba = np.zeros((size, size, 4), dtype=np.uint8)
    rgba[..., :3] = WOOD
    rgba[::3, :, :3] = np.asarray(WOOD) * 3 // 4  # grain
    column = np.arange(size) % 8
    rgba[:, column < 5, 3] = 255
    rgba[size // 2 - 3 : size // 2 + 1, :, 3] = 255
    rgba[: size // 8, :, 3] = 0  # pointed tops: the uppermost texels are clear
    return Image.fromarray(rgba, "RGBA")


def fence(path: Path) -> None:
    gltf = GltfWriter()
    buffer = io.BytesIO()
    fence_texture().save(buffer, format="PNG")
    gltf.doc["images"] = [{"uri": "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode()}]
    gltf.doc["samplers"] = [{"magFilter": 9728, "minFilter": 9728}]
    gltf.doc["textures"] = [{"source": 0, "sampler": 0}]
    material = gltf.material((255, 255, 255), alphaMode="MASK", alphaCutoff=0.5, doubleSided=True)
    gltf.doc["materials"][material]["pbrMetallicRoughness"]["baseColorTexture"] = {"index": 0}
    quad = trimesh.Trimesh(
        vertices=[[-0.5, 0, 0], [0.5, 0, 0], [0.5, 1, 0], [-0.5, 1, 0]], faces=[[0, 1, 2], [0, 2, 3]], process=False
    )
    # glTF puts v = 0 at the top of the image.
    uvs = np.array([[0.0, 1.0], [1.0, 1.0], [1.0, 0.0], [0.0, 0.0]])
    # A patch of ground for the panel to stand and cast its shadow on.
    ground = box((-0.6, -0.05, -0.6), (0.6, 0.0, 0.6), GRASS)
    nodes = [
        gltf.node("fence", gltf.mesh("fence", quad, material, uvs)),
        gltf.node("ground", gltf.mesh("ground", ground, gltf.material(GRASS))),
    ]
    gltf.write(path, nodes)


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else OUT
    out.mkdir(parents=True, exist_ok=True)
    fountain().export(out / "fountain.ply")
    bench_row().export(out / "bench_row.ply")
    windmill(out / "windmill.gltf")
    fence(out / "fence.gltf")


if __name__ == "__main__":
    main()
