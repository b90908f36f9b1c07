"""Model files read by the native importer (assimp) into the loader's parts.

The importer hands over the file's own meshes, materials, node tree, bones,
morph targets and animations; here they become the same `Part`, `NodeGraph`
and `Clip` records that every other format gives. Each format's axes and
units are turned into y-up metres at the root node, so that the description's
`up_axis` and `units_per_tile` mean the same for every format.
"""

from __future__ import annotations

import dataclasses
import io
import math
import re
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray
from PIL import Image

import _vesk_importer

from ..base.errors import VeskError
from ..base.wording import counted
from ..geometry.colors import Rgb
from ..geometry.orientation import default_front, upright
from .deformation import Channel, Clip, Morph, MorphChannel, Skin
from .model import (
    DEFAULT_ALPHA_CUTOFF,
    DEFAULT_COLOR,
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

type Scene = dict[str, Any]

# The names assimp gives the material of meshes whose file names none (the
# 3DS reader's, a dark grey, is no colour of the model's either).
PLACEHOLDER_MATERIALS = ("DefaultMaterial", "%%%DEFAULT")
# What assimp gives a material that an OBJ uses but no MTL defines: its
# diffuse, no highlight and no texture. Such a surface has no colour of the model's.
UNDEFINED_MATERIAL = {"diffuse": (0.6, 0.6, 0.6), "specular": (0.0, 0.0, 0.0), "shininess": 0.0, "textures": {}}
# What a node channel may animate, as the importer names it.
CHANNEL_PATHS = ("translations", "rotations", "scales")
# Animation time in ticks; a file that states no rate has assimp's own.
DEFAULT_TICKS_PER_SECOND = 25.0
# FBX states its unit in centimetres.
FBX_CENTIMETRES_PER_UNIT = "UnitScaleFactor"
CENTIMETRES_PER_METRE = 100.0
# The FBX axis settings: which file axis is up, front and right (coord), and its sign.
FBX_AXES = (("CoordAxis", "CoordAxisSign"), ("UpAxis", "UpAxisSign"), ("FrontAxis", "FrontAxisSign"))
# OpenGEX states its up axis and unit in Metric structures, `Metric (key = "up") {string {"z"}}`;
# without one, up is z.
OPENGEX_SUFFIX = ".ogex"
OPENGEX_METRIC = re.compile(r'Metric\s*\(\s*key\s*=\s*"(\w+)"\s*\)\s*\{\s*\w+\s*\{\s*"?([^"}\s]+)"?\s*\}\s*\}')
OPENGEX_DEFAULT_UP = "z"


def read_imported(model: Model, reading: Reading) -> int:
    """Fill MODEL's parts, node graph and clips from its file; the number of
    meshes left out for holding no triangles."""
    scene = _read(model.path)
    _check_mesh_references(model.path, scene)
    resolver = reading.resolver
    resolver.used.update(Path(name) for name in scene["opened"])
    resolver.missing += [_shown(name, resolver.directory) for name in scene["missing"] if _named(name, model.path)]
    graph = _node_graph(scene, model.path)
    model.node_graph = graph
    world = graph.world()
    materials = [_material(entry, scene["textures"], reading) for entry in scene["materials"]]
    geometries = _unique([mesh["name"] or f"mesh {i}" for i, mesh in enumerate(scene["meshes"])])
    skipped = {i for i, mesh in enumerate(scene["meshes"]) if len(mesh["faces"]) == 0}
    for i, node in enumerate(scene["nodes"]):
        for m in node["meshes"]:
            if int(m) not in skipped:
                mesh = scene["meshes"][int(m)]
                model.parts.append(_part(graph, i, world[i], geometries[int(m)], mesh, materials, reading))
    model.clips = tuple(_clip(i, entry, graph, scene, geometries) for i, entry in enumerate(scene["animations"]))
    return len(skipped)


def _read(path: Path) -> Scene:
    try:
        scene: Scene = _vesk_importer.read(str(path))
    except _vesk_importer.ImportFailure as error:
        raise _unreadable(path, str(error).strip() or "the importer gives no reason") from None
    except UnicodeDecodeError:
        # The importer hands names over as UTF-8; a damaged file's are bytes of anything.
        raise _unreadable(path, "a name in it, of a mesh, material, node or file, is not UTF-8 text") from None
    return scene


def _unreadable(path: Path, detail: str) -> VeskError:
    return VeskError(
        f"{path}: cannot read the model ({detail}); "
        f"check that it is a complete {path.suffix.lstrip('.').upper()} file, or re-export it"
    )


def _check_mesh_references(path: Path, scene: Scene) -> None:
    """Refuse a scene whose nodes place meshes it does not have (a damaged file's)."""
    count = len(scene["meshes"])
    wrong = [int(m) for node in scene["nodes"] for m in node["meshes"] if not 0 <= int(m) < count]
    if wrong:
        raise _unreadable(path, f"a node places mesh {wrong[0]}, and the file has {counted(count, 'mesh', 'meshes')}")


def _shown(name: str, directory: Path) -> str:
    """A missing file's name as the model wrote it, without the folder the importer put before it."""
    prefix = f"{directory}/"
    return name.removeprefix(prefix) if name.startswith(prefix) else name


def _named(name: str, path: Path) -> bool:
    """Whether the file NAME is one the model names rather than one the
    importer looks for beside every such model (MODEL.md5anim, MODEL_animation.txt)."""
    return not Path(name).name.lower().startswith(path.stem.lower())


def _unique(names: list[str]) -> list[str]:
    """NAMES with repeats told apart by a number, in order."""
    seen: dict[str, int] = {}
    out = []
    for name in names:
        count = seen.get(name, 0)
        seen[name] = count + 1
        out.append(name if count == 0 else f"{name}#{count}")
    return out


# --- nodes and axes ------------------------------------------------------------------


def _node_graph(scene: Scene, path: Path) -> NodeGraph:
    nodes = scene["nodes"]
    transforms = np.stack([node["transform"] for node in nodes])
    to_y_up = _opengex_to_y_up_metres(path) if path.suffix.lower() == OPENGEX_SUFFIX else np.eye(4)
    transforms[0] = to_y_up @ _to_y_up_metres(scene["metadata"]) @ transforms[0]
    return NodeGraph(tuple(_unique([n["name"] for n in nodes])), tuple(n["parent"] for n in nodes), transforms)


def _to_y_up_metres(metadata: dict[str, Any]) -> NDArray[np.float64]:
    """The turn (and scale) from the file's axes and unit to y-up metres: an
    FBX says both in its settings; the other readers turn Collada's up axis
    and scale its unit themselves."""
    matrix = np.eye(4)
    if all(axis in metadata for pair in FBX_AXES for axis in pair):
        matrix[:3, :3] = 0.0
        for row, (axis, sign) in enumerate(FBX_AXES):
            matrix[row, int(metadata[axis])] = 1.0 if int(metadata[sign]) >= 0 else -1.0
    if FBX_CENTIMETRES_PER_UNIT in metadata:
        matrix[:3, :3] *= float(metadata[FBX_CENTIMETRES_PER_UNIT]) / CENTIMETRES_PER_METRE
    return matrix


def _opengex_to_y_up_metres(path: Path) -> NDArray[np.float64]:
    """The turn and scale from an OpenGEX file's stated up axis (z unless it
    says y) and metres per unit to y-up metres, which the importer leaves undone."""
    metrics = dict(OPENGEX_METRIC.findall(path.read_text(encoding="utf-8", errors="replace")))
    up = metrics.get("up", OPENGEX_DEFAULT_UP)
    matrix = np.eye(4)
    if up in ("y", "z"):
        matrix[:3, :3] = upright(up, default_front(up), (0.0, 0.0, 0.0))
    try:
        metres = float(metrics.get("distance", "1"))
    except ValueError:
        metres = 1.0
    if math.isfinite(metres) and metres > 0.0:
        matrix[:3, :3] *= metres
    return matrix


# --- parts ---------------------------------------------------------------------------


def _part(
    graph: NodeGraph,
    node: int,
    transform: NDArray[np.float64],
    geometry: str,
    mesh: Scene,
    materials: list[SourceMaterial],
    reading: Reading,
) -> Part:
    vertices, faces = mesh["positions"], mesh["faces"]
    uvs = mesh["uvs"] if mesh["uvs"] is not None else np.zeros((len(vertices), 2))
    material = materials[mesh["material"]] if mesh["material"] < len(materials) else _placeholder(geometry)
    if mesh["uvs"] is None and material.texture is not None:
        material = _untextured(material, geometry, reading)
    own, face_materials = [material], np.zeros(len(faces), dtype=np.int64)
    if mesh["colors"] is not None and material.texture is None:
        own, face_materials = _vertex_colour_materials(mesh["colors"], faces, geometry)
    return Part(
        name=graph.names[node],
        geometry=geometry,
        vertices=vertices,
        normals=mesh["normals"],
        uvs=uvs,
        faces=faces,
        face_materials=face_materials,
        materials=own,
        transform=transform,
        skin=_skin(mesh, graph, graph.names[node], geometry, reading),
        morph=_morph(mesh),
    )


def _untextured(material: SourceMaterial, geometry: str, reading: Reading) -> SourceMaterial:
    """MATERIAL without its texture and the coverage read from it, for a mesh
    with no texture coordinates: every point of it would take the first texel."""
    text = (
        f"'{geometry}' has no texture coordinates for the texture of material '{material.name}'; "
        "rendered in the material's colour"
    )
    if f"{reading.path}: {text}" not in reading.warnings:  # once for a mesh placed many times
        reading.warn(text)
    return dataclasses.replace(material, texture=None, alpha=None, alpha_cutoff=None)


def _vertex_colour_materials(
    colors: NDArray[np.float64], faces: NDArray[np.int64], name: str
) -> tuple[list[SourceMaterial], NDArray[np.int64]]:
    """Vertex colours as one flat material per face colour, the mean of its
    corners in sRGB bytes (the renderer colours by material)."""
    corners = np.clip(np.round(colors[:, :3] * 255.0), 0, 255)
    return materials_from_face_colors(corners[faces].mean(axis=1).astype(np.uint8), name)


def _skin(mesh: Scene, graph: NodeGraph, node: str, geometry: str, reading: Reading) -> Skin | None:
    """The mesh's bones as a skin. Vertices that no bone moves follow the
    mesh's own node, as a joint whose bind transform is where the geometry is."""
    bones = [bone for bone in mesh["bones"] if len(bone["vertices"])]
    if not bones:
        return None
    unknown = sorted({bone["name"] for bone in bones} - set(graph.names))
    if unknown:
        reading.warn(f"'{geometry}' is skinned to bones the file has no nodes for ({', '.join(unknown)}); not posed")
        return None
    count = len(mesh["positions"])
    influences = np.zeros(count, dtype=np.int64)
    for bone in bones:
        np.add.at(influences, bone["vertices"], 1)
    width = int(influences.max()) + 1
    joint_indices = np.full((count, width), len(bones), dtype=np.int64)
    weights = np.zeros((count, width))
    filled = np.zeros(count, dtype=np.int64)
    for j, bone in enumerate(bones):
        vertices = bone["vertices"]
        for vertex, weight in zip(vertices.tolist(), bone["weights"].tolist(), strict=True):
            joint_indices[vertex, filled[vertex]] = j
            weights[vertex, filled[vertex]] = weight
            filled[vertex] += 1
    total = weights.sum(axis=1)
    unmoved = total <= 0.0
    weights[unmoved, 0], total[unmoved] = 1.0, 1.0
    joint_indices[unmoved, 0] = len(bones)
    joints = (*(bone["name"] for bone in bones), node)
    inverse_bind = np.stack([*(bone["offset"] for bone in bones), np.eye(4)])
    return Skin(joints, inverse_bind, joint_indices, weights / total[:, None])


def _morph(mesh: Scene) -> Morph | None:
    targets = mesh["morph_targets"]
    if not targets:
        return None
    base, normals = mesh["positions"], mesh["normals"]
    positions = np.stack(
        [t["positions"] - base if t["positions"] is not None else np.zeros_like(base) for t in targets]
    )
    with_normals = normals is not None and all(t["normals"] is not None for t in targets)
    normal_deltas = np.stack([t["normals"] - normals for t in targets]) if with_normals else None
    names = tuple(t["name"] or f"target {i}" for i, t in enumerate(targets))
    return Morph(names, positions, normal_deltas, np.array([t["weight"] for t in targets], dtype=np.float64))


# --- materials -----------------------------------------------------------------------


def _placeholder(name: str) -> SourceMaterial:
    return SourceMaterial(name=name, color=DEFAULT_COLOR, texture=None)


def _material(entry: Scene, embedded: list[Scene], reading: Reading) -> SourceMaterial:
    name = entry["name"]
    if name in PLACEHOLDER_MATERIALS or _undefined(entry):
        return _placeholder(name)
    textures = entry["textures"]
    colour_paths = textures.get("base_color", []) + textures.get("diffuse", [])
    image = fitted_image(_image(colour_paths[0], embedded, reading), name, reading) if colour_paths else None
    opacity = textures.get("opacity", [])
    alpha_map = fitted_image(_coverage(opacity[0], embedded, reading), name, reading) if opacity else None
    alpha = alpha_array(image if alpha_map is None else alpha_map)
    return with_uniform_texture_as_color(
        SourceMaterial(
            name=name,
            color=_colour(entry["base_color"] or entry["diffuse"]),
            texture=texture_array(image),
            specular_color=_colour(entry["specular"], (0.0, 0.0, 0.0)),
            specular_exponent=phong_exponent(entry["shininess"]),
            alpha=alpha,
            alpha_cutoff=None if alpha is None else DEFAULT_ALPHA_CUTOFF,
            color_stated=entry["base_color"] is not None or entry["diffuse"] is not None,
        )
    )


def _undefined(entry: Scene) -> bool:
    return all(
        entry[key] is not None and np.allclose(entry[key][:3], value)
        if isinstance(value, tuple)
        else entry[key] == value
        for key, value in UNDEFINED_MATERIAL.items()
    )


def _colour(rgba: tuple[float, ...] | None, default: Rgb = DEFAULT_COLOR) -> Rgb:
    """Material colour numbers as the file gives them, clamped to 0..1."""
    if rgba is None:
        return default
    r, g, b = (min(max(float(c), 0.0), 1.0) for c in rgba[:3])
    return r, g, b


def _embedded(name: str, embedded: list[Scene]) -> Scene | None:
    """The texture inside the file that NAME means: '*N' by index, else by file name."""
    if name.startswith("*") and name[1:].isdigit():
        index = int(name[1:])
        return embedded[index] if index < len(embedded) else None
    wanted = Path(name.replace("\\", "/")).name.lower()
    return next((t for t in embedded if Path(t["name"].replace("\\", "/")).name.lower() == wanted), None)


def _image(name: str, embedded: list[Scene], reading: Reading) -> Image.Image | None:
    inside = _embedded(name, embedded)
    if inside is None:
        return _file_image(name, reading)
    data = inside["data"]
    if isinstance(data, np.ndarray):
        return Image.fromarray(data, "RGBA")
    try:
        image = Image.open(io.BytesIO(data))
        image.load()
    except Exception:  # noqa: BLE001 -- Pillow raises many kinds for a broken image
        reading.resolver.undecodable.append(name)
        return None
    return image


def _file_image(name: str, reading: Reading) -> Image.Image | None:
    try:
        image = Image.open(io.BytesIO(reading.resolver.get(name)))
        image.load()
    except Exception:  # noqa: BLE001 -- missing or undecodable: the resolver reports both
        return None
    return image


def _coverage(name: str, embedded: list[Scene], reading: Reading) -> Image.Image | None:
    if _embedded(name, embedded) is None:
        return coverage_image(name, reading)
    image = _image(name, embedded, reading)
    if image is None or "A" in image.getbands():
        return image
    coverage = image.convert("RGBA")
    coverage.putalpha(image.convert("L"))
    return coverage


# --- clips ---------------------------------------------------------------------------


def _clip(index: int, entry: Scene, graph: NodeGraph, scene: Scene, geometries: list[str]) -> Clip:
    rate = entry["ticks_per_second"] or DEFAULT_TICKS_PER_SECOND
    channels = tuple(_channel(c, rate) for c in entry["channels"] if c["node"] in graph and _keyed(c))
    counts = {geometries[i]: len(mesh["morph_targets"]) for i, mesh in enumerate(scene["meshes"])}
    morph_channels = tuple(
        _morph_channel(c, geometry, counts[geometry], rate)
        for c in entry["morph_channels"]
        for geometry in _morphed_geometries(c["mesh"], scene, geometries)
    )
    return Clip(entry["name"] or f"animation {index}", float(entry["duration"]) / rate, channels, morph_channels)


def _keyed(entry: Scene) -> bool:
    return any(len(entry[path][0]) for path in CHANNEL_PATHS)


def _channel(entry: Scene, rate: float) -> Channel:
    """One node's keys on the times of all its keys together."""
    keyed = {path: entry[path] for path in CHANNEL_PATHS if len(entry[path][0])}
    times = np.unique(np.concatenate([t for t, _ in keyed.values()]))
    values = {path: _resampled(path, t, v, times) for path, (t, v) in keyed.items()}
    return Channel(
        entry["node"], times / rate, values.get("translations"), values.get("rotations"), values.get("scales")
    )


def _resampled(
    path: str, times: NDArray[np.float64], values: NDArray[np.float64], at: NDArray[np.float64]
) -> NDArray[np.float64]:
    if len(times) == len(at) and np.array_equal(times, at):
        return values
    if path != "rotations":
        return np.stack([np.interp(at, times, values[:, c]) for c in range(values.shape[1])], axis=1)
    k = np.clip(np.searchsorted(times, at, side="right") - 1, 0, len(times) - 1)
    following = np.minimum(k + 1, len(times) - 1)
    span = np.where(following > k, times[following] - times[k], 1.0)
    s = np.clip((at - times[k]) / span, 0.0, 1.0)
    return _slerp(values[k], values[following], s)


def _slerp(a: NDArray[np.float64], b: NDArray[np.float64], s: NDArray[np.float64]) -> NDArray[np.float64]:
    """Row-wise spherical interpolation of unit quaternions along the shorter arc."""
    dot = np.einsum("ij,ij->i", a, b)
    b = np.where(dot[:, None] < 0, -b, b)
    dot = np.abs(dot)
    theta = np.arccos(np.clip(dot, -1.0, 1.0))
    sine = np.sin(theta)
    near = sine < 1e-6
    wa = np.where(near, 1.0 - s, np.sin((1.0 - s) * theta) / np.where(near, 1.0, sine))
    wb = np.where(near, s, np.sin(s * theta) / np.where(near, 1.0, sine))
    q = wa[:, None] * a + wb[:, None] * b
    out: NDArray[np.float64] = q / np.linalg.norm(q, axis=1, keepdims=True)
    return out


def _morphed_geometries(name: str, scene: Scene, geometries: list[str]) -> list[str]:
    """The geometries a morph channel names: by mesh name, or the meshes of the node of that name."""
    by_mesh = [geometries[i] for i, mesh in enumerate(scene["meshes"]) if mesh["name"] == name]
    if by_mesh:
        return by_mesh
    return [geometries[int(m)] for node in scene["nodes"] if node["name"] == name for m in node["meshes"]]


def _morph_channel(entry: Scene, geometry: str, count: int, rate: float) -> MorphChannel:
    targets, weights = entry["targets"], entry["weights"]
    dense = np.zeros((len(entry["times"]), count))
    rows, columns = np.nonzero((targets >= 0) & (targets < count))
    dense[rows, targets[rows, columns]] = weights[rows, columns]
    return MorphChannel(geometry, entry["times"] / rate, dense)
