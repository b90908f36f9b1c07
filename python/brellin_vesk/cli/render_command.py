"""`vesk-render`: model files in, finished sprite sets out.

Only the argument parser is imported up front; NumPy, Pillow, trimesh and the
renderer are imported once there is a model to render, so that `--help` and
`--version` answer at once.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import TYPE_CHECKING

from ..base.program import (
    DEFAULT_MAX_SPRITE_SIZE,
    EXIT_FAILED,
    EXIT_INTERRUPTED,
    EXIT_OK,
    say,
    use_one_blas_thread,
)
from ..base.program import RENDER_PROG as PROG
from ..base.wording import counted, sprites_and_pieces
from ..description.choices import DITHER_NAMES, MATCHING_NAMES, MAX_ROTATIONS
from ..loading.formats import format_names
from ..records.manifest import DEFAULT_OFFSET_KEYS, OFFSET_KEYS

if TYPE_CHECKING:
    from ..build.batch import Batch
    from ..build.check import SetCheck
    from ..build.pipeline import ModelResult, Timings
    from ..build.progress import Progress


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description=f"Render 3-D models ({format_names()}) into 8-bit palette sprite sets: "
        "one indexed PNG per view, a JSON manifest with the offsets, and previews.",
        epilog="Each model's set goes to OUT/<model name>/. A set whose model, referenced files and "
        "settings have not changed is skipped unless --force is given. A model that fails is "
        "reported and the others are still rendered; the exit status is then 1.",
    )
    parser.add_argument("models", nargs="*", type=Path, metavar="MODEL", help="model files to render")
    parser.add_argument("-c", "--config", type=Path, metavar="FILE", help="object description (TOML) for every model")
    parser.add_argument(
        "-o", "--out", type=Path, default=Path("sprites"), metavar="DIR", help="output directory (default: %(default)s)"
    )
    parser.add_argument(
        "-r",
        "--rotations",
        type=_bounded(MAX_ROTATIONS),
        metavar="N",
        help="views turned about the vertical axis (overrides the file)",
    )
    parser.add_argument("--dither", choices=DITHER_NAMES, metavar="MODE", help="dithering: %(choices)s")
    parser.add_argument(
        "--matching",
        choices=MATCHING_NAMES,
        metavar="MODE",
        help="how colours find their palette entries: %(choices)s (overrides the file)",
    )
    parser.add_argument(
        "-j",
        "--jobs",
        type=_bounded(None),
        default=1,
        metavar="N",
        help="models worked on at once, in threads of this process (default: %(default)s)",
    )
    parser.add_argument(
        "--mirror-tree",
        action="store_true",
        help="put each set under OUT in the folders its model lies in (from the current folder), "
        "so that models of one name, each chair.obj in its own folder, keep their sets apart",
    )
    parser.add_argument("-f", "--force", action="store_true", help="render even when nothing has changed")
    parser.add_argument("--silhouettes", action="store_true", help="also write a silhouette beside every sprite")
    parser.add_argument("--no-previews", action="store_true", help="write no preview sheets")
    parser.add_argument(
        "--true-colour",
        action="store_true",
        help="also write preview_true_colour.png, the shaded colours before the palette, beside the previews",
    )
    parser.add_argument(
        "--max-size",
        type=_bounded(_frame_limit),
        default=DEFAULT_MAX_SPRITE_SIZE,
        metavar="N",
        help="refuse sprites larger than N pixels on a side, before rendering (default: %(default)s)",
    )
    parser.add_argument(
        "--offset-keys",
        choices=list(OFFSET_KEYS),
        default=DEFAULT_OFFSET_KEYS,
        help="names of the offset keys in the manifest (default: %(default)s)",
    )
    checks = parser.add_argument_group("checking", "sets on disk against their sources, for CI")
    checks.add_argument(
        "--check",
        action="store_true",
        help="render each MODEL's set again in memory and compare it byte for byte with the set in OUT, "
        "writing nothing there; give the options the set was made with. Exit status 1 when a file differs",
    )
    checks.add_argument(
        "--diff-dir",
        type=Path,
        default=Path("check-diff"),
        metavar="DIR",
        help="where --check draws the pixels that differ, one picture per image (default: %(default)s)",
    )
    packs = parser.add_argument_group("packs", "a whole object set at one scale, instead of MODEL files")
    packs.add_argument("--pack", type=Path, metavar="FILE", help="build every object of this pack file (TOML)")
    packs.add_argument("--prune", action="store_true", help="remove the sets of objects that left the pack")
    packs.add_argument(
        "--scheduler", metavar="ADDRESS", help="build on the Dask cluster of this scheduler (tcp://HOST:PORT)"
    )
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")
    parser.add_argument(
        "--debug",
        action="store_true",
        help="print the traceback of an unexpected fault under its error line, for a report",
    )
    parser.add_argument("--version", action=_VersionAction, nargs=0, help="show the version and exit")
    return parser


class _VersionAction(argparse.Action):
    """Like argparse's "version" action, but reads the version only when asked."""

    def __call__(self, parser: argparse.ArgumentParser, *args: object) -> None:
        from ..base.version import __version__

        print(f"{parser.prog} {__version__}")
        parser.exit()


def _frame_limit() -> int:
    from ..render.renderer import MAX_FRAME_SIZE

    return MAX_FRAME_SIZE


def _bounded(most: int | Callable[[], int] | None) -> Callable[[str], int]:
    """A parser of whole numbers from 1 to MOST (no upper bound for None); a
    callable MOST is asked only when the option is given, so that the renderer
    is loaded only then."""

    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: '{text}'") from None
        if value < 1:
            raise argparse.ArgumentTypeError(f"must be 1 or more, not {value}")
        limit = most() if callable(most) else most
        if limit is not None and value > limit:
            raise argparse.ArgumentTypeError(f"must be at most {limit}, not {value}")
        return value

    return parse


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; returns the exit status."""
    use_one_blas_thread()
    parser = build_parser()
    args = parser.parse_args(argv)
    _check_pack_arguments(parser, args)
    _check_writable(parser, "--diff-dir" if args.check else "-o/--out", args.diff_dir if args.check else args.out)
    try:
        if args.pack is not None:
            from .pack_command import run_pack

            return run_pack(args)
        return _run_check(args) if args.check else _run(args)
    except KeyboardInterrupt:
        # A set is written beside its folder and swapped in by one rename:
        # each one is the new set or the previous one, never a mixture.
        print(f"\n{PROG}: interrupted; sets already written are complete, the others are as they were", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # Whoever read the output has gone (`vesk-render ... | head -1`): stop
        # quietly, and keep Python from failing again on the final flush.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_FAILED


def _check_pack_arguments(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    if args.pack is None:
        if not args.models:
            parser.error("the following arguments are required: MODEL (or --pack FILE)")
        if args.prune or args.scheduler:
            parser.error(f"{'--prune' if args.prune else '--scheduler'} goes with --pack")
    elif args.models:
        parser.error("give MODEL files or --pack, not both")
    elif args.config is not None:
        parser.error("--config does not go with --pack: the pack file holds the settings")
    elif args.mirror_tree or args.check:
        option = "--mirror-tree" if args.mirror_tree else "--check"
        parser.error(f"{option} does not go with --pack: it takes MODEL files")


def _check_writable(parser: argparse.ArgumentParser, option: str, folder: Path) -> None:
    """Refuse an output folder that nothing could be written into, before any
    model is loaded: its nearest existing folder must take new files."""
    existing = next(p for p in (folder, *folder.absolute().parents) if p.exists() or p == p.parent)
    if not existing.is_dir():
        parser.error(f"argument {option}: {existing} is not a folder")
    if not os.access(existing, os.W_OK | os.X_OK):
        parser.error(f"argument {option}: cannot write in {existing}")


def _started_batch(args: argparse.Namespace) -> Batch | None:
    """The loading workers started and the batch read; None, after its error
    line, when the description or a bound is refused."""
    from ..base.errors import VeskError
    from ..build.isolation import start_workers

    try:
        # First, so that the fork server imports the loader while NumPy and
        # the renderer are imported here.
        start_workers(args.models)
        return _batch(args)
    except VeskError as error:
        _error(str(error))
        return None


def _run(args: argparse.Namespace) -> int:
    started = time.perf_counter()
    batch = _started_batch(args)
    if batch is None:
        return EXIT_FAILED
    from ..build.batch import distinct_models, run_batch
    from ..build.pipeline import Timings, view_count
    from ..build.progress import Progress

    models, refused = distinct_models(args.models, batch)
    progress = Progress(view_count(batch.config) * len(models), Progress.wanted(args.quiet))
    try:
        results = run_batch(models, batch, args.jobs, progress, lambda r: _report(r, progress, args))
    finally:
        progress.close()
    for result in refused:
        _report(result, progress, args)
    results += refused
    if not args.quiet:
        totals = Timings()
        for result in results:
            totals.add(result.timings)
        print(_totals_line(results, totals, time.perf_counter() - started, summed=args.jobs > 1 and len(models) > 1))
    return EXIT_OK if all(r.error is None for r in results) else EXIT_FAILED


def _run_check(args: argparse.Namespace) -> int:
    """Check every model's set in OUT; the exit status is 1 when any file
    differs or a set could not be rendered."""
    from ..build.batch import distinct_models
    from ..build.check import SetCheck, check_set

    batch = _started_batch(args)
    if batch is None:
        return EXIT_FAILED
    models, refused = distinct_models(args.models, batch)
    checks = [check_set(model, batch, args.diff_dir) for model in models] + [SetCheck(r) for r in refused]
    for check in checks:
        _report_check(check, args.quiet)
    matching = sum(check.matches for check in checks)
    if not args.quiet:
        print(f"{counted(len(checks), 'set')} checked: {matching} match, {len(checks) - matching} do not")
    return EXIT_OK if matching == len(checks) else EXIT_FAILED


def _report_check(check: SetCheck, quiet: bool) -> None:
    result = check.result
    for warning in result.warnings:
        say(PROG, f"warning: {warning}")
    if result.error is not None:
        _error(result.error)
    elif check.differing:
        drawn = f"; the pixels that differ are drawn in {check.pictures[0].parent}" if check.pictures else ""
        differing = f"{len(check.differing)} of {check.files} files differ from {result.directory}"
        _error(f"{result.model}: {differing}: {', '.join(check.differing)}{drawn}")
    elif not quiet:
        print(f"{result.model}: {check.files} files match {result.directory}")


def _batch(args: argparse.Namespace) -> Batch:
    from ..build.batch import Batch
    from ..description.config import load_config
    from ..description.settings import ObjectConfig
    from ..output.sprite_set import OutputOptions

    config = load_config(args.config) if args.config is not None else ObjectConfig()
    config = config.with_overrides(rotations=args.rotations, dither=args.dither, matching=args.matching)
    output = OutputOptions(
        silhouettes=args.silhouettes,
        offset_keys=args.offset_keys,
        previews=not args.no_previews,
        true_colour=args.true_colour,
    )
    return Batch(config, args.out, output, force=args.force, max_size=args.max_size, mirror_tree=args.mirror_tree)


# --- reporting ---------------------------------------------------------------------


def _error(message: str) -> None:
    say(PROG, f"error: {message}")


def _report(result: ModelResult, progress: Progress, args: argparse.Namespace) -> None:
    """A model's warnings and error on stderr (with --debug the traceback of a
    fault of the tool's), and its line of the summary."""
    for warning in result.warnings:
        progress.write(f"{PROG}: warning: {warning}", sys.stderr)
    if result.error is not None:
        progress.write(f"{PROG}: error: {result.error}", sys.stderr)
        if args.debug and result.traceback is not None:
            progress.write(result.traceback.rstrip("\n"), sys.stderr)
        return
    if args.quiet:
        return
    where = f"{sprites_and_pieces(result.sprites, result.pieces)} in {result.directory}"
    if result.skipped:
        progress.write(f"{result.model}: unchanged, skipped ({where}; --force renders again)", sys.stdout)
        return
    how = "chosen from the model's size" if result.units_per_tile_auto else "from the description"
    progress.write(f"{result.model}: {where} (units per tile {result.units_per_tile:g}, {how})", sys.stdout)


def _totals_line(results: Sequence[ModelResult], totals: Timings, elapsed: float, summed: bool) -> str:
    done = [r for r in results if not r.skipped and r.error is None]
    written = sprites_and_pieces(sum(r.sprites for r in done), sum(r.pieces for r in done))
    skipped = sum(1 for r in results if r.skipped)
    failed = sum(1 for r in results if r.error is not None)
    counts = f"{written} written" + (f", {skipped} models skipped" if skipped else "")
    counts += f", {failed} models failed" if failed else ""
    # Models worked on at once overlap: their stage times add up to more than the run took.
    how = ", summed over models" if summed else ""
    return (
        f"{counts} in {elapsed:.2f} s (loading {totals.loading:.2f} s, rendering {totals.rendering:.2f} s, "
        f"writing {totals.writing:.2f} s{how})"
    )
