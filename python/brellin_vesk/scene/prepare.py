"""From a loaded model and its description to the meshes handed to the renderer.

Each part becomes one submission with its node transform, the object
scaled, stood upright with its front along z (`orientation`) and z mirrored
into the renderer's left-handed axes (`handedness`). On the way the tool
settles what the file left open: missing or broken normals are computed,
faces are wound to agree with their normals (the renderer's shadow rays rely
on the winding), closed meshes that are inside out are turned round,
back-to-back twin faces are moved apart (`twins`), mirrored transforms are
compensated, flat-shaded materials get face normals, and scenes with more
parts than the renderer takes are merged.
"""

from __future__ import annotations

import dataclasses
import functools
import math
import operator
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from ..description.names import is_pattern, matching_settings
from ..description.schema import ConfigError, key_text
from ..description.settings import REMAP_REGIONS, MaterialSettings, MeshSettings, ObjectConfig, Views

if TYPE_CHECKING:
    from ..render.submission import MaterialDict

from ..geometry.colors import Rgb, linear_from_srgb
from ..geometry.handedness import MIRROR
from ..geometry.inside_out import inside_out_faces
from ..geometry.normals import crease_normals, face_normals, unit, weld
from ..geometry.orientation import default_front, parallel, upright
from ..geometry.transform import transformed
from ..geometry.twins import twin_offsets
from ..loading.model import Model, Part, SourceMaterial, format_up_axis
from ..render.renderer import (
    ALPHA_TEST,
    HAS_TEXTURE,
    MATERIAL_FLAGS,
    MAX_MESHES,
    MESH_GHOST,
    MESH_MASK,
    PROJECTION_PER_TILE,
    TWO_SIDED,
)
from ..render.submission import Submission
from .cutout import alpha_test, without_alpha_test
from .views import view_list

# Sprites whose larger side spans about this many pixels over all views when
# the description does not fix the units per tile.
AUTO_SPRITE_SIZE = 128.0
SIZING_ROTATIONS = 32


def prepare_scene(model: Model, config: ObjectConfig) -> list[Submission]:
    """The renderer's meshes for `model` as `config` describes it. Raises
    `ConfigError` when the description names a material or mesh the model
    lacks. Meshes turned round are named in the model's warnings."""
    _refuse_unmatched_names(model, config)
    to_renderer = MIRROR @ (config.scale * upright_turn(model, config))
    submissions = [_submission(model, part, config, to_renderer) for part in model.parts]
    _move_twins_apart(submissions)
    _move_anchor_to_origin(submissions, config.anchor)
    if len(submissions) > MAX_MESHES:
        submissions = merged(submissions)
    return submissions


def upright_turn(model: Model, config: ObjectConfig) -> NDArray[np.float64]:
    """The turn from the file's axes to the tool's (y up, front along z): the
    description's up axis or else the format's, its front axis or else the
    one that goes with the up axis, then its rotation."""
    up = config.up_axis or format_up_axis(model.path)
    front = config.front_axis or default_front(up)
    if parallel(up, front):
        raise ConfigError(
            f"{config.source}: 'front_axis' must be an axis at right angles to the up axis "
            f'("{up}", the format\'s for {model.path.name}), not "{front}"'
        )
    return upright(up, front, config.rotate)


def _visible_points(submissions: list[Submission]) -> NDArray[np.float64]:
    """Positions of every vertex that a face uses; mask and ghost meshes, never
    seen in a sprite, are left out unless there is nothing else."""
    visible = [s for s in submissions if not s.mask] or submissions
    points = [s.world_vertices()[_used(s)] for s in visible if len(s.faces)]
    return np.concatenate(points) if points else np.zeros((0, 3))


def _used(submission: Submission) -> NDArray[np.bool_]:
    used = np.zeros(len(submission.vertices), dtype=bool)
    used[submission.faces.reshape(-1)] = True
    return used


def _move_anchor_to_origin(submissions: list[Submission], anchor: str) -> None:
    if anchor == "origin":
        return
    points = _visible_points(submissions)
    if len(points) == 0:
        return
    low, high = points.min(axis=0), points.max(axis=0)
    point = (low + high) / 2
    if anchor == "base":
        point[1] = low[1]
    for s in submissions:
        s.translation = (s.translation - point).astype(np.float32)


def auto_units_per_tile(submissions: list[Submission], views: Views) -> float:
    """Units per tile that make the larger side of the largest sprite about
    AUTO_SPRITE_SIZE pixels, rounded to three significant digits. The sizes are
    taken over a fixed number of turns, so that the scale does not change with
    the number of rotations asked for."""
    sizing = Views(
        rotations=SIZING_ROTATIONS,
        tilts=tuple(dataclasses.replace(t, rotations=SIZING_ROTATIONS) for t in views.tilts),
    )
    cloud = _visible_points(submissions)
    if len(cloud) == 0:
        return 1.0
    extent = 0.0
    for view in view_list(sizing):
        screen = transformed(cloud, PROJECTION_PER_TILE[:2] @ view.matrix.astype(np.float64))
        extent = max(extent, float(np.ptp(screen[:, 0])), float(np.ptp(screen[:, 1])))
    if not math.isfinite(extent) or extent <= 0.0:
        return 1.0
    return float(f"{extent / AUTO_SPRITE_SIZE:.3g}")


# --- descriptions ---------------------------------------------------------------


def _refuse_unmatched_names(model: Model, config: ObjectConfig) -> None:
    """A plain name that matches nothing is almost always a typo; patterns may match nothing."""
    tables = (
        ("materials", "material", config.materials, sorted({m.name for p in model.parts for m in p.materials})),
        ("meshes", "mesh", config.meshes, sorted({n for p in model.parts for n in p.names})),
    )
    for table, singular, entries, known in tables:
        for name, _ in entries:
            if not is_pattern(name) and name not in known:
                raise ConfigError(
                    f"{config.source}: '{key_text(table, name)}' matches no {singular} of {model.path.name} "
                    f"(its {table}: {', '.join(known)})"
                )


@dataclass(frozen=True)
class _Surface:
    """A material after the description: flag names, region and colours."""

    flags: frozenset[str]
    region: int
    material: SourceMaterial
    ambient_color: Rgb
    one_sided: bool

    @property
    def flat(self) -> bool:
        return "flat_shaded" in self.flags


def _surface(material: SourceMaterial, mesh: list[MeshSettings], config: ObjectConfig) -> _Surface:
    settings = matching_settings(config.materials, (material.name,))
    flags = frozenset().union(*(s.flags for s in settings), *(m.flags for m in mesh))
    # A remappable surface only turns into remap indices in a remap region.
    region = _last([*settings, *mesh], "region", REMAP_REGIONS[0] if "remappable" in flags else 0)
    if "remappable" in flags and region not in REMAP_REGIONS:
        raise ConfigError(
            f"{config.source}: material '{material.name}' is remappable but its entries put it in region {region}; "
            "give it a remap region (1, 2 or 3)"
        )
    color = _last(settings, "color", None)
    if not _last(settings, "alpha_test", True):
        material = without_alpha_test(material)
    source = dataclasses.replace(
        material,
        color=color or _file_color(material, config),
        texture=material.texture if color is None else None,
        specular_color=_last(settings, "specular_color", material.specular_color),
        specular_exponent=_last(settings, "specular_exponent", material.specular_exponent),
    )
    ambient = _last(settings, "ambient_color", (0.0, 0.0, 0.0))
    return _Surface(flags, region, source, ambient, _last(settings, "one_sided", False))


def _file_color(material: SourceMaterial, config: ObjectConfig) -> Rgb:
    """The material's own colour, the numbers its file states read as the description's `material_colors` says."""
    if material.color_stated and config.material_colors == "srgb":
        return linear_from_srgb(material.color)
    return material.color


def _last(settings: Sequence[MaterialSettings | MeshSettings], name: str, default: Any) -> Any:
    """The value of the last matching entry that sets `name`: later entries win."""
    values = [getattr(s, name) for s in settings if getattr(s, name) is not None]
    return values[-1] if values else default


def _material_dict(surface: _Surface) -> MaterialDict:
    material = surface.material
    flags = functools.reduce(operator.or_, (MATERIAL_FLAGS[name] for name in surface.flags), 0)
    if material.texture is not None:
        flags |= HAS_TEXTURE
    if not surface.one_sided:
        flags |= TWO_SIDED
    alpha = alpha_test(material)
    if alpha is not None:
        flags |= ALPHA_TEST
    entry: MaterialDict = {
        "flags": flags,
        "region": surface.region,
        "specular_exponent": material.specular_exponent,
        "specular_color": material.specular_color,
        "ambient_color": surface.ambient_color,
    }
    if material.texture is not None:
        entry["texture"] = material.texture
    else:
        entry["color"] = material.color
    if alpha is not None:
        entry["alpha"], entry["alpha_cutoff"] = alpha
    return entry


def _mesh_mask(settings: list[MeshSettings]) -> int:
    mask = MESH_MASK if _last(settings, "mask", False) else 0
    return mask | (MESH_GHOST if _last(settings, "ghost", False) else 0)


# --- geometry ---------------------------------------------------------------------


def _submission(model: Model, part: Part, config: ObjectConfig, to_renderer: NDArray[np.float64]) -> Submission:
    mesh_settings = matching_settings(config.meshes, part.names)
    surfaces = [_surface(m, mesh_settings, config) for m in part.materials]
    vertices, normals, uvs, faces = _shading_geometry(part, np.array([s.flat for s in surfaces], dtype=bool))
    matrix = to_renderer @ part.transform[:3, :3]
    translation = to_renderer @ part.transform[:3, 3]
    faces, normals = _outward(model, part, vertices, normals, faces)
    if np.linalg.det(matrix) < 0:
        faces = faces[:, ::-1]  # a mirror turns the winding inside out
    return Submission(
        name=part.name,
        vertices=vertices.astype(np.float32),
        normals=_for_renderer(normals, matrix).astype(np.float32),
        uvs=uvs.astype(np.float32),
        faces=np.ascontiguousarray(faces, dtype=np.uint32),
        face_materials=part.face_materials.astype(np.uint32),
        materials=[_material_dict(s) for s in surfaces],
        matrix=matrix.astype(np.float32),
        translation=translation.astype(np.float32),
        mask=_mesh_mask(mesh_settings),
    )


def _shading_geometry(
    part: Part, flat_materials: NDArray[np.bool_]
) -> tuple[NDArray[np.float64], NDArray[np.float64], NDArray[np.float64], NDArray[np.int64]]:
    """Vertices, normals, uvs and faces with normals fit to shade: the file's
    where it has usable ones, else crease-smoothed; face normals on flat faces."""
    flat = flat_materials[part.face_materials] if len(flat_materials) else np.zeros(len(part.faces), dtype=bool)
    normals = part.normals
    faces = part.faces
    if normals is not None and bool(np.all(np.isfinite(normals))) and bool(np.all(np.any(normals != 0, axis=1))):
        faces = _wound_like(part.vertices, faces, normals[faces].sum(axis=1))
        if not flat.any():
            return part.vertices, normals, part.uvs, faces
        corner_normals = normals[faces]
    else:
        corner_normals = crease_normals(part.vertices, faces)
    corner_normals[flat] = unit(face_normals(part.vertices, faces[flat]))[:, None, :]
    return _split_at_creases(part, faces, corner_normals.reshape(-1, 3))


def _split_at_creases(
    part: Part, faces: NDArray[np.int64], corner_normals: NDArray[np.float64]
) -> tuple[NDArray[np.float64], NDArray[np.float64], NDArray[np.float64], NDArray[np.int64]]:
    """A vertex keeps being one where all its corners have one normal; where
    they differ (a crease, a flat face) it becomes one vertex per distinct normal."""
    corners = faces.reshape(-1)
    first_corner = np.full(len(part.vertices), len(corners), dtype=np.int64)
    np.minimum.at(first_corner, corners, np.arange(len(corners)))
    differs = np.any(corner_normals != corner_normals[first_corner[corners]], axis=1)
    split = np.zeros(len(part.vertices), dtype=bool)
    split[corners[differs]] = True
    whole = np.flatnonzero(~split & (first_corner < len(corners)))
    new_index = np.full(len(part.vertices), -1, dtype=np.int64)
    new_index[whole] = np.arange(len(whole))
    index = new_index[corners]
    apart = np.flatnonzero(split[corners])
    ids, first = weld(np.column_stack([corners[apart].astype(np.float64), corner_normals[apart]]))
    index[apart] = len(whole) + ids
    source = np.concatenate([whole, corners[apart][first]])
    normals = np.concatenate([corner_normals[first_corner[whole]], corner_normals[apart][first]])
    return part.vertices[source], normals, part.uvs[source], index.reshape(-1, 3)


def _wound_like(
    vertices: NDArray[np.float64], faces: NDArray[np.int64], wanted: NDArray[np.float64]
) -> NDArray[np.int64]:
    """Faces whose winding opposes their vertex normals turned round: shadow and
    occlusion rays pass through a face seen from behind, so a face wound
    against its normal would let light through or shade itself."""
    opposed = np.einsum("ij,ij->i", face_normals(vertices, faces), wanted) < 0
    if not opposed.any():
        return faces
    faces = faces.copy()
    faces[opposed] = faces[opposed][:, ::-1]
    return faces


def _outward(
    model: Model,
    part: Part,
    vertices: NDArray[np.float64],
    normals: NDArray[np.float64],
    faces: NDArray[np.int64],
) -> tuple[NDArray[np.int64], NDArray[np.float64]]:
    """Closed surfaces that face inwards turned round, winding and normals,
    and the mesh named in the model's warnings."""
    turned = inside_out_faces(vertices, faces, weld(vertices)[0])
    if not turned.any():
        return faces, normals
    warning = (
        f"{model.path}: mesh '{part.name}' is inside out (a closed surface whose faces point inwards); "
        "rendered turned the right way round"
    )
    if warning not in model.warnings:
        model.warnings.append(warning)
    faces = faces.copy()
    faces[turned] = faces[turned][:, ::-1]
    normals = normals.copy()
    normals[np.unique(faces[turned])] *= -1.0
    return faces, normals


def _move_twins_apart(submissions: list[Submission]) -> None:
    """Back-to-back twin faces, within a mesh or across meshes, moved apart
    in the renderer's space (`twins`); each mesh takes the move into its own."""
    if not submissions:
        return
    starts = np.cumsum([0] + [len(s.vertices) for s in submissions])
    world = np.concatenate([s.world_vertices() for s in submissions])
    faces = np.concatenate([s.faces.astype(np.int64) + start for s, start in zip(submissions, starts, strict=False)])
    if len(faces) == 0 or not np.all(np.isfinite(world[faces])):
        return
    offsets = twin_offsets(world, faces)
    if offsets is None:
        return
    for s, start, end in zip(submissions, starts[:-1], starts[1:], strict=True):
        matrix = s.matrix.astype(np.float64)
        if offsets[start:end].any() and np.linalg.det(matrix) != 0:
            local = np.linalg.solve(matrix, offsets[start:end].T).T
            s.vertices = (s.vertices.astype(np.float64) + local).astype(np.float32)


def _for_renderer(normals: NDArray[np.float64], matrix: NDArray[np.float64]) -> NDArray[np.float64]:
    """The renderer turns normals by the mesh matrix itself, which is right only
    for rotations and uniform scales. For any other matrix M, submitting
    (M^T M)^-1 n makes M (M^T M)^-1 n = M^-T n, the correctly transformed normal."""
    gram = matrix.T @ matrix
    scale = np.trace(gram) / 3.0
    if scale == 0 or np.allclose(gram, scale * np.eye(3), rtol=1e-6, atol=1e-12 * scale):
        return normals
    if abs(np.linalg.det(gram)) < 1e-300:
        return normals
    return unit(np.linalg.solve(gram, normals.T).T)


def merged(submissions: list[Submission]) -> list[Submission]:
    """Too many parts: bake the transforms in and join parts with the same mask
    bits into one mesh each, since the renderer keeps masks per mesh."""
    groups: dict[int, list[Submission]] = {}
    for submission in submissions:
        groups.setdefault(submission.mask, []).append(submission)
    return [_joined(members, mask) for mask, members in groups.items()]


def _joined(members: list[Submission], mask: int) -> Submission:
    vertex_offsets = np.cumsum([0] + [len(s.vertices) for s in members])
    material_offsets = np.cumsum([0] + [len(s.materials) for s in members])
    faces, normals = [], []
    for s, offset in zip(members, vertex_offsets[:-1], strict=True):
        # The faces were already wound for the transformed positions.
        faces.append(s.faces.astype(np.int64) + offset)
        normals.append(unit(s.normals.astype(np.float64) @ s.matrix.astype(np.float64).T))
    return Submission(
        name=f"{len(members)} merged parts",
        vertices=np.concatenate([s.world_vertices() for s in members]).astype(np.float32),
        normals=np.concatenate(normals).astype(np.float32),
        uvs=np.concatenate([s.uvs for s in members]),
        faces=np.concatenate(faces).astype(np.uint32),
        face_materials=np.concatenate(
            [s.face_materials.astype(np.int64) + o for s, o in zip(members, material_offsets[:-1], strict=True)]
        ).astype(np.uint32),
        materials=[m for s in members for m in s.materials],
        matrix=np.eye(3, dtype=np.float32),
        translation=np.zeros(3, dtype=np.float32),
        mask=mask,
    )
