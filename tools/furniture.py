"""Generate flat-faced furniture models (a chair, a table and an open box
shelf) as glTF 2 binaries, for looking at how dithering and anchors treat
large flat surfaces. Every piece is built from boxes whose faces have their
own vertices, so each face is one flat colour; the models are y-up with their
origin on the floor under one corner, as furniture from an editor often is.

The chair's back and the shelf's open side tell left from right and front
from back: the chair's back is at -z, the shelf opens towards +z and has
its drawer column on +x.

Usage: furniture.py OUTPUT_DIR   writes chair.glb, table.glb and shelf.glb
"""

from __future__ import annotations

import sys
from pathlib import Path

import numpy as np
import trimesh

# Materials: name and sRGB base colour.
WOOD = ("wood", (150, 96, 52, 255))
DARK_WOOD = ("dark_wood", (92, 58, 34, 255))
PAINT = ("paint", (70, 110, 150, 255))
CUSHION = ("cushion", (170, 60, 50, 255))

# A box: (x0, y0, z0), (x1, y1, z1) corners in metres, and its material.
Box = tuple[tuple[float, float, float], tuple[float, float, float], tuple[str, tuple[int, int, int, int]]]


def chair() -> list[Box]:
    legs = [((x, 0.0, z), (x + 0.05, 0.42, z + 0.05), WOOD) for x in (0.0, 0.40) for z in (0.0, 0.40)]
    return [
        *legs,
        ((0.0, 0.42, 0.0), (0.45, 0.47, 0.45), WOOD),
        ((0.03, 0.47, 0.05), (0.42, 0.51, 0.43), CUSHION),
        ((0.0, 0.47, 0.0), (0.45, 0.95, 0.05), DARK_WOOD),
    ]


def table() -> list[Box]:
    legs = [((x, 0.0, z), (x + 0.07, 0.70, z + 0.07), DARK_WOOD) for x in (0.03, 1.10) for z in (0.03, 0.60)]
    return [*legs, ((0.0, 0.70, 0.0), (1.20, 0.75, 0.70), WOOD)]


def shelf() -> list[Box]:
    width, height, depth, board = 0.90, 1.20, 0.35, 0.03
    frame = [
        ((0.0, 0.0, 0.0), (board, height, depth), PAINT),
        ((width - board, 0.0, 0.0), (width, height, depth), PAINT),
        ((0.0, 0.0, 0.0), (width, height, board), PAINT),
        ((0.0, height - board, 0.0), (width, height, depth), PAINT),
    ]
    boards = [((board, y, board), (width - board, y + board, depth), PAINT) for y in (0.0, 0.40, 0.80)]
    divider = [((0.58, 0.0, board), (0.58 + board, 0.40, depth), PAINT)]
    drawers = [((0.61, 0.05 + 0.175 * k, depth - 0.02), (0.84, 0.2 + 0.175 * k, depth), WOOD) for k in range(2)]
    return frame + boards + divider + drawers


MODELS = {"chair": chair, "table": table, "shelf": shelf}


def flat_box(low: tuple[float, float, float], high: tuple[float, float, float], material) -> trimesh.Trimesh:
    box = trimesh.creation.box(bounds=np.array([low, high]))
    box.unmerge_vertices()  # each face its own vertices, hence its own normal
    name, color = material
    box.visual = trimesh.visual.TextureVisuals(
        material=trimesh.visual.material.PBRMaterial(
            name=name, baseColorFactor=color, metallicFactor=0.0, roughnessFactor=0.8
        )
    )
    return box


def model_scene(boxes: list[Box]) -> trimesh.Scene:
    scene = trimesh.Scene()
    for i, (low, high, material) in enumerate(boxes):
        scene.add_geometry(flat_box(low, high, material), node_name=f"part{i}", geom_name=f"part{i}")
    return scene


def main(out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    for name, make in MODELS.items():
        model_scene(make()).export(out / f"{name}.glb")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(Path(sys.argv[1]))
