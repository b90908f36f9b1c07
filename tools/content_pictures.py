"""Makes the README pictures of the game-content examples in docs/:

fountain_pieces.png   the 2 x 2 fountain's pieces on the tile grid, seams marked
windmill_frames.png   the eight frames of the windmill's first view
fence_cutout.png      the cut-out fence panel and its shadow at four turns

.venv/bin/python tools/content_pictures.py
"""

from __future__ import annotations

import json
import shutil
import tempfile
from pathlib import Path

from PIL import Image

from brellin_vesk import load_config, render_model

ROOT = Path(__file__).resolve().parent.parent
DOCS = ROOT / "docs"
SCALE = 3
GAP = 4
BACKGROUND = (128, 128, 128)


def _render(name: str, model: str, out: Path) -> Path:
    result = render_model(
        ROOT / "examples" / "models" / model, load_config(ROOT / "examples" / f"{name}.toml"), out, force=True
    )
    if result.error:
        raise SystemExit(result.error)
    return result.directory


def _frames_strip(directory: Path) -> Image.Image:
    """View 0's frames side by side; every frame of a view shares one rectangle."""
    manifest = json.loads((directory / "manifest.json").read_text())
    first = [entry for entry in manifest["sprites"] if entry["rotation"] == 0.0]
    images = [Image.open(directory / entry["path"]).convert("RGBA") for entry in first]
    width, height = images[0].size
    strip = Image.new("RGBA", (len(images) * (width + GAP), height), BACKGROUND)
    for k, image in enumerate(images):
        strip.alpha_composite(image, (k * (width + GAP), 0))
    return strip.resize((strip.width * SCALE, strip.height * SCALE), Image.Resampling.NEAREST)


def main() -> None:
    with tempfile.TemporaryDirectory() as out:
        fountain = _render("fountain", "fountain.ply", Path(out))
        shutil.copyfile(fountain / "preview_grid.png", DOCS / "fountain_pieces.png")
        _frames_strip(_render("windmill", "windmill.gltf", Path(out))).save(DOCS / "windmill_frames.png")
        shutil.copyfile(_render("fence", "fence.gltf", Path(out)) / "preview.png", DOCS / "fence_cutout.png")


if __name__ == "__main__":
    main()
