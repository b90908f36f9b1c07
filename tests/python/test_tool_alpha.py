"""Texture alpha as the model files give it, for alpha-tested (cut-out) surfaces."""

from __future__ import annotations

import base64
import io
import json
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from brellin_vesk import load_model

# A 2 x 2 texture: the top row of the file is clear (alpha 0), the bottom row
# opaque on the left and at 0.4 (102 / 255) on the right.
TEXELS = np.array([[[200, 0, 0, 0], [200, 0, 0, 0]], [[0, 200, 0, 255], [0, 200, 0, 102]]], dtype=np.uint8)
# As the loader hands it over: row 0 at v = 0, the bottom of the file.
EXPECTED_ALPHA = np.array([[1.0, 0.4], [0.0, 0.0]], dtype=np.float32)


def _png(texels: np.ndarray) -> bytes:
    out = io.BytesIO()
    Image.fromarray(texels).save(out, format="PNG")
    return out.getvalue()


def _textured_gltf(path: Path, png: bytes, material: dict) -> Path:
    positions = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], dtype="<f4").tobytes()
    uvs = np.array([[0, 1], [1, 1], [0, 0]], dtype="<f4").tobytes()
    indices = np.array([0, 1, 2], dtype="<u4").tobytes()
    blob = positions + uvs + indices
    document = {
        "asset": {"version": "2.0"},
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2, "material": 0}]}],
        "materials": [{"name": "leaves", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}, **material}],
        "textures": [{"source": 0}],
        "images": [{"uri": "data:image/png;base64," + base64.b64encode(png).decode()}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
            {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"},
            {"bufferView": 2, "componentType": 5125, "count": 3, "type": "SCALAR"},
        ],
        "bufferViews": [
            {"buffer": 0, "byteOffset": 0, "byteLength": 36},
            {"buffer": 0, "byteOffset": 36, "byteLength": 24},
            {"buffer": 0, "byteOffset": 60, "byteLength": 12},
        ],
        "buffers": [
            {"byteLength": len(blob), "uri": "data:application/octet-stream;base64," + base64.b64encode(blob).decode()}
        ],
    }
    path.write_text(json.dumps(document))
    return path


@pytest.mark.parametrize(
    "material, cutoff, warned",
    [
        ({"alphaMode": "MASK", "alphaCutoff": 0.3}, 0.3, False),
        ({"alphaMode": "MASK"}, 0.5, False),
        ({"alphaMode": "BLEND"}, 0.5, True),
        ({}, None, False),  # OPAQUE: the alpha is there, but the file asks for no testing
    ],
    ids=["mask", "mask-default", "blend", "opaque"],
)
def test_gltf_alpha_and_its_cutoff(tmp_path, material, cutoff, warned):
    path = _textured_gltf(tmp_path / "leaves.gltf", _png(TEXELS), material)
    model = load_model(path)
    (leaves,) = model.parts[0].materials
    np.testing.assert_allclose(leaves.alpha, EXPECTED_ALPHA, atol=1 / 255)
    assert leaves.alpha.dtype == np.float32 and leaves.alpha_cutoff == cutoff
    assert leaves.texture.shape == (2, 2, 3)  # the colour stays RGB
    blend = f"{path}: material 'leaves' blends by alpha, which sprites cannot; treated as a cut-out at 0.5"
    assert model.warnings == ([blend] if warned else [])


def test_an_opaque_alpha_channel_is_no_alpha(tmp_path):
    opaque = TEXELS.copy()
    opaque[..., 3] = 255
    (leaves,) = (
        load_model(_textured_gltf(tmp_path / "leaves.gltf", _png(opaque), {"alphaMode": "MASK"})).parts[0].materials
    )
    assert leaves.alpha is None and leaves.alpha_cutoff is None


def _textured_obj(tmp_path: Path, mtl: str) -> Path:
    (tmp_path / "leaves.mtl").write_text("newmtl leaves\nKd 1 1 1\n" + mtl)
    path = tmp_path / "leaves.obj"
    path.write_text(
        "mtllib leaves.mtl\nusemtl leaves\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 1\nvt 1 1\nvt 0 0\nf 1/1 2/2 3/3\n"
    )
    return path


def test_png_alpha_in_an_mtl_texture_is_tested_at_one_half(tmp_path):
    (tmp_path / "leaves.png").write_bytes(_png(TEXELS))
    (leaves,) = load_model(_textured_obj(tmp_path, "map_Kd leaves.png\n")).parts[0].materials
    np.testing.assert_allclose(leaves.alpha, EXPECTED_ALPHA, atol=1 / 255)
    assert leaves.alpha_cutoff == 0.5


def test_an_mtl_map_d_gives_the_alpha_by_its_brightness(tmp_path):
    (tmp_path / "colour.png").write_bytes(_png(TEXELS[..., :3].copy()))
    (tmp_path / "cover.png").write_bytes(_png(TEXELS[..., 3].copy()))
    model = load_model(_textured_obj(tmp_path, "map_Kd colour.png\nmap_d cover.png\n"))
    (leaves,) = model.parts[0].materials
    np.testing.assert_allclose(leaves.alpha, EXPECTED_ALPHA, atol=1 / 255)
    assert leaves.alpha_cutoff == 0.5 and model.warnings == []
    assert {p.name for p in model.source_files} == {"leaves.obj", "leaves.mtl", "colour.png", "cover.png"}


def test_a_texture_without_alpha_has_none(tmp_path):
    (tmp_path / "colour.png").write_bytes(_png(TEXELS[..., :3].copy()))
    (leaves,) = load_model(_textured_obj(tmp_path, "map_Kd colour.png\n")).parts[0].materials
    assert leaves.alpha is None and leaves.alpha_cutoff is None


def test_an_embedded_texture_that_does_not_decode_is_a_warning(tmp_path):
    path = _textured_gltf(tmp_path / "leaves.gltf", b"\x89PNG\r\n\x1a\n truncated", {"alphaMode": "MASK"})
    model = load_model(path)
    (leaves,) = model.parts[0].materials
    assert leaves.texture is None and leaves.alpha is None
    assert model.warnings == [f"{path}: texture 'image 0' cannot be decoded as an image; rendered without it"]
