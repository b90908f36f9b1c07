"""A glTF 2 file's layout checked before trimesh reads it.

trimesh trusts the indices and lengths a glTF file states, and a damaged file
then fails deep inside it with texts like "(AssertionError: )". Checking the
references between the file's arrays first turns that into a line that says
which part of the file is wrong. Files that trimesh cannot read at all (glTF
1.0, compression without its decoder, extensions it requires that are not
read) are refused here too, at once.
"""

from __future__ import annotations

import importlib.util
import json
from pathlib import Path
from typing import Any

from ..base.errors import VeskError
from ..base.program import install_hint
from ..base.wording import counted
from .gltf import COMPONENT_TYPES, TYPE_WIDTHS, AccessorLayout, GltfFile, data_uri_bytes, read_gltf
from .images import image_decodes

# What a primitive's positions and indices must be: components, type, in words.
POSITIONS = ((5126,), "VEC3", "three floats")
INDICES = ((5121, 5123, 5125), "SCALAR", "unsigned integers")
# Mesh compressions: the name people know, the module that decodes it and the extra that installs it.
COMPRESSIONS = {
    "KHR_draco_mesh_compression": ("Draco", "DracoPy", "draco"),
    "EXT_meshopt_compression": ("meshopt", None, None),
}
# Extensions that a file may require but that are not read, and what they hold:
# without them such a file renders, but not as it looks.
UNREAD_EXTENSIONS = {
    "KHR_technique_webgl": "materials as shader programs",
}


class _Damaged(Exception):
    """A broken reference inside the file; the text says which."""


def check_gltf(path: Path) -> list[str]:
    """Raise `VeskError` for a glTF 1.0 file, an unsupported compression or a
    reference that points outside the file's arrays; return warnings about
    images inside the file that do not decode (trimesh drops them silently).
    A file whose JSON cannot even be parsed is left to the loader, which
    reports it."""
    try:
        gltf = read_gltf(path)
    except UnicodeDecodeError as error:
        raise VeskError(
            f"{path}: damaged glTF file: its JSON is not UTF-8 text ({error.reason} at byte {error.start} "
            "of the JSON); repair or re-export it"
        ) from None
    except (OSError, ValueError):
        return []
    _refuse_undecodable_compression(path, gltf.document)
    _refuse_unread_extensions(path, gltf.document)
    try:
        _check_layout(gltf)
    except _Damaged as error:
        raise VeskError(f"{path}: damaged glTF file: {error}; repair or re-export it") from None
    except (TypeError, KeyError, AttributeError) as error:
        raise VeskError(f"{path}: damaged glTF file: unexpected JSON ({error}); repair or re-export it") from None
    return [
        f"{path}: texture '{name}' cannot be decoded as an image; rendered without it"
        for name in _undecodable_images(gltf)
    ]


def _undecodable_images(gltf: GltfFile) -> list[str]:
    """Names of the images stored inside the file (data URIs, GLB buffer views)
    that Pillow cannot open; images in files of their own go through the resolver."""
    names = []
    for i, image in enumerate(gltf.document.get("images", [])):
        data = _embedded_image(image, gltf)
        if data is not None and not image_decodes(data):
            names.append(str(image.get("name") or f"image {i}"))
    return names


def _embedded_image(image: dict[str, Any], gltf: GltfFile) -> bytes | None:
    uri = image.get("uri", "")
    if uri.startswith("data:"):
        try:
            return data_uri_bytes(uri)
        except ValueError:
            return b""
    if "bufferView" in image and gltf.binary is not None:
        view = gltf.document["bufferViews"][image["bufferView"]]
        if "uri" not in gltf.document["buffers"][view["buffer"]]:
            start = view.get("byteOffset", 0)
            return gltf.binary[start : start + view["byteLength"]]
    return None


def _refuse_undecodable_compression(path: Path, document: dict[str, Any]) -> None:
    used = set(document.get("extensionsUsed", [])) | set(document.get("extensionsRequired", []))
    for extension, (name, module, extra) in COMPRESSIONS.items():
        if extension in used and (module is None or importlib.util.find_spec(module) is None):
            raise VeskError(
                f"{path}: the meshes are {name}-compressed ({extension}), which cannot be decoded here; "
                + (f"{install_hint(extra)} or " if extra else "")
                + "re-export the file without mesh compression"
            )


def _refuse_unread_extensions(path: Path, document: dict[str, Any]) -> None:
    for extension in document.get("extensionsRequired", []):
        if extension in UNREAD_EXTENSIONS:
            raise VeskError(
                f"{path}: the file requires the glTF extension {extension} ({UNREAD_EXTENSIONS[extension]}), "
                "which is not read; re-export it with metallic-roughness materials"
            )


def _check_layout(gltf: GltfFile) -> None:
    document = gltf.document
    buffers = document.get("buffers", [])
    views = document.get("bufferViews", [])
    accessors = document.get("accessors", [])
    for i, view in enumerate(views):
        _check_view(i, view, buffers, None if gltf.binary is None else len(gltf.binary))
    for i, accessor in enumerate(accessors):
        _check_accessor(i, accessor, views)
    for m, mesh in enumerate(document.get("meshes", [])):
        for p, primitive in enumerate(mesh.get("primitives", [])):
            where = f"mesh {m} primitive {p}"
            for name, index in primitive.get("attributes", {}).items():
                _check_index(f"{where} attribute {name}", "accessor", index, accessors)
            if "POSITION" in primitive.get("attributes", {}):
                _check_kind(f"{where} POSITION", accessors[primitive["attributes"]["POSITION"]], POSITIONS)
            if "indices" in primitive:
                _check_index(f"{where} indices", "accessor", primitive["indices"], accessors)
                _check_kind(f"{where} indices", accessors[primitive["indices"]], INDICES)
            if "material" in primitive:
                _check_index(where, "material", primitive["material"], document.get("materials", []))
    for n, node in enumerate(document.get("nodes", [])):
        if "mesh" in node:
            _check_index(f"node {n}", "mesh", node["mesh"], document.get("meshes", []))
        for child in node.get("children", []):
            _check_index(f"node {n} child", "node", child, document.get("nodes", []))
    for i, image in enumerate(document.get("images", [])):
        if "bufferView" in image:
            _check_index(f"image {i}", "bufferView", image["bufferView"], views)
    for s, scene in enumerate(document.get("scenes", [])):
        for node in scene.get("nodes", []):
            _check_index(f"scene {s}", "node", node, document.get("nodes", []))


def _check_index(where: str, kind: str, index: object, items: list[Any]) -> None:
    if not isinstance(index, int) or not 0 <= index < len(items):
        raise _Damaged(f"{where} refers to {kind} {index}, but the file has {counted(len(items), kind)}")


def _check_kind(where: str, accessor: dict[str, Any], wanted: tuple[tuple[int, ...], str, str]) -> None:
    components, kind, words = wanted
    if accessor.get("componentType") not in components or accessor.get("type") != kind:
        raise _Damaged(
            f"{where} must be {words}, not {accessor.get('type')} of componentType {accessor.get('componentType')}"
        )


def _check_view(i: int, view: dict[str, Any], buffers: list[Any], binary_length: int | None) -> None:
    _check_index(f"bufferView {i}", "buffer", view.get("buffer"), buffers)
    buffer = buffers[view["buffer"]]
    size = buffer.get("byteLength", 0)
    if binary_length is not None and "uri" not in buffer:
        size = min(size, binary_length)
    end = view.get("byteOffset", 0) + view["byteLength"]
    if end > size:
        raise _Damaged(f"bufferView {i} ends at byte {end}, past the {size} bytes of buffer {view['buffer']}")


def _check_accessor(i: int, accessor: dict[str, Any], views: list[dict[str, Any]]) -> None:
    component, kind = accessor.get("componentType"), accessor.get("type")
    if component not in COMPONENT_TYPES:
        raise _Damaged(f"accessor {i} has the unknown componentType {component}")
    if kind not in TYPE_WIDTHS:
        raise _Damaged(f"accessor {i} has the unknown type {json.dumps(kind)}")
    if "bufferView" not in accessor:
        return  # all zero, or filled by a compression extension
    _check_index(f"accessor {i}", "bufferView", accessor["bufferView"], views)
    view = views[accessor["bufferView"]]
    layout = AccessorLayout.of(accessor, view)
    if layout.end > view["byteLength"]:
        raise _Damaged(
            f"accessor {i} needs {layout.end} bytes ({layout.count} x {kind}), past the {view['byteLength']} bytes "
            f"of bufferView {accessor['bufferView']}"
        )
