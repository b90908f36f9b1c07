"""How well a multi-tile object's pieces rebuild the whole-object sprite.

For each model and footprint, every view is rendered once whole and once per
tile; the pieces are drawn back to front at their offsets and compared with
the whole sprite: the share of its covered pixels shown in the same colour,
and the covered pixels the pieces leave empty (which must be none). Shown
side by side: the pieces as the tool makes them (each tile's render decides
where its piece shows, the colours are the whole object's) and the pieces as
each tile's own shaded render draws them, and the pixels the tile renders
leave unclaimed (which the front piece takes).

    .venv/bin/python bench/tile_composite.py [--seams docs/tile_seams.png]
"""

from __future__ import annotations

import argparse
import dataclasses
import tomllib
from pathlib import Path

import numpy as np
from PIL import Image

import _vesk_renderer as native
from brellin_vesk import load_model, parse_config, prepare_scene, view_list
from brellin_vesk.output.composite import compare_composite, composite, seamed_composite
from brellin_vesk.render.sprites import RenderSettings, render_silhouettes, render_views
from brellin_vesk.scene.prepare import auto_units_per_tile
from brellin_vesk.scene.tiles import tile_origins, tile_scenes, view_pieces

MODELS = Path("/usr/share/assimp/models")
ROOT = Path(__file__).resolve().parent.parent
CASES = [
    ("engine", MODELS / "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", ROOT / "examples/engine.toml", (2, 2)),
    ("fountain 2x2", ROOT / "examples/models/fountain.ply", ROOT / "examples/fountain.toml", (2, 2)),
    ("bench row 3x1", ROOT / "examples/models/bench_row.ply", ROOT / "examples/bench_row.toml", (3, 1)),
    ("spider 2x2", MODELS / "OBJ/spider.obj", None, (2, 2)),
]


def _config(path: Path | None, tiles: tuple[int, int]):
    data = tomllib.loads(path.read_text()) if path else {"anchor": "base"}
    data.setdefault("views", {}).update(rotations=4)
    data["views"].pop("tilts", None)
    data["footprint"] = {"tiles": list(tiles)}
    return parse_config(data, str(path or "defaults"))


def measure(model_path: Path, config_path: Path | None, tiles: tuple[int, int]):
    config = _config(config_path, tiles)
    submissions = prepare_scene(load_model(model_path), config)
    upt = config.units_per_tile or auto_units_per_tile(submissions, config.views)
    views = view_list(config.views)
    settings = RenderSettings.of(config, upt)
    whole = render_views(submissions, views, settings)
    scenes = tile_scenes(submissions, tiles, upt)
    coverage = [render_silhouettes(scene.submissions, views, settings) for scene in scenes]
    shaded = [render_views(scene.submissions, views, settings) for scene in scenes]
    for k, view in enumerate(views):
        pieces = view_pieces(scenes, whole[k].sprite, [c[k] for c in coverage], view.matrix, upt)
        own = view_pieces(scenes, whole[k].sprite, [s[k].sprite for s in shaded], view.matrix, upt)
        raw = [
            dataclasses.replace(p, sprite=s[k].sprite)
            for p, s in zip(_by_tile(own, scenes, view, upt), shaded, strict=True)
        ]
        unclaimed = compare_composite(
            whole[k].sprite,
            composite(
                [
                    dataclasses.replace(p, sprite=c[k])
                    for p, c in zip(_by_tile(pieces, scenes, view, upt), coverage, strict=True)
                ]
            ),
        )
        yield (
            pieces,
            compare_composite(whole[k].sprite, composite(pieces)),
            compare_composite(whole[k].sprite, composite(_back_to_front(raw))),
            unclaimed.lost,
        )


def _by_tile(pieces, scenes, view, upt):
    """The pieces in the order of the scenes."""
    order = [tile for tile, _ in tile_origins(scenes, view.matrix, upt)]
    return sorted(pieces, key=lambda p: order.index(p.tile))


def _back_to_front(pieces):
    return sorted(pieces, key=lambda p: (p.tile[1] - p.tile[0], p.origin[0]))


def seam_picture(pictures, path: Path) -> None:
    """The engine's first view as the pieces draw it, seams in magenta, at 3x."""
    palette = native.palette_rgb()
    images = []
    for pieces in pictures:
        sprite = seamed_composite(pieces, palette)
        rgb = np.full((*sprite.pixels.shape, 3), 255, dtype=np.uint8)
        rgb[sprite.pixels != 0] = palette[sprite.pixels[sprite.pixels != 0]]
        images.append(Image.fromarray(rgb))
    sheet = Image.new(
        "RGB", (sum(i.width for i in images) + 8 * len(images), max(i.height for i in images)), (255, 255, 255)
    )
    x = 0
    for image in images:
        sheet.paste(image, (x, 0))
        x += image.width + 8
    sheet.resize((sheet.width * 3, sheet.height * 3), Image.Resampling.NEAREST).save(path)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seams", type=Path, help="save the seam picture of the first view of every object here")
    args = parser.parse_args()
    print(
        f"{'object':14} {'view':>4} {'covered':>8} {'matching':>9} {'lost':>5} {'added':>6}"
        f"   {'own renders':>11} {'lost':>5}   {'unclaimed':>9}"
    )
    pictures = []
    for name, model, config, tiles in CASES:
        for k, (pieces, figure, raw, unclaimed) in enumerate(measure(model, config, tiles)):
            print(
                f"{name:14} {k:4d} {figure.covered:8d} {100 * figure.matching_share:8.2f}%"
                f" {figure.lost:5d} {figure.added:6d}"
                f"   {100 * raw.matching_share:10.2f}% {raw.lost:5d}   {unclaimed:9d}"
            )
            if k == 0:
                pictures.append(pieces)
    if args.seams:
        seam_picture(pictures, args.seams)


if __name__ == "__main__":
    main()
