"""Objects that cover several tiles, cut into one sprite per tile.

A tile game draws tile by tile, back to front, so an object larger than a
tile is drawn as one piece per tile of its footprint. The footprint is
centred on the anchor, `width` tiles along the model's x axis and `depth`
along its z axis. The geometry is cut exactly at the vertical tile planes;
each tile's scene holds its own part as it is and every other part as mask
geometry, which hides what lies behind it and still casts shadows and
occludes, so a piece shows its tile's part only where it is nearest to the
viewer. Geometry beyond the footprint belongs to the nearest edge tile.

Tiles on screen: `tile` [i, j] counts tiles of the footprint as the view
turns it, i towards the screen's upper right and j towards its lower right,
from 0 at the footprint's left corner. A piece's offsets are relative to its
tile's drawing origin, the screen point of the tile's centre at the anchor's
height.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from ..description.schema import ConfigError
from ..description.settings import ObjectConfig
from ..geometry.clipping import clip_polygons, fan_triangles, triangle_areas, triangles_as_polygons
from ..records.canvas import on_common_canvas
from ..records.sprite import Piece, Sprite
from ..render.renderer import MAX_MESHES, MESH_MASK, PROJECTION_PER_TILE
from ..render.submission import Submission
from .prepare import merged

# Renderer axes the footprint spans: x, and z (the model's z, mirrored).
_GROUND_AXES = (0, 2)
# Turns that keep a footprint on the tile grid: quarter turns.
QUARTER_TURN_ROTATIONS = (1, 2, 4)


def check_footprint_views(config: ObjectConfig) -> None:
    """A footprint of several tiles stays on the grid only under quarter turns
    and without tilts; refuse other views before anything is rendered."""
    if config.footprint == (1, 1):
        return
    where = f"{config.source or 'the description'}: a footprint of {config.footprint[0]}x{config.footprint[1]} tiles"
    if config.views.rotations not in QUARTER_TURN_ROTATIONS:
        raise ConfigError(
            f"{where} turns by quarter turns only: 'views.rotations' must be 1, 2 or 4, not {config.views.rotations}"
        )
    if config.views.tilts:
        raise ConfigError(f"{where} cannot be tilted: remove 'views.tilts'")


@dataclass(frozen=True)
class TileScene:
    """The scene rendered for one tile: `cell` [p, q] is the tile's place in
    the footprint along renderer x and z, `centre` its centre in scene units."""

    cell: tuple[int, int]
    centre: NDArray[np.float64]
    submissions: list[Submission]


def tile_scenes(submissions: Sequence[Submission], tiles: tuple[int, int], units_per_tile: float) -> list[TileScene]:
    """One scene per tile of a footprint `tiles` = (width, depth)."""
    edges = [_interior_edges(count, units_per_tile) for count in tiles]
    parts: dict[tuple[int, int], list[Submission]] = {}
    for submission in submissions:
        for cell, piece in _split(submission, edges).items():
            parts.setdefault(cell, []).append(piece)
    cells = [(p, q) for p in range(tiles[0]) for q in range(tiles[1])]
    return [TileScene(cell, _cell_centre(cell, tiles, units_per_tile), _scene_of(cell, parts)) for cell in cells]


def _interior_edges(count: int, units_per_tile: float) -> NDArray[np.float64]:
    """The planes between the tiles of a row of `count` tiles centred on 0."""
    return (np.arange(1, count) - count / 2.0) * units_per_tile


def _cell_centre(cell: tuple[int, int], tiles: tuple[int, int], units_per_tile: float) -> NDArray[np.float64]:
    centre = np.zeros(3)
    for axis, index, count in zip(_GROUND_AXES, cell, tiles, strict=True):
        centre[axis] = (index + 0.5 - count / 2.0) * units_per_tile
    return centre


def _scene_of(cell: tuple[int, int], parts: dict[tuple[int, int], list[Submission]]) -> list[Submission]:
    """The tile's own parts as they are, every other tile's parts as mask
    geometry. The renderer takes a limited number of meshes, so the mask
    geometry is joined first: the tile's own meshes stay exactly as they are
    in the whole object, and so does its picture."""
    own = parts.get(cell, [])
    others = [
        dataclasses.replace(s, mask=s.mask | MESH_MASK)
        for other, pieces in parts.items()
        if other != cell
        for s in pieces
    ]
    if len(own) + len(others) <= MAX_MESHES:
        return own + others
    masks = merged(others)
    return own + masks if len(own) + len(masks) <= MAX_MESHES else merged(own + others)


# --- cutting one mesh at the tile planes --------------------------------------------


def _split(s: Submission, edges: list[NDArray[np.float64]]) -> dict[tuple[int, int], Submission]:
    """The faces of `s` by tile; faces that cross a tile plane are cut there."""
    world = s.world_vertices()
    ground = world[:, _GROUND_AXES]
    cell_of_vertex = np.stack([np.searchsorted(e, ground[:, k], side="right") for k, e in enumerate(edges)], axis=1)
    corner_cells = cell_of_vertex[s.faces]
    whole = np.all(corner_cells == corner_cells[:, :1], axis=(1, 2))
    kept = {
        cell: np.nonzero(whole & np.all(corner_cells[:, 0] == cell, axis=1))[0]
        for cell in map(tuple, np.unique(corner_cells[whole, 0], axis=0))
    }
    crossing = np.nonzero(~whole)[0]
    cut = _cut_faces(s, ground, crossing, corner_cells[crossing], edges)
    none = np.zeros(0, dtype=np.int64)
    return {cell: _piece(s, kept.get(cell, none), cut.get(cell)) for cell in sorted(set(kept) | set(cut))}


# Attribute columns of the polygons being cut: ground position first.
_GROUND, _POSITION, _NORMAL, _UV = slice(0, 2), slice(2, 5), slice(5, 8), slice(8, 10)


def _cut_faces(
    s: Submission,
    ground: NDArray[np.float64],
    faces: NDArray[np.int64],
    corner_cells: NDArray[np.int64],
    edges: list[NDArray[np.float64]],
) -> dict[tuple[int, int], tuple[NDArray[np.float64], NDArray[np.int64]]]:
    """Triangles (T, 3, attributes) and their source faces for every tile the faces cross."""
    if len(faces) == 0:
        return {}
    corners = s.faces[faces]
    attributes = np.concatenate(
        [ground[corners], s.vertices[corners], s.normals[corners], s.uvs[corners]], axis=2, dtype=np.float64
    )
    low, high = corner_cells.min(axis=1), corner_cells.max(axis=1)
    # One polygon per face and tile it overlaps.
    span = high - low + 1
    repeat = span[:, 0] * span[:, 1]
    source = np.repeat(np.arange(len(faces)), repeat)
    step = np.arange(len(source)) - np.repeat(np.cumsum(repeat) - repeat, repeat)
    cells = low[source] + np.stack([step // span[source, 1], step % span[source, 1]], axis=1)
    polygons = triangles_as_polygons(attributes[source])
    for axis, e in enumerate(edges):
        bounds = np.concatenate([[-np.inf], e, [np.inf]])
        polygons = clip_polygons(polygons, axis, bounds[cells[:, axis]], keep_below=False)
        polygons = clip_polygons(polygons, axis, bounds[cells[:, axis] + 1], keep_below=True)
    triangles, polygon = fan_triangles(polygons)
    solid = triangle_areas(triangles[:, :, _POSITION]) > 0
    triangles, polygon = triangles[solid], polygon[solid]
    result = {}
    for cell in map(tuple, np.unique(cells[polygon], axis=0)):
        chosen = np.all(cells[polygon] == cell, axis=1)
        result[cell] = (triangles[chosen], faces[source[polygon[chosen]]])
    return result


def _piece(
    s: Submission, kept: NDArray[np.int64], cut: tuple[NDArray[np.float64], NDArray[np.int64]] | None
) -> Submission:
    """The tile's part of `s`: its whole faces on the original vertices, the
    cut triangles on vertices of their own. All vertices stay, so that every
    tile's scene has the bounds, and so the frame, of the whole object."""
    triangles, sources = cut if cut is not None else (np.zeros((0, 3, 10)), np.zeros(0, dtype=np.int64))
    corners = triangles.reshape(-1, triangles.shape[2])
    first = len(s.vertices)
    new_faces = first + np.arange(len(corners), dtype=np.int64).reshape(-1, 3)
    return dataclasses.replace(
        s,
        vertices=np.concatenate([s.vertices, corners[:, _POSITION]]).astype(np.float32),
        normals=np.concatenate([s.normals, corners[:, _NORMAL]]).astype(np.float32),
        uvs=np.concatenate([s.uvs, corners[:, _UV]]).astype(np.float32),
        faces=np.concatenate([s.faces[kept].astype(np.int64), new_faces]).astype(np.uint32),
        face_materials=np.concatenate([s.face_materials[kept], s.face_materials[sources]]).astype(np.uint32),
    )


# --- pieces on screen ------------------------------------------------------------


def tile_origins(
    scenes: Sequence[TileScene], view_matrix: NDArray[np.float32], units_per_tile: float
) -> list[tuple[tuple[int, int], tuple[int, int]]]:
    """For each scene, its tile [i, j] in the turned footprint and its drawing
    origin on screen. The view must turn the ground plane onto itself by
    quarter turns, which the description's checks make sure of."""
    centres = np.array([s.centre for s in scenes]) @ view_matrix.astype(np.float64).T / units_per_tile
    screen = centres @ PROJECTION_PER_TILE[:2].T
    # i runs along renderer x, j along -z; both start at 0.
    i = centres[:, 0] - centres[:, 0].min()
    j = centres[:, 2].max() - centres[:, 2]
    return [((round(a), round(b)), (round(x), round(y))) for a, b, (x, y) in zip(i, j, screen, strict=True)]


def view_pieces(
    scenes: Sequence[TileScene],
    whole: Sprite,
    coverages: Sequence[Sprite],
    view_matrix: NDArray[np.float32],
    units_per_tile: float,
) -> list[Piece]:
    """The pieces of one view, back to front (tiles further up the screen
    first, left to right among tiles at the same distance), cut from the
    whole-object sprite where each tile's render covers it. The tile's render
    decides where its piece shows; the colours come from the whole object, so
    shading and the dither pattern run on across the seams (a tile's own render
    averages its edge pixels over its own part only). A covered pixel that no
    tile's render claims goes to the front piece, so that none is lost."""
    placed = sorted(
        zip(tile_origins(scenes, view_matrix, units_per_tile), coverages, strict=True),
        key=lambda item: (item[0][0][1] - item[0][0][0], item[0][1][0]),
    )
    canvases = on_common_canvas(whole, *(coverage for _, coverage in placed))
    pixels, claims = canvases[0], np.array(canvases[1:]) != 0
    claims[-1] |= ~claims.any(axis=0)
    left = min(whole.x_offset, *(c.x_offset for _, c in placed))
    top = min(whole.y_offset, *(c.y_offset for _, c in placed))
    return [
        Piece(tile, origin, _cropped(np.where(claim, pixels, 0).astype(np.uint8), left, top))
        for ((tile, origin), _), claim in zip(placed, claims, strict=True)
    ]


def _cropped(pixels: NDArray[np.uint8], left: int, top: int) -> Sprite:
    """The covered box of a canvas whose top-left pixel lies at (left, top);
    a single transparent pixel at the canvas corner when nothing is covered."""
    rows, columns = np.nonzero(pixels.any(axis=1))[0], np.nonzero(pixels.any(axis=0))[0]
    if len(rows) == 0:
        return Sprite(np.zeros((1, 1), dtype=np.uint8), left, top)
    box = pixels[rows[0] : rows[-1] + 1, columns[0] : columns[-1] + 1]
    return Sprite(np.ascontiguousarray(box), left + int(columns[0]), top + int(rows[0]))
