"""`vesk-render --pack FILE`: the command line of a pack build."""

from __future__ import annotations

import argparse
import sys
import time
from collections.abc import Sequence
from contextlib import ExitStack

from ..base.errors import VeskError
from ..base.program import EXIT_FAILED, EXIT_OK, say
from ..base.program import RENDER_PROG as PROG
from ..base.wording import sprites_and_pieces
from ..build.isolation import start_workers
from ..build.pack_build import BUILT, UNCHANGED, BuildOptions, PackReport, build_pack, pack_views
from ..build.progress import Progress
from ..description.pack import load_pack, with_overrides
from ..output.sprite_set import OutputOptions

NAMES_SHOWN = 8


def run_pack(args: argparse.Namespace) -> int:
    """Build the pack ARGS.pack into ARGS.out, on ARGS.scheduler's cluster
    when one is given; returns the exit status."""
    started = time.perf_counter()
    with ExitStack() as stack:
        try:
            start_workers()
            pack = with_overrides(
                load_pack(args.pack), rotations=args.rotations, dither=args.dither, matching=args.matching
            )
            client = None
            if args.scheduler is not None:
                from ..build.cluster import connect

                client = stack.enter_context(connect(args.scheduler))
        except VeskError as error:
            say(PROG, f"error: {error}")
            return EXIT_FAILED
        options = BuildOptions(
            output=OutputOptions(
                args.silhouettes, args.offset_keys, previews=not args.no_previews, true_colour=args.true_colour
            ),
            jobs=args.jobs,
            force=args.force,
            prune=args.prune,
            max_size=args.max_size,
        )
        progress = Progress(pack_views(pack), Progress.wanted(args.quiet))
        try:
            report = build_pack(pack, args.out, options, client=client, progress=progress)
        finally:
            progress.close()
    _print_report(report, args.quiet, args.debug, time.perf_counter() - started)
    return EXIT_OK if not report.failed else EXIT_FAILED


def _print_report(report: PackReport, quiet: bool, debug: bool, elapsed: float) -> None:
    for result in report.objects:
        for warning in result.warnings:
            say(PROG, f"warning: {warning}")
        if result.error is not None:
            say(PROG, f"error: {result.error}")
        if debug and result.traceback is not None:
            print(result.traceback, end="", file=sys.stderr, flush=True)
    if quiet:
        return
    for result in report.objects:
        if result.status == BUILT:
            print(f"{result.name}: {sprites_and_pieces(result.sprites, result.pieces)} in {result.directory}")
    unchanged = [r.name for r in report.objects if r.status == UNCHANGED]
    if unchanged:
        print(f"unchanged, skipped: {_names(unchanged)} (--force renders them again)")
    if report.left:
        print(f"left the pack, sets kept: {_names(report.left)} (--prune removes them)")
    if report.pruned:
        print(f"left the pack, sets removed: {_names(report.pruned)}")
    how = "from the pack file"
    if report.scale_auto:
        how = f"chosen from the largest object, {report.scale_from}" if report.scale_from else "no object was sized"
    print(f"units per tile {report.units_per_tile:g} for the whole pack ({how})")
    gallery = f", gallery {report.gallery}" if report.gallery else ""
    print(f"index {report.index}{gallery}")
    built = [r for r in report.objects if r.status == BUILT]
    written = sprites_and_pieces(sum(r.sprites for r in built), sum(r.pieces for r in built))
    counts = f"{written} of {len(built)} objects written, {len(unchanged)} unchanged"
    print(f"{counts}, {len(report.failed)} failed in {elapsed:.2f} s")


def _names(names: Sequence[str]) -> str:
    shown = ", ".join(names[:NAMES_SHOWN])
    return shown + (f" and {len(names) - NAMES_SHOWN} more" if len(names) > NAMES_SHOWN else "")
