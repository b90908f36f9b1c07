"""One picture of a whole pack: the first view of every object, at the pack's
one scale, standing side by side on rows, so that a candle drawn as large as
the wardrobe stands out. The picture is bounded in size whatever the pack."""

from __future__ import annotations

import math
from collections.abc import Sequence
from pathlib import Path

import numpy as np
from numpy.typing import NDArray
from PIL import Image, ImageDraw, ImageFont

from ..records.sprite import Sprite
from .preview import sprite_rgba

MAX_SIDE = 2048
MAX_ZOOM = 2
PADDING = 6
LABEL_HEIGHT = 12
LABEL_CHARS = 22
CHAR_WIDTH = 6
BACKGROUND = (128, 128, 128, 255)
LABEL_COLOR = (255, 255, 255, 255)


def read_sprite(path: Path) -> Sprite:
    """The palette indices of a sprite PNG the tool wrote; the gallery needs no offsets."""
    with Image.open(path) as image:
        return Sprite(pixels=np.asarray(image, dtype=np.uint8), x_offset=0, y_offset=0)


def pack_gallery(entries: Sequence[tuple[str, Sprite]], palette: NDArray[np.uint8]) -> Image.Image:
    """Every (name, sprite) at the same scale in rows, bottoms aligned and
    labelled, enlarged up to MAX_ZOOM or shrunk to fit MAX_SIDE."""
    label_width = LABEL_CHARS * CHAR_WIDTH
    cell_width = max([label_width, *(s.width for _, s in entries)]) + 2 * PADDING
    columns = max(1, min(len(entries), round(math.sqrt(len(entries) * 2))))
    rows = [entries[i : i + columns] for i in range(0, len(entries), columns)]
    heights = [max(s.height for _, s in row) + 2 * PADDING + LABEL_HEIGHT for row in rows]
    sheet = Image.new("RGBA", (cell_width * columns, max(1, sum(heights))), BACKGROUND)
    draw = ImageDraw.Draw(sheet)
    font = ImageFont.load_default()
    top = 0
    for row, height in zip(rows, heights, strict=True):
        baseline = top + height - PADDING - LABEL_HEIGHT
        for k, (name, sprite) in enumerate(row):
            left = k * cell_width
            sheet.alpha_composite(
                sprite_rgba(sprite, palette), (left + (cell_width - sprite.width) // 2, baseline - sprite.height)
            )
            draw.text((left + PADDING, baseline + 1), name[:LABEL_CHARS], fill=LABEL_COLOR, font=font)
        top += height
    return _fitted(sheet)


def _fitted(sheet: Image.Image) -> Image.Image:
    zoom = MAX_SIDE / max(sheet.size)
    if zoom >= 1:
        whole = min(MAX_ZOOM, math.floor(zoom))
        return sheet.resize((sheet.width * whole, sheet.height * whole), Image.Resampling.NEAREST)
    size = (max(1, int(sheet.width * zoom)), max(1, int(sheet.height * zoom)))
    return sheet.resize(size, Image.Resampling.LANCZOS)
