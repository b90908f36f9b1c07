"""Animation frames: a model posed at N evenly spaced moments.

Two sources of motion, which combine: an animation clip of the model file
(node translations, rotations and scales, keys interpolated linearly and
rotations spherically; morph target weights; and the skins that follow the
nodes), and spins that the description gives for any model, turning named
meshes about an axis through a pivot. Frame k of N is the moment k / N of the
way through the clip, and each spin has turned `turns` * k / N times round:
the frames loop, so the last frame leads back to the first.

A frame is the model itself with new node transforms and, for skinned and
morphed parts, new vertices, so everything else (normals, materials, the
description) applies to it unchanged.
"""

from __future__ import annotations

import dataclasses
import fnmatch
import math
from collections.abc import Sequence

import numpy as np
from numpy.typing import NDArray

from ..base.errors import VeskError
from ..description.settings import Animation, Spin
from ..loading.deformation import Clip
from ..loading.model import Model, Part
from ..loading.nodes import NodeGraph
from .skinning import deformed

# How far a node's turn may be from a rotation (largest element of R R^T - I)
# and still count as one; below EXACT_DEVIANCE it is one already.
RIGID_DEVIANCE = 1e-5
EXACT_DEVIANCE = 1e-13


def frame_moments(clip: Clip, frames: int) -> NDArray[np.float64]:
    """The times of N evenly spaced frames over the clip, from its earliest key."""
    starts = [float(c.times[0]) for c in clip.channels] + [float(c.times[0]) for c in clip.morph_channels]
    start = min(starts) if starts else 0.0
    return start + clip.duration * np.arange(frames) / frames


def sample(
    times: NDArray[np.float64], values: NDArray[np.float64], t: float, rotation: bool = False
) -> NDArray[np.float64]:
    """The value at time t of keys at TIMES with VALUES (rows), linearly
    interpolated, or for ROTATION quaternions slerped and of unit length;
    before the first key and after the last the end values hold."""
    if t <= times[0] or len(times) == 1:
        value = values[0]
    elif t >= times[-1]:
        value = values[-1]
    else:
        k = int(np.searchsorted(times, t, side="right")) - 1
        s = (t - times[k]) / (times[k + 1] - times[k])
        between: NDArray[np.float64] = (
            slerp(values[k], values[k + 1], s) if rotation else values[k] + (values[k + 1] - values[k]) * s
        )
        return between
    end: NDArray[np.float64] = value / np.linalg.norm(value) if rotation else value
    return end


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


def rigid(matrix: NDArray[np.float64]) -> NDArray[np.float64]:
    """MATRIX with a turn that is a rotation but for rounding snapped to the
    nearest rotation: quaternions from single-precision keys are of unit
    length only to about 1e-8, which would scale a turning node by as much.
    Matrices that scale or shear more than RIGID_DEVIANCE stay as they are."""
    turn = matrix[:3, :3]
    deviance = float(np.abs(turn @ turn.T - np.eye(3)).max())
    if not EXACT_DEVIANCE < deviance < RIGID_DEVIANCE:
        return matrix
    u, _, v = np.linalg.svd(turn)
    snapped = np.eye(4)
    snapped[:3, :3] = u @ v
    snapped[:3, 3] = matrix[:3, 3]
    return snapped


def node_trs(matrix: NDArray[np.float64]) -> tuple[Vector, Vector, Vector]:
    """The translation, rotation (a unit quaternion x, y, z, w) and scale whose
    `trs_matrix` is the node matrix MATRIX; a mirror is a negative x scale."""
    linear = matrix[:3, :3]
    scale = np.linalg.norm(linear, axis=0)
    if np.linalg.det(linear) < 0:
        scale[0] = -scale[0]
    return matrix[:3, 3].copy(), _quaternion(linear / np.where(scale == 0, 1.0, scale)), scale


def _quaternion(turn: NDArray[np.float64]) -> NDArray[np.float64]:
    """The unit quaternion (x, y, z, w) of a rotation matrix, from its largest
    of w, x, y, z, which keeps the division well away from zero."""
    trace = float(np.trace(turn))
    diagonal = np.diag(turn)
    q = np.zeros(4)
    if trace >= diagonal.max():
        root = math.sqrt(1.0 + trace)
        q[3] = root / 2
        q[:3] = np.array([turn[2, 1] - turn[1, 2], turn[0, 2] - turn[2, 0], turn[1, 0] - turn[0, 1]]) * (0.5 / root)
        return q
    i = int(np.argmax(diagonal))
    j, k = (i + 1) % 3, (i + 2) % 3
    root = math.sqrt(max(1.0 + turn[i, i] - turn[j, j] - turn[k, k], 0.0)) or 1.0
    q[i] = root / 2
    q[j] = (turn[j, i] + turn[i, j]) * (0.5 / root)
    q[k] = (turn[k, i] + turn[i, k]) * (0.5 / root)
    q[3] = (turn[k, j] - turn[j, k]) * (0.5 / root)
    return q


# --- posing -------------------------------------------------------------------------


def animation_frames(model: Model, animation: Animation, up_to_y: NDArray[np.float64]) -> list[Model]:
    """The model at each frame of `animation`. `up_to_y` turns the model's up
    axis to y: spins are given in the model's own y-up axes."""
    clip = None if animation.clip is None else _clip(model, animation.clip)
    poser = _Poser(model, clip, animation.frames) if clip is not None or _deforms(model) else None
    frames = []
    for k in range(animation.frames):
        parts = model.parts if poser is None else poser.parts(k)
        for spin in animation.spins:
            turn = _spin_matrix(spin, 360.0 * spin.turns * k / animation.frames, up_to_y)
            parts = [
                dataclasses.replace(part, transform=turn @ part.transform)
                if any(fnmatch.fnmatchcase(name, pattern) for pattern in spin.meshes for name in part.names)
                else part
                for part in parts
            ]
        frames.append(dataclasses.replace(model, parts=list(parts)))
    return frames


def rest_pose(model: Model) -> Model:
    """The model with its skins following the nodes where the file places
    them and its morph targets at their own weights."""
    if not _deforms(model):
        return model
    return dataclasses.replace(model, parts=_Poser(model, None, 1).parts(0))


def _deforms(model: Model) -> bool:
    return any(part.skin is not None or part.morph is not None for part in model.parts)


def _clip(model: Model, name: str) -> Clip:
    if not model.clips:
        raise VeskError(f"{model.path}: the model has no animation clips; use [[animation.spin]] for this model")
    names = [clip.name for clip in model.clips]
    if name not in names:
        known = ", ".join(f"'{n}'" for n in names)
        raise VeskError(f"{model.path}: no animation clip '{name}' (its clips: {known})")
    return model.clips[names.index(name)]


def _spin_matrix(spin: Spin, degrees: float, up_to_y: NDArray[np.float64]) -> NDArray[np.float64]:
    """The file-space 4x4 matrix of a turn about the spin's axis through its pivot."""
    turn = np.eye(4)
    turn[:3, :3] = axis_turn(spin.axis, degrees)
    pivot = np.asarray(spin.pivot, dtype=np.float64)
    turn[:3, 3] = pivot - turn[:3, :3] @ pivot
    up = np.eye(4)
    up[:3, :3] = up_to_y
    return np.linalg.inv(up) @ turn @ up


class _Poser:
    """The model's parts at the clip's frames (without a clip, at rest): node
    transforms through the model's node graph, then morph targets and skins."""

    def __init__(self, model: Model, clip: Clip | None, frames: int):
        if model.node_graph is None:
            raise VeskError(f"{model.path}: a clip plays only on a model read from its file")
        self.graph: NodeGraph = model.node_graph
        self.parts_at_rest = model.parts
        self.channels = clip.channels if clip is not None else ()
        self.morph_channels = clip.morph_channels if clip is not None else ()
        self.moments = np.zeros(frames) if clip is None else frame_moments(clip, frames)
        self.rest = {node: node_trs(self.graph.local(node)) for node in {c.node for c in self.channels}}
        self.joints = sorted({joint for part in model.parts if part.skin is not None for joint in part.skin.joints})
        for part in model.parts:
            missing = [joint for joint in (part.skin.joints if part.skin else ()) if joint not in self.graph]
            if missing:
                raise VeskError(
                    f"{model.path}: the skin of '{part.name}' follows the node '{missing[0]}', "
                    "which is not in the scene"
                )

    def parts(self, k: int) -> list[Part]:
        t = float(self.moments[k])
        local = {node: self._local(node, t) for node in self.rest}
        # With no node moving, the parts keep the transforms the loader gave them.
        names = [*(part.name for part in self.parts_at_rest if local), *self.joints]
        placed = self.graph.posed(local, names)
        weights = {c.geometry: sample(c.times, c.weights, t) for c in self.morph_channels}
        return [self._posed(part, placed, weights) for part in self.parts_at_rest]

    def _posed(
        self, part: Part, placed: dict[str, NDArray[np.float64]], weights: dict[str, NDArray[np.float64]]
    ) -> Part:
        moved = dataclasses.replace(part, transform=placed.get(part.name, part.transform))
        if part.skin is None and part.morph is None:
            return moved
        return deformed(moved, weights.get(part.geometry), placed)

    def _local(self, node: str, t: float) -> NDArray[np.float64]:
        translation, rotation, scale = self.rest[node]
        for channel in self.channels:
            if channel.node != node:
                continue
            if channel.translations is not None:
                translation = sample(channel.times, channel.translations, t)
            if channel.rotations is not None:
                rotation = sample(channel.times, channel.rotations, t, rotation=True)
            if channel.scales is not None:
                scale = sample(channel.times, channel.scales, t)
        return rigid(trs_matrix(translation, rotation, scale))
