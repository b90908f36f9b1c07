"""`vesk-render --pack FILE`: the command line of a pack build."""

from __future__ import annotations

import argparse
import sys
import time
from collections.abc import Sequence
from contextlib import ExitStack

from .errors import VeskError
from .output import OutputOptions
from .pack import load_pack, with_overrides
from .pack_build import BUILT, UNCHANGED, BuildOptions, PackReport, build_pack, pack_views
from .progress import Progress

PROG = "vesk-render"
EXIT_OK, EXIT_FAILED = 0, 1
NAMES_SHOWN = 8


def run_pack(args: argparse.Namespace) -> int:
    """Build the pack ARGS.pack into ARGS.out, on ARGS.scheduler's cluster
    when one is given; returns the exit status."""
    started = time.perf_counter()
    with ExitStack() as stack:
        try:
            pack = with_overrides(load_pack(args.pack), rotations=args.rotations, dither=args.dither)
            client = None
            if args.scheduler is not None:
                from .cluster import connect

                client = stack.enter_context(connect(args.scheduler))
        except VeskError as error:
            print(f"{PROG}: error: {error}", file=sys.stderr)
            return EXIT_FAILED
        options = BuildOptions(
            output=OutputOptions(args.silhouettes, args.offset_keys, previews=not args.no_previews),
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
    _print_report(report, args.quiet, time.perf_counter() - started)
    return EXIT_OK if not report.failed else EXIT_FAILED


def _print_report(report: PackReport, quiet: bool, elapsed: float) -> None:
    for result in report.objects:
        for warning in result.warnings:
            print(f"{PROG}: warning: {warning}", file=sys.stderr)
        if result.error is not None:
            print(f"{PROG}: error: {result.error}", file=sys.stderr)
    if quiet:
        return
    for result in report.objects:
        if result.status == BUILT:
            print(f"{result.name}: {result.sprites} sprites in {result.directory}")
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
    counts = f"{sum(r.sprites for r in built)} sprites of {len(built)} objects written, {len(unchanged)} unchanged"
    print(f"{counts}, {len(report.failed)} failed in {elapsed:.2f} s")


def _names(names: Sequence[str]) -> str:
    shown = ", ".join(names[:NAMES_SHOWN])
    return shown + (f" and {len(names) - NAMES_SHOWN} more" if len(names) > NAMES_SHOWN else "")
