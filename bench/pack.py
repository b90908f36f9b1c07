"""Pack builds side by side: a 48-object pack built locally with one job and
with one job per core, and on LocalClusters of 1, 2 and 4 workers; the
per-task overhead of the cluster path against a typical object's time; and
a second build with nothing changed. Every figure is a ratio of times
measured in this one run.

    .venv/bin/python bench/pack.py [--workers 1 2 4] [--rotations 8]

Each cluster worker renders with cores / (most workers) renderer threads, so
that a worker stands for one machine of that size and the largest cluster
uses the whole of this one; the local builds use every core.
"""

from __future__ import annotations

import argparse
import dataclasses
import functools
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

from brellin_vesk.build.pack_build import BuildOptions, PackReport, build_pack  # noqa: E402 -- once sys.path has this tree's package first
from brellin_vesk.description.pack import Pack, load_pack, with_overrides  # noqa: E402 -- once sys.path has this tree's package first

EXAMPLE = ROOT / "examples" / "pack.toml"
OBJECTS = 48
THREADS_VARIABLE = "BRELLIN_VESK_NUM_THREADS"
SLOW_OBJECTS = ("ClearCoatTest",)


def make_pack(directory: Path, rotations: int) -> Pack:
    """The example pack's objects over and over, each copy with its own model
    files and name, up to OBJECTS."""
    example = with_overrides(load_pack(EXAMPLE), rotations=rotations)
    # The clear-coat panels take longer on a small worker than a quarter of
    # the rest of the pack: with them the figures would measure that one task.
    example = dataclasses.replace(example, objects=tuple(o for o in example.objects if o.name not in SLOW_OBJECTS))
    objects = []
    for k in range(-(-OBJECTS // len(example.objects))):
        copy = directory / f"copy{k}"
        shutil.copytree(EXAMPLE.parent / "pack", copy / "pack")
        for obj in example.objects:
            model = copy / obj.model.relative_to(EXAMPLE.parent)
            objects.append(dataclasses.replace(obj, name=f"{obj.name}_{k}", model=model))
    return dataclasses.replace(example, objects=tuple(objects[:OBJECTS]))


def timed(build) -> tuple[float, PackReport]:
    start = time.perf_counter()
    report = build()
    return time.perf_counter() - start, report


def object_seconds(report: PackReport) -> list[float]:
    return [r.timings.loading + r.timings.rendering + r.timings.writing for r in report.objects]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--rotations", type=int, default=8)
    args = parser.parse_args()
    from distributed import Client, LocalCluster

    cores = os.cpu_count() or 1
    worker_threads = max(1, cores // max(args.workers))
    with tempfile.TemporaryDirectory(prefix="vesk-pack-bench-") as temp:
        work = Path(temp)
        pack = make_pack(work, args.rotations)
        objects = pack.objects
        force = BuildOptions(force=True)
        times: dict[str, float] = {}
        times["local, --jobs 1"], one = timed(lambda: build_pack(pack, work / "local1", force))
        times[f"local, --jobs {cores}"], _ = timed(
            lambda: build_pack(pack, work / "localN", BuildOptions(jobs=cores, force=True))
        )
        times["second run, nothing changed"], again = timed(lambda: build_pack(pack, work / "local1"))
        assert {r.status for r in again.objects} == {"unchanged"}
        typical = statistics.median(object_seconds(one))
        overheads = []
        for n in args.workers:
            with (
                LocalCluster(
                    n_workers=n,
                    threads_per_worker=1,
                    processes=True,
                    host="127.0.0.1",
                    dashboard_address=None,
                    env={THREADS_VARIABLE: str(worker_threads)},
                ) as cluster,
                Client(cluster) as client,
            ):
                client.submit(len, b"warm up").result()
                elapsed, report = timed(functools.partial(build_pack, pack, work / f"cluster{n}", force, client=client))
                times[f"LocalCluster, {n} workers x {worker_threads} threads"] = elapsed
                if n == 1:
                    # One worker runs one task at a time: the rest of the wall time is the cluster's cost.
                    overheads.append((elapsed - sum(object_seconds(report))) / len(objects))
        identical = all(
            (work / f"cluster{n}" / o.name / "manifest.json").read_bytes()
            == (work / "local1" / o.name / "manifest.json").read_bytes()
            for n in args.workers
            for o in objects
        )

    base = times["local, --jobs 1"]
    print(f"{len(objects)} objects, {args.rotations} rotations, {cores} cores")
    print(f"{'build':<44} {'time / local --jobs 1':>22} {'throughput x':>13}")
    for name, seconds in times.items():
        print(f"{name:<44} {seconds / base:>22.3f} {base / seconds:>13.2f}")
    first = times[f"LocalCluster, {args.workers[0]} workers x {worker_threads} threads"]
    print("\nthroughput against the smallest cluster")
    for n in args.workers:
        print(f"  {n} workers: {first / times[f'LocalCluster, {n} workers x {worker_threads} threads']:.2f}")
    if overheads:
        print(f"\nper-task overhead of the cluster path / typical object's time (median): {overheads[0] / typical:.3f}")
    skipped = times["second run, nothing changed"] / len(objects)
    print(f"second run per object / typical object's time: {skipped / typical:.4f}")
    print(f"manifests identical to the local build on every cluster: {'yes' if identical else 'NO'}")


if __name__ == "__main__":
    main()
