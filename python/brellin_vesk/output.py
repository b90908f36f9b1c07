"""The files of a sprite set: indexed PNGs, the manifest, the previews.

Layout of one model's directory:

    spider_00.png ... spider_07.png      one per view, in view order
    spider_00_silhouette.png ...         with --silhouettes
    preview.png, preview_grid.png        for people, not for the game
    manifest.json                        image order, paths and offsets
"""

from __future__ import annotations

import io
import json
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray
from PIL import Image

from .files import StagedFiles
from .preview import grid_preview, sheet_preview
from .render import RenderedView, Sprite

MANIFEST_NAME = "manifest.json"
PREVIEW_NAME = "preview.png"
GRID_PREVIEW_NAME = "preview_grid.png"
OFFSET_KEYS: dict[str, tuple[str, str]] = {"x/y": ("x", "y"), "x_offset/y_offset": ("x_offset", "y_offset")}
TRANSPARENT_INDEX = 0
PREVIEW_COMPRESSION = 1


@dataclass(frozen=True)
class OutputOptions:
    silhouettes: bool = False
    offset_keys: str = "x/y"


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


def read_manifest(directory: Path) -> dict[str, Any] | None:
    """The manifest of an earlier run, or None when there is none or it is unreadable."""
    try:
        manifest = json.loads((directory / MANIFEST_NAME).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None
    return manifest if isinstance(manifest, dict) and isinstance(manifest.get("sprites"), list) else None


def manifest_files(manifest: dict[str, Any]) -> list[str]:
    """Every file an earlier manifest lists, previews included."""
    names = [PREVIEW_NAME, GRID_PREVIEW_NAME]
    for entry in manifest.get("sprites", []):
        if isinstance(entry, dict):
            names.append(str(entry.get("path")))
            if isinstance(entry.get("silhouette"), dict):
                names.append(str(entry["silhouette"].get("path")))
    return names


def write_sprite_set(
    directory: Path,
    stem: str,
    rendered: list[RenderedView],
    palette: NDArray[np.uint8],
    options: OutputOptions,
    header: dict[str, Any],
) -> list[Path]:
    """Write sprites, silhouettes, previews and the manifest (last), each atomically,
    and remove files that only the previous manifest listed. Returns the sprite paths."""
    previous = read_manifest(directory)
    keys = OFFSET_KEYS[options.offset_keys]
    entries: list[dict[str, Any]] = []
    with StagedFiles() as staged:
        for name, view in zip(sprite_names(stem, len(rendered)), rendered, strict=True):
            entry = _stage_sprite(staged, directory / name, view.sprite, palette, keys)
            if view.silhouette is not None:
                entry["silhouette"] = _stage_sprite(
                    staged, directory / f"{name}_silhouette", view.silhouette, palette, keys
                )
            entry.update(rotation=view.view.rotation, tilt=view.view.tilt, tilt_axis=view.view.axis)
            entries.append(entry)
        sprites = [v.sprite for v in rendered]
        staged.stage(directory / PREVIEW_NAME, _png(sheet_preview(sprites, palette)))
        staged.stage(directory / GRID_PREVIEW_NAME, _png(grid_preview(sprites, palette)))
        manifest = {**header, "sprites": entries}
        staged.stage(directory / MANIFEST_NAME, (json.dumps(manifest, indent=2) + "\n").encode("utf-8"))
        staged.commit()
    if previous is not None:
        _remove_stale(directory, set(manifest_files(previous)) - set(manifest_files(manifest)))
    return [directory / e["path"] for e in entries]


def _stage_sprite(
    staged: StagedFiles, stem: Path, sprite: Sprite, palette: NDArray[np.uint8], keys: tuple[str, str]
) -> dict[str, Any]:
    """Stage STEM.png and return its manifest entry: the path and the offsets."""
    path = stem.with_name(f"{stem.name}.png")
    staged.stage(path, encode_indexed_png(sprite.pixels, palette))
    return {"path": path.name, keys[0]: sprite.x_offset, keys[1]: sprite.y_offset}


def _png(image: Image.Image) -> bytes:
    # Previews are large and looked at once: fast compression beats small files.
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", compress_level=PREVIEW_COMPRESSION)
    return buffer.getvalue()


def _remove_stale(directory: Path, names: set[str]) -> None:
    for name in names:
        path = directory / name
        # Only plain names: a manifest edited by hand must not reach outside the set.
        if Path(name).name == name and path.is_file():
            path.unlink()
