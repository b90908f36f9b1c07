"""Sprites as the stages hand them on: one image, one tile's piece of it, one image of a set."""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import NDArray

from .view import View


@dataclass(frozen=True, eq=False)
class Sprite:
    """One rendered image: palette indices (height, width), 0 transparent, and
    the screen position of its top-left pixel relative to the object's origin."""

    pixels: NDArray[np.uint8]
    x_offset: int
    y_offset: int

    @property
    def width(self) -> int:
        return int(self.pixels.shape[1])

    @property
    def height(self) -> int:
        return int(self.pixels.shape[0])

    @staticmethod
    def from_result(result: Mapping[str, Any]) -> Sprite:
        """The sprite of a `render_view` or `render_silhouette` result."""
        return Sprite(pixels=result["pixels"], x_offset=int(result["x_offset"]), y_offset=int(result["y_offset"]))


@dataclass(frozen=True, eq=False)
class TrueColour:
    """The shaded colours a sprite was matched from, before the palette:
    sRGB and alpha (height, width, 4), alpha 255 where a surface is shown,
    placed like the sprite."""

    rgba: NDArray[np.uint8]
    x_offset: int
    y_offset: int

    @property
    def width(self) -> int:
        return int(self.rgba.shape[1])

    @property
    def height(self) -> int:
        return int(self.rgba.shape[0])

    @staticmethod
    def from_result(result: Mapping[str, Any]) -> TrueColour:
        """The true colours of a `render_view(..., true_color=True)` result."""
        return TrueColour(rgba=result["true_color"], x_offset=int(result["x_offset"]), y_offset=int(result["y_offset"]))


@dataclass(frozen=True, eq=False)
class RenderedView:
    """One image of a set: `frame` is its animation frame; an object of several
    tiles has its `pieces`, back to front, besides the whole-object sprite;
    `true_colour` is there when it was asked for."""

    view: View
    sprite: Sprite
    silhouette: Sprite | None
    frame: int = 0
    pieces: tuple[Piece, ...] = ()
    true_colour: TrueColour | None = None


@dataclass(frozen=True, eq=False)
class Piece:
    """One tile's sprite of one view. `sprite` offsets are relative to the
    anchor; `origin` is the tile's drawing origin relative to the anchor."""

    tile: tuple[int, int]
    origin: tuple[int, int]
    sprite: Sprite

    @property
    def x_offset(self) -> int:
        return self.sprite.x_offset - self.origin[0]

    @property
    def y_offset(self) -> int:
        return self.sprite.y_offset - self.origin[1]
