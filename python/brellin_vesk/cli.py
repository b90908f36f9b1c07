"""`vesk-render`: model files in, finished sprite sets out."""

from __future__ import annotations

import argparse
import concurrent.futures
import multiprocessing
import multiprocessing.queues
import os
import queue
import sys
import time
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

from .config import DITHER_MODES, MAX_ROTATIONS, ObjectConfig, load_config
from .errors import VeskError
from .model import check_model_path
from .output import OFFSET_KEYS, OutputOptions
from .pipeline import ModelResult, Timings, output_directory, render_model, unchanged_result, view_count
from .progress import Progress
from .version import __version__

PROG = "vesk-render"
THREADS_VARIABLE = "BRELLIN_VESK_NUM_THREADS"
EXIT_OK, EXIT_FAILED, EXIT_INTERRUPTED = 0, 1, 130


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Render 3-D models (glTF 2/GLB, OBJ, PLY, STL) into 8-bit palette sprite sets: "
        "one indexed PNG per view, a JSON manifest with the offsets, and previews.",
        epilog="Each model's set goes to OUT/<model name>/. A set whose model, referenced files and "
        "settings have not changed is skipped unless --force is given.",
    )
    parser.add_argument("models", nargs="+", type=Path, metavar="MODEL", help="model files to render")
    parser.add_argument("-c", "--config", type=Path, metavar="FILE", help="object description (TOML) for every model")
    parser.add_argument(
        "-o", "--out", type=Path, default=Path("sprites"), metavar="DIR", help="output directory (default: %(default)s)"
    )
    parser.add_argument(
        "-r",
        "--rotations",
        type=_rotations,
        metavar="N",
        help="views turned about the vertical axis (overrides the file)",
    )
    parser.add_argument("--dither", choices=list(DITHER_MODES), metavar="MODE", help="dithering: %(choices)s")
    parser.add_argument(
        "-j",
        "--jobs",
        type=_positive,
        default=1,
        metavar="N",
        help="models rendered at once, each in its own process (default: %(default)s)",
    )
    parser.add_argument("-f", "--force", action="store_true", help="render even when nothing has changed")
    parser.add_argument("--silhouettes", action="store_true", help="also write a silhouette beside every sprite")
    parser.add_argument(
        "--offset-keys",
        choices=list(OFFSET_KEYS),
        default="x/y",
        help="names of the offset keys in the manifest (default: %(default)s)",
    )
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return parser


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: '{text}'") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be 1 or more, not {value}")
    return value


def _rotations(text: str) -> int:
    value = _positive(text)
    if value > MAX_ROTATIONS:
        raise argparse.ArgumentTypeError(f"must be at most {MAX_ROTATIONS}, not {value}")
    return value


@dataclass(frozen=True)
class _Run:
    """Everything a worker needs for one model; picklable."""

    config: ObjectConfig
    out: Path
    output: OutputOptions


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; returns the exit status."""
    args = build_parser().parse_args(argv)
    try:
        return _run(args)
    except KeyboardInterrupt:
        # Files are staged before they are moved into place: nothing half-written remains.
        print(f"\n{PROG}: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED


def _run(args: argparse.Namespace) -> int:
    started = time.perf_counter()
    try:
        run = _Run(_config(args), args.out, OutputOptions(args.silhouettes, args.offset_keys))
        models = _checked_models(args.models, args.out)
    except VeskError as error:
        _error(str(error))
        return EXIT_FAILED
    views = view_count(run.config)
    progress = Progress(views * len(models), Progress.wanted(args.quiet))
    # Up-to-date sets are found here, before any worker process is started.
    done = {m: r for m in models if not args.force and (r := unchanged_result(m, run.config, run.out, run.output))}
    for result in done.values():
        progress.advance(views, result.model.name)
    todo = [m for m in models if m not in done]
    if args.jobs == 1 or len(todo) <= 1:
        rendered = [_render_here(model, run, progress, views) for model in todo]
    else:
        rendered = _render_in_processes(todo, run, min(args.jobs, len(todo)), progress, views)
    progress.close()
    by_model = {**done, **{r.model: r for r in rendered}}
    results = [by_model[m] for m in models]
    for result in results:
        for warning in result.warnings:
            print(f"{PROG}: warning: {warning}", file=sys.stderr)
        if result.error is not None:
            _error(result.error)
    if not args.quiet:
        _summary(results, time.perf_counter() - started)
    return EXIT_OK if all(r.error is None for r in results) else EXIT_FAILED


def _config(args: argparse.Namespace) -> ObjectConfig:
    config = load_config(args.config) if args.config is not None else ObjectConfig()
    return config.with_overrides(rotations=args.rotations, dither=args.dither)


def _checked_models(models: Sequence[Path], out_dir: Path) -> list[Path]:
    """The models, each once. Refuses the whole run before any work when a
    model is missing or of an unknown format, or two models would write over
    each other."""
    seen: dict[Path, Path] = {}
    for model in models:
        check_model_path(model)
        directory = output_directory(out_dir, model)
        if directory in seen and seen[directory].resolve() != model.resolve():
            raise VeskError(f"{seen[directory]} and {model} would both write to {directory}; render them separately")
        seen.setdefault(directory, model)
    return list(seen.values())


def _render_here(model: Path, run: _Run, progress: Progress, views: int) -> ModelResult:
    result = render_model(
        model, run.config, run.out, run.output, force=True, on_view=lambda: progress.advance(1, model.name)
    )
    _finish_progress(progress, result, views)
    return result


def _finish_progress(progress: Progress, result: ModelResult, views: int) -> None:
    """A failed model still counts as done on the bar."""
    if result.error is not None:
        progress.advance(views, result.model.name)


# --- several models at once ---------------------------------------------------------

_worker_queue: multiprocessing.queues.Queue[str] | None = None


def _start_worker(progress_queue: multiprocessing.queues.Queue[str], threads: int) -> None:
    global _worker_queue
    _worker_queue = progress_queue
    # Each process has a renderer with its own worker threads: share the cores.
    os.environ.setdefault(THREADS_VARIABLE, str(threads))


def _render_in_worker(model: Path, run: _Run) -> ModelResult:
    assert _worker_queue is not None
    report = _worker_queue
    return render_model(model, run.config, run.out, run.output, force=True, on_view=lambda: report.put(model.name))


def _render_in_processes(
    models: Sequence[Path], run: _Run, jobs: int, progress: Progress, views: int
) -> list[ModelResult]:
    # A fresh interpreter per worker: forking a process that may hold native
    # threads is unsafe.
    context = multiprocessing.get_context("spawn")
    progress_queue: multiprocessing.queues.Queue[str] = context.Queue()
    threads = max(1, (os.cpu_count() or 1) // jobs)
    with concurrent.futures.ProcessPoolExecutor(
        jobs, mp_context=context, initializer=_start_worker, initargs=(progress_queue, threads)
    ) as pool:
        futures = {pool.submit(_render_in_worker, model, run): model for model in models}
        pending = set(futures)
        while pending:
            _, pending = concurrent.futures.wait(pending, timeout=0.1)
            _drain(progress_queue, progress)
        _drain(progress_queue, progress)
        results = [future.result() for future in futures]
    for result in results:
        _finish_progress(progress, result, views)
    return results


def _drain(progress_queue: multiprocessing.queues.Queue[str], progress: Progress) -> None:
    while True:
        try:
            progress.advance(1, progress_queue.get_nowait())
        except queue.Empty:
            return


# --- reporting ---------------------------------------------------------------------


def _error(message: str) -> None:
    print(f"{PROG}: error: {message}", file=sys.stderr)


def _summary(results: Sequence[ModelResult], elapsed: float) -> None:
    totals = Timings()
    for result in results:
        totals.add(result.timings)
        if result.error is not None:
            continue
        where = f"{result.sprites} sprites in {result.directory}"
        if result.skipped:
            print(f"{result.model}: unchanged, skipped ({where}; --force renders again)")
            continue
        how = "chosen from the model's size" if result.units_per_tile_auto else "from the description"
        print(f"{result.model}: {where} (units per tile {result.units_per_tile:g}, {how})")
    written = sum(r.sprites for r in results if not r.skipped and r.error is None)
    skipped = sum(1 for r in results if r.skipped)
    failed = sum(1 for r in results if r.error is not None)
    counts = f"{written} sprites written" + (f", {skipped} models skipped" if skipped else "")
    counts += f", {failed} models failed" if failed else ""
    print(
        f"{counts} in {elapsed:.2f} s (loading {totals.loading:.2f} s, rendering {totals.rendering:.2f} s, "
        f"writing {totals.writing:.2f} s)"
    )
