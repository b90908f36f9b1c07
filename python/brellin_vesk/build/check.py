"""Sets on disk checked against their sources: each model rendered again in
memory and every file of its set compared byte for byte with the file on
disk, so that a team's CI can tell that the sprites it keeps still come from
the models and descriptions it keeps.

Nothing of a set is written. For every image that differs, a picture of the
pixels that differ goes into a folder of its own: the differing pixels in
one loud colour over a faint copy of the image, on the rectangle that holds
the image as it was and as it is now.
"""

from __future__ import annotations

import io
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
from numpy.typing import NDArray
from PIL import Image

from ..base.errors import VeskError
from ..output.files import write_file
from ..records.manifest import MANIFEST_NAME, Manifest, parse_manifest, read_manifest
from .batch import Batch
from .pipeline import ModelResult, render_model

DIFF_SUFFIX = "_diff.png"
DIFF_COLOUR = (255, 0, 255, 255)
# Pixels that are alike, kept faint so that the differences stand out in place.
ALIKE_ALPHA = 64

type Offsets = tuple[int, int]


@dataclass
class SetCheck:
    """What the check of one model's set found. `result` is that of rendering
    it in memory, with its error when that failed or there was no set."""

    result: ModelResult
    files: int = 0
    differing: list[str] = field(default_factory=list)
    pictures: list[Path] = field(default_factory=list)

    @property
    def matches(self) -> bool:
        return self.result.error is None and not self.differing


def check_set(model: Path, batch: Batch, pictures: Path) -> SetCheck:
    """Render MODEL's set as BATCH says, compare it with the set in its
    folder and draw each differing image into PICTURES, in the folders the
    set has under the batch's output folder."""
    directory = batch.directory(model)
    files: dict[str, bytes] = {}
    result = render_model(
        model,
        batch.config,
        batch.out,
        batch.output,
        force=True,
        max_size=batch.max_size,
        directory=directory,
        commit=lambda _, encoded: files.update(encoded),
    )
    check = SetCheck(result)
    if result.error is not None:
        return check
    try:
        _compare(check, directory, files, pictures / directory.relative_to(batch.out))
    except VeskError as error:
        result.error = str(error)
    return check


def _compare(check: SetCheck, directory: Path, files: dict[str, bytes], pictures: Path) -> None:
    on_disk = read_manifest(directory)
    if on_disk is None:
        raise VeskError(f"{check.result.model}: no sprite set in {directory} to check against")
    rendered = parse_manifest(files[MANIFEST_NAME])
    assert rendered is not None  # the manifest was just encoded
    before, now = _offsets(on_disk), _offsets(rendered)
    names = [*files, *(n for n in [*on_disk.files(), MANIFEST_NAME] if n not in files)]
    check.files = len(names)
    for name in names:
        kept, made = _read(directory / name), files.get(name)
        if kept == made:
            continue
        check.differing.append(name)
        if kept is not None and made is not None and name.endswith(".png"):
            picture = pictures / (Path(name).stem + DIFF_SUFFIX)
            try:
                write_file(picture, diff_picture(kept, made, before.get(name, (0, 0)), now.get(name, (0, 0))))
            except OSError as error:
                raise VeskError(f"cannot write {picture} ({error.strerror or error})") from error
            check.pictures.append(picture)


def _read(path: Path) -> bytes | None:
    try:
        return path.read_bytes() if path.is_file() else None
    except OSError as error:
        raise VeskError(f"{path}: cannot be read ({error.strerror or error})") from error


def _offsets(manifest: Manifest) -> dict[str, Offsets]:
    """Where each image of the set lies, by file name; previews lie at 0, 0."""
    placed: dict[str, Offsets] = {}
    for sprite in manifest.sprites:
        for image in (sprite, sprite.silhouette, *sprite.pieces):
            if image is not None:
                placed[image.path] = (image.x_offset, image.y_offset)
    return placed


def diff_picture(kept: bytes, made: bytes, kept_at: Offsets, made_at: Offsets) -> bytes:
    """An RGBA PNG of the pixels that differ between two images, each placed
    at its offsets: those pixels in DIFF_COLOUR, the rest of the images faint."""
    images = [_rgba(kept), _rgba(made)]
    places = [kept_at, made_at]
    left = min(x for x, _ in places)
    top = min(y for _, y in places)
    right = max(x + image.shape[1] for (x, _), image in zip(places, images, strict=True))
    bottom = max(y + image.shape[0] for (_, y), image in zip(places, images, strict=True))
    was, now = (np.zeros((bottom - top, right - left, 4), dtype=np.uint8) for _ in images)
    for canvas, image, (x, y) in zip((was, now), images, places, strict=True):
        canvas[y - top : y - top + image.shape[0], x - left : x - left + image.shape[1]] = image
    picture = np.where((now[..., 3:] > 0), now, was)
    picture[..., 3] = np.where(picture[..., 3] > 0, ALIKE_ALPHA, 0)
    picture[(was != now).any(axis=2)] = DIFF_COLOUR
    buffer = io.BytesIO()
    Image.fromarray(picture).save(buffer, format="PNG")
    return buffer.getvalue()


def _rgba(data: bytes) -> NDArray[np.uint8]:
    """The image's pixels as RGBA, transparent ones all zero, as the canvas
    around an image is."""
    with Image.open(io.BytesIO(data)) as image:
        pixels = np.array(image.convert("RGBA"), dtype=np.uint8)
    pixels[pixels[..., 3] == 0] = 0
    return pixels
