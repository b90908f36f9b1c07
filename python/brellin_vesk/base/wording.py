"""Counts in messages, with the noun in the right number."""

from __future__ import annotations


def counted(count: int, singular: str, plural: str | None = None) -> str:
    """'1 face', '3 faces', '2 meshes'."""
    return f"{count} {singular if count == 1 else plural or singular + 's'}"


def sprites_and_pieces(sprites: int, pieces: int) -> str:
    """'12 sprites', or for an object on several tiles '12 sprites and 48 tile pieces'."""
    return f"{sprites} sprites" + (f" and {counted(pieces, 'tile piece')}" if pieces else "")
