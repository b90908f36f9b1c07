"""The benchmark driver: renders every workload at every sprite size, shaded
and as a silhouette, and measures side by side, in this one run:

- the view call against the raw Embree cast of exactly the rays the view
  casts, at 1, 2, 4, ... workers up to the core count (C++, bench/vesk_bench);
- the same views through the Python module, end to end;
- the upload (add_mesh + finalize_render) against a raw Embree build of the
  same triangles;
- the peak memory of a view against its frame.

Prints the tables and writes the same figures as JSON. Run it through
bench/run, which builds what it needs first.
"""

from __future__ import annotations

import argparse
import functools
import json
import math
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable, Iterator
from pathlib import Path

import _vesk_renderer as native
import workloads
from brellin_vesk.render import sprites
from workloads import CONFIG, VIEW, Workload

SIZES = (64, 128, 512)
MODES = ("shaded", "silhouette")
SMALL_SIZE = 64

# The targets the suite reports as met or not; no test ever asserts them.
MAX_VIEW_TO_RAW = 1.10
# Shaded views cast their occlusion rays as packets: below the single-ray cast.
MAX_SHADED_VIEW_TO_RAW = 0.9
MIN_EFFICIENCY = 0.9
MAX_UPLOAD_TO_RAW = 1.3
UPLOAD_TARGET_TRIANGLES = 100_000
MAX_MEMORY_TO_FRAME = 1.2

MIN_REPETITIONS = 3
MAX_REPETITIONS = 15


def main() -> None:
    args = parse_args()
    started = time.perf_counter()
    cores = len(os.sched_getaffinity(0))
    # The module's contexts get one worker per core we may run on.
    os.environ["BRELLIN_VESK_NUM_THREADS"] = str(cores)
    counts = worker_counts(cores)
    binary = args.build / "bench" / "vesk_bench"
    results = {"machine": machine(cores), "worker_counts": counts, "seconds_per_figure": args.seconds, "workloads": []}
    with tempfile.TemporaryDirectory() as scratch:
        directory = args.keep_workloads or Path(scratch)
        directory.mkdir(parents=True, exist_ok=True)
        for workload in selected_workloads(args.quick):
            progress(
                f"{time.perf_counter() - started:5.0f} s  {workload.name}: {workload.triangles} triangles "
                f"in {len(workload.submissions)} meshes"
            )
            path = directory / (workload.name.replace(" ", "_") + ".bin")
            workload.write(path)
            measured = run_cpp(binary, path, counts, args.seconds)
            measured["name"] = workload.name
            measured["python"] = python_side(workload, measured, args.seconds)
            results["workloads"].append(measured)
    if args.baseline:
        results["baseline"] = against_baseline(results, baseline_hashes(args.baseline))
    results["summary"] = summary(results)
    results["machine"]["load_average_end"] = [round(x, 1) for x in os.getloadavg()]
    results["total_seconds"] = time.perf_counter() - started
    print_tables(results)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=1) + "\n")
    print(f"\nFigures written to {args.out}; the run took {results['total_seconds']:.0f} s.")


def parse_args() -> argparse.Namespace:
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, required=True, help="build directory with bench/vesk_bench")
    parser.add_argument("--out", type=Path, default=here / "results" / "latest.json", help="JSON output file")
    parser.add_argument("--seconds", type=float, default=0.2, help="time each side of one figure may take")
    parser.add_argument("--quick", action="store_true", help="two small workloads only, to try the suite out")
    parser.add_argument(
        "--baseline", type=Path, help="an earlier run's JSON: every sprite it has must come out the same again"
    )
    parser.add_argument(
        "--keep-workloads",
        type=Path,
        metavar="DIR",
        help="keep the workload files here, for bench/vesk_bench --profile under perf or callgrind",
    )
    return parser.parse_args()


def progress(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def worker_counts(cores: int) -> list[int]:
    counts = [1]
    while counts[-1] * 2 < cores:
        counts.append(counts[-1] * 2)
    return [*counts, cores] if cores > 1 else counts


def machine(cores: int) -> dict[str, object]:
    model = next(
        (
            line.split(":", 1)[1].strip()
            for line in Path("/proc/cpuinfo").read_text().splitlines()
            if line.startswith("model name")
        ),
        "?",
    )
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    return {
        "load_average": [round(x, 1) for x in os.getloadavg()],
        "cpu": model,
        "cores": cores,
        "memory_gib": round(memory / 2**30, 1),
        "system": f"{platform.system()} {platform.release()}",
        "python": platform.python_version(),
        "date": time.strftime("%Y-%m-%d %H:%M"),
    }


def selected_workloads(quick: bool) -> Iterator[Workload]:
    if quick:
        return iter([workloads.real_workload("spider.obj"), workloads.bumpy_torus(10_000)])
    return workloads.all_workloads()


def run_cpp(binary: Path, path: Path, counts: list[int], seconds: float) -> dict:
    plan = "+".join(map(str, counts))
    views = [arg for size in SIZES for mode in MODES for arg in ("--view", f"{size},{mode},{plan}")]
    command = [str(binary), str(path), "--upload", "--seconds", str(seconds), *views]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stderr}")
    return json.loads(done.stdout)


# --- the Python module, end to end ---------------------------------------------


def repeated(f: Callable[[], float], seconds: float, always_median: bool = False) -> float:
    """Median of f's own timings; the first call only warms up unless it
    already takes the whole allowance (and no median is asked for)."""
    first = f()
    if first >= seconds and not always_median:
        return first
    n = max(MIN_REPETITIONS, min(MAX_REPETITIONS, int(seconds / max(first, 1e-9))))
    return statistics.median(f() for _ in range(n))


def seconds_of(call: Callable[..., object], *args: object) -> float:
    """The wall time of one call."""
    start = time.perf_counter()
    call(*args)
    return time.perf_counter() - start


def new_context(upt: float) -> native.Context:
    return sprites.new_context(sprites.RenderSettings.of(CONFIG, upt))


def pass_setup() -> float:
    """What a render pass costs before its first mesh, as the tool runs one:
    a new context, an empty pass and the context dropped again."""
    start = time.perf_counter()
    context = new_context(1.0)
    context.begin_render()
    context.end_render()
    del context
    return time.perf_counter() - start


def python_side(workload: Workload, measured: dict, seconds: float) -> dict:
    context = new_context(1.0)

    def upload() -> float:
        context.end_render()
        start = time.perf_counter()
        context.begin_render()
        workload.submit(context)
        context.finalize_render()
        return time.perf_counter() - start

    context.begin_render()
    upload_ms = repeated(upload, seconds, always_median=True) * 1e3
    views = []
    context_upt = None
    for view in measured["views"]:
        # The C++ side chose the units per tile; a context is made for them.
        if view["upt"] != context_upt:
            context, context_upt = new_context(view["upt"]), view["upt"]
            context.begin_render()
            workload.submit(context)
            context.finalize_render()
        render = context.render_silhouette if view["mode"] == "silhouette" else context.render_view
        identical = sprite_hash(render(VIEW)) == view["sprite_hash"]
        view_ms = repeated(functools.partial(seconds_of, render, VIEW), seconds) * 1e3
        views.append({"size": view["size"], "mode": view["mode"], "view_ms": view_ms, "identical": identical})
    setup_ms = repeated(pass_setup, seconds, always_median=True) * 1e3
    return {"upload_ms": upload_ms, "pass_setup_ms": setup_ms, "views": views}


def view_name(workload_name: str, view: dict) -> str:
    return f"{workload_name.replace(' ', '_')} {view['size']} {view['mode']}"


def baseline_hashes(path: Path) -> dict[str, str]:
    """The sprite hash of every view of an earlier run's JSON, by view name."""
    earlier = json.loads(path.read_text())
    return {view_name(w["name"], v): v["sprite_hash"] for w in earlier["workloads"] for v in w["views"]}


def against_baseline(results: dict, baseline: dict[str, str]) -> dict:
    names = {view_name(w["name"], v): v["sprite_hash"] for w in results["workloads"] for v in w["views"]}
    compared = [name for name in names if name in baseline]
    return {"compared": len(compared), "differing": [name for name in compared if names[name] != baseline[name]]}


def sprite_hash(result: dict) -> str:
    """FNV-1a over the sprite, as bench/vesk_bench.cpp computes it."""
    h = 1469598103934665603
    header = [result["width"], result["height"], result["x_offset"] & 0xFFFF, result["y_offset"] & 0xFFFF]
    data = b"".join(v.to_bytes(2, "little") for v in header) + result["pixels"].tobytes()
    for byte in data:
        h = ((h ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


# --- figures derived from the measurements --------------------------------------


def by_workers(view: dict) -> dict[int, dict]:
    return {w["workers"]: w for w in view["workers"]}


def label(workload: dict, view: dict) -> str:
    return f"{workload['name']} {view['size']} {view['mode']}"


def efficiencies(view: dict) -> dict[int, float]:
    """T1 / (N x TN) of the view call."""
    w = by_workers(view)
    return {n: w[1]["view_ms"] / (n * w[n]["view_ms"]) for n in w}


def raw_efficiency(view: dict, n: int) -> float:
    """The same of the raw cast, measured at one worker and at the most."""
    w = by_workers(view)
    return w[1]["raw_ms"] / (n * w[n]["raw_ms"])


def slope(x0: float, y0: float, x1: float, y1: float) -> float:
    return math.log(y1 / y0) / math.log(x1 / x0)


def worst(items: list[tuple[str, float]], high_is_bad: bool) -> dict:
    name, value = (max if high_is_bad else min)(items, key=lambda item: item[1])
    return {"value": value, "at": name}


def summary(results: dict) -> dict:
    all_views = [(w, v) for w in results["workloads"] for v in w["views"]]
    one_worker = [(label(w, v), by_workers(v)[1]["ratio"]) for w, v in all_views if v["size"] > SMALL_SIZE]
    shaded = [(label(w, v), by_workers(v)[1]["ratio"]) for w, v in all_views if v["mode"] == "shaded"]
    efficiency = [(f"{label(w, v)} at {n}", e) for w, v in all_views for n, e in efficiencies(v).items() if n > 1]
    upload = [
        (w["name"], w["python"]["upload_ms"] / w["upload"]["raw_ms"])
        for w in results["workloads"]
        if w["triangles"] >= UPLOAD_TARGET_TRIANGLES
    ]
    memory = [(label(w, v), v["peak_extra_bytes"] / v["frame_bytes"]) for w, v in all_views]
    out = {
        "view_to_raw_at_one_worker": {"target": MAX_VIEW_TO_RAW, **worst(one_worker, True)},
        "shaded_view_to_raw_at_one_worker": {"target": MAX_SHADED_VIEW_TO_RAW, **worst(shaded, True)},
        "parallel_efficiency": {"target": MIN_EFFICIENCY, **worst(efficiency, False)} if efficiency else None,
        "upload_to_raw_build": {"target": MAX_UPLOAD_TO_RAW, **worst(upload, True)} if upload else None,
        "memory_to_frame": {"target": MAX_MEMORY_TO_FRAME, **worst(memory, True)},
        "identical": all(v["identical"] for _, v in all_views)
        and all(p["identical"] for w in results["workloads"] for p in w["python"]["views"]),
        "growth": growth(results),
    }
    if "baseline" in results:
        out["baseline"] = results["baseline"]
    for key, high_is_bad in (
        ("view_to_raw_at_one_worker", True),
        ("shaded_view_to_raw_at_one_worker", True),
        ("upload_to_raw_build", True),
        ("memory_to_frame", True),
        ("parallel_efficiency", False),
    ):
        if out[key]:
            v, t = out[key]["value"], out[key]["target"]
            out[key]["met"] = v <= t if high_is_bad else v >= t
    return out


def growth(results: dict) -> dict:
    """Exponents of view time (one worker) against triangles, over the
    synthetic series, and against covered pixels, from the smallest to the
    largest sprite of each workload."""
    tori = sorted((w for w in results["workloads"] if w["name"].startswith("torus")), key=lambda w: w["triangles"])
    triangles = {}
    if len(tori) >= 2:
        for size in SIZES:
            for mode in MODES:
                first, last = (
                    next(v for v in w["views"] if v["size"] == size and v["mode"] == mode) for w in (tori[0], tori[-1])
                )
                triangles[f"{size} {mode}"] = slope(
                    tori[0]["triangles"],
                    by_workers(first)[1]["view_ms"],
                    tori[-1]["triangles"],
                    by_workers(last)[1]["view_ms"],
                )
    area = {}
    for w in results["workloads"]:
        for mode in MODES:
            views = sorted((v for v in w["views"] if v["mode"] == mode), key=lambda v: v["size"])
            small, large = views[0], views[-1]
            area[f"{w['name']} {mode}"] = slope(
                small["covered_pixels"],
                by_workers(small)[1]["view_ms"],
                large["covered_pixels"],
                by_workers(large)[1]["view_ms"],
            )
    return {"time_vs_triangles": triangles, "time_vs_covered_pixels": area}


# --- tables ---------------------------------------------------------------------


def table(title: str, header: list[str], rows: list[list[object]]) -> None:
    cells = [[str(c) for c in row] for row in rows]
    widths = [max(len(h), *(len(r[i]) for r in cells)) if cells else len(h) for i, h in enumerate(header)]
    print(f"\n{title}")
    print("  ".join(h.rjust(wd) if i else h.ljust(wd) for i, (h, wd) in enumerate(zip(header, widths, strict=True))))
    for row in cells:
        print("  ".join(c.rjust(wd) if i else c.ljust(wd) for i, (c, wd) in enumerate(zip(row, widths, strict=True))))


def ms(value: float) -> str:
    return f"{value:.2f}" if value < 10 else f"{value:.1f}" if value < 1000 else f"{value:.0f}"


def print_tables(results: dict) -> None:
    m = results["machine"]
    cores = m["cores"]
    first = results["workloads"][0]
    print(
        f"Machine: {m['cpu']}, {cores} cores, {m['memory_gib']} GiB, {m['system']}, {first['embree']}, "
        f"Python {m['python']}, {m['date']}, load average {m['load_average']} at the start, "
        f"{m['load_average_end']} at the end"
    )
    view_rows, split_rows, scaling_rows, memory_rows = [], [], [], []
    for w in results["workloads"]:
        python_views = {(p["size"], p["mode"]): p for p in w["python"]["views"]}
        for v in w["views"]:
            one, top = by_workers(v)[1], by_workers(v)[cores]
            py = python_views[(v["size"], v["mode"])]
            rays = (v["intersect_rays"] + v["occluded_rays"]) / 1e6
            view_rows.append(
                [
                    label(w, v),
                    f"{v['width']}x{v['height']}",
                    f"{rays:.2f}",
                    ms(one["view_ms"]),
                    ms(one["raw_ms"]),
                    f"{one['ratio']:.2f}",
                    ms(top["view_ms"]),
                    ms(top["raw_ms"]),
                    f"{top['ratio']:.2f}",
                    ms(py["view_ms"]),
                    f"{py['view_ms'] / top['view_ms']:.2f}",
                    "yes" if v["identical"] and py["identical"] else "NO",
                ]
            )
            serial = v["convert_ms"] + v["frame_setup_ms"]
            split_rows.append(
                [
                    label(w, v),
                    ms(v["convert_ms"]),
                    ms(v["frame_setup_ms"]),
                    f"{(one['view_ms'] - serial) / one['raw_ms']:.2f}",
                    f"{serial / one['view_ms']:.0%}",
                    f"{serial / top['view_ms']:.0%}",
                    f"{v['pool_dispatch_ms'] * 1e3:.0f} / {v['raw_dispatch_ms'] * 1e3:.0f}",
                ]
            )
            e = efficiencies(v)
            bound = {b["workers"]: b for b in v["schedule_efficiency"]}[cores]
            scaling_rows.append(
                [label(w, v)]
                + [f"{e[n]:.2f}" for n in results["worker_counts"][1:]]
                + [f"{raw_efficiency(v, cores):.2f}", f"{bound['rows']:.2f}", f"{bound['quarter_rows']:.2f}"]
            )
            memory_rows.append(
                [
                    label(w, v),
                    v["frame_bytes"],
                    v["peak_extra_bytes"],
                    f"{v['peak_extra_bytes'] / v['frame_bytes']:.2f}",
                    v["allocations"],
                ]
            )
    table(
        f"Views: the view call against the raw Embree cast of its rays (ms, median; {cores} = all cores)",
        [
            "workload size mode",
            "frame",
            "Mrays",
            "view@1",
            "raw@1",
            "ratio@1",
            f"view@{cores}",
            f"raw@{cores}",
            f"ratio@{cores}",
            f"python@{cores}",
            "py/c++",
            "identical",
        ],
        view_rows,
    )
    table(
        "Where the rest goes: the serial steps of a view (ms), the rows' own cost against the raw cast, and the "
        "hand-out of the rows alone",
        [
            "workload size mode",
            "sprite conversion",
            "frame setup",
            "(view@1 - serial) / raw@1",
            "serial share @1",
            f"serial share @{cores}",
            f"hand-out us @{cores} pool / raw",
        ],
        split_rows,
    )
    table(
        f"Parallel efficiency T1 / (N x TN) of the view call; at N={cores} also of the raw cast, and the best that "
        "handing out whole rows (or quarter rows) of the measured row costs allows",
        ["workload size mode"]
        + [f"N={n}" for n in results["worker_counts"][1:]]
        + [f"raw N={cores}", "rows bound", "quarter-rows bound"],
        scaling_rows,
    )
    table(
        "Upload: add_mesh + finalize_render against a raw Embree build of the same triangles, and the set-up of a "
        "pass (a new Context, begin_render, end_render) (ms)",
        ["workload", "triangles", "python", "core", "raw build", "python/raw", "core/raw", "pass set-up"],
        [
            [
                w["name"],
                w["triangles"],
                ms(w["python"]["upload_ms"]),
                ms(w["upload"]["core_ms"]),
                ms(w["upload"]["raw_ms"]),
                f"{w['python']['upload_ms'] / w['upload']['raw_ms']:.2f}",
                f"{w['upload']['ratio']:.2f}",
                ms(w["python"]["pass_setup_ms"]),
            ]
            for w in results["workloads"]
        ],
    )
    table(
        f"Memory: peak extra bytes of one view at {cores} workers against its frame (width x height x 24 bytes)",
        ["workload size mode", "frame bytes", "peak extra", "ratio", "allocations"],
        memory_rows,
    )
    g = results["summary"]["growth"]
    table(
        "Growth: exponent k of view time (one worker) ~ x^k",
        ["against", "k"],
        [[f"triangles 1k..1M, {key}", f"{k:.2f}"] for key, k in g["time_vs_triangles"].items()]
        + [[f"covered pixels 64..512 px, {key}", f"{k:.2f}"] for key, k in g["time_vs_covered_pixels"].items()],
    )
    print_targets(results["summary"])


def print_targets(s: dict) -> None:
    rows = []
    for key, text in (
        ("view_to_raw_at_one_worker", "view / raw ray time at 1 worker, above 64 px (<=)"),
        ("shaded_view_to_raw_at_one_worker", "shaded view / raw single-ray cast at 1 worker (<=)"),
        ("parallel_efficiency", "parallel efficiency, every N (>=)"),
        ("upload_to_raw_build", "upload / raw build, 100k triangles and more (<=)"),
        ("memory_to_frame", "peak extra memory / frame bytes (<=)"),
    ):
        t = s[key]
        if t:
            rows.append([text, t["target"], f"{t['value']:.2f}", t["at"], "met" if t["met"] else "NOT met"])
    rows.append(
        ["sprites bit-identical across workers, recording and module", "", "", "", "yes" if s["identical"] else "NO"]
    )
    if "baseline" in s:
        b = s["baseline"]
        rows.append(
            [
                f"sprites bit-identical to the baseline ({b['compared']} compared)",
                "",
                "",
                "",
                "yes" if not b["differing"] else f"NO: {', '.join(b['differing'])}",
            ]
        )
    table("Targets", ["figure", "target", "worst", "at", ""], rows)


if __name__ == "__main__":
    main()
