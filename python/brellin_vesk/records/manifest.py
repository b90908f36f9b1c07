"""The manifest of a sprite set: what a game's build reads to place the sprites.

`Manifest` is the one record of it: `read_manifest` reads `manifest.json`,
`Manifest.encode` writes it. The file's layout is decided here alone: the
key order, the two spellings of the offset keys, and the keys written only
where they say something ("silhouette", "frame", "pieces"). No NumPy here:
the command line imports this module before it knows whether to render.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from pathlib import Path
from typing import Any, TypeIs

MANIFEST_NAME = "manifest.json"
PREVIEW_NAME = "preview.png"
GRID_PREVIEW_NAME = "preview_grid.png"
TRUE_COLOUR_PREVIEW_NAME = "preview_true_colour.png"
# Manifest key names of a sprite's offsets, by the option's value.
OFFSET_KEYS: dict[str, tuple[str, str]] = {"x/y": ("x", "y"), "x_offset/y_offset": ("x_offset", "y_offset")}
DEFAULT_OFFSET_KEYS = "x/y"
# Manifests that do not list their previews come from runs that always wrote both.
UNLISTED_PREVIEWS = (PREVIEW_NAME, GRID_PREVIEW_NAME)


@dataclass(frozen=True)
class Origin:
    """What the set was rendered from and at which scale. `inputs` are
    relative to the model's folder, the model file first."""

    model: str
    units_per_tile: float
    units_per_tile_auto: bool
    tool_version: str
    inputs: tuple[str, ...]
    missing_inputs: tuple[str, ...]
    input_hash: str


@dataclass(frozen=True)
class Placed:
    """One image file of the set and where its top-left pixel lies: relative
    to the anchor, or for a tile's piece to the tile's drawing origin."""

    path: str
    x_offset: int
    y_offset: int


@dataclass(frozen=True)
class PieceEntry(Placed):
    tile: tuple[int, int]


@dataclass(frozen=True)
class SpriteEntry(Placed):
    """One view's image; `frame` is set on every entry of an animated set."""

    rotation: float
    tilt: float
    tilt_axis: str
    silhouette: Placed | None = None
    frame: int | None = None
    pieces: tuple[PieceEntry, ...] = ()


@dataclass(frozen=True)
class Manifest:
    """A set's manifest: its origin, the previews written, one entry per
    view in view order, and how it spells the offset keys."""

    origin: Origin
    previews: tuple[str, ...]
    sprites: tuple[SpriteEntry, ...]
    offset_keys: str = DEFAULT_OFFSET_KEYS  # a key of OFFSET_KEYS

    def files(self) -> list[str]:
        """Every file the manifest lists, previews included."""
        names = list(self.previews)
        for sprite in self.sprites:
            names.append(sprite.path)
            if sprite.silhouette is not None:
                names.append(sprite.silhouette.path)
            names += [piece.path for piece in sprite.pieces]
        return names

    def as_json(self) -> dict[str, Any]:
        """The manifest as JSON values, keys in the file's order."""
        keys = OFFSET_KEYS[self.offset_keys]
        origin = self.origin
        return {
            "model": origin.model,
            "units_per_tile": origin.units_per_tile,
            "units_per_tile_auto": origin.units_per_tile_auto,
            "tool_version": origin.tool_version,
            "inputs": list(origin.inputs),
            "missing_inputs": list(origin.missing_inputs),
            "input_hash": origin.input_hash,
            "previews": list(self.previews),
            "sprites": [_sprite_json(sprite, keys) for sprite in self.sprites],
        }

    def encode(self) -> bytes:
        """The bytes of `manifest.json`."""
        return (json.dumps(self.as_json(), indent=2) + "\n").encode("utf-8")


def read_manifest(directory: Path) -> Manifest | None:
    """The manifest of the set in DIRECTORY; None when there is none or it is
    unreadable or malformed, so that the set is rendered again."""
    try:
        return parse_manifest((directory / MANIFEST_NAME).read_bytes())
    except OSError:
        return None


def parse_manifest(data: bytes) -> Manifest | None:
    """The manifest in DATA, or None when it is not one."""
    try:
        return _manifest(json.loads(data.decode("utf-8")))
    except (ValueError, _Malformed):
        return None


# --- writing -------------------------------------------------------------------


def _placed_json(placed: Placed, keys: tuple[str, str]) -> dict[str, Any]:
    return {"path": placed.path, keys[0]: placed.x_offset, keys[1]: placed.y_offset}


def _sprite_json(sprite: SpriteEntry, keys: tuple[str, str]) -> dict[str, Any]:
    entry = _placed_json(sprite, keys)
    if sprite.silhouette is not None:
        entry["silhouette"] = _placed_json(sprite.silhouette, keys)
    entry.update(rotation=sprite.rotation, tilt=sprite.tilt, tilt_axis=sprite.tilt_axis)
    if sprite.frame is not None:
        entry["frame"] = sprite.frame
    if sprite.pieces:
        entry["pieces"] = [{**_placed_json(piece, keys), "tile": list(piece.tile)} for piece in sprite.pieces]
    return entry


# --- reading -------------------------------------------------------------------


class _Malformed(Exception):
    """A manifest key missing or of the wrong kind."""


def _manifest(document: object) -> Manifest:
    top = _table(document)
    sprites = [_table(entry) for entry in _list(top, "sprites")]
    offset_keys = _offset_keys(sprites[0]) if sprites else DEFAULT_OFFSET_KEYS
    keys = OFFSET_KEYS[offset_keys]
    origin = Origin(
        model=_text(top, "model"),
        units_per_tile=_number(top, "units_per_tile"),
        units_per_tile_auto=_flag(top, "units_per_tile_auto"),
        tool_version=_text(top, "tool_version"),
        inputs=_names(top, "inputs"),
        missing_inputs=_names(top, "missing_inputs"),
        input_hash=_text(top, "input_hash"),
    )
    previews = _names(top, "previews") if "previews" in top else UNLISTED_PREVIEWS
    return Manifest(origin, previews, tuple(_sprite(entry, keys) for entry in sprites), offset_keys)


def _sprite(entry: dict[str, Any], keys: tuple[str, str]) -> SpriteEntry:
    silhouette = _placed(_table(entry["silhouette"]), keys) if "silhouette" in entry else None
    return SpriteEntry(
        *_placement(entry, keys),
        rotation=_number(entry, "rotation"),
        tilt=_number(entry, "tilt"),
        tilt_axis=_text(entry, "tilt_axis"),
        silhouette=silhouette,
        frame=_integer(entry, "frame") if "frame" in entry else None,
        pieces=tuple(_piece(_table(piece), keys) for piece in _list(entry, "pieces")) if "pieces" in entry else (),
    )


def _piece(entry: dict[str, Any], keys: tuple[str, str]) -> PieceEntry:
    tile = _list(entry, "tile")
    if len(tile) != 2 or not all(_is_integer(index) for index in tile):
        raise _Malformed("tile")
    return PieceEntry(*_placement(entry, keys), tile=(tile[0], tile[1]))


def _placed(entry: dict[str, Any], keys: tuple[str, str]) -> Placed:
    return Placed(*_placement(entry, keys))


def _placement(entry: dict[str, Any], keys: tuple[str, str]) -> tuple[str, int, int]:
    """The fields of `Placed`, in order."""
    return _text(entry, "path"), _integer(entry, keys[0]), _integer(entry, keys[1])


def _offset_keys(entry: dict[str, Any]) -> str:
    """The spelling of the offset keys, as the first sprite has them."""
    return next((option for option, keys in OFFSET_KEYS.items() if keys[0] in entry), DEFAULT_OFFSET_KEYS)


def _table(value: object) -> dict[str, Any]:
    if not isinstance(value, dict):
        raise _Malformed("not a table")
    return value


def _value(table: dict[str, Any], key: str) -> object:
    if key not in table:
        raise _Malformed(key)
    return table[key]


def _list(table: dict[str, Any], key: str) -> list[Any]:
    value = _value(table, key)
    if not isinstance(value, list):
        raise _Malformed(key)
    return value


def _names(table: dict[str, Any], key: str) -> tuple[str, ...]:
    names = _list(table, key)
    if not all(isinstance(name, str) for name in names):
        raise _Malformed(key)
    return tuple(names)


def _text(table: dict[str, Any], key: str) -> str:
    value = _value(table, key)
    if not isinstance(value, str):
        raise _Malformed(key)
    return value


def _flag(table: dict[str, Any], key: str) -> bool:
    value = _value(table, key)
    if not isinstance(value, bool):
        raise _Malformed(key)
    return value


def _is_integer(value: object) -> TypeIs[int]:
    return isinstance(value, int) and not isinstance(value, bool)


def _integer(table: dict[str, Any], key: str) -> int:
    value = _value(table, key)
    if not _is_integer(value):
        raise _Malformed(key)
    return value


def _number(table: dict[str, Any], key: str) -> float:
    value = _value(table, key)
    if isinstance(value, float) or _is_integer(value):
        return value
    raise _Malformed(key)
