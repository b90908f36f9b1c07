"""The files of a sprite set: indexed PNGs, the manifest, the previews.

Layout of one model's directory:

    spider_00.png ... spider_07.png      one per view, in view order
    spider_00_silhouette.png ...         with --silhouettes
    preview.png, preview_grid.png        for people, not for the game
    manifest.json                        image order, paths and offsets
"""

from __future__ import annotations

import functools
import io
import os
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from numpy.typing import NDArray
from PIL import Image

from ..records.manifest import (
    DEFAULT_OFFSET_KEYS,
    GRID_PREVIEW_NAME,
    MANIFEST_NAME,
    PREVIEW_NAME,
    TRUE_COLOUR_PREVIEW_NAME,
    Manifest,
    Origin,
    PieceEntry,
    Placed,
    SpriteEntry,
    read_manifest,
)
from ..records.sprite import Piece, RenderedView, Sprite, TrueColour
from .composite import seamed_composite
from .files import replace_folder
from .preview import grid_preview, sheet_preview, true_colour_preview

TRANSPARENT_INDEX = 0
PREVIEW_COMPRESSION = 1
PREVIEWS = {PREVIEW_NAME: sheet_preview, GRID_PREVIEW_NAME: grid_preview}


@dataclass(frozen=True)
class OutputOptions:
    silhouettes: bool = False
    offset_keys: str = DEFAULT_OFFSET_KEYS
    previews: bool = True
    true_colour: bool = False  # also a sheet of the shaded colours before matching


DEFAULT_OUTPUT = OutputOptions()


def encode_indexed_png(pixels: NDArray[np.uint8], palette: NDArray[np.uint8]) -> bytes:
    """An 8-bit palette PNG of the sprite with the full palette and index 0 transparent."""
    height, width = pixels.shape
    image = Image.frombytes("P", (width, height), np.ascontiguousarray(pixels, dtype=np.uint8).tobytes())
    image.putpalette(np.asarray(palette, dtype=np.uint8).reshape(-1).tobytes(), rawmode="RGB")
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", transparency=TRANSPARENT_INDEX, optimize=False)
    return buffer.getvalue()


def sprite_names(stem: str, count: int) -> list[str]:
    digits = max(2, len(str(count - 1)))
    return [f"{stem}_{k:0{digits}d}" for k in range(count)]


def encode_sprite_set(
    stem: str,
    rendered: Sequence[RenderedView],
    palette: NDArray[np.uint8],
    options: OutputOptions,
    origin: Origin,
) -> dict[str, bytes]:
    """Every file of the set by name, in writing order: sprites, silhouettes,
    previews (when asked for) and the manifest last. The PNGs are encoded in
    parallel threads."""
    jobs: dict[str, Callable[[], bytes]] = {}
    animated = any(view.frame for view in rendered)
    entries = [
        _sprite_entry(jobs, name, view, palette, animated)
        for name, view in zip(sprite_names(stem, len(rendered)), rendered, strict=True)
    ]
    previews = _previews(rendered, palette) if options.previews else {}
    for name, (draw, shown) in previews.items():
        jobs[name] = functools.partial(_preview_png, draw, shown, palette)
    names = tuple(previews)
    true_colours = [view.true_colour for view in rendered if view.true_colour is not None]
    if options.true_colour and true_colours:
        jobs[TRUE_COLOUR_PREVIEW_NAME] = functools.partial(_true_colour_png, true_colours)
        names += (TRUE_COLOUR_PREVIEW_NAME,)
    files = dict(zip(jobs, _encoder_pool().map(lambda job: job(), jobs.values()), strict=True))
    files[MANIFEST_NAME] = Manifest(origin, names, tuple(entries), options.offset_keys).encode()
    return files


def commit_sprite_set(directory: Path, files: dict[str, bytes]) -> list[Path]:
    """Write FILES into DIRECTORY as one set, the manifest last, in place of
    the set there: complete and new, or, however the run ends, as it was
    before. Files of the previous set that the new one lacks go with it;
    anything else in DIRECTORY (a user's own files) stays. Returns the paths
    written, in order."""
    bad = [name for name in files if Path(name).name != name or name in ("", ".", "..")]
    if bad or MANIFEST_NAME not in files:
        raise ValueError(f"not a sprite set: plain file names and {MANIFEST_NAME} needed, got {sorted(files)}")
    order = [name for name in files if name != MANIFEST_NAME] + [MANIFEST_NAME]
    replace_folder(directory, {name: files[name] for name in order}, _set_names)
    return [directory / name for name in order]


def _set_names(directory: Path) -> list[str]:
    """The files of the set in DIRECTORY, as its manifest lists them."""
    manifest = read_manifest(directory)
    return [] if manifest is None else [*manifest.files(), MANIFEST_NAME]


def write_sprite_set(
    directory: Path,
    stem: str,
    rendered: Sequence[RenderedView],
    palette: NDArray[np.uint8],
    options: OutputOptions,
    origin: Origin,
) -> list[Path]:
    """Encode the set and commit it to DIRECTORY. Returns the sprite paths."""
    commit_sprite_set(directory, encode_sprite_set(stem, rendered, palette, options, origin))
    return [directory / f"{name}.png" for name in sprite_names(stem, len(rendered))]


def _sprite_entry(
    jobs: dict[str, Callable[[], bytes]], name: str, view: RenderedView, palette: NDArray[np.uint8], animated: bool
) -> SpriteEntry:
    """Queue the encoding of view NAME's sprite, silhouette and pieces, in that order, and return its entry."""
    sprite = view.sprite
    path = _queued(jobs, f"{name}.png", sprite, palette)
    silhouette = None
    if view.silhouette is not None:
        shadow = view.silhouette
        silhouette = Placed(_queued(jobs, f"{name}_silhouette.png", shadow, palette), shadow.x_offset, shadow.y_offset)
    return SpriteEntry(
        path,
        sprite.x_offset,
        sprite.y_offset,
        rotation=view.view.rotation,
        tilt=view.view.tilt,
        tilt_axis=view.view.axis,
        silhouette=silhouette,
        frame=view.frame if animated else None,
        pieces=tuple(_piece_entry(jobs, name, piece, palette) for piece in view.pieces),
    )


def _queued(jobs: dict[str, Callable[[], bytes]], name: str, sprite: Sprite, palette: NDArray[np.uint8]) -> str:
    """Queue the encoding of sprite NAME; returns the name."""
    # Looked up when the job runs, so that the module's encoder can be replaced.
    jobs[name] = lambda: encode_indexed_png(sprite.pixels, palette)
    return name


def _previews(
    rendered: Sequence[RenderedView], palette: NDArray[np.uint8]
) -> dict[str, tuple[Callable[..., Image.Image], list[Sprite]]]:
    """Each preview and the sprites it shows. An object of several tiles
    stands on the grid as its pieces drawn back to front, the seams marked."""
    sprites = [view.sprite for view in rendered]
    previews = {name: (draw, sprites) for name, draw in PREVIEWS.items()}
    if rendered and rendered[0].pieces:
        grid = functools.partial(grid_preview, tile_centre=rendered[0].pieces[0].origin)
        previews[GRID_PREVIEW_NAME] = (grid, [seamed_composite(view.pieces, palette) for view in rendered])
    return previews


def _piece_entry(
    jobs: dict[str, Callable[[], bytes]], name: str, piece: Piece, palette: NDArray[np.uint8]
) -> PieceEntry:
    """Queue one tile's piece; its offsets are relative to its tile's drawing origin."""
    i, j = piece.tile
    path = _queued(jobs, f"{name}_tile_{i}_{j}.png", piece.sprite, palette)
    return PieceEntry(path, piece.x_offset, piece.y_offset, tile=piece.tile)


@functools.cache
def _encoder_pool() -> ThreadPoolExecutor:
    """One pool for every set, so that several sets written at once share the cores.
    Encoding releases the GIL inside zlib."""
    return ThreadPoolExecutor(max_workers=os.process_cpu_count() or 1, thread_name_prefix="vesk-encode")


def _true_colour_png(true_colours: Sequence[TrueColour]) -> bytes:
    buffer = io.BytesIO()
    true_colour_preview(true_colours).save(buffer, format="PNG", compress_level=PREVIEW_COMPRESSION)
    return buffer.getvalue()


def _preview_png(
    draw: Callable[[Sequence[Sprite], NDArray[np.uint8]], Image.Image],
    sprites: Sequence[Sprite],
    palette: NDArray[np.uint8],
) -> bytes:
    # Previews are large and looked at once: fast compression beats small files.
    buffer = io.BytesIO()
    draw(sprites, palette).save(buffer, format="PNG", compress_level=PREVIEW_COMPRESSION)
    return buffer.getvalue()
