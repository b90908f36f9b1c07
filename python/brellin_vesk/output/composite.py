"""Tile pieces drawn together, as the game draws them, and how that compares
with the whole-object sprite."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from ..records.canvas import on_common_canvas, union_box, window
from ..records.sprite import Piece, Sprite

SEAM_COLOR = np.array([255, 0, 255])


def composite(pieces: Sequence[Piece]) -> Sprite:
    """The pieces drawn in order at their places, as the game draws them."""
    box = union_box([p.sprite for p in pieces])
    canvas = np.zeros(box.shape, dtype=np.uint8)
    for piece in pieces:
        np.copyto(window(canvas, box, piece.sprite), piece.sprite.pixels, where=piece.sprite.pixels != 0)
    return Sprite(canvas, box.left, box.top)


def seamed_composite(pieces: Sequence[Piece], palette: NDArray[np.uint8]) -> Sprite:
    """The pieces drawn back to front, with the palette colour nearest SEAM_COLOR
    on every pixel whose right or lower neighbour another piece drew: where
    the object was cut, for people to look at."""
    box = union_box([p.sprite for p in pieces])
    drawn = composite(pieces)
    owner = np.full(box.shape, -1)
    for index, piece in enumerate(pieces):
        window(owner, box, piece.sprite)[piece.sprite.pixels != 0] = index
    seams = np.zeros(owner.shape, dtype=bool)
    seams[:, :-1] |= (owner[:, :-1] >= 0) & (owner[:, 1:] >= 0) & (owner[:, :-1] != owner[:, 1:])
    seams[:-1, :] |= (owner[:-1, :] >= 0) & (owner[1:, :] >= 0) & (owner[:-1, :] != owner[1:, :])
    marker = np.uint8(np.argmin(((palette.astype(np.int64) - SEAM_COLOR) ** 2).sum(axis=1)))
    return Sprite(np.where(seams, marker, drawn.pixels).astype(np.uint8), drawn.x_offset, drawn.y_offset)


@dataclass(frozen=True)
class CompositeFigure:
    """How a view's composed pieces compare with the whole-object sprite."""

    covered: int  # covered pixels of the whole-object sprite
    matching: int  # of those, pixels the composite shows in the same colour
    lost: int  # of those, pixels the composite leaves empty
    added: int  # pixels the composite covers that the whole sprite does not

    @property
    def matching_share(self) -> float:
        return self.matching / self.covered if self.covered else 1.0


def compare_composite(whole: Sprite, composed: Sprite) -> CompositeFigure:
    a, b = on_common_canvas(whole, composed)
    covered = a != 0
    return CompositeFigure(
        covered=int(covered.sum()),
        matching=int((covered & (a == b)).sum()),
        lost=int((covered & (b == 0)).sum()),
        added=int((~covered & (b != 0)).sum()),
    )
