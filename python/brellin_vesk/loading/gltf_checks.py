"""A glTF 2 file's layout checked before trimesh reads it.

trimesh trusts the indices and lengths a glTF file states, and a damaged file
then fails deep inside it with texts like "(AssertionError: )". Checking the
references between the file's arrays first turns that into a line that says
which part of the file is wrong. Files that trimesh cannot read at all (glTF
1.0, compression without its decoder) are refused here too, at once.
"""

from __future__ import annotations

import base64
import importlib.util
import json
import struct
from pathlib import Path
from typing import Any

from ..base.errors import VeskError
from .images import image_decodes
from ..base.wording import counted
from ..base.program import install_hint

COMPONENT_BYTES = {5120: 1, 5121: 1, 5122: 2, 5123: 2, 5125: 4, 5126: 4}
# What a primitive's positions and indices must be: components, type, in words.
POSITIONS = ((5126,), "VEC3", "three floats")
INDICES = ((5121, 5123, 5125), "SCALAR", "unsigned integers")
TYPE_WIDTHS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT2": 4, "MAT3": 9, "MAT4": 16}
# Mesh compressions: the name people know, the module that decodes it and the extra that installs it.
COMPRESSIONS = {
    "KHR_draco_mesh_compression": ("Draco", "DracoPy", "draco"),
    "EXT_meshopt_compression": ("meshopt", None, None),
}
GLB_MAGIC = b"glTF"
GLB_HEADER = struct.Struct("<4sII")
GLB_CHUNK = struct.Struct("<I4s")


class _Damaged(Exception):
    """A broken reference inside the file; the text says which."""


def check_gltf(path: Path) -> list[str]:
    """Raise `VeskError` for a glTF 1.0 file, an unsupported compression or a
    reference that points outside the file's arrays; return warnings about
    images inside the file that do not decode (trimesh drops them silently).
    A file whose JSON cannot even be parsed is left to the loader, which
    reports it."""
    document, binary = _document(path)
    if document is None:
        return []
    _refuse_old_version(path, document)
    _refuse_undecodable_compression(path, document)
    try:
        _check_layout(document, binary)
    except _Damaged as error:
        raise VeskError(f"{path}: damaged glTF file: {error}; repair or re-export it") from None
    except (TypeError, KeyError, AttributeError) as error:
        raise VeskError(f"{path}: damaged glTF file: unexpected JSON ({error}); repair or re-export it") from None
    return [
        f"{path}: texture '{name}' cannot be decoded as an image; rendered without it"
        for name in _undecodable_images(document, binary)
    ]


def _undecodable_images(document: dict[str, Any], binary: bytes | None) -> list[str]:
    """Names of the images stored inside the file (data URIs, GLB buffer views)
    that Pillow cannot open; images in files of their own go through the resolver."""
    names = []
    for i, image in enumerate(document.get("images", [])):
        data = _embedded_image(image, document, binary)
        if data is not None and not image_decodes(data):
            names.append(str(image.get("name") or f"image {i}"))
    return names


def _embedded_image(image: dict[str, Any], document: dict[str, Any], binary: bytes | None) -> bytes | None:
    uri = image.get("uri", "")
    if uri.startswith("data:"):
        try:
            return base64.b64decode(uri.split(",", 1)[1])
        except (IndexError, ValueError):
            return b""
    if "bufferView" in image and binary is not None:
        view = document["bufferViews"][image["bufferView"]]
        if "uri" not in document["buffers"][view["buffer"]]:
            start = view.get("byteOffset", 0)
            return binary[start : start + view["byteLength"]]
    return None


def _document(path: Path) -> tuple[dict[str, Any] | None, bytes | None]:
    """The JSON and, for a GLB, its binary chunk."""
    binary = None
    try:
        data = path.read_bytes()
        if data[:4] == GLB_MAGIC:
            _, version, _ = GLB_HEADER.unpack_from(data)
            if version < 2:
                return {"asset": {"version": str(version)}}, None
            length, _ = GLB_CHUNK.unpack_from(data, GLB_HEADER.size)
            start = GLB_HEADER.size + GLB_CHUNK.size
            document = json.loads(data[start : start + length])
            binary = _binary_chunk(data, start + length)
        else:
            document = json.loads(data)
    except (OSError, ValueError, struct.error):
        return None, None
    return (document, binary) if isinstance(document, dict) else (None, None)


def _binary_chunk(data: bytes, offset: int) -> bytes | None:
    if len(data) < offset + GLB_CHUNK.size:
        return None
    length, _ = GLB_CHUNK.unpack_from(data, offset)
    start = offset + GLB_CHUNK.size
    return data[start : start + length]


def _refuse_old_version(path: Path, document: dict[str, Any]) -> None:
    asset = document.get("asset", {})
    try:
        version = int(str(asset.get("version", "2")).split(".")[0])
    except (ValueError, AttributeError):
        return
    if version < 2:
        raise VeskError(f"{path}: glTF 1.0 is not supported; convert the file to glTF 2.0 and try again")


def _refuse_undecodable_compression(path: Path, document: dict[str, Any]) -> None:
    used = set(document.get("extensionsUsed", [])) | set(document.get("extensionsRequired", []))
    for extension, (name, module, extra) in COMPRESSIONS.items():
        if extension in used and (module is None or importlib.util.find_spec(module) is None):
            raise VeskError(
                f"{path}: the meshes are {name}-compressed ({extension}), which cannot be decoded here; "
                + (f"{install_hint(extra)} or " if extra else "")
                + "re-export the file without mesh compression"
            )


def _check_layout(document: dict[str, Any], binary: bytes | None) -> None:
    buffers = document.get("buffers", [])
    views = document.get("bufferViews", [])
    accessors = document.get("accessors", [])
    for i, view in enumerate(views):
        _check_view(i, view, buffers, None if binary is None else len(binary))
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
    if component not in COMPONENT_BYTES:
        raise _Damaged(f"accessor {i} has the unknown componentType {component}")
    if kind not in TYPE_WIDTHS:
        raise _Damaged(f"accessor {i} has the unknown type {json.dumps(kind)}")
    if "bufferView" not in accessor:
        return  # all zero, or filled by a compression extension
    _check_index(f"accessor {i}", "bufferView", accessor["bufferView"], views)
    view = views[accessor["bufferView"]]
    element = COMPONENT_BYTES[component] * TYPE_WIDTHS[kind]
    stride = view.get("byteStride", element)
    count = accessor["count"]
    end = accessor.get("byteOffset", 0) + (stride * (count - 1) + element if count > 0 else 0)
    if end > view["byteLength"]:
        raise _Damaged(
            f"accessor {i} needs {end} bytes ({count} x {kind}), past the {view['byteLength']} bytes "
            f"of bufferView {accessor['bufferView']}"
        )
