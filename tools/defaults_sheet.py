"""Draw the pictures behind the tool's dithering and anchor defaults: the
flat-faced furniture of tools/furniture.py, the textured spider and the
engine (with examples/engine.toml), each rendered with every dither mode, and
each standing on the tile grid with every anchor.

Usage: PYTHONPATH=python .venv/bin/python tools/defaults_sheet.py [OUTPUT_DIR]
writes dither_modes.png and anchors.png, by default into docs/.
"""

from __future__ import annotations

import dataclasses
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

import _vesk_renderer as native
import furniture
from brellin_vesk import auto_units_per_tile, load_config, load_model, prepare_scene
from brellin_vesk.description.settings import ANCHORS, ObjectConfig
from brellin_vesk.output.preview import grid_preview, sprite_rgba
from brellin_vesk.records.sprite import Sprite
from brellin_vesk.render.renderer import DITHER_MODES
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.views import view_list

ROOT = Path(__file__).resolve().parent.parent
MODELS = Path("/usr/share/assimp/models")
REAL_MODELS = {
    "spider": (MODELS / "OBJ/spider.obj", None),
    "engine": (MODELS / "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", ROOT / "examples/engine.toml"),
}
IMAGE = 0  # which image of the default set is shown: the front-right corner view
ZOOM = 2  # dither patterns are a pixel wide: shown at twice the size
BACKGROUND = (128, 128, 128)
TEXT = (255, 255, 255)
GAP = 8
HEADING = 16


def main(out: Path) -> None:
    palette = native.palette_rgb()
    with tempfile.TemporaryDirectory() as scratch:
        furniture.main(Path(scratch))
        models = {name: (Path(scratch) / f"{name}.glb", None) for name in furniture.MODELS} | REAL_MODELS
        dithered = {
            name: {mode: sprite(path, config, dither=mode) for mode in DITHER_MODES}
            for name, (path, config) in models.items()
        }
        anchored = {
            name: {anchor: sprite(path, config, anchor=anchor) for anchor in ANCHORS}
            for name, (path, config) in models.items()
        }
    out.mkdir(parents=True, exist_ok=True)
    grid({name: {mode: zoomed(s, palette) for mode, s in row.items()} for name, row in dithered.items()}).save(
        out / "dither_modes.png", optimize=True
    )
    grid(
        {name: {anchor: grid_preview([s], palette) for anchor, s in row.items()} for name, row in anchored.items()}
    ).save(out / "anchors.png", optimize=True)


def sprite(path: Path, description: Path | None, **settings: str) -> Sprite:
    """Image IMAGE of the model's default set, with the description's other settings."""
    config = dataclasses.replace(load_config(description) if description else ObjectConfig(), **settings)
    submissions = prepare_scene(load_model(path), config)
    upt = config.units_per_tile or auto_units_per_tile(submissions, config.views)
    view = view_list(config.views)[IMAGE]
    (rendered,) = render_views(submissions, [view], RenderSettings.of(config, upt))
    return rendered.sprite


def zoomed(s: Sprite, palette) -> Image.Image:
    image = sprite_rgba(s, palette)
    return image.resize((image.width * ZOOM, image.height * ZOOM), Image.Resampling.NEAREST)


def grid(rows: dict[str, dict[str, Image.Image]]) -> Image.Image:
    """The pictures in a table: a row per model, a column per setting, headed by their names."""
    columns = list(next(iter(rows.values())))
    width = max(image.width for row in rows.values() for image in row.values()) + GAP
    heights = [max(image.height for image in row.values()) + HEADING + GAP for row in rows.values()]
    sheet = Image.new("RGB", (GAP + width * len(columns), HEADING + sum(heights)), BACKGROUND)
    draw = ImageDraw.Draw(sheet)
    font = ImageFont.load_default()
    for c, column in enumerate(columns):
        draw.text((GAP + c * width, 2), column, fill=TEXT, font=font)
    y = HEADING
    for (name, row), height in zip(rows.items(), heights, strict=True):
        draw.text((GAP, y + 2), name, fill=TEXT, font=font)
        for c, image in enumerate(row.values()):
            sheet.paste(image, (GAP + c * width, y + HEADING), mask=image if image.mode == "RGBA" else None)
        y += height
    return sheet


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "docs")
