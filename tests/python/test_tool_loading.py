"""Model loading: every supported format with the real models, and the untidy cases."""

from __future__ import annotations

import json
import struct
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from brellin_vesk import VeskError, load_model

MODELS = Path("/usr/share/assimp/models")
SPIDER = MODELS / "OBJ" / "spider.obj"
ENGINE = MODELS / "glTF2" / "2CylinderEngine-glTF-Binary" / "2CylinderEngine.glb"
MILK_TRUCK = MODELS / "glTF" / "CesiumMilkTruck" / "CesiumMilkTruck.gltf"

pytestmark = pytest.mark.skipif(not MODELS.is_dir(), reason="the assimp test models are not installed")


def _srgb_to_linear(image_path: Path) -> np.ndarray:
    v = np.asarray(Image.open(image_path).convert("RGB"), dtype=np.float64) / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4).astype(np.float32)


def _glb_json(path: Path) -> dict:
    data = path.read_bytes()
    length, _ = struct.unpack_from("<II", data, 12)
    return json.loads(data[20 : 20 + length])


@pytest.mark.parametrize(
    "path, parts, triangles, file_normals",
    [
        (SPIDER, 4, 1368, True),
        (MODELS / "PLY" / "Wuson.ply", 1, 3732, True),
        (MODELS / "STL" / "Wuson.stl", 1, 3732, False),
        (MODELS / "OBJ" / "WusonOBJ.obj", 1, 3732, True),
        (MODELS / "OFF" / "Wuson.off", 1, 3732, False),
        (MODELS / "OFF" / "Cube.off", 1, 12, False),
        (MODELS / "3MF" / "box.3mf", 1, 12, False),
    ],
    ids=["obj-mtl", "ply", "stl", "obj", "off", "off-cube", "3mf"],
)
def test_each_format_loads_its_triangles(path, parts, triangles, file_normals):
    model = load_model(path)
    assert len(model.parts) == parts
    assert sum(len(p.faces) for p in model.parts) == triangles
    for part in model.parts:
        assert part.faces.shape[1] == 3 and part.faces.max() < len(part.vertices)
        assert (part.normals is not None) == file_normals
        assert part.uvs.shape == (len(part.vertices), 2)
        assert part.face_materials.shape == (len(part.faces),)
    assert model.warnings == []


def test_spider_textures_behind_windows_paths_are_found_and_decoded_to_linear():
    model = load_model(SPIDER)
    textures = {m.name: m.texture for p in model.parts for m in p.materials}
    # spider.mtl names its textures ".\\SpiderTex.jpg" and so on.
    expected = {
        "HLeibTex": "SpiderTex.jpg",
        "BeinTex": "drkwood2.jpg",
        "Skin": "wal67ar_small.jpg",
        "Augentex": "engineflare1.jpg",
    }
    assert set(textures) == set(expected)
    for name, file_name in expected.items():
        texture = textures[name]
        assert texture.dtype == np.float32 and texture.ndim == 3 and texture.shape[2] == 3
        assert texture.flags.c_contiguous
        # Row 0 of the renderer's texture is v = 0, the bottom row of the image file.
        np.testing.assert_array_equal(texture, _srgb_to_linear(SPIDER.parent / file_name)[::-1])
    assert {p.name for p in model.source_files} == {"spider.obj", "spider.mtl", *expected.values(), "wal69ar_small.jpg"}


def test_engine_scene_graph_is_flattened_with_node_transforms():
    gltf = _glb_json(ENGINE)
    expected_transforms: list[np.ndarray] = []
    expected_triangles = 0

    def visit(index: int, parent: np.ndarray) -> None:
        nonlocal expected_triangles
        node = gltf["nodes"][index]
        local = np.array(node.get("matrix", np.eye(4).reshape(-1)), dtype=np.float64).reshape(4, 4).T
        world = parent @ local
        if "mesh" in node:
            for primitive in gltf["meshes"][node["mesh"]]["primitives"]:
                expected_transforms.append(world)
                expected_triangles += gltf["accessors"][primitive["indices"]]["count"] // 3
        for child in node.get("children", []):
            visit(child, world)

    for root in gltf["scenes"][gltf.get("scene", 0)]["nodes"]:
        visit(root, np.eye(4))

    model = load_model(ENGINE)
    assert len(model.parts) == len(expected_transforms) == 115
    assert sum(len(p.faces) for p in model.parts) == expected_triangles

    def key(matrix: np.ndarray) -> tuple[float, ...]:
        return tuple(np.round(matrix, 3).reshape(-1))

    assert sorted(key(p.transform) for p in model.parts) == sorted(key(t) for t in expected_transforms)
    # Instances share one geometry: the scene places 34 geometries 115 times.
    assert len({p.geometry for p in model.parts}) == 34
    pistons = [p for p in model.parts if p.geometry == "Piston_123-844_0_Parts_1"]
    assert len(pistons) == 2 and not np.allclose(pistons[0].transform, pistons[1].transform)


def test_engine_base_colours_are_the_linear_glb_factors():
    factors = {m["name"]: m["pbrMetallicRoughness"]["baseColorFactor"][:3] for m in _glb_json(ENGINE)["materials"]}
    model = load_model(ENGINE)
    for material in (m for p in model.parts for m in p.materials):
        assert material.texture is None
        np.testing.assert_allclose(material.color, factors[material.name], atol=1 / 255)


def test_gltf_1_is_refused_with_a_message_naming_the_version():
    with pytest.raises(VeskError, match=r"glTF 1\.0 is not supported") as error:
        load_model(MILK_TRUCK)
    assert str(error.value).startswith(str(MILK_TRUCK))


def test_polygons_are_triangulated(tmp_path):
    path = tmp_path / "polygons.obj"
    path.write_text("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\nf 1 2 3 4\nf 1 2 3 5 4\n")
    (part,) = load_model(path).parts
    assert len(part.faces) == 2 + 3


def test_face_colours_become_one_flat_material_per_colour(tmp_path):
    path = tmp_path / "coloured.ply"
    path.write_text(
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 2\nproperty list uchar int vertex_indices\nproperty uchar red\nproperty uchar green\n"
        "property uchar blue\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2 255 0 0\n3 0 2 3 0 0 255\n"
    )
    (part,) = load_model(path).parts
    colours = [part.materials[i].color for i in part.face_materials]
    assert colours == [(1.0, 0.0, 0.0), (0.0, 0.0, 1.0)]


@pytest.mark.parametrize(
    "name, content, message",
    [
        ("absent.obj", None, "no such file"),
        (
            "model.fbx",
            b"binary",
            "unsupported model format '.fbx' (supported: .glb, .gltf, .obj, .ply, .off, .stl, .3mf)",
        ),
        ("points.obj", b"v 0 0 0\nv 1 0 0\n", "the model contains no triangles"),
        ("broken.glb", b"glTF\x02\x00\x00\x00garbage", "cannot read the model"),
    ],
)
def test_unusable_files_are_refused_with_the_path_and_the_reason(tmp_path, name, content, message):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(VeskError) as error:
        load_model(path)
    assert str(error.value).startswith(f"{path}: ")
    assert message in str(error.value)


def test_obj_and_mtl_in_latin_1_are_read_with_their_names(tmp_path):
    (tmp_path / "peinture.mtl").write_text("newmtl peinturé\nKd 0.8 0.2 0.1\n", encoding="latin-1")
    path = tmp_path / "boîte.obj"
    path.write_text(
        "mtllib peinture.mtl\n# crème brûlée\no boîte\nusemtl peinturé\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
        encoding="latin-1",
    )
    model = load_model(path)
    (part,) = model.parts
    assert part.name == "boîte" and [m.name for m in part.materials] == ["peinturé"]
    np.testing.assert_allclose(part.materials[0].color, (0.8, 0.2, 0.1), atol=1 / 255)
    assert model.warnings == []


@pytest.mark.parametrize(
    "reference, texture_bytes, warning",
    [
        ("textures\\gone.png", None, "referenced file 'textures\\gone.png' not found; rendered without it"),
        (
            "skin.png",
            b"\x89PNG\r\n\x1a\n but not an image",
            "texture 'skin.png' cannot be decoded as an image; rendered without it",
        ),
    ],
    ids=["missing", "undecodable"],
)
def test_an_unusable_texture_is_a_warning_naming_it_and_the_material_keeps_its_colour(
    tmp_path, reference, texture_bytes, warning
):
    (tmp_path / "paint.mtl").write_text(f"newmtl paint\nKd 0.5 0.25 1.0\nmap_Kd {reference}\n")
    if texture_bytes is not None:
        (tmp_path / reference).write_bytes(texture_bytes)
    path = tmp_path / "painted.obj"
    path.write_text(
        "mtllib paint.mtl\nusemtl paint\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"
    )
    model = load_model(path)
    (material,) = model.parts[0].materials
    assert material.texture is None
    np.testing.assert_allclose(material.color, (0.5, 0.25, 1.0), atol=1 / 255)
    assert model.warnings == [f"{path}: {warning}"]


TEXTURED_TRIANGLE = "mtllib paint.mtl\nusemtl paint\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"


@pytest.mark.parametrize(
    "material_at, texture_at, reference",
    [
        ("model/paint.mtl", "paint.png", "../paint.png"),
        ("model/paint.mtl", "elsewhere/paint.png", "{texture}"),
        ("elsewhere/paint.mtl", "paint.png", "../paint.png"),
        ("model/paint.mtl", "model/paint.png", "paint.png"),
    ],
    ids=["texture-above", "texture-absolute", "material-absolute-too", "all-beside"],
)
def test_files_read_from_outside_the_models_folder_are_read_and_named_in_one_warning(
    tmp_path, material_at, texture_at, reference
):
    path, material, texture = tmp_path / "model" / "painted.obj", tmp_path / material_at, tmp_path / texture_at
    for folder in (path.parent, tmp_path / "elsewhere"):
        folder.mkdir()
    Image.new("RGB", (2, 2), (200, 60, 40)).save(texture)
    material.write_text(f"newmtl paint\nKd 1 1 1\nmap_Kd {reference.format(texture=texture)}\n")
    library = material.name if material.parent == path.parent else str(material)
    path.write_text(TEXTURED_TRIANGLE.replace("mtllib paint.mtl", f"mtllib {library}"))
    model = load_model(path)
    assert model.source_files == [path, *sorted(p.resolve() for p in (material, texture))]
    np.testing.assert_allclose(model.parts[0].materials[0].color, _srgb_to_linear(texture)[0, 0], atol=1e-6)
    outside = sorted(str(p.resolve()) for p in (material, texture) if p.parent != path.parent)
    expected = [f"{path}: reads {', '.join(outside)} from outside the model's folder"] if outside else []
    assert model.warnings == expected
