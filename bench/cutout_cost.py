"""What alpha cut-outs cost: the renderer's alpha test per ray against the
same geometry rendered solid, measured side by side in one run.

Two scenes:
- leaves: 200 crossed leaf cards with a 64 x 64 alpha texture (round leaves,
  about half of the texels clear);
- tiled: one quad whose texture coordinates repeat a 64 x 64 alpha texture
  (half of its texels clear, at random) 50 times each way, 10 million texels
  over the quad.

For each, the render time of the alpha-tested scene against the solid one
(the ratio; the aim is at most 2), and the peak memory a render (two views,
which run at once) adds to the process against the bytes of the largest
view's frame.

    PYTHONPATH=python .venv/bin/python bench/cutout_cost.py
"""

from __future__ import annotations

import time
from collections.abc import Callable
from pathlib import Path

import numpy as np

import _vesk_renderer as native
from brellin_vesk import Model, Part, SourceMaterial, parse_config, prepare_scene
from brellin_vesk.description.settings import Views
from brellin_vesk.render.frames import frame_sizes
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.render.submission import Submission
from brellin_vesk.scene.views import view_list

CARDS = 200
TEXELS = 64
LEAVES = 24
TILES = 50
REPEATS = 2
ROTATIONS = 2
CUTOFF = 0.5
CARD_UNITS_PER_TILE = 1.0
# The tiled quad is 4 units wide: about 180 pixels across at this scale.
TILED_SIDE = 4.0
TILED_UNITS_PER_TILE = 1.0
FACES = np.array([[0, 1, 2], [0, 2, 3], [0, 2, 1], [0, 3, 2]])  # both sides


def leaf_alpha(rng: np.random.Generator) -> np.ndarray:
    """Round leaves scattered over the texture: opaque inside, clear between."""
    v, u = np.mgrid[0:TEXELS, 0:TEXELS] + 0.5
    alpha = np.zeros((TEXELS, TEXELS), dtype=np.float32)
    for cu, cv, r in zip(
        rng.uniform(0, TEXELS, LEAVES), rng.uniform(0, TEXELS, LEAVES), rng.uniform(4, 9, LEAVES), strict=True
    ):
        alpha[(u - cu) ** 2 + (v - cv) ** 2 < r * r] = 1.0
    return alpha


def _part(name: str, vertices: np.ndarray, normal: np.ndarray, uvs: np.ndarray, material: SourceMaterial) -> Part:
    return Part(
        name, name, vertices, np.tile(normal, (4, 1)), uvs, FACES, np.zeros(4, dtype=np.int64), [material], np.eye(4)
    )


def foliage(alpha: np.ndarray | None, rng: np.random.Generator) -> Model:
    quad = np.array([[-0.5, 0.0, 0.0], [0.5, 0.0, 0.0], [0.5, 1.0, 0.0], [-0.5, 1.0, 0.0]])
    parts = []
    for k in range(CARDS):
        angle = rng.uniform(0, np.pi)
        turn = np.array([[np.cos(angle), 0, np.sin(angle)], [0, 1, 0], [-np.sin(angle), 0, np.cos(angle)]])
        vertices = quad @ turn.T + [rng.uniform(-1, 1), rng.uniform(0, 0.5), rng.uniform(-1, 1)]
        material = SourceMaterial("leaf", (0.2, 0.5, 0.15), None, alpha=alpha, alpha_cutoff=CUTOFF)
        parts.append(_part(f"card{k}", vertices, turn @ [0.0, 0.0, 1.0], quad[:, :2] + [0.5, 0.0], material))
    return Model(path=Path("foliage"), parts=parts, source_files=[])


def tiled(alpha: np.ndarray | None) -> Model:
    h = TILED_SIDE / 2
    vertices = np.array([[-h, 0.0, -h], [h, 0.0, -h], [h, 0.0, h], [-h, 0.0, h]])
    uvs = np.array([[0.0, 0.0], [TILES, 0.0], [TILES, TILES], [0.0, TILES]])
    material = SourceMaterial("lattice", (0.5, 0.4, 0.3), None, alpha=alpha, alpha_cutoff=CUTOFF)
    return Model(
        path=Path("tiled"), parts=[_part("lattice", vertices, [0.0, 1.0, 0.0], uvs, material)], source_files=[]
    )


def best[T](run: Callable[[], T]) -> tuple[float, T]:
    times, results = [], []
    for _ in range(REPEATS):
        start = time.perf_counter()
        results.append(run())
        times.append(time.perf_counter() - start)
    return min(times), results[-1]


def _status_bytes(field: str) -> int:
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


def peak_extra_bytes(run: Callable[[], object]) -> int:
    """What the run adds to the process's resident memory at its peak: the
    peak is reset first (Linux's clear_refs), then read back."""
    Path("/proc/self/clear_refs").write_text("5")
    before = _status_bytes("VmRSS")
    run()
    return max(0, _status_bytes("VmHWM") - before)


def measure(name: str, solid: Model, tested: Model, upt: float) -> None:
    config = parse_config({"units_per_tile": upt, "dither": "floyd_steinberg"}, f"{name}.toml")
    settings = RenderSettings.of(config, upt)
    views = view_list(Views(rotations=ROTATIONS))
    scenes: dict[str, list[Submission]] = {
        "solid": prepare_scene(solid, config),
        "tested": prepare_scene(tested, config),
    }
    renders = {}
    for kind, scene in scenes.items():
        renders[kind] = best(lambda scene=scene: render_views(scene, views, settings))
    frame = max(w * h for w, h in frame_sizes(scenes["solid"], views, upt)) * native.FRAME_BYTES_PER_PIXEL
    print(f"{name}: {sum(len(s.faces) for s in scenes['tested'])} triangles, alpha-tested and solid alike")
    solid_time, tested_time = renders["solid"][0], renders["tested"][0]
    print(
        f"  render {ROTATIONS} views  solid {solid_time * 1e3:7.1f} ms  alpha-tested {tested_time * 1e3:7.1f} ms"
        f"  ratio {tested_time / solid_time:.2f}"
    )
    for kind, scene in scenes.items():
        extra = peak_extra_bytes(lambda scene=scene: render_views(scene, views, settings))
        print(
            f"  peak memory added by a render, {kind:6s} {extra / 2**20:6.1f} MiB"
            f"  ({extra / frame:.2f} x the largest view's frame, {frame / 2**20:.1f} MiB)"
        )


def main() -> None:
    rng = np.random.default_rng(7)
    alpha = leaf_alpha(rng)
    print(f"leaves: {CARDS} two-sided cards, {TEXELS}x{TEXELS} alpha, {100 * (alpha < CUTOFF).mean():.0f} % clear")
    measure(
        "leaves", foliage(None, np.random.default_rng(1)), foliage(alpha, np.random.default_rng(1)), CARD_UNITS_PER_TILE
    )
    lattice = (np.random.default_rng(3).random((TEXELS, TEXELS)) >= 0.5).astype(np.float32)
    print(
        f"tiled: one two-sided quad, {TEXELS}x{TEXELS} alpha repeated {TILES}x{TILES} times,"
        f" {100 * (lattice < CUTOFF).mean():.0f} % clear"
    )
    measure("tiled", tiled(None), tiled(lattice), TILED_UNITS_PER_TILE)


if __name__ == "__main__":
    main()
