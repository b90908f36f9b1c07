"""Model loading: every supported format with the real models, and the untidy cases."""

from __future__ import annotations

import json
import struct
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from brellin_vesk import VeskError, load_model, parse_config, prepare_scene
from brellin_vesk.loading.model import DEFAULT_COLOR
from model_files import box, gltf_document, write_gltf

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
        # One part per OBJ group ("g Kopf", ...), named as the file names them.
        (SPIDER, 19, 1368, True),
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
            "model.xyz",
            b"binary",
            "unsupported model format '.xyz' (supported: .glb, .gltf, .obj, .ply, .stl, .off, .3mf, .fbx, .dae,",
        ),
        ("points.obj", b"v 0 0 0\nv 1 0 0\n", "the model contains no triangles"),
        (
            "room.blend",
            b"BLENDER-v293",
            "Blender files are read only from old Blender versions; export glTF 2 or FBX from Blender",
        ),
        ("broken.glb", b"glTF\x02\x00\x00\x00garbage", "cannot read the model"),
        (
            "broken.fbx",
            b"Kaydara FBX Binary  \x00\x1a\x00\xe8\x1c\x00\x00garbage",
            "cannot read the model (FBX-Tokenize (offset 0x1f) block offset is out of range); check that it is a "
            "complete FBX file, or re-export it",
        ),
        (
            "broken.dae",
            b'<?xml version="1.0"?><COLLADA version="1.4.1"><library_geometries>',
            "cannot read the model (Unable to read file, malformed XML)",
        ),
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


# An L-shaped slab, 2 x 2 with the quarter x > 1, z > 1 cut out, 1 high: its
# top and bottom are each one six-corner face starting at a corner from which
# a fan of triangles would cover the notch.
L_CORNERS = ((2, 0), (0, 0), (0, 2), (1, 2), (1, 1), (2, 1))


def _l_slab_obj() -> str:
    lines = [f"v {x} {y} {z}" for y in (1, 0) for x, z in L_CORNERS]
    lines += ["f 1 2 3 4 5 6", "f 12 11 10 9 8 7"]
    lines += [f"f {i + 1} {(i + 1) % 6 + 1} {(i + 1) % 6 + 7} {i + 7}" for i in range(6)]
    return "\n".join(lines) + "\n"


def test_a_concave_polygon_is_triangulated_inside_its_outline(tmp_path):
    path = tmp_path / "l_slab.obj"
    path.write_text(_l_slab_obj())
    (part,) = load_model(path).parts
    corners = part.vertices[part.faces]
    top = corners[np.all(corners[:, :, 1] == 1.0, axis=1)]
    normals = np.cross(top[:, 1] - top[:, 0], top[:, 2] - top[:, 0])
    assert np.linalg.norm(normals, axis=1).sum() / 2 == pytest.approx(3.0)
    # Every triangle of the top is wound as the face is, so none faces down.
    assert np.all(normals[:, 1] > 0) or np.all(normals[:, 1] < 0)


@pytest.mark.parametrize(
    "path, parts, triangles, skinned, clips",
    [
        (MODELS / "FBX" / "spider.fbx", 19, 1368, 0, ()),
        (MODELS / "FBX" / "huesitos.fbx", 1, 120, 1, ("Armature|Action",)),
        (MODELS / "Collada" / "duck.dae", 1, 4212, 0, ()),
        (MODELS / "Collada" / "box_nested_animation.dae", 1, 12, 1, ("Armature",)),
        (MODELS / "3DS" / "fels.3ds", 1, 768, 0, ()),
        (MODELS / "B3D" / "WusonBlitz.b3d", 1, 3732, 0, ()),
        (MODELS / "X" / "Testwuson.X", 1, 3732, 1, ("Wuson_Run", "Wuson_Walk", "Wuson_Bind")),
        (MODELS / "MD2" / "faerie.md2", 1, 654, 0, ()),
        (MODELS / "MD5" / "SimpleCube.md5mesh", 1, 12, 1, ()),
        (MODELS / "MS3D" / "jeep1.ms3d", 7, 2032, 0, ()),
        (MODELS / "AC" / "Wuson.ac", 1, 3732, 0, ()),
        (MODELS / "IQM" / "mrfixit.iqm", 2, 2988, 0, ()),
        (MODELS / "OpenGEX" / "Example.ogex", 2, 24, 0, ()),
    ],
    ids=lambda value: value.name if isinstance(value, Path) else None,
)
def test_the_formats_of_the_native_importer_load_their_meshes_skins_and_clips(path, parts, triangles, skinned, clips):
    model = load_model(path)
    assert len(model.parts) == parts
    assert sum(len(p.faces) for p in model.parts) == triangles
    assert sum(p.skin is not None for p in model.parts) == skinned
    assert tuple(clip.name for clip in model.clips) == clips
    for part in model.parts:
        assert part.faces.shape[1] == 3 and part.faces.max() < len(part.vertices)
        if part.skin is not None:
            np.testing.assert_allclose(part.skin.weights.sum(axis=1), 1.0)
            assert set(part.skin.joints) <= set(model.node_graph.names)


@pytest.mark.parametrize(
    "utf16, utf8",
    [
        (MODELS / "OBJ" / "box_UTF16BE.obj", MODELS / "OBJ" / "box.obj"),
        (MODELS / "Collada" / "cube_UTF16LE.dae", MODELS / "Collada" / "cube_UTF8BOM.dae"),
        (MODELS / "AC" / "SphereWithLight_UTF16LE.ac", MODELS / "AC" / "SphereWithLight_UTF8BOM.ac"),
    ],
    ids=["obj", "dae", "ac"],
)
def test_text_files_in_utf16_read_as_their_utf8_twins(utf16, utf8):
    twins = [load_model(path) for path in (utf16, utf8)]
    first, second = ([(p.name, p.vertices, p.faces) for p in model.parts] for model in twins)
    assert len(first) == len(second) > 0
    for (name, vertices, faces), (twin_name, twin_vertices, twin_faces) in zip(first, second, strict=True):
        assert name == twin_name
        np.testing.assert_array_equal(vertices, twin_vertices)
        np.testing.assert_array_equal(faces, twin_faces)


def _srgb_decoded(value: float) -> float:
    return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4


@pytest.mark.parametrize(
    "description, expected",
    [
        ({}, tuple(_srgb_decoded(c) for c in (0.8, 0.2, 0.1))),
        ({"material_colors": "srgb"}, tuple(_srgb_decoded(c) for c in (0.8, 0.2, 0.1))),
        ({"material_colors": "linear"}, (0.8, 0.2, 0.1)),
    ],
    ids=["default", "srgb", "linear"],
)
def test_mtl_colours_are_read_as_the_description_says_srgb_unless_told_linear(tmp_path, description, expected):
    (tmp_path / "paint.mtl").write_text("newmtl paint\nKd 0.8 0.2 0.1\n")
    path = tmp_path / "painted.obj"
    path.write_text("mtllib paint.mtl\nusemtl paint\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    (mesh,) = prepare_scene(load_model(path), parse_config(description, "painted.toml"))
    (material,) = mesh.materials
    np.testing.assert_allclose(material["color"], expected, atol=1e-6)


def test_gltf_colours_stay_linear_whatever_material_colors_says(tmp_path):
    path = write_gltf(tmp_path / "painted.gltf", *gltf_document([box("paint", (0, 0, 0), (1, 1, 1), (0.8, 0.2, 0.1))]))
    for description in ({}, {"material_colors": "linear"}):
        (mesh,) = prepare_scene(load_model(path), parse_config(description, "painted.toml"))
        np.testing.assert_allclose(mesh.materials[0]["color"], (0.8, 0.2, 0.1), atol=1 / 255)


def _renderer_materials(path: Path) -> list[dict]:
    """The materials the renderer is given for the model at PATH, by default."""
    return [m for mesh in prepare_scene(load_model(path), parse_config({}, "model.toml")) for m in mesh.materials]


@pytest.mark.parametrize(
    "name, twin",
    [
        ("RotatingCube.3DS", "RotatingCube.ASE"),
        ("CameraRollAnim.3ds", "CameraRollAnim.ase"),
        ("TargetCameraAnim.3ds", "TargetCameraAnim.ase"),
    ],
    ids=["rotating", "camera-roll", "target-camera"],
)
def test_3ds_meshes_without_a_material_are_the_default_grey_as_in_their_ase_twins(name, twin):
    # The 3DS reader gives such meshes a dark grey of its own, which rendered them near black.
    colours = [
        {tuple(m["color"]) for m in _renderer_materials(path)}
        for path in (MODELS / "3DS" / name, MODELS / "ASE" / twin)
    ]
    assert colours[0] == {DEFAULT_COLOR} == colours[1]


@pytest.mark.parametrize("mapping", ["planar_y", "cylindrical_z", "spherical_x"])
def test_lightwave_projection_mappings_become_texture_coordinates_over_the_whole_texture(mapping):
    model = load_model(MODELS / "LWO" / "LWO2" / "MappingModes" / f"earth_{mapping}.lwo")
    (part,) = model.parts
    assert part.materials[0].texture is not None
    # Before, the sphere had no texture coordinates and took one texel's colour all over.
    spans = part.uvs.max(axis=0) - part.uvs.min(axis=0)
    assert np.all(spans > 0.9)
    assert not any("texture coordinates" in warning for warning in model.warnings)


def test_a_texture_on_a_mesh_without_texture_coordinates_gives_way_to_the_material_colour(tmp_path):
    image = Image.new("RGB", (4, 4), (20, 30, 200))
    image.putpixel((0, 0), (255, 255, 0))
    image.save(tmp_path / "paint.png")
    (tmp_path / "paint.mtl").write_text("newmtl paint\nKd 0.2 0.6 0.2\nmap_Kd paint.png\n")
    path = tmp_path / "bare.obj"
    path.write_text("mtllib paint.mtl\nusemtl paint\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    model = load_model(path)
    assert model.warnings == [
        f"{path}: 'defaultobject' has no texture coordinates for the texture of material 'paint'; "
        "rendered in the material's colour"
    ]
    (mesh,) = prepare_scene(model, parse_config({"material_colors": "linear"}, "bare.toml"))
    (material,) = mesh.materials
    assert "texture" not in material
    np.testing.assert_allclose(material["color"], (0.2, 0.6, 0.2), atol=1e-6)


def test_a_specular_glossiness_gltf_has_the_diffuse_texture_of_its_metallic_roughness_twin():
    # Its palette PNG came out colourless, a dark grey box.
    folders = ("BoxTextured-glTF-pbrSpecularGlossiness", "BoxTextured-glTF")
    textures = [_renderer_materials(MODELS / "glTF2" / f / "BoxTextured.gltf")[0]["texture"] for f in folders]
    np.testing.assert_array_equal(textures[0], textures[1])
    assert np.ptp(textures[0].reshape(-1, 3).mean(axis=0)) > 0.05  # coloured, not grey


@pytest.mark.parametrize(
    "written",
    [
        # As a Collada exporter wrote it: '\..\LWO\LWO2\MappingModes\EarthCylindric.jpg' for earthCylindric.jpg.
        "\\..\\maps\\Paint.png",
        # As the FBX spider names the textures that lie in ../OBJ/.
        "D:\\projects\\art\\maps\\paint.png",
    ],
    ids=["leading-separator", "makers-machine"],
)
def test_a_texture_outside_the_models_folder_is_found_as_exporters_write_its_name(tmp_path, written):
    (tmp_path / "maps").mkdir()
    Image.new("RGB", (2, 2), (200, 30, 30)).save(tmp_path / "maps" / "paint.png")
    (tmp_path / "model").mkdir()
    (tmp_path / "model" / "paint.mtl").write_text(f"newmtl paint\nmap_Kd {written}\n")
    path = tmp_path / "model" / "painted.obj"
    triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"
    path.write_text(f"mtllib paint.mtl\nusemtl paint\n{triangle}")
    model = load_model(path)
    assert model.warnings == [f"{path}: reads {tmp_path / 'maps' / 'paint.png'} from outside the model's folder"]
    (material,) = _renderer_materials(path)
    np.testing.assert_allclose(material["color"], np.asarray(_srgb_to_linear(tmp_path / "maps" / "paint.png"))[0, 0])


def test_a_gltf_that_requires_shader_program_materials_is_refused_in_one_line(tmp_path):
    # Read without them, its textured box came out plain grey.
    document, blob = gltf_document([box("box", (0, 0, 0), (1, 1, 1), (0.5, 0.5, 0.5))])
    document["extensionsUsed"] = document["extensionsRequired"] = ["KHR_technique_webgl"]
    path = write_gltf(tmp_path / "shaded.gltf", document, blob)
    with pytest.raises(VeskError) as caught:
        load_model(path)
    assert str(caught.value) == (
        f"{path}: the file requires the glTF extension KHR_technique_webgl (materials as shader programs), "
        "which is not read; re-export it with metallic-roughness materials"
    )


OPENGEX_TRIANGLE = """GeometryNode {ObjectRef {ref {$triangle}}}
GeometryObject $triangle
{
    Mesh (primitive = "triangles")
    {
        VertexArray (attrib = "position") {float[3] {{0, 0, 0}, {1, 0, 0}, {0, 0, 3}}}
        IndexArray {unsigned_int32[3] {{0, 1, 2}}}
    }
}
"""


@pytest.mark.parametrize(
    "metrics, tip",
    [
        ('Metric (key = "up") {string {"z"}}', (0.0, 3.0, 0.0)),
        ("", (0.0, 3.0, 0.0)),  # an OpenGEX file is z-up unless it says otherwise
        ('Metric (key = "up") {string {"y"}}', (0.0, 0.0, 3.0)),
        ('Metric (key = "distance") {float {0.5}}\nMetric (key = "up") {string {"z"}}', (0.0, 1.5, 0.0)),
    ],
    ids=["z-up", "unstated", "y-up", "half-metre-units"],
)
def test_opengex_files_are_stood_up_and_scaled_by_their_metrics(tmp_path, metrics, tip):
    # The assimp test scenes state z up; read as y-up, their floors stood on edge.
    path = tmp_path / "triangle.ogex"
    path.write_text(f"{metrics}\n{OPENGEX_TRIANGLE}")
    (part,) = load_model(path).parts
    placed = part.vertices @ part.transform[:3, :3].T + part.transform[:3, 3]
    np.testing.assert_allclose(placed[2], tip, atol=1e-9)
