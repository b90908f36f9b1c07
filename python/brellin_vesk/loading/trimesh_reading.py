"""The formats trimesh reads (glTF 2 / GLB, PLY, OFF, STL, 3MF) into the loader's parts.

Kept apart from the records and from the native importer's formats, so that
a job that reads none of these never imports trimesh (nor SciPy and NetworkX,
which come with it).
"""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path

import numpy as np
import trimesh
from numpy.typing import NDArray
from PIL import Image

from ..base.errors import VeskError
from ..geometry.colors import Rgb
from ..geometry.normals import weld
from . import glossiness_materials  # noqa: F401 -- imported for the material reading it gives trimesh
from .model import (
    DEFAULT_ALPHA_CUTOFF,
    DEFAULT_COLOR,
    AssetResolver,
    Model,
    Part,
    Reading,
    SourceMaterial,
    alpha_array,
    coverage_image,
    fitted_image,
    materials_from_face_colors,
    phong_exponent,
    texture_array,
    with_uniform_texture_as_color,
)
from .nodes import NodeGraph
from .trimesh_log import collected_warnings

# Formats that store every triangle with vertices of its own and nothing else
# per vertex: they are welded on loading, which makes all later work smaller.
SOUP_SUFFIXES = (".stl",)


def read_with_trimesh(model: Model, reading: Reading) -> int:
    """Fill MODEL's parts and node graph; the number of geometries left out."""
    path = model.path
    with collected_warnings(path, model.warnings):
        scene = _read_scene(path, reading.resolver)
    model.node_graph = _node_graph(scene.graph)
    skipped = 0
    for node, transform, geometry_name in _placed_geometries(scene):
        geometry = scene.geometry[geometry_name]
        if not isinstance(geometry, trimesh.Trimesh) or len(geometry.faces) == 0:
            skipped += 1
            continue
        name = _display_name(geometry_name, path)
        model.parts.append(_part_from_trimesh(_display_name(node, path), name, geometry, transform, reading))
    return skipped


def _node_graph(graph: trimesh.scene.transforms.SceneGraph) -> NodeGraph:
    """trimesh's scene graph as the loader's node tree, its base frame the root."""
    forest = graph.transforms
    names, parents, local = [graph.base_frame], [-1], [np.eye(4)]
    for i, name in enumerate(names):  # grows as the children are found: parents first
        for child in forest.children.get(name, []):
            names.append(child)
            parents.append(i)
            local.append(np.asarray(forest.edge_data[(name, child)].get("matrix", np.eye(4)), dtype=np.float64))
    return NodeGraph(tuple(str(n) for n in names), tuple(parents), np.stack(local))


def _display_name(name: str, path: Path) -> str:
    # Single-mesh files get the file's path as their name from trimesh.
    return path.name if name in (str(path), str(path.resolve())) else name


def _read_scene(path: Path, resolver: AssetResolver) -> trimesh.Scene:
    try:
        return trimesh.load_scene(str(path), resolver=_Resolver(resolver), process=False)
    except Exception as error:  # trimesh raises anything from KeyError to struct.error
        # Loaders assert their lengths without a message.
        detail = str(error).splitlines()[0] if str(error) else "a length or offset in the file does not add up"
        raise VeskError(
            f"{path}: cannot read the model ({type(error).__name__}: {detail}); "
            f"check that it is a complete {path.suffix.lstrip('.').upper()} file, or re-export it"
        ) from error


def _placed_geometries(scene: trimesh.Scene) -> Iterator[tuple[str, NDArray[np.float64], str]]:
    for node in scene.graph.nodes_geometry:
        transform, geometry_name = scene.graph[node]
        yield str(node), np.asarray(transform, dtype=np.float64), str(geometry_name)


def _part_from_trimesh(
    node: str, geometry_name: str, mesh: trimesh.Trimesh, transform: NDArray[np.float64], reading: Reading
) -> Part:
    vertices = np.asarray(mesh.vertices, dtype=np.float64)
    faces = np.asarray(mesh.faces, dtype=np.int64)
    visual = mesh.visual
    uvs = np.zeros((len(vertices), 2))
    if isinstance(visual, trimesh.visual.TextureVisuals):
        if visual.uv is not None and len(visual.uv) == len(vertices):
            uvs = np.asarray(visual.uv, dtype=np.float64)
        materials = [_material_from_trimesh(visual.material, geometry_name, reading)]
        face_materials = np.zeros(len(faces), dtype=np.int64)
    else:
        materials, face_materials = _materials_from_colors(visual, geometry_name, len(faces))
    normals = _file_normals(mesh)
    if reading.path.suffix.lower() in SOUP_SUFFIXES and normals is None:
        vertices, faces = _welded(vertices, faces)
        uvs = np.zeros((len(vertices), 2))
    return Part(
        name=node,
        geometry=geometry_name,
        vertices=vertices,
        normals=normals,
        uvs=uvs,
        faces=faces,
        face_materials=face_materials,
        materials=materials,
        transform=transform,
    )


def _welded(vertices: NDArray[np.float64], faces: NDArray[np.int64]) -> tuple[NDArray[np.float64], NDArray[np.int64]]:
    """One vertex per position, for files that store every triangle apart."""
    ids, first = weld(vertices)
    return vertices[first], ids[faces]


def _file_normals(mesh: trimesh.Trimesh) -> NDArray[np.float64] | None:
    # trimesh computes normals on demand; only those the file supplied are
    # already in its cache, and only those are worth keeping.
    if "vertex_normals" not in mesh._cache.cache:  # the raw dict: `in _cache` hashes the vertices
        return None
    normals = np.asarray(mesh.vertex_normals, dtype=np.float64)
    return normals if normals.shape == mesh.vertices.shape else None


def _material_from_trimesh(material: object, fallback_name: str, reading: Reading) -> SourceMaterial:
    name = getattr(material, "name", None) or fallback_name
    if isinstance(material, trimesh.visual.material.PBRMaterial):
        return _pbr_material(material, name, reading)
    if isinstance(material, trimesh.visual.material.SimpleMaterial):
        image = _decoded(material.image)
        if _is_placeholder(image):
            return SourceMaterial(name=name, color=DEFAULT_COLOR, texture=None)
        image = fitted_image(image, name, reading)
        alpha_map = fitted_image(_alpha_map(material, reading), name, reading)
        alpha = alpha_array(image if alpha_map is None else alpha_map)
        return with_uniform_texture_as_color(
            SourceMaterial(
                name=name,
                color=_linear_factor(material.diffuse),
                texture=texture_array(image),
                specular_color=_linear_factor(material.specular),
                specular_exponent=phong_exponent(material.glossiness),
                alpha=alpha,
                alpha_cutoff=None if alpha is None else DEFAULT_ALPHA_CUTOFF,
            )
        )
    return SourceMaterial(name=name, color=DEFAULT_COLOR, texture=None)


def _pbr_material(material: trimesh.visual.material.PBRMaterial, name: str, reading: Reading) -> SourceMaterial:
    factor = _linear_factor(material.baseColorFactor)
    image = fitted_image(_decoded(material.baseColorTexture), name, reading)
    texture = texture_array(image)
    if texture is not None:
        texture = texture * np.asarray(factor, dtype=np.float32)
    alpha = alpha_array(image, _factor_alpha(material.baseColorFactor))
    mode = str(material.alphaMode or "OPAQUE").upper()
    if mode == "BLEND" and alpha is not None:
        reading.warn(f"material '{name}' blends by alpha, which sprites cannot; treated as a cut-out at 0.5")
    cutoff = None
    if alpha is not None and mode in ("MASK", "BLEND"):
        given = material.alphaCutoff if mode == "MASK" else None
        cutoff = DEFAULT_ALPHA_CUTOFF if given is None else float(given)
    specular_color, specular_exponent = _pbr_specular(material, factor)
    return with_uniform_texture_as_color(
        SourceMaterial(
            name,
            factor,
            texture,
            specular_color=specular_color,
            specular_exponent=specular_exponent,
            alpha=alpha,
            alpha_cutoff=cutoff,
        )
    )


def _decoded(image: Image.Image | None) -> Image.Image | None:
    """IMAGE with its texels read, or None when they do not decode: trimesh
    opens a file's images without reading them. Each such image was named in
    a warning as the file and its textures were read (`image_decodes`)."""
    if image is None:
        return None
    try:
        image.load()
    except OSError:
        return None
    return image


def _factor_alpha(rgba: object) -> float:
    if rgba is None:
        return 1.0
    values = np.asarray(rgba).reshape(-1)
    if len(values) < 4:
        return 1.0
    return float(values[3]) / (255.0 if np.issubdtype(values.dtype, np.integer) else 1.0)


def _alpha_map(material: trimesh.visual.material.SimpleMaterial, reading: Reading) -> Image.Image | None:
    """The image an MTL `map_d` names (trimesh keeps only its name) as the alpha
    channel of an image: its own alpha, or else its brightness. None without one."""
    words = (getattr(material, "kwargs", None) or {}).get("map_d")
    if not words:
        return None
    return coverage_image(" ".join(words) if isinstance(words, list) else str(words), reading)


def _is_placeholder(image: Image.Image | None) -> bool:
    """trimesh invents a tiny grey texture for meshes whose file has none; that is
    no colour of the model's, so such meshes get the tool's default instead."""
    if image is None:
        return False
    placeholder = trimesh.visual.material.color_image()
    return image.size == placeholder.size and np.array_equal(np.asarray(image), np.asarray(placeholder))


def _linear_factor(rgba: object) -> Rgb:
    """Material colour factors (MTL Kd/Ks, glTF baseColorFactor) are linear
    values; trimesh keeps them as bytes."""
    if rgba is None:
        return DEFAULT_COLOR
    values = np.asarray(rgba)
    scale = 255.0 if np.issubdtype(values.dtype, np.integer) else 1.0
    r, g, b = values.astype(np.float64).reshape(-1)[:3] / scale
    return float(r), float(g), float(b)


def _pbr_specular(material: trimesh.visual.material.PBRMaterial, base: Rgb) -> tuple[Rgb, float]:
    """A Phong highlight that looks like the metal/roughness description: the
    reflectance at normal incidence as colour, the roughness as spread."""
    metallic = 1.0 if material.metallicFactor is None else float(material.metallicFactor)
    roughness = 1.0 if material.roughnessFactor is None else float(material.roughnessFactor)
    r, g, b = (0.04 + (c - 0.04) * metallic for c in base)
    alpha = max(roughness * roughness, 0.05)
    exponent = min(max(2.0 / (alpha * alpha) - 2.0, 1.0), 256.0)
    return (r, g, b), exponent


def _materials_from_colors(
    visual: trimesh.visual.ColorVisuals | None, name: str, face_count: int
) -> tuple[list[SourceMaterial], NDArray[np.int64]]:
    """Vertex or face colours (PLY, coloured STL) become one flat material per
    distinct face colour, since the renderer colours by material."""
    if visual is None or not visual.defined:
        return [SourceMaterial(name=name, color=DEFAULT_COLOR, texture=None)], np.zeros(face_count, dtype=np.int64)
    return materials_from_face_colors(np.asarray(visual.face_colors, dtype=np.uint8)[:, :3], name)


class _Resolver(trimesh.resolvers.Resolver):
    """The loader's `AssetResolver` in the shape trimesh asks for."""

    def __init__(self, assets: AssetResolver) -> None:
        self.assets = assets

    def get(self, key: str) -> bytes:
        return self.assets.get(key)

    def write(self, name: str, data: object) -> None:
        raise OSError(f"the model's directory is not written to ({name})")

    def namespaced(self, namespace: str) -> _Resolver:
        return _Resolver(self.assets.namespaced(namespace))

    def keys(self) -> Iterator[str]:
        return self.assets.keys()
