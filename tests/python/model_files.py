"""Small model files written by hand, so that the tests see exactly what a
file says: glTF 2 (JSON with an embedded buffer, or binary) and OBJ with MTL."""

from __future__ import annotations

import base64
import json
import struct
from dataclasses import dataclass
from pathlib import Path

import numpy as np

# The assimp spider (OBJ) and every file it reads, the model first.
SPIDER_FILES = (
    "spider.obj",
    "spider.mtl",
    "SpiderTex.jpg",
    "drkwood2.jpg",
    "engineflare1.jpg",
    "wal67ar_small.jpg",
    "wal69ar_small.jpg",
)


@dataclass
class Shape:
    name: str
    vertices: np.ndarray  # (N, 3) float
    faces: np.ndarray  # (F, 3) int, counter-clockwise seen from outside
    color: tuple[float, float, float]  # linear


def box(name: str, centre, size, color) -> Shape:
    """An axis-aligned box wound counter-clockwise seen from outside."""
    corners = np.array([[x, y, z] for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)], dtype=np.float64)
    vertices = np.asarray(centre, dtype=np.float64) + corners * np.asarray(size, dtype=np.float64) / 2
    # Corner index = 4 * (x > 0) + 2 * (y > 0) + (z > 0).
    faces = [
        [0, 1, 3], [0, 3, 2],  # -x
        [4, 6, 7], [4, 7, 5],  # +x
        [0, 4, 5], [0, 5, 1],  # -y
        [2, 3, 7], [2, 7, 6],  # +y
        [0, 2, 6], [0, 6, 4],  # -z
        [1, 5, 7], [1, 7, 3],  # +z
    ]  # fmt: skip
    return Shape(name, vertices, np.array(faces, dtype=np.int64), color)


def gltf_document(shapes: list[Shape]) -> tuple[dict, bytes]:
    """The JSON and binary buffer of a glTF 2 scene with one node per shape."""
    blob = b""
    accessors, views, meshes, materials = [], [], [], []
    for i, shape in enumerate(shapes):
        positions = shape.vertices.astype("<f4").tobytes()
        indices = shape.faces.astype("<u4").tobytes()
        for data, target in ((positions, 34962), (indices, 34963)):
            views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(data), "target": target})
            blob += data
        low, high = shape.vertices.min(axis=0).tolist(), shape.vertices.max(axis=0).tolist()
        accessors += [
            {"bufferView": 2 * i, "componentType": 5126, "count": len(shape.vertices), "type": "VEC3",
             "min": low, "max": high},
            {"bufferView": 2 * i + 1, "componentType": 5125, "count": shape.faces.size, "type": "SCALAR"},
        ]  # fmt: skip
        materials.append({"name": shape.name, "pbrMetallicRoughness": {"baseColorFactor": [*shape.color, 1.0]}})
        meshes.append({"name": shape.name, "primitives": [{"attributes": {"POSITION": 2 * i}, "indices": 2 * i + 1,
                                                           "material": i}]})  # fmt: skip
    document = {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": list(range(len(shapes)))}],
        "nodes": [{"name": s.name, "mesh": i} for i, s in enumerate(shapes)],
        "meshes": meshes,
        "materials": materials,
        "accessors": accessors,
        "bufferViews": views,
        "buffers": [{"byteLength": len(blob)}],
    }
    return document, blob


def write_gltf(path: Path, document: dict, blob: bytes) -> Path:
    """A .gltf with the buffer embedded as a data URI, or a .glb."""
    if path.suffix == ".glb":
        text = json.dumps(document).encode()
        text += b" " * (-len(text) % 4)
        blob += b"\0" * (-len(blob) % 4)
        chunks = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(blob), b"BIN\0") + blob
        path.write_bytes(struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks)
    else:
        document = {**document, "buffers": [{**document["buffers"][0], "uri": _data_uri(blob)}]}
        path.write_text(json.dumps(document))
    return path


def _data_uri(blob: bytes) -> str:
    return "data:application/octet-stream;base64," + base64.b64encode(blob).decode()


def write_obj(path: Path, shapes: list[Shape], encoding: str = "utf-8") -> Path:
    """An OBJ with one group and one MTL material per shape."""
    mtl = path.with_suffix(".mtl")
    mtl.write_text("".join(f"newmtl {s.name}\nKd {s.color[0]} {s.color[1]} {s.color[2]}\n" for s in shapes),
                   encoding=encoding)  # fmt: skip
    lines, offset = [f"mtllib {mtl.name}"], 1
    for shape in shapes:
        lines += [f"o {shape.name}", f"usemtl {shape.name}"]
        lines += [f"v {x:.6f} {y:.6f} {z:.6f}" for x, y, z in shape.vertices]
        lines += [f"f {a + offset} {b + offset} {c + offset}" for a, b, c in shape.faces]
        offset += len(shape.vertices)
    path.write_text("\n".join(lines) + "\n", encoding=encoding)
    return path
