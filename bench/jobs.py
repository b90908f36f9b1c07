"""`vesk-render --jobs N` against one job on the same batch of real models, in one run.

    PYTHONPATH=python .venv/bin/python bench/jobs.py [--rounds 3] [--jobs 2 4 16] [--rotations 8] [--copies 1]

The batch is 15 model files of Debian's assimp-testmodels in five formats
(glTF 2 and GLB, OBJ, PLY, STL), from a box to the 1 400-part engine, each
--copies times. Every round runs the whole batch once with each --jobs value,
in an order that turns round by round, the command started afresh each time
(start-up included) with --force so that every set is rendered and written;
medians over the rounds are compared. Also measured side by side: each job's
renderer with all the cores (the default) against an even share of them
(BRELLIN_VESK_NUM_THREADS = cores / jobs), the alternative that avoids
oversubscription but leaves cores idle once fewer models than jobs remain.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from driver import table

ROOT = Path(__file__).resolve().parent.parent
MODELS = Path("/usr/share/assimp/models")
BATCH = (
    "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
    "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
    "OBJ/spider.obj",
    "OBJ/WusonOBJ.obj",
    "OBJ/box.obj",
    "PLY/Wuson.ply",
    "PLY/cube.ply",
    "PLY/cube_uv.ply",
    "STL/Spider_binary.stl",
    "STL/Wuson.stl",
    "STL/sphereWithHole.stl",
    "STL/3DSMaxExport.STL",
    "STL/Spider_ascii.stl",
    "glTF2/BoxTextured-glTF/BoxTextured.gltf",
    "OBJ/concave_polygon.obj",
)
THREADS_VARIABLE = "BRELLIN_VESK_NUM_THREADS"


def main() -> None:
    args = parse_args()
    cores = len(os.sched_getaffinity(0))
    jobs = sorted({1, *args.jobs})
    # Each setting: (label, --jobs, renderer threads or None for the default).
    settings = [(f"-j {j}", j, None) for j in jobs]
    settings += [(f"-j {j}, {max(1, cores // j)} threads each", j, max(1, cores // j)) for j in jobs if j > 1]
    with tempfile.TemporaryDirectory() as scratch:
        models = batch(Path(scratch) / "models", args.copies)
        progress(f"{len(models)} models, {args.rotations} views each, {cores} cores, {args.rounds} rounds")
        command = [sys.executable, "-m", "brellin_vesk", *map(str, models), "-r", str(args.rotations), "--force", "-q"]
        run([*command, "-o", f"{scratch}/warm"], None)  # page cache, first imports
        times: dict[str, list[float]] = {label: [] for label, _, _ in settings}
        for k in range(args.rounds):
            for label, j, threads in settings[k % len(settings) :] + settings[: k % len(settings)]:
                times[label].append(run([*command, "-j", str(j), "-o", f"{scratch}/out"], threads))
                progress(f"round {k + 1}: {label}: {times[label][-1]:.2f} s")
    one = statistics.median(times["-j 1"])
    rows = [[label, f"{statistics.median(t):.2f}", f"{statistics.median(t) / one:.2f}"] for label, t in times.items()]
    print(f"\nLoad average before and after: {LOAD[0]} / {os.getloadavg()[0]:.1f}")
    table(
        f"Whole batch ({len(models)} models x {args.rotations} views), median of {args.rounds} rounds",
        ["setting", "seconds", "/ -j 1"],
        rows,
    )


def parse_args() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    cores = len(os.sched_getaffinity(0))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--jobs", type=int, nargs="+", default=sorted({2, 4, cores}))
    parser.add_argument("--rotations", type=int, default=8)
    parser.add_argument("--copies", type=int, default=1, help="each model this many times, under its own name")
    return parser.parse_args()


def batch(directory: Path, copies: int) -> list[Path]:
    """Links with distinct names (sets are named after the model), so that
    files next to each model (MTL, textures) are still found."""
    directory.mkdir(parents=True)
    links = []
    for copy in range(copies):
        for k, name in enumerate(BATCH):
            link = directory / f"{copy}{k:02d}_{Path(name).name}"
            link.symlink_to(MODELS / name)
            links.append(link)
    return links


def run(command: list[str], threads: int | None) -> float:
    environment = {**os.environ, "PYTHONPATH": str(ROOT / "python")}
    environment.pop(THREADS_VARIABLE, None)
    if threads is not None:
        environment[THREADS_VARIABLE] = str(threads)
    start = time.perf_counter()
    done = subprocess.run(command, env=environment, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"bench/jobs.py: the batch failed:\n{done.stderr}")
    return elapsed


def progress(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


LOAD = tuple(f"{x:.1f}" for x in os.getloadavg())

if __name__ == "__main__":
    main()
