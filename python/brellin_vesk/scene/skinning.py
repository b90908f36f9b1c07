"""A part's vertices moved by its morph targets and its skin.

Morph targets come first: their weighted offsets are added to the rest
positions and normals. A skin then carries each vertex along its joints, by
the blend of the joints' matrices (each joint's place now times its inverse
bind matrix) with the vertex's weights. A skinned part's vertices end up in
the model's own space, so its node transform no longer applies.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Mapping

import numpy as np
from numpy.typing import NDArray

from ..geometry.normals import unit
from ..loading.deformation import Morph, Skin
from ..loading.model import Part


def deformed(part: Part, weights: NDArray[np.float64] | None, joints: Mapping[str, NDArray[np.float64]]) -> Part:
    """PART with its morph targets at WEIGHTS (None: the part's own) and its
    skin following the joint transforms JOINTS (model space, by node name)."""
    vertices, normals = part.vertices, part.normals
    if part.morph is not None:
        vertices, normals = _morphed(part.morph, part.morph.default_weights if weights is None else weights, part)
    if part.skin is None:
        return dataclasses.replace(part, vertices=vertices, normals=normals)
    blend = _blended(part.skin, joints)
    vertices = np.einsum("vij,vj->vi", blend[:, :3, :3], vertices) + blend[:, :3, 3]
    if normals is not None:
        normals = _turned_normals(blend[:, :3, :3], normals)
    return dataclasses.replace(part, vertices=vertices, normals=normals, transform=np.eye(4))


def _morphed(
    morph: Morph, weights: NDArray[np.float64], part: Part
) -> tuple[NDArray[np.float64], NDArray[np.float64] | None]:
    if not np.any(weights):
        return part.vertices, part.normals
    vertices = part.vertices + np.einsum("t,tvj->vj", weights, morph.position_deltas)
    normals = part.normals
    if normals is not None and morph.normal_deltas is not None:
        normals = unit(normals + np.einsum("t,tvj->vj", weights, morph.normal_deltas))
    return vertices, normals


def _blended(skin: Skin, joints: Mapping[str, NDArray[np.float64]]) -> NDArray[np.float64]:
    """Each vertex's 4x4 matrix from the geometry's space to the model's."""
    moves = np.stack([joints[name] for name in skin.joints]) @ skin.inverse_bind
    blend: NDArray[np.float64] = np.einsum("vk,vkij->vij", skin.weights, moves[skin.joint_indices])
    return blend


def _turned_normals(matrices: NDArray[np.float64], normals: NDArray[np.float64]) -> NDArray[np.float64]:
    """Normals by each vertex's inverse transpose, taken as the cofactor matrix
    (columns b x c, c x a, a x b of a matrix with columns a, b, c) times the
    sign of the determinant, which stays finite where a blend is singular."""
    a, b, c = matrices[:, :, 0], matrices[:, :, 1], matrices[:, :, 2]
    cofactor = np.stack([np.cross(b, c), np.cross(c, a), np.cross(a, b)], axis=2)
    sign = np.where(np.einsum("vi,vi->v", a, np.cross(b, c)) < 0, -1.0, 1.0)
    return unit(np.einsum("vij,vj->vi", cofactor, normals) * sign[:, None])
