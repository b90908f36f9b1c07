"""The whole job against the editor pipeline: `vesk-render` raced against
../shared/peers/blender_sprites.py (Blender with Cycles, then the palette
conversion in NumPy), in one run, on the same model, at the same sprite size,
with the same views and cores, interpreter and editor start-up included.

    PYTHONPATH=python .venv/bin/python bench/peer.py [--runs 5] [--sizes 128 256] [--views 8]
        [--samples 16] [--module-dir build/bench]

Needs Debian's `blender` and `python3-numpy` (apt-get install -y blender
python3-numpy); it is an optional step of the benchmarks, since Blender is
large. Our side is `python -m brellin_vesk` from this tree, with the
`_vesk_renderer` of --module-dir if given (a build of this tree, such as
bench/run's build/bench) or else the installed one. The peer renders SIZE x
SIZE images; our units per tile are chosen so that our largest sprite's
larger side is SIZE too. Each round runs both
sides once, one after the other, and the medians of the rounds are compared.
Prints the table and writes the figures as JSON (bench/results/peer.json).
Without Blender, --ours-only times our side alone, against no peer.

Our command loads models in worker processes forked from a server it starts;
the server outlives the command by a moment, so this process adopts such
orphans (it is their subreaper) and counts their CPU time with ours.
"""

from __future__ import annotations

import argparse
import ctypes
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from PIL import Image

import _vesk_renderer as native
from brellin_vesk import load_config, load_model, prepare_scene
from brellin_vesk.description.settings import ObjectConfig, Views
from brellin_vesk.scene.prepare import AUTO_SPRITE_SIZE, auto_units_per_tile
from driver import table

ROOT = Path(__file__).resolve().parent.parent
PEER = ROOT.parent / "shared" / "peers" / "blender_sprites.py"
MODELS = Path("/usr/share/assimp/models")
TARGET_RATIO = 0.2
CPU_TARGET_RATIO = 0.7
PR_SET_CHILD_SUBREAPER = 36


@dataclass(frozen=True)
class Case:
    name: str
    model: Path
    description: Path | None


CASES = (
    Case("spider", MODELS / "OBJ/spider.obj", None),
    Case("engine", MODELS / "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", ROOT / "examples/engine.toml"),
)


def main() -> None:
    args = parse_args()
    if shutil.which("blender") is None and not args.ours_only:
        sys.exit(
            "bench/peer.py: blender not found; install it with apt-get install -y blender python3-numpy, "
            "or time our side alone with --ours-only"
        )
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1)
    os.environ["PYTHONPATH"] = os.pathsep.join(str(p) for p in (args.module_dir, ROOT / "python") if p)
    os.environ["PALETTE_HEX"] = " ".join(f"{r:02x}{g:02x}{b:02x}" for r, g, b in native.palette_rgb())
    before = machine()
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        for case in CASES:
            for size in args.sizes:
                progress(f"{case.name} at {size} px")
                rows.append(race(case, size, args, Path(scratch)))
    results = {
        "machine": before,
        "load_average_after": os.getloadavg(),
        "runs": args.runs,
        "views": args.views,
        "samples": args.samples,
        "ours_only": args.ours_only,
        "rows": rows,
    }
    print_table(results)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=1) + "\n")
    print(f"\nFigures written to {args.out}.")


def parse_args() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5, help="rounds; medians are reported")
    parser.add_argument("--sizes", type=int, nargs="+", default=[128, 256], help="sprite sides in pixels")
    parser.add_argument("--views", type=int, default=8, help="rotations rendered by both sides")
    parser.add_argument("--samples", type=int, default=16, help="Cycles samples of the peer")
    parser.add_argument("--module-dir", type=Path, help="directory with a built _vesk_renderer to race with")
    parser.add_argument("--ours-only", action="store_true", help="time our side alone (no Blender)")
    parser.add_argument("--out", type=Path, default=ROOT / "bench" / "results" / "peer.json", help="JSON output file")
    return parser.parse_args()


def progress(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def machine() -> dict[str, object]:
    return {"cores": len(os.sched_getaffinity(0)), "load_average": os.getloadavg(), "date": time.strftime("%H:%M")}


def race(case: Case, size: int, args: argparse.Namespace, scratch: Path) -> dict:
    work = scratch / f"{case.name}-{size}"
    work.mkdir()
    description = work / "object.toml"
    upt = estimated_units_per_tile(case, args.views, size)
    description.write_text(sized_description(case, upt))
    ours_command = [
        sys.executable,
        "-m",
        "brellin_vesk",
        str(case.model),
        "--config",
        str(description),
        "--rotations",
        str(args.views),
        "--out",
        str(work / "ours"),
        "--force",
        "--quiet",
    ]
    peer_command = [
        "blender",
        "-b",
        "-noaudio",
        "--python-exit-code",
        "1",
        "-P",
        str(PEER),
        "--",
        str(case.model),
        str(work / "peer"),
        str(args.views),
        str(size),
        str(args.samples),
    ]
    # One run to see our largest side, which the estimate only approximates
    # (it ignores pixel coverage and rounds), then the units per tile for SIZE.
    # It also brings both sides' files into the page cache.
    timed(ours_command)
    description.write_text(sized_description(case, upt * largest_side(work / "ours" / case.model.stem) / size))
    sides = {"ours": ours_command} if args.ours_only else {"ours": ours_command, "peer": peer_command}
    times: dict[str, list[tuple[float, float]]] = {side: [] for side in sides}
    timed(ours_command)
    if not args.ours_only:
        timed(peer_command)
    for _ in range(args.runs):
        for side, command in sides.items():
            times[side].append(timed(command))
    wall = {side: statistics.median(t[0] for t in runs) for side, runs in times.items()}
    cpu = {side: statistics.median(t[1] for t in runs) for side, runs in times.items()}
    row = {
        "model": case.name,
        "size": size,
        "our_largest_side": largest_side(work / "ours" / case.model.stem),
        "ours_s": wall["ours"],
        "ours_cpu_s": cpu["ours"],
    }
    if not args.ours_only:
        row |= {
            "peer_s": wall["peer"],
            "ratio": wall["ours"] / wall["peer"],
            "peer_cpu_s": cpu["peer"],
            "cpu_ratio": cpu["ours"] / cpu["peer"],
        }
    return row


def estimated_units_per_tile(case: Case, views: int, size: int) -> float:
    config = load_config(case.description) if case.description else ObjectConfig()
    submissions = prepare_scene(load_model(case.model), config)
    return auto_units_per_tile(submissions, Views(rotations=views)) * AUTO_SPRITE_SIZE / size


def sized_description(case: Case, units_per_tile: float) -> str:
    """The case's description with these units per tile and no tilted views,
    so that both sides render the same turns."""
    text = case.description.read_text() if case.description else ""
    text = re.sub(r"(?m)^units_per_tile\s*=.*$\n?", "", text)
    text = re.sub(r"(?ms)^\[\[views\.tilts\]\].*?(?=^\[|\Z)", "", text)
    return f"units_per_tile = {units_per_tile!r}\n" + text


def timed(command: list[str]) -> tuple[float, float]:
    """Wall seconds of one run, until the command exits, and CPU seconds
    (user + system, all threads) of it and every process it started, those
    that outlived it included."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, _ = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    reap_orphans()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    child.returncode = os.waitstatus_to_exitcode(status)
    error = child.stderr.read().decode(errors="replace") if child.stderr else ""
    if child.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({child.returncode}):\n{error}")
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def reap_orphans() -> None:
    """Wait for the processes of the last run that outlived it."""
    while True:
        try:
            os.wait()
        except ChildProcessError:
            return


def largest_side(directory: Path) -> int:
    return max(max(Image.open(p).size) for p in directory.glob("*.png") if not p.name.startswith("preview"))


def print_table(results: dict) -> None:
    m = results["machine"]
    table(
        f"Whole job, {results['views']} views, {m['cores']} cores, medians of {results['runs']} rounds, "
        + ("our side only" if results["ours_only"] else f"peer at {results['samples']} samples")
        + f" (load average {m['load_average'][0]:.1f} before, {results['load_average_after'][0]:.1f} after)",
        [
            "model",
            "size",
            "our largest side",
            "ours s",
            "ours CPU s",
            "peer s",
            "ours/peer",
            f"<= {TARGET_RATIO}",
            "CPU ours/peer",
            f"<= {CPU_TARGET_RATIO}",
        ],
        [
            [r["model"], r["size"], r["our_largest_side"], f"{r['ours_s']:.2f}", f"{r['ours_cpu_s']:.2f}", *_against(r)]
            for r in results["rows"]
        ],
    )


def _against(row: dict) -> list[str]:
    if "peer_s" not in row:
        return ["-"] * 5
    return [
        f"{row['peer_s']:.2f}",
        f"{row['ratio']:.3f}",
        "met" if row["ratio"] <= TARGET_RATIO else "NOT met",
        f"{row['cpu_ratio']:.2f}",
        "met" if row["cpu_ratio"] <= CPU_TARGET_RATIO else "NOT met",
    ]


if __name__ == "__main__":
    main()
