"""A glTF 2 file's skins, morph targets and animation clips as the records of
`deformation`, attached to the parts the loader made of its meshes.

The records interpolate linearly (rotations by slerp) between keys, so the
file's other interpolations are turned into such keys here: a step becomes
two keys at the same time, a cubic spline is sampled CUBIC_STEPS times per
key interval. Rotation keys are kept as the file has them, of unit length to
its precision; posing snaps the turns they make to rotations.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Iterator
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from ..base.errors import VeskError
from ..base.wording import counted
from .deformation import Channel, Clip, Morph, MorphChannel, Skin
from .gltf import GltfFile, read_gltf

if TYPE_CHECKING:
    from .model import Part
    from .nodes import NodeGraph

# Samples of a cubic spline per key interval: the linear keys between them
# stay within a thousandth of the interval's change of the spline.
CUBIC_STEPS = 32
# The numbers a key of each animated node property has.
_TRS_WIDTHS = {"translation": 3, "rotation": 4, "scale": 3}
# The morph target attributes the renderer can use.
_POSITION, _NORMAL = "POSITION", "NORMAL"


class _Damaged(Exception):
    """The file's skins, morph targets or animations refer to what is not there."""


def read_motion(
    path: Path, parts: list[Part], graph: NodeGraph, warnings: list[str]
) -> tuple[list[Part], tuple[Clip, ...]]:
    """The parts with their skins and morph targets, and the file's clips.
    A file whose animation data does not add up keeps its parts as they are
    placed, with a warning."""
    gltf = read_gltf(path)
    document = gltf.document
    if not (document.get("skins") or document.get("animations") or _has_targets(document)):
        return parts, ()
    try:
        reader = _MotionReader(gltf, graph)
        return [reader.part(part) for part in parts], tuple(reader.clips())
    except (_Damaged, VeskError, OSError, KeyError, IndexError, TypeError, ValueError) as error:
        warnings.append(
            f"{path}: cannot read its skins, morph targets or animations ({error}); "
            "rendered as the file places its meshes"
        )
        return parts, ()


def _has_targets(document: dict[str, Any]) -> bool:
    return any("targets" in p for m in document.get("meshes", []) for p in m.get("primitives", []))


class _MotionReader:
    def __init__(self, gltf: GltfFile, graph: NodeGraph):
        self.gltf = gltf
        self.nodes: list[dict[str, Any]] = gltf.document.get("nodes", [])
        self.meshes: list[dict[str, Any]] = gltf.document.get("meshes", [])
        self.node_names = gltf.node_names()
        self.node_index = {name: i for i, name in enumerate(self.node_names)}
        self.primitives = {name: key for key, name in gltf.geometry_names().items()}
        self.graph = graph

    def part(self, part: Part) -> Part:
        """The part with the skin and morph targets of its node and primitive."""
        node = self._mesh_node(part)
        if node is None or part.geometry not in self.primitives:
            return part
        mesh, primitive = self.primitives[part.geometry]
        entry = self.meshes[mesh]["primitives"][primitive]
        skin = self._skin(self.nodes[node]["skin"], entry, len(part.vertices)) if "skin" in self.nodes[node] else None
        morph = self._morph(self.nodes[node], mesh, entry, len(part.vertices)) if entry.get("targets") else None
        return dataclasses.replace(part, skin=skin, morph=morph)

    def _mesh_node(self, part: Part) -> int | None:
        """The file's node that places the part: its own, or for a mesh of
        several primitives the node above the primitive's own frame."""
        for name in (part.name, self.graph.parent(part.name)):
            node = self.node_index.get(name) if name is not None else None
            if node is not None and "mesh" in self.nodes[node]:
                return node
        return None

    def _skin(self, index: int, primitive: dict[str, Any], vertex_count: int) -> Skin:
        skin = self.gltf.document["skins"][index]
        joints = tuple(self.node_names[j] for j in skin["joints"])
        if "inverseBindMatrices" in skin:
            # glTF stores matrices column by column.
            inverse_bind = self.gltf.accessor(skin["inverseBindMatrices"]).reshape(-1, 4, 4).transpose(0, 2, 1)
        else:
            inverse_bind = np.tile(np.eye(4), (len(joints), 1, 1))
        if len(inverse_bind) != len(joints):
            raise _Damaged(
                f"skin {index} has {counted(len(joints), 'joint')} but "
                f"{counted(len(inverse_bind), 'inverse bind matrix', 'inverse bind matrices')}"
            )
        indices, weights = self._influences(primitive, vertex_count)
        if indices.size and (indices.min() < 0 or indices.max() >= len(joints)):
            raise _Damaged(
                f"a vertex of skin {index} names joint {int(indices.max())}, "
                f"but the skin has {counted(len(joints), 'joint')}"
            )
        return Skin(joints, np.ascontiguousarray(inverse_bind), indices, weights)

    def _influences(
        self, primitive: dict[str, Any], vertex_count: int
    ) -> tuple[NDArray[np.int64], NDArray[np.float64]]:
        """Every JOINTS_n / WEIGHTS_n set side by side, weights scaled to sum
        to 1; a vertex without weight follows its first joint."""
        attributes = primitive["attributes"]
        sets = [n for n in range(len(attributes)) if f"JOINTS_{n}" in attributes and f"WEIGHTS_{n}" in attributes]
        if not sets:
            raise _Damaged("a skinned mesh without JOINTS_0 and WEIGHTS_0")
        indices = np.hstack([self.gltf.accessor(attributes[f"JOINTS_{n}"]) for n in sets]).astype(np.int64)
        weights = np.hstack([self.gltf.accessor(attributes[f"WEIGHTS_{n}"]) for n in sets])
        if len(indices) != vertex_count or len(weights) != vertex_count:
            raise _Damaged(
                f"a skinned mesh has {counted(vertex_count, 'vertex', 'vertices')} but weights for {len(weights)}"
            )
        weightless = weights.sum(axis=1) <= 0
        weights[weightless] = np.eye(1, weights.shape[1])
        return indices, weights / weights.sum(axis=1)[:, None]

    def _morph(self, node: dict[str, Any], mesh: int, primitive: dict[str, Any], vertex_count: int) -> Morph:
        targets: list[dict[str, int]] = primitive["targets"]
        names = self.meshes[mesh].get("extras", {}).get("targetNames", [])
        positions = np.stack([self._delta(t, _POSITION, vertex_count) for t in targets])
        has_normals = any(_NORMAL in t for t in targets)
        normals = np.stack([self._delta(t, _NORMAL, vertex_count) for t in targets]) if has_normals else None
        # A node's own weights win over its mesh's.
        weights = np.asarray(node.get("weights", self.meshes[mesh].get("weights", [0.0] * len(targets))), dtype=float)
        if weights.shape != (len(targets),):
            raise _Damaged(
                f"mesh {mesh} has {counted(len(targets), 'morph target')} but {counted(weights.size, 'weight')}"
            )
        labels = tuple(str(names[t]) if t < len(names) else f"target {t}" for t in range(len(targets)))
        return Morph(labels, positions, normals, weights)

    def _delta(self, target: dict[str, int], attribute: str, vertex_count: int) -> NDArray[np.float64]:
        if attribute not in target:
            return np.zeros((vertex_count, 3))
        delta = self.gltf.accessor(target[attribute])
        if delta.shape != (vertex_count, 3):
            raise _Damaged(
                f"a morph target's {attribute} has {counted(len(delta), 'offset')} for "
                f"{counted(vertex_count, 'vertex', 'vertices')}"
            )
        return delta

    def clips(self) -> Iterator[Clip]:
        for i, animation in enumerate(self.gltf.document.get("animations", [])):
            channels, morph_channels = [], []
            for channel in animation.get("channels", []):
                target = channel.get("target", {})
                node = target.get("node")
                if node is None or self.node_names[node] not in self.graph:
                    continue
                sampler = animation["samplers"][channel["sampler"]]
                times = self.gltf.accessor(sampler["input"])[:, 0]
                values = self.gltf.accessor(sampler["output"])
                interpolation = sampler.get("interpolation", "LINEAR")
                if not len(times):
                    raise _Damaged(f"a sampler of animation {i} has no keys")
                if target.get("path") in _TRS_WIDTHS:
                    keys, rows = linear_keys(interpolation, times, values.reshape(len(times), -1))
                    if rows.shape[1] != _TRS_WIDTHS[target["path"]]:
                        raise _Damaged(f"a {target['path']} of animation {i} has {rows.shape[1]} numbers a key")
                    arrays = {path: rows if path == target["path"] else None for path in _TRS_WIDTHS}
                    channels.append(
                        Channel(
                            self.node_names[node],
                            keys,
                            arrays["translation"],
                            arrays["rotation"],
                            arrays["scale"],
                        )
                    )
                elif target.get("path") == "weights" and "mesh" in self.nodes[node]:
                    keys, rows = linear_keys(interpolation, times, values.reshape(len(times), -1))
                    mesh = self.nodes[node]["mesh"]
                    count = len(self.meshes[mesh]["primitives"][0].get("targets", []))
                    if rows.shape[1] != count:
                        raise _Damaged(
                            f"animation {i} gives {counted(rows.shape[1], 'weight')} a key "
                            f"for the {counted(count, 'morph target')} of mesh {mesh}"
                        )
                    morph_channels += [MorphChannel(name, keys, rows) for name in self._geometries(mesh)]
            yield Clip(
                animation.get("name", f"animation {i}"),
                _duration(channels, morph_channels),
                tuple(channels),
                tuple(morph_channels),
            )

    def _geometries(self, mesh: int) -> list[str]:
        return [name for name, (m, _) in self.primitives.items() if m == mesh]


def _duration(channels: list[Channel], morph_channels: list[MorphChannel]) -> float:
    every = [c.times for c in channels] + [c.times for c in morph_channels]
    if not every:
        return 0.0
    return max(float(t[-1]) for t in every) - min(float(t[0]) for t in every)


def linear_keys(
    interpolation: str, times: NDArray[np.float64], values: NDArray[np.float64]
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """Keys that, interpolated linearly, follow a glTF sampler of
    INTERPOLATION ("LINEAR", "STEP" or "CUBICSPLINE") with key TIMES and
    VALUES (one row per key; for a cubic spline one row per in-tangent,
    value and out-tangent)."""
    if interpolation == "STEP" and len(times) > 1:
        # Each value held up to the next key's time, where the next value takes over.
        return np.repeat(times, 2)[1:], np.repeat(values, 2, axis=0)[:-1]
    if interpolation == "CUBICSPLINE":
        return _cubic_keys(times, values.reshape(len(times), 3, -1))
    return times, values


def _cubic_keys(
    times: NDArray[np.float64], keys: NDArray[np.float64]
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """The spline at CUBIC_STEPS points of each key interval, and at the last key;
    tangents are per second, so they scale with the interval."""
    if len(times) == 1:
        return times, keys[:, 1]
    s = np.arange(CUBIC_STEPS) / CUBIC_STEPS
    s2, s3 = s * s, s * s * s
    basis = np.stack([2 * s3 - 3 * s2 + 1, s3 - 2 * s2 + s, -2 * s3 + 3 * s2, s3 - s2], axis=1)  # (S, 4)
    span = np.diff(times)[:, None]
    points = np.stack([keys[:-1, 1], keys[:-1, 2] * span, keys[1:, 1], keys[1:, 0] * span], axis=1)  # (K-1, 4, W)
    rows = np.einsum("sb,kbw->ksw", basis, points).reshape(-1, keys.shape[2])
    moments = (times[:-1, None] + span * s[None, :]).reshape(-1)
    return np.append(moments, times[-1]), np.vstack([rows, keys[-1:, 1]])
