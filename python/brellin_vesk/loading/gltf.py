"""The glTF 2 container as this tool reads it: the JSON document, a GLB's
binary chunk, buffers by index and accessors as arrays. The checks before
loading and the reading of skins, morph targets and animation clips both
read a file through `read_gltf`."""

from __future__ import annotations

import base64
import functools
import json
import struct
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ..base.errors import VeskError
from .references import find_reference

GLB_MAGIC = b"glTF"
GLB_HEADER = struct.Struct("<4sII")
GLB_CHUNK = struct.Struct("<I4s")
JSON_CHUNK = b"JSON"
BINARY_CHUNK = b"BIN\0"
# The NumPy type of each accessor componentType, and the components per element of each accessor type.
COMPONENT_TYPES: dict[int, type[np.generic]] = {
    5120: np.int8,
    5121: np.uint8,
    5122: np.int16,
    5123: np.uint16,
    5125: np.uint32,
    5126: np.float32,
}
TYPE_WIDTHS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT2": 4, "MAT3": 9, "MAT4": 16}
# Normalised integers (rotations may be stored so) map to [-1, 1] or [0, 1].
NORMALISED_SCALE: dict[type[np.generic], float] = {
    np.int8: 127.0,
    np.uint8: 255.0,
    np.int16: 32767.0,
    np.uint16: 65535.0,
}
GLTF_VERSION = 2
# The primitive modes the loader reads (points, lines, triangles, strips) and
# the name it gives a mesh without one.
TRIANGLES = 4
READ_MODES = (0, 1, TRIANGLES, 5)
DEFAULT_MESH_NAME = "GLTF"


@dataclass(frozen=True)
class AccessorLayout:
    """Where an accessor's elements lie in its buffer view: `offset` is the
    first element's byte in the view, `stride` the bytes from one to the next."""

    dtype: np.dtype[Any]
    width: int
    count: int
    offset: int
    stride: int

    @staticmethod
    def of(accessor: dict[str, Any], view: dict[str, Any]) -> AccessorLayout:
        """KeyError for a componentType or type that glTF does not have."""
        dtype = np.dtype(COMPONENT_TYPES[accessor["componentType"]]).newbyteorder("<")
        width = TYPE_WIDTHS[accessor["type"]]
        stride = view.get("byteStride") or dtype.itemsize * width
        return AccessorLayout(dtype, width, accessor["count"], accessor.get("byteOffset", 0), stride)

    @property
    def element(self) -> int:
        return self.dtype.itemsize * self.width

    @property
    def end(self) -> int:
        """The byte in the view just past the last element."""
        return self.offset + (self.stride * (self.count - 1) + self.element if self.count > 0 else 0)


@dataclass(frozen=True)
class GltfFile:
    """A glTF file read: its JSON and, for a GLB, its binary chunk."""

    path: Path
    document: dict[str, Any]
    binary: bytes | None

    @functools.cached_property
    def buffers(self) -> tuple[bytes, ...]:
        """Every buffer's bytes, by index: the binary chunk, a data URI's
        bytes or the file beside the model that the buffer names."""
        return tuple(self._buffer(entry) for entry in self.document.get("buffers", []))

    def _buffer(self, entry: dict[str, Any]) -> bytes:
        uri = entry.get("uri")
        if uri is None:
            return self.binary or b""
        if uri.startswith("data:"):
            return data_uri_bytes(uri)
        found = find_reference(self.path.resolve().parent, uri)
        if found is None:
            raise VeskError(f"{self.path}: the buffer '{uri}' is missing")
        return found.read_bytes()

    def accessor(self, index: int) -> NDArray[np.float64]:
        """Accessor INDEX as rows of float64, one per element; normalised
        integers scaled. An accessor without a buffer view is all zero, and a
        sparse one has its listed elements replaced."""
        accessor = self.document["accessors"][index]
        width = TYPE_WIDTHS[accessor["type"]]
        if "bufferView" in accessor:
            values = self._elements(accessor, accessor["bufferView"], accessor.get("byteOffset", 0), accessor["count"])
        else:
            values = np.zeros((accessor["count"], width))
        sparse = accessor.get("sparse")
        if sparse:
            indices, replaced = sparse["indices"], sparse["values"]
            index_accessor = {"componentType": indices["componentType"], "type": "SCALAR"}
            rows = self._elements(index_accessor, indices["bufferView"], indices.get("byteOffset", 0), sparse["count"])
            values[rows[:, 0].astype(np.int64)] = self._elements(
                accessor, replaced["bufferView"], replaced.get("byteOffset", 0), sparse["count"]
            )
        return values

    def _elements(self, accessor: dict[str, Any], view_index: int, offset: int, count: int) -> NDArray[np.float64]:
        view = self.document["bufferViews"][view_index]
        layout = AccessorLayout.of({**accessor, "count": count, "byteOffset": offset}, view)
        start = view.get("byteOffset", 0) + layout.offset
        data = self.buffers[view["buffer"]]
        raw = np.frombuffer(data, dtype=np.uint8, count=layout.end - layout.offset, offset=start)
        shape, strides = (layout.count, layout.element), (layout.stride, 1)
        rows = np.lib.stride_tricks.as_strided(raw, shape=shape, strides=strides)
        values = np.ascontiguousarray(rows).view(layout.dtype).reshape(layout.count, layout.width).astype(np.float64)
        if accessor.get("normalized") and layout.dtype.type in NORMALISED_SCALE:
            values = np.maximum(values / NORMALISED_SCALE[layout.dtype.type], -1.0)
        return values

    def node_names(self) -> list[str]:
        """The name of each node in the loader's scene graph, by node index:
        the node's own name (its index without one), made unique in file order."""
        nodes = self.document.get("nodes", [])
        taken: dict[str, int] = {}
        counts: dict[str | None, int] = {}
        for i, node in enumerate(nodes):
            taken[_unique_name(node.get("name", str(i)), taken, counts=counts)] = i
        names = {i: name for name, i in taken.items()}
        return [names[i] for i in range(len(nodes))]

    def geometry_names(self) -> dict[tuple[int, int], str]:
        """The loader's geometry name of each primitive it reads, by (mesh,
        primitive) index: the mesh's name, made unique in file order."""
        taken: dict[str, tuple[int, int]] = {}
        counts: dict[str | None, int] = {}
        for m, mesh in enumerate(self.document.get("meshes", [])):
            for p, primitive in enumerate(mesh.get("primitives", [])):
                name = _unique_name(mesh.get("name", DEFAULT_MESH_NAME), taken, counts=counts)
                if primitive.get("mode", TRIANGLES) in READ_MODES:
                    taken[name] = (m, p)
        return {key: name for name, key in taken.items()}


def _unique_name(name: str, taken: dict[str, Any], counts: dict[str | None, int]) -> str:
    """NAME made unique among TAKEN as trimesh makes it, since the geometry is read through trimesh."""
    from trimesh.util import unique_name  # imported here: a job without glTF files never imports trimesh

    result: str = unique_name(name, taken, counts=counts)
    return result


def read_gltf(path: Path) -> GltfFile:
    """Read a .gltf or .glb file. Raises OSError when it cannot be read,
    ValueError when it holds no glTF JSON, and `VeskError` for glTF 1.0."""
    data = path.read_bytes()
    if data[:4] == GLB_MAGIC:
        document, binary = _glb(path, data)
    else:
        document, binary = json.loads(data), None
    if not isinstance(document, dict):
        raise ValueError("the glTF JSON is not an object")
    _refuse_old_version(path, _stated_version(document))
    return GltfFile(path, document, binary)


def data_uri_bytes(uri: str) -> bytes:
    """The bytes of a base64 data URI; ValueError when it holds none."""
    _, comma, encoded = uri.partition(",")
    if not comma:
        raise ValueError("a data URI without data")
    return base64.b64decode(encoded)


def _glb(path: Path, data: bytes) -> tuple[object, bytes | None]:
    """The JSON and the binary chunk of a GLB file, each by its chunk type."""
    if len(data) < GLB_HEADER.size:
        raise ValueError("a GLB file shorter than its header")
    _, version, _ = GLB_HEADER.unpack_from(data)
    _refuse_old_version(path, version)
    chunks: dict[bytes, bytes] = {}
    offset = GLB_HEADER.size
    while offset + GLB_CHUNK.size <= len(data):
        length, kind = GLB_CHUNK.unpack_from(data, offset)
        start = offset + GLB_CHUNK.size
        chunks.setdefault(kind, data[start : start + length])
        offset = start + length
    if JSON_CHUNK not in chunks:
        raise ValueError("a GLB file without a JSON chunk")
    return json.loads(chunks[JSON_CHUNK]), chunks.get(BINARY_CHUNK)


def _stated_version(document: dict[str, Any]) -> int:
    """The major version the document's asset states; a statement that does
    not read as one is taken for the version this tool reads."""
    asset = document.get("asset", {})
    try:
        return int(str(asset.get("version", GLTF_VERSION)).split(".")[0])
    except (ValueError, AttributeError):
        return GLTF_VERSION


def _refuse_old_version(path: Path, version: int) -> None:
    if version < GLTF_VERSION:
        raise VeskError(f"{path}: glTF 1.0 is not supported; convert the file to glTF 2.0 and try again")
