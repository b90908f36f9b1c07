"""Pictures of a sprite set for people: every view on one sheet, and every view
standing at its offsets on the tile grid, both at twice the size."""

from __future__ import annotations

import math
from collections.abc import Sequence

import numpy as np
from numpy.typing import NDArray
from PIL import Image, ImageDraw, ImageFont

from .render import Sprite

SCALE = 2
COLUMNS = 8
PADDING = 8
LABEL_HEIGHT = 14
LABEL_WIDTH = 112  # room for the longest label, "31: x -1234, y -1234"
BACKGROUND = (128, 128, 128, 255)
LABEL_COLOR = (255, 255, 255, 255)
GRID_COLOR = (176, 176, 176, 255)
ORIGIN_TILE_COLOR = (146, 146, 146, 255)
ORIGIN_COLOR = (255, 64, 64, 255)
ORIGIN_ARM = 2
# One tile on screen: a tile edge moves TILE_HALF_WIDTH right and TILE_HALF_HEIGHT up.
TILE_HALF_WIDTH = 32
TILE_HALF_HEIGHT = 16
MAX_GRID_RADIUS = 12


def sprite_rgba(sprite: Sprite, palette: NDArray[np.uint8]) -> Image.Image:
    """The sprite in its palette colours, index 0 transparent."""
    rgba = np.zeros((*sprite.pixels.shape, 4), dtype=np.uint8)
    rgba[..., :3] = palette[sprite.pixels]
    rgba[..., 3] = np.where(sprite.pixels != 0, 255, 0)
    return Image.fromarray(rgba)


def sheet_preview(sprites: Sequence[Sprite], palette: NDArray[np.uint8]) -> Image.Image:
    """Every view at 2x, centred in a cell and labelled with its index and offsets."""
    width = max(s.width for s in sprites) * SCALE
    height = max(s.height for s in sprites) * SCALE
    cells = [_cell(width, height) for _ in sprites]
    for index, (cell, sprite) in enumerate(zip(cells, sprites, strict=True)):
        image = _scaled(sprite_rgba(sprite, palette))
        cell.alpha_composite(image, ((cell.width - image.width) // 2, PADDING + (height - image.height) // 2))
        _label(cell, f"{index}: x {sprite.x_offset}, y {sprite.y_offset}")
    return _sheet(cells)


def grid_preview(sprites: Sequence[Sprite], palette: NDArray[np.uint8]) -> Image.Image:
    """Every view drawn at its offsets over tile diamonds centred on the object's
    origin, at 2x, so that misplaced offsets stand out."""
    left = min(s.x_offset for s in sprites)
    right = max(s.x_offset + s.width for s in sprites)
    radius = _grid_radius(max(-left, right))
    reach_x = TILE_HALF_WIDTH * (2 * radius + 1)
    reach_y = TILE_HALF_HEIGHT * (2 * radius + 1)
    left, right = min(left, -reach_x), max(right, reach_x + 1)
    top = min(min(s.y_offset for s in sprites), -reach_y)
    bottom = max(max(s.y_offset + s.height for s in sprites), reach_y + 1)
    cells = []
    for index, sprite in enumerate(sprites):
        canvas = Image.new("RGBA", (right - left, bottom - top), BACKGROUND)
        _draw_tiles(canvas, (-left, -top), radius)
        canvas.alpha_composite(sprite_rgba(sprite, palette), (sprite.x_offset - left, sprite.y_offset - top))
        _draw_origin(canvas, (-left, -top))
        cell = _cell(canvas.width * SCALE, canvas.height * SCALE)
        cell.alpha_composite(_scaled(canvas), (PADDING, PADDING))
        _label(cell, f"{index}: x {sprite.x_offset}, y {sprite.y_offset}")
        cells.append(cell)
    return _sheet(cells)


def _grid_radius(reach: int) -> int:
    """Tiles on each side of the origin's tile so that the grid spans the sprites."""
    return min(max(1, math.ceil((reach / TILE_HALF_WIDTH - 1) / 2)), MAX_GRID_RADIUS)


def _draw_tiles(canvas: Image.Image, origin: tuple[int, int], radius: int) -> None:
    draw = ImageDraw.Draw(canvas)
    ox, oy = origin
    for a in range(-radius, radius + 1):
        for b in range(-radius, radius + 1):
            # Tile (a, b) lies a tiles along model x and b along model z from the origin's.
            cx = ox + TILE_HALF_WIDTH * (a - b)
            cy = oy - TILE_HALF_HEIGHT * (a + b)
            diamond = [
                (cx + TILE_HALF_WIDTH, cy),
                (cx, cy - TILE_HALF_HEIGHT),
                (cx - TILE_HALF_WIDTH, cy),
                (cx, cy + TILE_HALF_HEIGHT),
            ]
            fill = ORIGIN_TILE_COLOR if a == b == 0 else None
            draw.polygon(diamond, fill=fill, outline=GRID_COLOR)


def _draw_origin(canvas: Image.Image, origin: tuple[int, int]) -> None:
    x, y = origin
    draw = ImageDraw.Draw(canvas)
    draw.line([(x - ORIGIN_ARM, y), (x + ORIGIN_ARM, y)], fill=ORIGIN_COLOR)
    draw.line([(x, y - ORIGIN_ARM), (x, y + ORIGIN_ARM)], fill=ORIGIN_COLOR)


def _scaled(image: Image.Image) -> Image.Image:
    return image.resize((image.width * SCALE, image.height * SCALE), Image.Resampling.NEAREST)


def _cell(width: int, height: int) -> Image.Image:
    return Image.new("RGBA", (max(width, LABEL_WIDTH) + 2 * PADDING, height + 2 * PADDING + LABEL_HEIGHT), BACKGROUND)


def _label(cell: Image.Image, text: str) -> None:
    font = ImageFont.load_default()
    ImageDraw.Draw(cell).text((PADDING, cell.height - PADDING - LABEL_HEIGHT + 2), text, fill=LABEL_COLOR, font=font)


def _sheet(cells: Sequence[Image.Image]) -> Image.Image:
    columns = min(COLUMNS, len(cells))
    rows = math.ceil(len(cells) / columns)
    width, height = cells[0].size
    sheet = Image.new("RGBA", (columns * width, rows * height), BACKGROUND)
    for index, cell in enumerate(cells):
        sheet.alpha_composite(cell, ((index % columns) * width, (index // columns) * height))
    return sheet
