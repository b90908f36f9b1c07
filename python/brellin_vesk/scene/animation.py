"""Animation frames: a model posed at N evenly spaced moments.

Two sources of motion, which combine: a node animation clip of a glTF 2 file
(translation, rotation and scale channels; step, linear and cubic-spline
interpolation, rotations spherically interpolated), and spins that the
description gives for any model, turning named meshes about an axis through
a pivot. Frame k of N is the moment k / N of the way through the clip, and
each spin has turned `turns` * k / N times round: the frames loop, so the
last frame leads back to the first.

A frame is the model itself with new node transforms, so everything else
(normals, materials, the description) applies to it unchanged.
"""

from __future__ import annotations

import dataclasses
import fnmatch
import math
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from numpy.typing import NDArray

from ..base.errors import VeskError
from ..description.settings import Animation, Spin
from ..loading.gltf import GltfFile, read_gltf
from ..loading.model import Model

_PATHS = ("translation", "rotation", "scale")
_IDENTITY_TRS = {"translation": (0.0, 0.0, 0.0), "rotation": (0.0, 0.0, 0.0, 1.0), "scale": (1.0, 1.0, 1.0)}


@dataclass(frozen=True)
class Channel:
    """One animated property of one node: key times and values (rows), with
    CUBICSPLINE values stored as (in-tangent, value, out-tangent) triples."""

    node: int
    path: str
    interpolation: str
    times: NDArray[np.float64]
    values: NDArray[np.float64]


def frame_moments(channels: list[Channel], frames: int) -> NDArray[np.float64]:
    """The times of N evenly spaced frames over the clip's key times."""
    if not channels:
        return np.zeros(frames)
    start = min(float(c.times[0]) for c in channels)
    end = max(float(c.times[-1]) for c in channels)
    return start + (end - start) * np.arange(frames) / frames


def sample(channel: Channel, t: float) -> NDArray[np.float64]:
    """The channel's value at time t; before the first key and after the last
    it holds the end values."""
    times, values = channel.times, channel.values
    cubic = channel.interpolation == "CUBICSPLINE"
    keys = values.reshape(len(times), 3, -1) if cubic else values.reshape(len(times), -1)
    if t <= times[0] or len(times) == 1:
        return _unit_if_rotation(channel, keys[0, 1] if cubic else keys[0])
    if t >= times[-1]:
        return _unit_if_rotation(channel, keys[-1, 1] if cubic else keys[-1])
    k = int(np.searchsorted(times, t, side="right")) - 1
    span = times[k + 1] - times[k]
    s = (t - times[k]) / span
    if channel.interpolation == "STEP":
        step: NDArray[np.float64] = keys[k]
        return step
    if cubic:
        return _unit_if_rotation(
            channel, _hermite(keys[k, 1], keys[k, 2] * span, keys[k + 1, 1], keys[k + 1, 0] * span, s)
        )
    if channel.path == "rotation":
        return slerp(keys[k], keys[k + 1], s)
    linear: NDArray[np.float64] = keys[k] + (keys[k + 1] - keys[k]) * s
    return linear


def _hermite(
    p0: NDArray[np.float64], m0: NDArray[np.float64], p1: NDArray[np.float64], m1: NDArray[np.float64], s: float
) -> NDArray[np.float64]:
    s2, s3 = s * s, s * s * s
    return (2 * s3 - 3 * s2 + 1) * p0 + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * p1 + (s3 - s2) * m1


def _unit_if_rotation(channel: Channel, value: NDArray[np.float64]) -> NDArray[np.float64]:
    return value / np.linalg.norm(value) if channel.path == "rotation" else value


def slerp(a: NDArray[np.float64], b: NDArray[np.float64], s: float) -> NDArray[np.float64]:
    """Spherical interpolation of unit quaternions (x, y, z, w) along the shorter arc."""
    dot = float(np.dot(a, b))
    if dot < 0.0:
        b, dot = -b, -dot
    if dot > 0.9995:  # nearly the same rotation: the linear blend is exact enough and stable
        q = a + (b - a) * s
        return q / np.linalg.norm(q)
    theta = math.acos(dot)
    return (math.sin((1 - s) * theta) * a + math.sin(s * theta) * b) / math.sin(theta)


# A node's translation, rotation (a quaternion) or scale, as a file or a channel gives it.
type Vector = NDArray[np.float64] | Sequence[float]


def trs_matrix(translation: Vector, rotation: Vector, scale: Vector) -> NDArray[np.float64]:
    """The 4x4 matrix T * R * S of a glTF node; `rotation` is a quaternion (x, y, z, w)."""
    x, y, z, w = rotation
    turn = np.array(
        [
            [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
        ]
    )
    matrix = np.eye(4)
    matrix[:3, :3] = turn * np.asarray(scale, dtype=np.float64)
    matrix[:3, 3] = translation
    return matrix


def axis_turn(axis: tuple[float, float, float], degrees: float) -> NDArray[np.float64]:
    """Right-handed rotation by `degrees` about the unit `axis`."""
    x, y, z = np.asarray(axis, dtype=np.float64) / np.linalg.norm(axis)
    half = math.radians(degrees) / 2
    s = math.sin(half)
    return trs_matrix((0.0, 0.0, 0.0), (x * s, y * s, z * s, math.cos(half)), (1.0, 1.0, 1.0))[:3, :3]


# --- reading the clip from the file ------------------------------------------------


def clip_channels(path: Path, clip: str) -> tuple[GltfFile, list[Channel]]:
    """The node channels of the animation named `clip`. Raises `VeskError`
    for a model that is no glTF, a clip it lacks, morph targets and skins."""
    if path.suffix.lower() not in (".gltf", ".glb"):
        raise VeskError(f"{path}: only glTF files carry animation clips; use [[animation.spin]] for this model")
    gltf = read_gltf(path)
    animations = gltf.document.get("animations", [])
    names = [a.get("name", f"animation {i}") for i, a in enumerate(animations)]
    if clip not in names:
        known = ", ".join(f"'{n}'" for n in names) or "none"
        raise VeskError(f"{path}: no animation clip '{clip}' (its clips: {known})")
    if any("skin" in node for node in gltf.document.get("nodes", [])):
        raise VeskError(f"{path}: skinned meshes cannot be animated yet; render the rest pose without 'animation.clip'")
    animation = animations[names.index(clip)]
    channels = []
    for channel in animation.get("channels", []):
        target = channel.get("target", {})
        if target.get("path") == "weights":
            raise VeskError(f"{path}: clip '{clip}' animates morph targets, which cannot be rendered yet")
        if target.get("path") not in _PATHS or "node" not in target:
            continue
        sampler = animation["samplers"][channel["sampler"]]
        channels.append(
            Channel(
                node=int(target["node"]),
                path=target["path"],
                interpolation=sampler.get("interpolation", "LINEAR"),
                times=gltf.accessor(sampler["input"])[:, 0],
                values=gltf.accessor(sampler["output"]),
            )
        )
    return gltf, channels


# --- posing -------------------------------------------------------------------------


def animation_frames(model: Model, animation: Animation, up_to_y: NDArray[np.float64]) -> list[Model]:
    """The model at each frame of `animation`. `up_to_y` turns the model's up
    axis to y: spins are given in the model's own y-up axes."""
    posers = []
    if animation.clip is not None:
        gltf, channels = clip_channels(model.path, animation.clip)
        posers.append(_ClipPoser(model, gltf, channels, frame_moments(channels, animation.frames)))
    frames = []
    for k in range(animation.frames):
        transforms = {id(p): p.transform for p in model.parts}
        for poser in posers:
            transforms.update(poser.transforms(k))
        for spin in animation.spins:
            turn = _spin_matrix(spin, 360.0 * spin.turns * k / animation.frames, up_to_y)
            for part in model.parts:
                if any(fnmatch.fnmatchcase(name, pattern) for pattern in spin.meshes for name in part.names):
                    transforms[id(part)] = turn @ transforms[id(part)]
        parts = [dataclasses.replace(p, transform=transforms[id(p)]) for p in model.parts]
        frames.append(dataclasses.replace(model, parts=parts))
    return frames


def _spin_matrix(spin: Spin, degrees: float, up_to_y: NDArray[np.float64]) -> NDArray[np.float64]:
    """The file-space 4x4 matrix of a turn about the spin's axis through its pivot."""
    turn = np.eye(4)
    turn[:3, :3] = axis_turn(spin.axis, degrees)
    pivot = np.asarray(spin.pivot, dtype=np.float64)
    turn[:3, 3] = pivot - turn[:3, :3] @ pivot
    up = np.eye(4)
    up[:3, :3] = up_to_y
    return np.linalg.inv(up) @ turn @ up


class _ClipPoser:
    """Node transforms of the model's parts at the clip's frames, through the
    scene graph of the file as the loader built it."""

    def __init__(self, model: Model, gltf: GltfFile, channels: list[Channel], moments: NDArray[np.float64]):
        if model.node_graph is None:
            raise VeskError(f"{model.path}: a clip plays only on a model read from its file")
        self.graph = model.node_graph
        self.nodes = gltf.document.get("nodes", [])
        self.node_names = gltf.node_names()
        self.channels = channels
        self.moments = moments
        self.parts = model.parts

    def transforms(self, k: int) -> dict[int, NDArray[np.float64]]:
        t = float(self.moments[k])
        local = {self.node_names[node]: self._local(node, t) for node in {c.node for c in self.channels}}
        posed = self.graph.posed(local, (part.name for part in self.parts))
        return {id(part): posed[part.name] for part in self.parts if part.name in posed}

    def _local(self, node: int, t: float) -> NDArray[np.float64]:
        rest = self.nodes[node]
        trs = {path: np.asarray(rest.get(path, _IDENTITY_TRS[path]), dtype=np.float64) for path in _PATHS}
        for channel in self.channels:
            if channel.node == node:
                trs[channel.path] = sample(channel, t)
        return trs_matrix(trs["translation"], trs["rotation"], trs["scale"])
