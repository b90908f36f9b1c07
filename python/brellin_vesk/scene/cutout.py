"""Alpha cut-outs: foliage, fences and grilles as holes in the geometry.

The renderer samples textures at the nearest texel, so a texel whose alpha is
below its material's cutoff is a hole exactly where the surface maps into that
texel's square of texture space. Cutting the textured triangles along texel
edges in texture space and dropping the pieces that fall in clear texels
therefore gives the picture of a per-ray alpha test, for view, shadow and
ambient occlusion rays alike, with no change to the renderer.

Only triangles whose texels mix clear and opaque are cut; wholly opaque ones
stay as they are and wholly clear ones are dropped. A triangle is cut to
boxes of opaque texels: the runs of opaque texels along each texel row, with
alike runs of consecutive rows joined, so that the pales of a fence or a
large opaque area cost few triangles.
"""

from __future__ import annotations

import dataclasses
import itertools

import numpy as np
from numpy.typing import NDArray

from ..geometry.clipping import clip_polygons, fan_triangles, triangle_areas, triangles_as_polygons
from ..loading.model import Model, Part, SourceMaterial

# Attribute columns of the polygons being cut: texel coordinates first.
_TEXEL, _POSITION, _UV, _NORMAL = slice(0, 2), slice(2, 5), slice(5, 7), slice(7, 10)
_U, _V = 0, 1
# Texels looked at in one cutting step, at most about.
CELLS_PER_CHUNK = 1 << 21


def cut_out_model(model: Model) -> Model:
    """The model with every alpha-tested surface cut to its opaque texels."""
    if not any(_opaque_texels(m) is not None for p in model.parts for m in p.materials):
        return model
    return dataclasses.replace(model, parts=[cut_out(part) for part in model.parts])


def cut_out(part: Part) -> Part:
    """The part with the faces of its alpha-tested materials cut to their
    opaque texels; its materials no longer carry alpha."""
    masks = [_opaque_texels(m) for m in part.materials]
    if all(mask is None for mask in masks):
        return part
    keep = np.ones(len(part.faces), dtype=bool)
    new: list[tuple[NDArray[np.float64], NDArray[np.int64]]] = []
    for index, opaque in enumerate(masks):
        if opaque is None:
            continue
        faces = np.nonzero(part.face_materials == index)[0]
        texels = part.uvs[part.faces[faces]] * np.array([opaque.shape[1], opaque.shape[0]])
        share = _opaque_share(opaque, texels)
        keep[faces[share < 1.0]] = False
        mixed = (share > 0.0) & (share < 1.0)
        for chunk in _chunks(texels[mixed]):
            new.append(_cut_faces(part, faces[mixed][chunk], texels[mixed][chunk], opaque))
    return _with_cut_faces(part, keep, new)


def _chunks(texels: NDArray[np.float64]) -> list[slice]:
    """Runs of triangles whose texel boxes hold about CELLS_PER_CHUNK texels
    together (a triangle larger than that alone), which bounds the memory of
    one cutting step."""
    cells = np.prod(np.ceil(texels.max(axis=1)) - np.floor(texels.min(axis=1)) + 1, axis=1)
    ends = np.searchsorted(
        np.cumsum(cells), np.arange(1, 1 + int(cells.sum() // CELLS_PER_CHUNK) + 1) * CELLS_PER_CHUNK
    )
    bounds = np.unique(np.concatenate([[0], np.minimum(ends + 1, len(texels)), [len(texels)]]))
    return [slice(a, b) for a, b in itertools.pairwise(bounds)]


def _opaque_texels(material: SourceMaterial) -> NDArray[np.bool_] | None:
    # Alpha without a cutoff is coverage the file does not ask to test (a glTF
    # OPAQUE material, say): the surface is whole.
    if material.alpha is None or material.alpha.size == 0 or material.alpha_cutoff is None:
        return None
    return material.alpha >= material.alpha_cutoff


def _opaque_share(opaque: NDArray[np.bool_], texels: NDArray[np.float64]) -> NDArray[np.float64]:
    """For each triangle (texel coordinates of its corners), the share of
    opaque texels among those its texture-space bounding box covers: 1 and 0
    need no cutting. Triangles without area in texture space show one texel."""
    low = np.floor(texels.min(axis=1)).astype(np.int64)
    high = np.maximum(np.ceil(texels.max(axis=1)).astype(np.int64), low + 1)
    flat = triangle_areas(texels) == 0
    centre = np.floor(texels.mean(axis=1)).astype(np.int64)
    low[flat], high[flat] = centre[flat], centre[flat] + 1
    table = _PeriodicCounts(opaque)
    area = np.prod(high - low, axis=1).astype(np.float64)
    return table.count(low, high) / area


class _PeriodicCounts:
    """Opaque texels in any box of the texture repeated without end (texture
    coordinates wrap), from one summed-area table."""

    def __init__(self, opaque: NDArray[np.bool_]) -> None:
        self.height, self.width = opaque.shape
        self.table = np.zeros((self.height + 1, self.width + 1), dtype=np.int64)
        self.table[1:, 1:] = opaque.astype(np.int64).cumsum(axis=0).cumsum(axis=1)

    def below(self, u: NDArray[np.int64], v: NDArray[np.int64]) -> NDArray[np.int64]:
        """Opaque texels with column < u and row < v, counted from column 0 and row 0."""
        qu, ru = np.divmod(u, self.width)
        qv, rv = np.divmod(v, self.height)
        t = self.table
        count: NDArray[np.int64] = qu * qv * t[-1, -1] + qu * t[rv, -1] + qv * t[-1, ru] + t[rv, ru]
        return count

    def count(self, low: NDArray[np.int64], high: NDArray[np.int64]) -> NDArray[np.int64]:
        (u0, v0), (u1, v1) = low.T, high.T
        return self.below(u1, v1) - self.below(u0, v1) - self.below(u1, v0) + self.below(u0, v0)


def _cut_faces(
    part: Part, faces: NDArray[np.int64], texels: NDArray[np.float64], opaque: NDArray[np.bool_]
) -> tuple[NDArray[np.float64], NDArray[np.int64]]:
    """The opaque pieces of `faces` as triangles (T, 3, attributes), with the face each came from."""
    corners = part.faces[faces]
    normals = part.normals[corners] if part.normals is not None else np.zeros((len(faces), 3, 3))
    attributes = np.concatenate([texels, part.vertices[corners], part.uvs[corners], normals], axis=2)
    boxes, box_face = _opaque_boxes(texels, opaque)
    polygons = triangles_as_polygons(attributes[box_face])
    for column, (low, high) in ((_U, (0, 1)), (_V, (2, 3))):
        polygons = clip_polygons(polygons, column, boxes[:, low].astype(np.float64), keep_below=False)
        polygons = clip_polygons(polygons, column, boxes[:, high].astype(np.float64), keep_below=True)
    triangles, polygon = fan_triangles(polygons)
    solid = triangle_areas(triangles[:, :, _TEXEL]) > 0
    return triangles[solid], faces[box_face[polygon[solid]]]


def _opaque_boxes(
    texels: NDArray[np.float64], opaque: NDArray[np.bool_]
) -> tuple[NDArray[np.int64], NDArray[np.int64]]:
    """Boxes of opaque texels that together make up the opaque texels of each
    triangle's texel box, as [first column, column after the last, first row,
    row after the last], and the triangle of each: the runs of opaque texels
    along each row, runs alike in consecutive rows joined into one box."""
    runs, run_face, run_row = _opaque_runs(texels, opaque)
    order = np.lexsort((run_row, runs[:, 1], runs[:, 0], run_face))
    runs, run_face, run_row = runs[order], run_face[order], run_row[order]
    continues = np.r_[
        False,
        (run_face[1:] == run_face[:-1]) & np.all(runs[1:] == runs[:-1], axis=1) & (run_row[1:] == run_row[:-1] + 1),
    ]
    starts = np.nonzero(~continues)[0]
    ends = np.r_[starts[1:], len(runs)] - 1
    boxes = np.stack([runs[starts, 0], runs[starts, 1], run_row[starts], run_row[ends] + 1], axis=1)
    return boxes, run_face[starts]


def _opaque_runs(
    texels: NDArray[np.float64], opaque: NDArray[np.bool_]
) -> tuple[NDArray[np.int64], NDArray[np.int64], NDArray[np.int64]]:
    """The runs of opaque texels along each row of each triangle's texel box,
    as [first column, column after the last], with their triangle and row."""
    low = np.floor(texels.min(axis=1)).astype(np.int64)
    high = np.maximum(np.ceil(texels.max(axis=1)).astype(np.int64), low + 1)
    width, height = (high - low).T
    count = width * height
    face = np.repeat(np.arange(len(texels)), count)
    cell = np.arange(len(face)) - np.repeat(np.cumsum(count) - count, count)
    step = cell % width[face]
    row = low[face, 1] + cell // width[face]
    column = low[face, 0] + step
    rows, columns = opaque.shape
    solid = opaque[row % rows, column % columns]
    first, last = step == 0, step == width[face] - 1
    starts = solid & (first | ~np.r_[False, solid[:-1]])
    ends = solid & (last | ~np.r_[solid[1:], False])
    runs = np.stack([column[starts], column[ends] + 1], axis=1)
    return runs, face[starts], row[starts]


def _with_cut_faces(
    part: Part, keep: NDArray[np.bool_], new: list[tuple[NDArray[np.float64], NDArray[np.int64]]]
) -> Part:
    """The part with its kept faces on the original vertices and the cut
    triangles on vertices of their own."""
    triangles = np.concatenate([t for t, _ in new]) if new else np.zeros((0, 3, 10))
    sources = np.concatenate([s for _, s in new]) if new else np.zeros(0, dtype=np.int64)
    corners = triangles.reshape(-1, triangles.shape[2])
    first = len(part.vertices)
    faces = np.concatenate([part.faces[keep], first + np.arange(len(corners), dtype=np.int64).reshape(-1, 3)])
    normals = None if part.normals is None else np.concatenate([part.normals, corners[:, _NORMAL]])
    return dataclasses.replace(
        part,
        vertices=np.concatenate([part.vertices, corners[:, _POSITION]]),
        normals=normals,
        uvs=np.concatenate([part.uvs, corners[:, _UV]]),
        faces=faces,
        face_materials=np.concatenate([part.face_materials[keep], part.face_materials[sources]]),
        materials=[_without_alpha(m) for m in part.materials],
    )


def _without_alpha(material: SourceMaterial) -> SourceMaterial:
    """The material once its holes are cut. Clear texels next to opaque ones
    take their neighbour's colour, so that a sample landing on a cut edge
    sees the opaque side's colour either way."""
    opaque = _opaque_texels(material)
    if opaque is None:
        return material
    texture = material.texture
    if texture is not None and texture.shape[:2] == opaque.shape:
        texture = _bled(texture, opaque)
    return dataclasses.replace(material, texture=texture, alpha=None, alpha_cutoff=None)


def _bled(texture: NDArray[np.float32], opaque: NDArray[np.bool_]) -> NDArray[np.float32]:
    texture, filled = texture.copy(), opaque.copy()
    for axis, shift in ((0, 1), (0, -1), (1, 1), (1, -1)):
        neighbour = np.roll(opaque, shift, axis=axis)
        take = ~filled & neighbour
        texture[take] = np.roll(texture, shift, axis=axis)[take]
        filled |= take
    return texture
