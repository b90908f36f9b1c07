"""Draw the picture behind the tool's colour matching default: the furniture
of tools/furniture.py, the textured spider, the engine (with
examples/engine.toml) and the black and lilac fixture cubes, each as its true
colours (the shaded colours before the palette) and as its sprite with each
matching mode, side by side.

Usage: PYTHONPATH=python .venv/bin/python tools/matching_sheet.py [OUTPUT_DIR]
writes colour_matching.png, by default into docs/.
"""

from __future__ import annotations

import dataclasses
import sys
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image

import _vesk_renderer as native
import furniture
from brellin_vesk import Model, auto_units_per_tile, load_config, load_model, prepare_scene
from brellin_vesk.description.choices import MATCHING_NAMES
from brellin_vesk.description.settings import ObjectConfig
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.views import view_list
from defaults_sheet import IMAGE, REAL_MODELS, ZOOM, grid, zoomed

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
from color_difference import cube  # noqa: E402

TRUE_COLOUR = "true colour"
CUBES = {"black cube": (0, 0, 0), "lilac cube": (200, 162, 200)}


def main(out: Path) -> None:
    palette = native.palette_rgb()
    with tempfile.TemporaryDirectory() as scratch:
        furniture.main(Path(scratch))
        models: dict[str, tuple[Model | Path, Path | None]] = {
            name: (Path(scratch) / f"{name}.glb", None) for name in furniture.MODELS
        }
        models |= REAL_MODELS
        models |= {name: (cube(name, srgb), None) for name, srgb in CUBES.items()}
        rows = {name: pictures(source, config, palette) for name, (source, config) in models.items()}
    out.mkdir(parents=True, exist_ok=True)
    grid(rows).save(out / "colour_matching.png", optimize=True)


def pictures(source: Model | Path, description: Path | None, palette: np.ndarray) -> dict[str, Image.Image]:
    """Image IMAGE of the model's default set: its true colours, then its
    sprite with each matching mode."""
    model = source if isinstance(source, Model) else load_model(source)
    row: dict[str, Image.Image] = {}
    for matching in MATCHING_NAMES:
        config = dataclasses.replace(load_config(description) if description else ObjectConfig(), matching=matching)
        submissions = prepare_scene(model, config)
        upt = config.units_per_tile or auto_units_per_tile(submissions, config.views)
        (rendered,) = render_views(
            submissions, [view_list(config.views)[IMAGE]], RenderSettings.of(config, upt), true_colour=True
        )
        if rendered.true_colour is not None and TRUE_COLOUR not in row:
            image = Image.fromarray(rendered.true_colour.rgba)
            row[TRUE_COLOUR] = image.resize((image.width * ZOOM, image.height * ZOOM), Image.Resampling.NEAREST)
        row[matching] = zoomed(rendered.sprite, palette)
    return row


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "docs")
