"""What moves a model's vertices besides its node transforms: skins, morph
targets and the animation clips that drive them and the nodes.

These records are the same whatever format the model was read from; posing
them at a frame is `scene`'s work.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray


@dataclass(frozen=True, eq=False)
class Skin:
    """Linear blend skinning of one part's vertices. `joints` are node names of
    the model's node graph; `inverse_bind` (J, 4, 4) takes the geometry's space
    to each joint's space at bind time; vertex V follows the joints
    `joint_indices[V]` (V, K) by `weights[V]` (V, K), each row summing to 1."""

    joints: tuple[str, ...]
    inverse_bind: NDArray[np.float64]
    joint_indices: NDArray[np.int64]
    weights: NDArray[np.float64]


@dataclass(frozen=True, eq=False)
class Morph:
    """Morph targets of one part: per target (T) the offsets of each vertex's
    position and, when the file has them, normal (T, V, 3), and the weights
    (T,) the geometry has when no clip drives them."""

    names: tuple[str, ...]
    position_deltas: NDArray[np.float64]
    normal_deltas: NDArray[np.float64] | None
    default_weights: NDArray[np.float64]


@dataclass(frozen=True, eq=False)
class Channel:
    """One animated node: keyframe times (N,) and the translations (N, 3),
    rotations (N, 4, quaternions x, y, z, w) and scales (N, 3) it has at them,
    each None when the clip leaves it as the node has it. Between keys values
    are interpolated linearly, rotations by slerp."""

    node: str
    times: NDArray[np.float64]
    translations: NDArray[np.float64] | None
    rotations: NDArray[np.float64] | None
    scales: NDArray[np.float64] | None


@dataclass(frozen=True, eq=False)
class MorphChannel:
    """The morph weights (N, T) at keyframe times (N,) of the parts whose
    geometry is `geometry`."""

    geometry: str
    times: NDArray[np.float64]
    weights: NDArray[np.float64]


@dataclass(frozen=True, eq=False)
class Clip:
    """One named animation of a model, `duration` seconds long."""

    name: str
    duration: float
    channels: tuple[Channel, ...]
    morph_channels: tuple[MorphChannel, ...]
