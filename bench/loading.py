"""Loading against rendering, measured side by side in one run.

For each big model file (the 1 M-triangle bumpy torus and a 1.3 M-triangle
rippled sphere, written as PLY and as STL), times what the tool does before it
renders (loading, `prepare_scene`, choosing the units per tile) against
rendering the default views of the same scene, and prints the ratio: loading
here with `load_model`, and as the commands load, in a worker process whose
model crosses over to this one. The tool aims at a ratio of 0.5 or less.

    PYTHONPATH=python .venv/bin/python bench/loading.py [--repeats N]
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np
import trimesh

sys.path.insert(0, str(Path(__file__).resolve().parent))

from brellin_vesk import auto_units_per_tile, load_model, prepare_scene, view_list
from brellin_vesk.build.isolation import load_isolated, start_workers
from brellin_vesk.description.settings import ObjectConfig
from brellin_vesk.render.sprites import RenderSettings, render_views
from workloads import torus_geometry

TORUS_TRIANGLES = 1_000_000
SPHERE_SUBDIVISIONS = 8  # 20 * 4**8 = 1.31 M triangles


def _files(directory: Path) -> list[Path]:
    torus = trimesh.Trimesh(*torus_geometry(TORUS_TRIANGLES), process=False)
    sphere = trimesh.creation.icosphere(subdivisions=SPHERE_SUBDIVISIONS)
    sphere.vertices *= 1.0 + 0.05 * np.sin(8.0 * sphere.vertices[:, :1])
    paths = []
    for name, mesh in (("torus-1M", torus), ("sphere-1.3M", sphere)):
        for suffix in (".ply", ".stl"):
            paths.append(directory / f"{name}{suffix}")
            mesh.export(paths[-1])
    return paths


def _median_seconds(work: Callable[[], object], repeats: int) -> float:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def _measure(path: Path, repeats: int) -> tuple[float, float, float, int]:
    config = ObjectConfig()
    views = view_list(config.views)

    def load(loader: Callable[[Path], object] = load_model):
        submissions = prepare_scene(loader(path), config)
        return submissions, auto_units_per_tile(submissions, config.views)

    submissions, units = load()
    settings = RenderSettings.of(config, units)
    here = _median_seconds(load, repeats)
    worker = _median_seconds(lambda: load(load_isolated), repeats)
    rendering = _median_seconds(lambda: render_views(submissions, views, settings), repeats)
    return here, worker, rendering, len(views)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=3, help="runs of each side; the median is reported")
    args = parser.parse_args()
    start_workers()
    with tempfile.TemporaryDirectory() as directory:
        print(f"loading / rendering, median of {args.repeats}; rendering: the default views; load average {_load()}")
        print(f"{'model':<18} {'loading here':>13} {'in a worker':>12} {'rendering s':>12}")
        for path in _files(Path(directory)):
            here, worker, rendering, views = _measure(path, args.repeats)
            ratios = f"{here / rendering:>13.2f} {worker / rendering:>12.2f}"
            print(f"{path.name:<18} {ratios} {rendering:>12.2f}   ({views} views)")
        print(f"load average after: {_load()}")


def _load() -> str:
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


if __name__ == "__main__":
    main()
