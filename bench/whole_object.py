"""Parallel efficiency over a whole object: every view of a model's default
set (8 turns) rendered as the tool renders them, at every worker count from 1
to the cores, measured side by side in one run:

- with several renderer calls in flight (the tool's way,
  `brellin_vesk.render.sprites.VIEWS_IN_FLIGHT`);
- one call after another (the tool's earlier way);
- and the raw Embree cast of one of those views' rays and the
  C++ view call itself (bench/vesk_bench), at the same worker counts.

    bash bench/run --quick   # builds build/bench, once
    PYTHONPATH=build/bench:python .venv/bin/python bench/whole_object.py --build build/bench

Efficiency is T1 / (N x TN), each way against its own time at one worker.
Every sprite at every worker count is checked against the sprites of one call
after another at one worker. Prints the tables and writes the figures as JSON
(bench/results/whole_object.json).
"""

from __future__ import annotations

import argparse
import functools
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import workloads
from brellin_vesk.render import sprites as render
from brellin_vesk.render.sprites import RenderSettings
from brellin_vesk.scene.views import view_list
from driver import MAX_REPETITIONS, MIN_EFFICIENCY, MIN_REPETITIONS, table
from workloads import CONFIG, Workload

WAYS = {"in flight": render.VIEWS_IN_FLIGHT, "one at a time": 1}
WORKLOADS = ("spider.obj", "engine.glb", "wuson.obj")
RAW_ROW = "raw cast, one view"
VIEW_ROW = "C++ view call, one view"


def main() -> None:
    args = parse_args()
    binary = args.build / "bench" / "vesk_bench"
    if not binary.exists():
        sys.exit(f"bench/whole_object.py: {binary} not found; build it with bash bench/run --quick")
    cores = len(os.sched_getaffinity(0))
    counts = list(range(1, cores + 1))
    views = view_list(CONFIG.views)
    results = {"cores": cores, "load_average_before": os.getloadavg(), "views": len(views), "rows": []}
    for name in WORKLOADS:
        workload = workloads.real_workload(name)
        for size in args.sizes:
            progress(f"{name} at {size} px")
            results["rows"] += measured_rows(binary, workload, size, views, counts, args.seconds)
    results["load_average_after"] = os.getloadavg()
    results["summary"] = summary(results["rows"])
    print_tables(results, counts)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=1) + "\n")
    print(f"\nFigures written to {args.out}.")


def parse_args() -> argparse.Namespace:
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "--build",
        type=Path,
        default=root / "build" / "bench",
        help="build directory with bench/vesk_bench (default: build/bench, as bench/run makes it)",
    )
    parser.add_argument("--sizes", type=int, nargs="+", default=[64, 128], help="larger side of view 1, in pixels")
    parser.add_argument("--seconds", type=float, default=0.3, help="time each side of one figure may take")
    parser.add_argument(
        "--out", type=Path, default=root / "bench" / "results" / "whole_object.json", help="JSON output file"
    )
    return parser.parse_args()


def progress(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


# --- measurements ----------------------------------------------------------------


def measured_rows(
    binary: Path, workload: Workload, size: int, views: list, counts: list[int], seconds: float
) -> list[dict]:
    """At each worker count in turn, the C++ figures of one view and then the
    whole object both ways, so that a change in the machine's load shifts
    all of them alike."""
    times: dict[str, dict[int, float]] = {way: {} for way in (RAW_ROW, VIEW_ROW, *WAYS)}
    cpp_sprites: set[str] = set()
    tool_sprites: set[str] = set()
    cpp_identical = True
    with tempfile.TemporaryDirectory() as scratch:
        path = Path(scratch) / "workload.bin"
        workload.write(path)
        for n in counts:
            one = cpp_view(binary, path, size, n, seconds)
            times[RAW_ROW][n], times[VIEW_ROW][n] = one["workers"][0]["raw_ms"], one["workers"][0]["view_ms"]
            cpp_sprites.add(one["sprite_hash"])
            cpp_identical &= one["identical"]
            # The pool takes its size from the variable when the context is made.
            os.environ["BRELLIN_VESK_NUM_THREADS"] = str(n)
            settings = RenderSettings.of(CONFIG, one["upt"])
            context = render._uploaded_context(workload.submissions, settings)
            calls = {
                way: functools.partial(render._render_concurrently, context, views, False, None, in_flight, False)
                for way, in_flight in WAYS.items()
            }
            tool_sprites |= {digest(call()) for call in calls.values()}
            for way, ms in interleaved_medians(calls, seconds).items():
                times[way][n] = ms
            context.end_render()
    identical = cpp_identical and len(cpp_sprites) == 1 and len(tool_sprites) == 1
    return [
        {"workload": workload.name, "size": size, "way": way, "ms": ms, "identical": identical}
        for way, ms in times.items()
    ]


def cpp_view(binary: Path, path: Path, size: int, workers: int, seconds: float) -> dict:
    """vesk_bench's figures of view 1 at SIZE px (its frame's larger side) at
    one worker count: the view call and the raw cast of its rays."""
    command = [str(binary), str(path), "--seconds", str(seconds), "--view", f"{size},shaded,{workers}"]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stderr}")
    return json.loads(done.stdout)["views"][0]


def interleaved_medians(calls: dict[str, Callable[[], object]], seconds: float) -> dict[str, float]:
    """Median milliseconds of each call, timed in turn, round after round."""
    timings: dict[str, list[float]] = {way: [] for way in calls}
    rounds = MIN_REPETITIONS
    while len(next(iter(timings.values()))) < rounds:
        for way, call in calls.items():
            start = time.perf_counter()
            call()
            timings[way].append(time.perf_counter() - start)
        slowest = max(t[0] for t in timings.values())
        rounds = max(MIN_REPETITIONS, min(MAX_REPETITIONS, int(seconds / max(slowest, 1e-9))))
    return {way: statistics.median(t) * 1e3 for way, t in timings.items()}


def digest(rendered: list[render.RenderedView]) -> str:
    h = hashlib.sha256()
    for r in rendered:
        h.update(f"{r.sprite.x_offset},{r.sprite.y_offset},{r.sprite.pixels.shape}".encode())
        h.update(r.sprite.pixels.tobytes())
    return h.hexdigest()


# --- figures ------------------------------------------------------------------------


def efficiency(ms: dict[int, float], n: int) -> float:
    return ms[1] / (n * ms[n])


def summary(rows: list[dict]) -> dict:
    """The worst efficiency of the tool's way at any N where the raw cast of
    the same workload and size reaches the target."""
    raw = {(r["workload"], r["size"]): r["ms"] for r in rows if r["way"] == RAW_ROW}
    ours = [r for r in rows if r["way"] == "in flight"]
    candidates = [
        (f"{r['workload']} {r['size']} at {n}", efficiency(r["ms"], n))
        for r in ours
        for n in r["ms"]
        if n > 1 and efficiency(raw[r["workload"], r["size"]], n) >= MIN_EFFICIENCY
    ]
    worst = min(candidates, key=lambda c: c[1]) if candidates else None
    return {
        "target": MIN_EFFICIENCY,
        "worst": {"at": worst[0], "value": worst[1], "met": worst[1] >= MIN_EFFICIENCY} if worst else None,
        "identical": all(r["identical"] for r in rows),
    }


def print_tables(results: dict, counts: list[int]) -> None:
    before, after = results["load_average_before"][0], results["load_average_after"][0]
    table(
        f"Parallel efficiency T1 / (N x TN): {results['views']} views of an object through the tool, and one view "
        f"in C++ ({results['cores']} cores; load average {before:.1f} before, {after:.1f} after)",
        ["workload size", "way", "T1 ms"] + [f"N={n}" for n in counts[1:]],
        [
            [f"{r['workload']} {r['size']}", r["way"], f"{r['ms'][1]:.1f}"]
            + [f"{efficiency(r['ms'], n):.2f}" for n in counts[1:]]
            for r in results["rows"]
        ],
    )
    by_case: dict[str, dict[str, dict[int, float]]] = {}
    for r in results["rows"]:
        by_case.setdefault(f"{r['workload']} {r['size']}", {})[r["way"]] = r["ms"]
    table(
        "The whole object's time one at a time against in flight (higher: in flight is faster), side by side",
        ["workload size"] + [f"N={n}" for n in counts],
        [
            [case] + [f"{ways['one at a time'][n] / ways['in flight'][n]:.2f}" for n in counts]
            for case, ways in by_case.items()
        ],
    )
    s = results["summary"]
    worst = s["worst"]
    print(
        f"\nWorst efficiency in flight where the raw cast reaches {s['target']}: "
        + (f"{worst['value']:.2f} ({worst['at']}), {'met' if worst['met'] else 'NOT met'}" if worst else "nowhere")
        + f"; sprites identical at every N and way: {'yes' if s['identical'] else 'NO'}"
    )


if __name__ == "__main__":
    main()
