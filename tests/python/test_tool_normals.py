"""Crease normals against a plain reference that compares every pair of faces."""

from __future__ import annotations

import math
from pathlib import Path

import numpy as np
import pytest
import trimesh

from brellin_vesk import Model, Part, SourceMaterial
from brellin_vesk.description.settings import ObjectConfig, Views
from brellin_vesk.geometry.normals import CREASE_DEGREES, CROWD, crease_normals
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.content import frame_scenes
from brellin_vesk.scene.views import view_list


def _reference(vertices: np.ndarray, faces: np.ndarray) -> np.ndarray:
    """Each corner: the area-weighted sum of the faces at its exact position whose
    direction is within the crease angle of its own face's, normalised."""
    area = np.cross(vertices[faces[:, 1]] - vertices[faces[:, 0]], vertices[faces[:, 2]] - vertices[faces[:, 0]])
    length = np.linalg.norm(area, axis=1)
    direction = np.divide(area, length[:, None], out=np.zeros_like(area), where=length[:, None] > 0)
    limit = math.cos(math.radians(CREASE_DEGREES))
    result = np.zeros((len(faces), 3, 3))
    for f, face in enumerate(faces):
        for k, corner in enumerate(face):
            if length[f] == 0:
                continue
            at = np.flatnonzero((vertices[faces] == vertices[corner]).all(axis=2).any(axis=1))
            close = at[direction[at] @ direction[f] >= limit]
            total = area[close].sum(axis=0)
            result[f, k] = total / np.linalg.norm(total)
    return result


def _fan(count: int, fold_degrees: float) -> tuple[np.ndarray, np.ndarray]:
    """`count` triangles around a centre at the origin; the half with x > 0 is
    folded up by `fold_degrees`, so the centre has two directions."""
    angles = np.linspace(0, 2 * np.pi, count + 1)
    rim = np.stack([np.cos(angles), np.zeros_like(angles), np.sin(angles)], axis=1)
    fold = math.tan(math.radians(fold_degrees))
    rim[:, 1] = np.where(rim[:, 0] > 0, rim[:, 0] * fold, 0.0)
    vertices = np.vstack([[0, 0, 0], rim[:-1]])
    faces = [[0, 1 + (i + 1) % count, 1 + i] for i in range(count)]
    return vertices, np.array(faces)


def _cone(count: int) -> tuple[np.ndarray, np.ndarray]:
    """A steep cone whose apex has `count` distinct face directions."""
    angles = np.linspace(0, 2 * np.pi, count, endpoint=False)
    vertices = np.vstack([[0, 3, 0], np.stack([np.cos(angles), np.zeros(count), np.sin(angles)], axis=1)])
    return vertices, np.array([[0, 1 + (i + 1) % count, 1 + i] for i in range(count)])


def _soup(vertices: np.ndarray, faces: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Every face with vertices of its own, as STL files store them."""
    return vertices[faces.reshape(-1)], np.arange(faces.size).reshape(-1, 3)


SPHERE = trimesh.creation.icosphere(subdivisions=2)
CASES = {
    "sphere": (np.asarray(SPHERE.vertices), np.asarray(SPHERE.faces)),
    "box as a triangle soup": _soup(
        np.asarray(trimesh.creation.box().vertices), np.asarray(trimesh.creation.box().faces)
    ),
    "crowded centre, folded by 60 degrees": _fan(4 * CROWD, 60.0),
    "crowded centre, folded by 20 degrees": _fan(4 * CROWD, 20.0),
    "crowded centre as a triangle soup": _soup(*_fan(2 * CROWD, 60.0)),
    "no faces at all": (np.asarray(SPHERE.vertices), np.zeros((0, 3), dtype=np.int64)),
}


@pytest.mark.parametrize("case", list(CASES))
def test_crease_normals_match_comparing_every_pair(case):
    vertices, faces = CASES[case]
    np.testing.assert_allclose(crease_normals(vertices, faces), _reference(vertices, faces), atol=1e-9)


def test_a_crowded_point_with_too_many_directions_is_shaded_flat():
    vertices, faces = _cone(2 * CROWD)
    normals = crease_normals(vertices, faces)
    area = np.cross(vertices[faces[:, 1]] - vertices[faces[:, 0]], vertices[faces[:, 2]] - vertices[faces[:, 0]])
    np.testing.assert_allclose(normals[:, 0], area / np.linalg.norm(area, axis=1, keepdims=True), atol=1e-12)
    # The rim, where few faces meet, is still smoothed.
    np.testing.assert_allclose(normals[1:, 2], _reference(vertices, faces)[1:, 2], atol=1e-9)


def test_faces_without_area_get_no_normal_and_do_not_disturb_the_rest():
    vertices, faces = CASES["sphere"]
    zeros = np.zeros((3 * 500, 3))  # a broken file's all-zero vertices
    all_vertices = np.vstack([vertices, zeros])
    all_faces = np.vstack([faces, len(vertices) + np.arange(len(zeros)).reshape(-1, 3)])
    normals = crease_normals(all_vertices, all_faces)
    np.testing.assert_array_equal(normals[len(faces) :], 0.0)
    np.testing.assert_allclose(normals[: len(faces)], _reference(vertices, faces), atol=1e-9)


def _part(name: str, vertices: np.ndarray, faces: np.ndarray, material: SourceMaterial) -> Part:
    """A part as a file without normals gives it."""
    return Part(
        name=name,
        geometry=name,
        vertices=vertices,
        normals=None,
        uvs=vertices[:, [0, 2]],
        faces=faces,
        face_materials=np.zeros(len(faces), dtype=np.int64),
        materials=[material],
        transform=np.eye(4),
    )


def _sprites(parts: list[Part]) -> list[np.ndarray]:
    config = ObjectConfig(units_per_tile=2.0, views=Views(rotations=2))
    [submissions] = frame_scenes(Model(path=Path("card.obj"), parts=parts, source_files=[]), config)
    rendered = render_views(submissions, view_list(config.views), RenderSettings.of(config, 2.0))
    return [view.sprite.pixels for view in rendered]


def test_a_part_left_without_faces_renders_like_the_model_without_it():
    # Reduced from a model that failed "unexpected UFuncTypeError while
    # preparing": a card whose alpha texture is clear everywhere is cut away
    # to no faces at all, and without normals in the file it is smoothed.
    box = trimesh.creation.box()
    solid = _part("box", np.asarray(box.vertices), np.asarray(box.faces), SourceMaterial("wood", (0.5, 0.3, 0.1), None))
    clear = SourceMaterial("leaf", (0.2, 0.6, 0.2), None, alpha=np.zeros((4, 4), np.float32), alpha_cutoff=0.5)
    card = _part(
        "card", np.array([[0.0, 1, 0], [1, 1, 0], [1, 1, 1], [0, 1, 1]]), np.array([[0, 2, 1], [0, 3, 2]]), clear
    )
    with_card, without = _sprites([solid, card]), _sprites([solid])
    assert all(pixels.any() for pixels in without)
    for pixels, expected in zip(with_card, without, strict=True):
        np.testing.assert_array_equal(pixels, expected)
