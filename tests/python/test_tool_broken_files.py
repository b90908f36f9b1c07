"""Broken and unusual model files: one clear line naming the file, never a traceback."""

from __future__ import annotations

import copy
import gzip
import struct
import zipfile
from pathlib import Path

import numpy as np
import pytest
import trimesh
from PIL import Image

from brellin_vesk import VeskError, load_model
from model_files import Shape, box, gltf_document, write_gltf

MODELS = Path("/usr/share/assimp/models")
DRACO_ENGINE = MODELS / "glTF2" / "draco" / "2CylinderEngine.gltf"
PLAIN_ENGINE = MODELS / "glTF2" / "2CylinderEngine-glTF-Binary" / "2CylinderEngine.glb"

PLY_HEADER = (
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
)


def _box_document() -> tuple[dict, bytes]:
    return gltf_document([box("crate", (0, 0, 0), (1, 1, 1), (0.5, 0.4, 0.3))])


def _edited(edit) -> tuple[dict, bytes]:
    document, blob = _box_document()
    document, blob = copy.deepcopy(document), bytearray(blob)
    edit(document, blob)
    return document, bytes(blob)


def _set_index(document, blob):
    struct.pack_into("<I", blob, 8 * 12 + 4 * 5, 99)  # the sixth index of the crate: past its 8 vertices


def _set_nan(document, blob):
    struct.pack_into("<f", blob, 4, float("nan"))


GLTF_CASES = {
    "index past the vertices": (_set_index, "'crate' has 1 face naming vertices it does not have (index 99, of 8"),
    "position not a number": (_set_nan, "'crate' has 1 vertex with a coordinate that is not finite"),
    "accessor longer than its view": (
        lambda d, b: d["accessors"][0].update(count=1000),
        "accessor 0 needs 12000 bytes (1000 x VEC3), past the 96 bytes of bufferView 0",
    ),
    "missing buffer view": (
        lambda d, b: d["accessors"][1].update(bufferView=7),
        "accessor 1 refers to bufferView 7, but the file has 2 bufferViews",
    ),
    "missing accessor": (
        lambda d, b: d["meshes"][0]["primitives"][0]["attributes"].update(POSITION=5),
        "mesh 0 primitive 0 attribute POSITION refers to accessor 5, but the file has 2 accessors",
    ),
    "view past its buffer": (
        lambda d, b: d["bufferViews"][0].update(byteLength=10000),
        "bufferView 0 ends at byte 10000, past the 240 bytes of buffer 0",
    ),
    "unknown component type": (
        lambda d, b: d["accessors"][0].update(componentType=9999),
        "accessor 0 has the unknown componentType 9999",
    ),
    "two-dimensional positions": (
        lambda d, b: d["accessors"][0].update(type="VEC2"),
        "mesh 0 primitive 0 POSITION must be three floats, not VEC2",
    ),
    "missing material": (
        lambda d, b: d["meshes"][0]["primitives"][0].update(material=3),
        "mesh 0 primitive 0 refers to material 3, but the file has 1 material",
    ),
}


@pytest.mark.parametrize("suffix", [".gltf", ".glb"])
@pytest.mark.parametrize("case", list(GLTF_CASES))
def test_a_damaged_gltf_is_one_line_naming_the_file_and_the_fault(tmp_path, case, suffix):
    edit, message = GLTF_CASES[case]
    path = write_gltf(tmp_path / f"crate{suffix}", *_edited(edit))
    with pytest.raises(VeskError) as error:
        load_model(path)
    text = str(error.value)
    assert text.startswith(f"{path}: ") and message in text
    assert "\n" not in text and "re-export" in text


@pytest.mark.parametrize(
    "name, content, message",
    [
        ("past.ply", PLY_HEADER + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n", "has 1 face naming vertices it does not have"),
        ("nan.ply", PLY_HEADER + "0 0 nan\n1 0 0\n0 1 0\n3 0 1 2\n", "has 1 vertex with a coordinate that is not"),
        ("inf.obj", "v 0 0 inf\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "has 1 vertex with a coordinate that is not"),
        ("past.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "cannot read the model"),
    ],
)
def test_damaged_ply_and_obj_files_are_one_line(tmp_path, name, content, message):
    path = tmp_path / name
    path.write_text(content)
    with pytest.raises(VeskError) as error:
        load_model(path)
    assert str(error.value).startswith(f"{path}: ") and message in str(error.value)
    assert "\n" not in str(error.value)


def _zip(path: Path) -> None:
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("chair.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")


@pytest.mark.parametrize(
    "name, write, message",
    [
        ("empty.glb", lambda p: p.write_bytes(b""), "the file is empty"),
        ("empty.obj", lambda p: p.write_bytes(b""), "the file is empty"),
        ("empty.3mf", lambda p: p.write_bytes(b""), "the file is empty"),
        ("zipped.obj", _zip, "the file is a zip archive, not OBJ; unpack it and render the model inside"),
        ("zipped.glb", _zip, "the file is a zip archive, not glTF 2/GLB; unpack it and render the model inside"),
        (
            "packed.stl",
            lambda p: p.write_bytes(gzip.compress(b"solid x\nendsolid x\n")),
            "the file is a gzip archive, not STL; unpack it and render the model inside",
        ),
    ],
)
def test_an_empty_file_or_an_archive_under_a_models_name_says_so(tmp_path, name, write, message):
    path = tmp_path / name
    write(path)
    with pytest.raises(VeskError) as error:
        load_model(path)
    assert str(error.value) == f"{path}: {message}"


def test_a_3mf_file_is_a_zip_archive_and_read_as_one(tmp_path):
    path = tmp_path / "chair.3mf"
    _zip(path)
    with pytest.raises(VeskError) as error:
        load_model(path)
    assert "archive" not in str(error.value) and str(error.value).startswith(f"{path}: ")


def test_an_unreadable_compression_is_refused_at_once(tmp_path):
    document, blob = _box_document()
    document["extensionsUsed"] = document["extensionsRequired"] = ["EXT_meshopt_compression"]
    path = write_gltf(tmp_path / "packed.gltf", document, blob)
    with pytest.raises(VeskError) as error:
        load_model(path)
    assert str(error.value) == (
        f"{path}: the meshes are meshopt-compressed (EXT_meshopt_compression), which cannot be decoded here; "
        "re-export the file without mesh compression"
    )


@pytest.mark.skipif(not DRACO_ENGINE.is_file(), reason="the assimp test models are not installed")
def test_a_draco_compressed_gltf_loads_like_the_uncompressed_file():
    draco, plain = load_model(DRACO_ENGINE), load_model(PLAIN_ENGINE)
    assert draco.warnings == [] and len(draco.parts) == len(plain.parts)

    def bounds(model):
        points = np.concatenate([p.vertices @ p.transform[:3, :3].T + p.transform[:3, 3] for p in model.parts])
        return points.min(axis=0), points.max(axis=0)

    # Draco quantises positions: the same shape to a fraction of a unit over 740.
    for ours, theirs in zip(bounds(draco), bounds(plain), strict=True):
        np.testing.assert_allclose(ours, theirs, atol=0.1)


def test_the_loaders_own_warnings_become_one_line_each_and_nothing_is_printed(tmp_path, capfd):
    # Primitives that claim a compression they do not have: trimesh warns once per primitive.
    shapes = [box(f"crate{i}", (2 * i, 0, 0), (1, 1, 1), (0.5, 0.4, 0.3)) for i in range(3)]
    document, blob = gltf_document(shapes)
    document["extensionsUsed"] = ["KHR_draco_mesh_compression"]
    for mesh in document["meshes"]:
        mesh["primitives"][0]["extensions"] = {
            "KHR_draco_mesh_compression": {"bufferView": 0, "attributes": {"POSITION": 0}}
        }
    path = write_gltf(tmp_path / "claims.glb", document, blob)
    model = load_model(path)
    assert len(model.parts) == 3
    (warning,) = model.warnings
    assert warning.startswith(f"{path}: while reading: failed to process extension KHR_draco_mesh_compression")
    assert warning.endswith("(3 times)")
    assert capfd.readouterr().err == ""


def test_a_mesh_without_any_area_is_a_warning(tmp_path):
    flat = Shape("flat", np.zeros((3, 3)), np.array([[0, 1, 2]]), (0.5, 0.5, 0.5))
    crate = box("crate", (0, 0, 0), (1, 1, 1), (0.5, 0.4, 0.3))
    model = load_model(write_gltf(tmp_path / "flat.gltf", *gltf_document([crate, flat])))
    assert model.warnings == [f"{tmp_path / 'flat.gltf'}: 1 mesh without any area, not drawn: flat"]
    only_flat = load_model(write_gltf(tmp_path / "only.gltf", *gltf_document([flat])))
    assert only_flat.warnings == [
        f"{tmp_path / 'only.gltf'}: no triangle of the model has an area, so its sprites are empty; check the file"
    ]


def _latin1_crate(path: Path) -> None:
    """The crate named in Latin-1: one byte for one, so a GLB's chunk lengths stay right."""
    write_gltf(path, *_box_document())
    path.write_bytes(path.read_bytes().replace(b'"crate"', b'"cr\xe9te"'))


# Damaged files that once raised an exception from deep in a reader, cut down
# from what fuzzing the loader found: file name, writer, the line's message.
UNDECODABLE_TEXT = [
    ("latin1.gltf", _latin1_crate, "damaged glTF file: its JSON is not UTF-8 text (invalid continuation byte at byte "),
    ("latin1.glb", _latin1_crate, "damaged glTF file: its JSON is not UTF-8 text (invalid continuation byte at byte "),
    (
        "latin1.obj",
        lambda p: p.write_bytes(b"mtllib caf\xe9.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"),
        "cannot read the model (a name in it, of a mesh, material, node or file, is not UTF-8 text); "
        "check that it is a complete OBJ file, or re-export it",
    ),
]


@pytest.mark.parametrize("name, write, message", UNDECODABLE_TEXT)
def test_a_file_whose_text_is_not_utf8_is_one_line(tmp_path, name, write, message):
    path = tmp_path / name
    write(path)
    with pytest.raises(VeskError) as error:
        load_model(path)
    assert str(error.value).startswith(f"{path}: {message}")
    assert "\n" not in str(error.value)


def test_an_embedded_texture_whose_data_is_broken_is_left_out_with_a_warning(tmp_path):
    crate = trimesh.creation.box()
    rng = np.random.default_rng(0)
    image = Image.fromarray((rng.random((16, 16, 3)) * 255).astype(np.uint8))
    crate.visual = trimesh.visual.TextureVisuals(uv=rng.random((len(crate.vertices), 2)), image=image)
    data = bytearray(trimesh.Scene(crate).export(file_type="glb"))
    pixels = data.index(b"IDAT") + 8
    data[pixels : pixels + 40] = bytes(40)  # the PNG's header still reads; its pixels do not
    path = tmp_path / "crate.glb"
    path.write_bytes(bytes(data))
    model = load_model(path)
    assert model.warnings == [f"{path}: texture 'image 0' cannot be decoded as an image; rendered without it"]
    assert [m.texture for part in model.parts for m in part.materials] == [None]
