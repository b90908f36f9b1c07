"""Proves that sprites do not depend on how Embree casts the rays: for every
build (occlusion rays in packets, and the single-ray build) and every one of
Embree's kernels this CPU can run (forced through the device configuration),
renders every benchmark workload at every size, shaded and as a silhouette,
and the sprite tool's sets of the engine (examples/engine.toml, previews
included) and the spider, and compares every sprite and every file byte for
byte. Optionally runs the Python tests against each build too.

Run it through bench/identity, which builds what it needs first.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import workloads
from driver import MODES, SIZES, baseline_hashes, progress, selected_workloads, table, view_name

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_ISA = "default"
# Embree's kernel names and the CPU flags each needs.
ISA_FLAGS = {
    "sse4.2": {"sse4_2"},
    "avx2": {"avx2", "fma", "bmi2"},
    "avx512": {"avx512f", "avx512dq", "avx512cd", "avx512bw", "avx512vl"},
}
ENGINE_CONFIG = ROOT / "examples" / "engine.toml"
TOOL_MODELS = (
    (workloads.REAL_MODELS["engine.glb"], ["--config", str(ENGINE_CONFIG)]),
    (workloads.REAL_MODELS["spider.obj"], ["--rotations", "8"]),
)


def main() -> None:
    args = parse_args()
    isas = [DEFAULT_ISA, *supported_isas()]
    progress(f"kernels: {', '.join(isas)}; builds: {', '.join(args.builds)}")
    results = {"isas": isas, "builds": args.builds}
    with tempfile.TemporaryDirectory() as scratch:
        files = args.workloads or write_workloads(Path(scratch), args.quick)
        results["sprites"] = compare(
            bench_hashes(args, isas, files), baseline_hashes(args.baseline) if args.baseline else {}
        )
        results["tool"] = compare(tool_hashes(args, isas, Path(scratch)), {})
    if args.tests:
        results["tests"] = run_tests(args, isas)
    print_results(results)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=1) + "\n")
    if not (
        results["sprites"]["identical"] and results["tool"]["identical"] and all(results.get("tests", {}).values())
    ):
        sys.exit(1)


def parse_args() -> argparse.Namespace:
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "--build-root",
        type=Path,
        required=True,
        help="directory with BUILD/ (bench and module) and BUILD-ISA/ (module) for every build",
    )
    parser.add_argument("--builds", nargs="+", default=["packet", "single-ray"])
    parser.add_argument("--out", type=Path, default=here / "results" / "identity.json")
    parser.add_argument("--baseline", type=Path, help="a bench/run JSON whose sprite hashes must match too")
    parser.add_argument("--workloads", type=Path, help="use the workload files (*.bin) in this directory")
    parser.add_argument("--quick", action="store_true", help="two small workloads only")
    parser.add_argument("--tests", action="store_true", help="also run the Python tests against every build")
    return parser.parse_args()


def supported_isas() -> list[str]:
    flags = set()
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("flags"):
            flags = set(line.split(":", 1)[1].split())
            break
    return [isa for isa, needed in ISA_FLAGS.items() if needed <= flags]


def write_workloads(directory: Path, quick: bool) -> Path:
    for workload in selected_workloads(quick):
        workload.write(directory / (workload.name.replace(" ", "_") + ".bin"))
    return directory


def module_dir(args: argparse.Namespace, build: str, isa: str) -> Path:
    return args.build_root / (build if isa == DEFAULT_ISA else f"{build}-{isa}")


# --- what is compared -------------------------------------------------------------


def bench_hashes(args: argparse.Namespace, isas: list[str], files: Path) -> dict:
    """{(build, isa): {sprite name: hash}}, the float frame's hash beside each."""
    cores = str(len(os.sched_getaffinity(0)))
    views = [arg for size in SIZES for mode in MODES for arg in ("--view", f"{size},{mode},{cores}")]
    out = {}
    for build in args.builds:
        binary = args.build_root / build / "bench" / "vesk_bench"
        for isa in isas:
            progress(f"sprites: {build}, {isa}")
            hashes = out.setdefault(f"{build} {isa}", {})
            for path in sorted(files.glob("*.bin")):
                forced = [] if isa == DEFAULT_ISA else ["--isa", isa]
                command = [str(binary), str(path), "--seconds", "0", *forced, *views]
                done = subprocess.run(command, capture_output=True, text=True)
                if done.returncode != 0:
                    sys.exit(f"{' '.join(command)} failed:\n{done.stderr}")
                for view in json.loads(done.stdout)["views"]:
                    name = view_name(path.stem, view)
                    hashes[name] = view["sprite_hash"]
                    hashes[name + " frame"] = view["frame_hash"]
    return out


def tool_hashes(args: argparse.Namespace, isas: list[str], scratch: Path) -> dict:
    """{(build, isa): {file: sha256}} of every file vesk-render writes."""
    out = {}
    for build in args.builds:
        for isa in isas:
            progress(f"tool: {build}, {isa}")
            target = scratch / f"tool-{build}-{isa}"
            # The build's own directory second, for the modules the kernel's has not.
            path = f"{module_dir(args, build, isa)}:{args.build_root / build}:{ROOT / 'python'}"
            env = {**os.environ, "PYTHONPATH": path}
            for model, options in TOOL_MODELS:
                command = [
                    sys.executable,
                    "-m",
                    "brellin_vesk",
                    str(model),
                    *options,
                    "--out",
                    str(target),
                    "--force",
                    "--quiet",
                ]
                done = subprocess.run(command, capture_output=True, text=True, env=env)
                if done.returncode != 0:
                    sys.exit(f"{' '.join(command)} failed:\n{done.stderr}")
            out[f"{build} {isa}"] = {
                str(p.relative_to(target)): hashlib.sha256(p.read_bytes()).hexdigest()
                for p in sorted(target.rglob("*.png"))
            }
    return out


def compare(hashes: dict, baseline: dict) -> dict:
    """Under each kernel, every build against the first; the first build on
    Embree's own choice against the baseline; and, apart from the identity,
    how many items each forced kernel renders otherwise than Embree's own
    choice (the sprites may depend on the kernel, the builds must not)."""
    builds = list(dict.fromkeys(run.split(" ")[0] for run in hashes))
    isas = list(dict.fromkeys(run.split(" ", 1)[1] for run in hashes))
    differing = []
    for isa in isas:
        reference = hashes[f"{builds[0]} {isa}"]
        for build in builds[1:]:
            differing += [
                f"{build} {isa}: {name}" for name, value in hashes[f"{build} {isa}"].items() if value != reference[name]
            ]
    default = hashes[f"{builds[0]} {DEFAULT_ISA}"]
    in_baseline = [name for name in baseline if name in default]
    differing += [f"baseline: {name}" for name in in_baseline if baseline[name] != default[name]]
    sprites = [name for name in default if not name.endswith(" frame")]
    by_kernel = {
        isa: sum(hashes[f"{builds[0]} {isa}"][name] != default[name] for name in sprites)
        for isa in isas
        if isa != DEFAULT_ISA
    }
    return {
        "runs": list(hashes),
        "by_workload": by_workload(hashes, sprites),
        "sprites_per_run": len(sprites),
        "baseline_compared": len(in_baseline),
        "differing": differing,
        "identical": not differing,
        "differing_from_default_kernel": by_kernel,
        "hashes": hashes,
    }


def workload_of(name: str) -> str:
    """The workload (bench) or model and option set (tool) an item belongs to."""
    return name.split(" ", 1)[0] if " " in name else name.split("/", 1)[0]


def by_workload(hashes: dict, items: list[str]) -> dict:
    """{workload: {run: items differing from the first run}}, and the item
    count of each workload under the key "items"."""
    runs = list(hashes)
    reference = hashes[runs[0]]
    table: dict = {}
    for name in items:
        row = table.setdefault(workload_of(name), {"items": 0, **dict.fromkeys(runs, 0)})
        row["items"] += 1
        for run in runs:
            row[run] += hashes[run].get(name) != reference[name]
    return table


def run_tests(args: argparse.Namespace, isas: list[str]) -> dict:
    passed = {}
    for build in args.builds:
        for isa in isas:
            progress(f"tests: {build}, {isa}")
            env = {**os.environ, "PYTHONPATH": str(module_dir(args, build, isa))}
            done = subprocess.run(
                [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider"],
                cwd=ROOT,
                env=env,
                capture_output=True,
                text=True,
            )
            passed[f"{build} {isa}"] = done.returncode == 0
            if done.returncode != 0:
                progress(done.stdout[-3000:])
    return passed


def print_results(results: dict) -> None:
    rows = []
    for key, what in (
        ("sprites", "benchmark workloads (sprites; float frames beside them)"),
        ("tool", "vesk-render sets of the engine and the spider (PNG files)"),
    ):
        r = results[key]
        kernels = ", ".join(f"{isa} {n}" for isa, n in r["differing_from_default_kernel"].items())
        rows.append(
            [
                what,
                len(r["runs"]),
                r["sprites_per_run"],
                r["baseline_compared"],
                "yes" if r["identical"] else f"NO ({len(r['differing'])})",
                kernels,
            ]
        )
    table(
        f"Identity of the builds ({', '.join(results['builds'])}) under each Embree kernel "
        f"({', '.join(results['isas'])}), and against the baseline",
        [
            "compared",
            "runs",
            "sprites per run",
            "against baseline",
            "builds identical",
            "sprites differing from Embree's own choice, by forced kernel",
        ],
        rows,
    )
    for key in ("sprites", "tool"):
        for line in results[key]["differing"][:40]:
            print(f"  differs: {line}")
    print_identity_table(results)
    if "tests" in results:
        table(
            "Python tests against every build",
            ["build kernel", "passed"],
            [[run, "yes" if ok else "NO"] for run, ok in results["tests"].items()],
        )


def print_identity_table(results: dict) -> None:
    """Workload x kernel x Embree version: the items that differ from the
    first build under Embree's own choice of kernel ("=" for none)."""
    runs = results["sprites"]["runs"]
    rows = []
    for key in ("sprites", "tool"):
        for workload, row in results[key]["by_workload"].items():
            cells = ["=" if row[run] == 0 else f"{row[run]}/{row['items']}" for run in runs]
            rows.append([f"{workload} ({row['items']})", *cells])
    table(
        f"Items differing from {runs[0]}, by workload (items per run) and build kernel",
        ["workload", *runs],
        rows,
    )


if __name__ == "__main__":
    main()
