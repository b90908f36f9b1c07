"""Pictures of a sprite set for people: every view on one sheet, and every view
standing at its offsets on the tile grid, both at twice the size while that
fits in a bounded sheet, eight views to a row."""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence

import numpy as np
from numpy.typing import NDArray
from PIL import Image, ImageDraw, ImageFont

from ..records.canvas import union_box
from ..records.sprite import Sprite, TrueColour
from ..render.renderer import TILE_HALF_SIZE

SCALE = 2
COLUMNS = 8
PADDING = 8
LABEL_HEIGHT = 14
LABEL_WIDTH = 112  # room for the longest label, "31: x -1234, y -1234"
BACKGROUND = (128, 128, 128)
LABEL_COLOR = (255, 255, 255)
GRID_COLOR = (176, 176, 176)
ORIGIN_TILE_COLOR = (146, 146, 146)
ORIGIN_COLOR = (255, 64, 64)
ORIGIN_ARM = 2
# One tile on screen: a tile edge moves TILE_HALF_WIDTH right and TILE_HALF_HEIGHT up.
TILE_HALF_WIDTH, TILE_HALF_HEIGHT = TILE_HALF_SIZE
# The grid preview takes in the origin's tile when the sprites are at most this
# many pixels from it.
ORIGIN_REACH = 12 * 2 * TILE_HALF_WIDTH
# Pixels of one preview sheet at most: 48 MB as RGB.
MAX_PREVIEW_PIXELS = 16 * 1024 * 1024


def sprite_rgba(sprite: Sprite, palette: NDArray[np.uint8]) -> Image.Image:
    """The sprite in its palette colours, index 0 transparent."""
    rgba = np.zeros((*sprite.pixels.shape, 4), dtype=np.uint8)
    rgba[..., :3] = palette[sprite.pixels]
    rgba[..., 3] = np.where(sprite.pixels != 0, 255, 0)
    return Image.fromarray(rgba)


def sheet_preview(sprites: Sequence[Sprite], palette: NDArray[np.uint8]) -> Image.Image:
    """Every view at 2x, centred in a cell and labelled with its index and offsets
    (smaller, or every k-th view, when that would pass MAX_PREVIEW_PIXELS)."""
    return _sheet_of(sprites, lambda sprite: sprite_rgba(sprite, palette))


def true_colour_preview(true_colours: Sequence[TrueColour]) -> Image.Image:
    """The shaded colours each view's sprite was matched from, laid out as
    sheet_preview lays out the sprites: what the palette loses shows side by side."""
    return _sheet_of(true_colours, lambda colours: Image.fromarray(colours.rgba))


def _sheet_of[Shown: (Sprite, TrueColour)](
    pictures: Sequence[Shown], draw: Callable[[Shown], Image.Image]
) -> Image.Image:
    width = max(s.width for s in pictures)
    height = max(s.height for s in pictures)
    scale, shown = _layout(len(pictures), width, height)
    cells = []
    for index in shown:
        picture = pictures[index]
        cell = _cell(_size(width, scale), _size(height, scale))
        image = _scaled(draw(picture), scale)
        position = (cell.width - image.width) // 2, PADDING + (_size(height, scale) - image.height) // 2
        _paste_sprite(cell, image, position)
        _label(cell, f"{index}: x {picture.x_offset}, y {picture.y_offset}")
        cells.append(cell)
    return _sheet(cells)


def grid_preview(
    sprites: Sequence[Sprite], palette: NDArray[np.uint8], tile_centre: tuple[int, int] = (0, 0)
) -> Image.Image:
    """Every view drawn at its offsets over the tile diamonds, with the object's
    origin marked, at 2x, so that misplaced offsets stand out. The picture spans
    the sprites, and the origin's tile when it is near them. The diamonds are
    laid out with a tile centred at `tile_centre` from the origin: objects of
    several tiles are centred on their footprint, whose centre can be a corner."""
    left, top, right, bottom = _picture_box(sprites)
    origin = (-left, -top)
    base = Image.new("RGB", (right - left, bottom - top), BACKGROUND)
    _draw_tiles(base, (origin[0] + tile_centre[0], origin[1] + tile_centre[1]))
    scale, shown = _layout(len(sprites), base.width, base.height)
    cells = []
    for index in shown:
        sprite = sprites[index]
        canvas = base.copy()
        _paste_sprite(canvas, sprite_rgba(sprite, palette), (sprite.x_offset - left, sprite.y_offset - top))
        _draw_origin(canvas, origin)
        image = _scaled(canvas, scale)
        cell = _cell(image.width, image.height)
        cell.paste(image, (PADDING, PADDING))
        _label(cell, f"{index}: x {sprite.x_offset}, y {sprite.y_offset}")
        cells.append(cell)
    return _sheet(cells)


def _picture_box(sprites: Sequence[Sprite]) -> tuple[int, int, int, int]:
    """Left, top, right and bottom (exclusive) of what the grid preview shows,
    in screen pixels from the origin: the sprites and a tile around them, and
    the origin's tile unless it is far away (a model placed far from its
    origin would make the picture huge and all but empty)."""
    box = union_box(sprites)
    left, top = box.left - 2 * TILE_HALF_WIDTH, box.top - 2 * TILE_HALF_HEIGHT
    right, bottom = box.right + 2 * TILE_HALF_WIDTH, box.bottom + 2 * TILE_HALF_HEIGHT
    gap = max(left, -right, top, -bottom, 0)
    if gap > ORIGIN_REACH:
        return left, top, right, bottom
    around = 2 * TILE_HALF_WIDTH, 2 * TILE_HALF_HEIGHT
    return min(left, -around[0]), min(top, -around[1]), max(right, around[0] + 1), max(bottom, around[1] + 1)


def _layout(count: int, width: int, height: int) -> tuple[float, range]:
    """The scale of the pictures and which of COUNT views a sheet shows: all at
    2x, else all at 1x, else every k-th view (and smaller still if one view
    alone is too large), so that no sheet passes MAX_PREVIEW_PIXELS."""
    for scale in (SCALE, 1.0):
        if _sheet_pixels(count, width, height, scale) <= MAX_PREVIEW_PIXELS:
            return scale, range(count)
    scale = 1.0
    while _sheet_pixels(1, width, height, scale) > MAX_PREVIEW_PIXELS:
        scale /= 2
    stride = 1
    while _sheet_pixels(math.ceil(count / stride), width, height, scale) > MAX_PREVIEW_PIXELS:
        stride += 1
    return scale, range(0, count, stride)


def _sheet_pixels(cells: int, width: int, height: int, scale: float) -> int:
    columns = min(COLUMNS, cells)
    rows = math.ceil(cells / columns)
    cell = _cell_size(_size(width, scale), _size(height, scale))
    return columns * rows * cell[0] * cell[1]


def _size(pixels: int, scale: float) -> int:
    return max(1, int(pixels * scale))


def _draw_tiles(canvas: Image.Image, origin: tuple[int, int]) -> None:
    """The tile diamonds over the whole canvas, the origin's tile shaded."""
    draw = ImageDraw.Draw(canvas)
    ox, oy = origin
    # Tile (a, b) lies a tiles along model x and b along model z from the
    # origin's; its centre is u = a - b half widths right, v = a + b half heights up.
    us = range(math.floor(-ox / TILE_HALF_WIDTH) - 1, math.ceil((canvas.width - ox) / TILE_HALF_WIDTH) + 2)
    vs = range(math.floor((oy - canvas.height) / TILE_HALF_HEIGHT) - 1, math.ceil(oy / TILE_HALF_HEIGHT) + 2)
    for u in us:
        for v in vs:
            if (u + v) % 2:
                continue
            cx = ox + TILE_HALF_WIDTH * u
            cy = oy - TILE_HALF_HEIGHT * v
            diamond = [
                (cx + TILE_HALF_WIDTH, cy),
                (cx, cy - TILE_HALF_HEIGHT),
                (cx - TILE_HALF_WIDTH, cy),
                (cx, cy + TILE_HALF_HEIGHT),
            ]
            fill = ORIGIN_TILE_COLOR if u == v == 0 else None
            draw.polygon(diamond, fill=fill, outline=GRID_COLOR)


def _draw_origin(canvas: Image.Image, origin: tuple[int, int]) -> None:
    x, y = origin
    draw = ImageDraw.Draw(canvas)
    draw.line([(x - ORIGIN_ARM, y), (x + ORIGIN_ARM, y)], fill=ORIGIN_COLOR)
    draw.line([(x, y - ORIGIN_ARM), (x, y + ORIGIN_ARM)], fill=ORIGIN_COLOR)


def _paste_sprite(canvas: Image.Image, sprite: Image.Image, position: tuple[int, int]) -> None:
    # A sprite's alpha is all or nothing: a masked paste draws it exactly, and
    # costs far less than blending.
    canvas.paste(sprite, position, mask=sprite)


def _scaled(image: Image.Image, scale: float) -> Image.Image:
    return image.resize((_size(image.width, scale), _size(image.height, scale)), Image.Resampling.NEAREST)


def _cell_size(width: int, height: int) -> tuple[int, int]:
    return max(width, LABEL_WIDTH) + 2 * PADDING, height + 2 * PADDING + LABEL_HEIGHT


def _cell(width: int, height: int) -> Image.Image:
    return Image.new("RGB", _cell_size(width, height), BACKGROUND)


def _label(cell: Image.Image, text: str) -> None:
    font = ImageFont.load_default()
    ImageDraw.Draw(cell).text((PADDING, cell.height - PADDING - LABEL_HEIGHT + 2), text, fill=LABEL_COLOR, font=font)


def _sheet(cells: Sequence[Image.Image]) -> Image.Image:
    columns = min(COLUMNS, len(cells))
    rows = math.ceil(len(cells) / columns)
    width, height = cells[0].size
    sheet = Image.new("RGB", (columns * width, rows * height), BACKGROUND)
    for index, cell in enumerate(cells):
        sheet.paste(cell, ((index % columns) * width, (index // columns) * height))
    return sheet
