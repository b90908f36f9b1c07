"""The one canvas of several sprites: the rectangle that holds them all, in
screen pixels from the object's origin, and each sprite placed on it."""

from __future__ import annotations

from collections.abc import Sequence
from typing import NamedTuple

import numpy as np
from numpy.typing import NDArray

from .sprite import Sprite


class Box(NamedTuple):
    """Left, top, right and bottom (exclusive), in screen pixels."""

    left: int
    top: int
    right: int
    bottom: int

    @property
    def shape(self) -> tuple[int, int]:
        return self.bottom - self.top, self.right - self.left


def union_box(sprites: Sequence[Sprite]) -> Box:
    return Box(
        min(s.x_offset for s in sprites),
        min(s.y_offset for s in sprites),
        max(s.x_offset + s.width for s in sprites),
        max(s.y_offset + s.height for s in sprites),
    )


def window[T: np.generic](canvas: NDArray[T], box: Box, sprite: Sprite) -> NDArray[T]:
    """The part of a canvas covering `box` that `sprite` falls on."""
    x, y = sprite.x_offset - box.left, sprite.y_offset - box.top
    return canvas[y : y + sprite.height, x : x + sprite.width]


def placed(sprite: Sprite, box: Box) -> NDArray[np.uint8]:
    """The sprite's pixels on a transparent canvas covering `box`, which holds it."""
    canvas = np.zeros(box.shape, dtype=np.uint8)
    window(canvas, box, sprite)[...] = sprite.pixels
    return canvas


def on_common_canvas(*sprites: Sprite) -> list[NDArray[np.uint8]]:
    box = union_box(sprites)
    return [placed(s, box) for s in sprites]
