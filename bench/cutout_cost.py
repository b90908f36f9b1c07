"""What alpha cut-outs cost: a foliage-like model of 200 crossed leaf cards
with a 64 x 64 alpha texture (round leaves, about half of the texels clear),
cut along texel edges, against the same cards rendered solid.

Reports the cutting time beside the upload and render time of the scene it
makes, and the ratios cut / solid measured side by side in one run.

    .venv/bin/python bench/cutout_cost.py
"""

from __future__ import annotations

import time

import numpy as np

import _vesk_renderer as native
from brellin_vesk import Model, Part, SourceMaterial, parse_config, prepare_scene
from brellin_vesk.description.lights import DEFAULT_LIGHTS
from brellin_vesk.description.settings import Views
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.cutout import cut_out_model
from brellin_vesk.scene.views import view_list

CARDS = 200
TEXELS = 64
LEAVES = 24
REPEATS = 2
ROTATIONS = 2


def leaf_alpha(rng: np.random.Generator) -> np.ndarray:
    """Round leaves scattered over the texture: opaque inside, clear between."""
    v, u = np.mgrid[0:TEXELS, 0:TEXELS] + 0.5
    alpha = np.zeros((TEXELS, TEXELS), dtype=np.float32)
    for cu, cv, r in zip(
        rng.uniform(0, TEXELS, LEAVES), rng.uniform(0, TEXELS, LEAVES), rng.uniform(4, 9, LEAVES), strict=True
    ):
        alpha[(u - cu) ** 2 + (v - cv) ** 2 < r * r] = 1.0
    return alpha


def foliage(alpha: np.ndarray | None, rng: np.random.Generator) -> Model:
    quad = np.array([[-0.5, 0.0, 0.0], [0.5, 0.0, 0.0], [0.5, 1.0, 0.0], [-0.5, 1.0, 0.0]])
    parts = []
    for k in range(CARDS):
        angle = rng.uniform(0, np.pi)
        turn = np.array([[np.cos(angle), 0, np.sin(angle)], [0, 1, 0], [-np.sin(angle), 0, np.cos(angle)]])
        vertices = quad @ turn.T + [rng.uniform(-1, 1), rng.uniform(0, 0.5), rng.uniform(-1, 1)]
        normal = turn @ [0.0, 0.0, 1.0]
        material = SourceMaterial("leaf", (0.2, 0.5, 0.15), None, alpha=alpha, alpha_cutoff=0.5)
        parts.append(
            Part(
                f"card{k}",
                "card",
                vertices,
                np.tile(normal, (4, 1)),
                quad[:, :2] + [0.5, 0.0],
                np.array([[0, 1, 2], [0, 2, 3], [0, 2, 1], [0, 3, 2]]),
                np.zeros(4, dtype=np.int64),
                [material],
                np.eye(4),
            )
        )
    return Model(path=__import__("pathlib").Path("foliage"), parts=parts, source_files=[])


def best(run) -> tuple[float, object]:
    times, result = [], None
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return min(times), result


def main() -> None:
    rng = np.random.default_rng(7)
    alpha = leaf_alpha(rng)
    config = parse_config({"units_per_tile": 1.0}, "foliage.toml")
    settings = RenderSettings(DEFAULT_LIGHTS, native.DITHER_FLOYD_STEINBERG, 1.0, 1.0)
    views = view_list(Views(rotations=ROTATIONS))
    solid_model = foliage(None, np.random.default_rng(1))
    cut_model = foliage(alpha, np.random.default_rng(1))
    cut_time, cut = best(lambda: cut_out_model(cut_model))
    solid_scene, cut_scene = prepare_scene(solid_model, config), prepare_scene(cut, config)
    solid_render, _ = best(lambda: render_views(solid_scene, views, settings))
    cut_render, _ = best(lambda: render_views(cut_scene, views, settings))
    triangles = [sum(len(s.faces) for s in scene) for scene in (solid_scene, cut_scene)]
    print(f"{CARDS} two-sided cards, {TEXELS}x{TEXELS} alpha, {100 * (alpha < 0.5).mean():.0f} % of the texels clear")
    print(f"triangles      solid {triangles[0]:8d}   cut {triangles[1]:8d}   ratio {triangles[1] / triangles[0]:.1f}")
    print(
        f"render {ROTATIONS} views solid {solid_render * 1e3:6.1f} ms cut {cut_render * 1e3:6.1f} ms"
        f" ratio {cut_render / solid_render:.2f}"
    )
    print(f"cutting        {cut_time * 1e3:.1f} ms, {cut_time / cut_render:.2f} of the cut scene's render")


if __name__ == "__main__":
    main()
