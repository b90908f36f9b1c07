"""Mutation fuzzing of the model loader, through the worker process that the
commands load in: the assimp test models of every format the loader reads,
mutated (bits flipped, bytes and numbers made extreme, chunks repeated, cut
or dropped), each mutant loaded once with short bounds.

A refusal (one line) is the answer wanted for a broken file. An exception
that is not a refusal is a fault of our loader's: the mutant is kept in
ARTIFACTS with a line saying what it did, and the run fails. A crash of the
worker or a mutant that outruns the time bound is the native importer's, and
the command already answers it with that model's one line: such mutants are
kept and listed too, for a report upstream, but do not fail the run. A mutant
that reaches the memory bound is counted, not kept: the bound is there for that.

    PYTHONPATH=python .venv/bin/python scripts/fuzz_importer.py [--seconds 90] [--seed 1]
        [--jobs 4] [--artifacts build-fuzz/importer] [--keep-going]
"""

from __future__ import annotations

import argparse
import os
import random
import struct
import sys
import tempfile
import threading
import time
from collections import Counter
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from brellin_vesk import VeskError
from brellin_vesk.build.isolation import (
    MEMORY_VARIABLE,
    SECONDS_VARIABLE,
    WorkerFault,
    WorkerStopped,
    load_isolated,
    start_workers,
)
from brellin_vesk.loading.formats import SUPPORTED_SUFFIXES

MODELS = Path("/usr/share/assimp/models")
# Larger seeds load slowly and add little that the small ones of the same
# format do not reach.
MAX_SEED_BYTES = 256 * 1024
# Bounds of one mutant: a healthy loader answers far below them.
SECONDS_BOUND = "10"
MEMORY_BOUND_MIB = "1024"
INTERESTING_INTEGERS = (0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 2**63 - 1)
INTERESTING_WORDS = (b"0", b"-1", b"1e308", b"-1e308", b"nan", b"inf", b"4294967295", b"99999999999999", b"")


def seeds() -> list[Path]:
    """The test models the loader reads, small enough to mutate quickly."""
    found = (p for p in MODELS.rglob("*") if p.suffix.lower() in SUPPORTED_SUFFIXES and p.is_file())
    return sorted(p for p in found if p.stat().st_size <= MAX_SEED_BYTES)


# --- mutations ------------------------------------------------------------------------


def flip_bits(data: bytearray, rng: random.Random) -> None:
    for _ in range(rng.randint(1, 8)):
        at = rng.randrange(len(data))
        data[at] ^= 1 << rng.randrange(8)


def extreme_integer(data: bytearray, rng: random.Random) -> None:
    size = rng.choice((1, 2, 4, 8))
    value = rng.choice(INTERESTING_INTEGERS) & ((1 << (8 * size)) - 1)
    at = rng.randrange(max(1, len(data) - size))
    data[at : at + size] = value.to_bytes(size, "little")


def extreme_float(data: bytearray, rng: random.Random) -> None:
    at = rng.randrange(max(1, len(data) - 4))
    data[at : at + 4] = struct.pack("<f", rng.choice((0.0, -0.0, 1e38, -1e38, float("nan"), float("inf"))))


def extreme_word(data: bytearray, rng: random.Random) -> None:
    """A number of a text format (OBJ, PLY header, glTF JSON) made extreme."""
    digits = [k for k in range(len(data)) if 0x30 <= data[k] <= 0x39]
    if not digits:
        return
    start = end = rng.choice(digits)
    while start > 0 and chr(data[start - 1]) in "0123456789.-eE":
        start -= 1
    while end < len(data) and chr(data[end]) in "0123456789.-eE":
        end += 1
    data[start:end] = rng.choice(INTERESTING_WORDS)


def repeat_chunk(data: bytearray, rng: random.Random) -> None:
    start = rng.randrange(len(data))
    chunk = data[start : start + rng.randint(1, 512)]
    at = rng.randrange(len(data) + 1)
    data[at:at] = chunk * rng.randint(1, 16)


def drop_chunk(data: bytearray, rng: random.Random) -> None:
    start = rng.randrange(len(data))
    del data[start : start + rng.randint(1, 512)]


def truncate(data: bytearray, rng: random.Random) -> None:
    del data[rng.randrange(len(data)) :]


MUTATIONS: tuple[Callable[[bytearray, random.Random], None], ...] = (
    flip_bits,
    extreme_integer,
    extreme_float,
    extreme_word,
    repeat_chunk,
    drop_chunk,
    truncate,
)


def mutant(seed: bytes, rng: random.Random) -> bytes:
    data = bytearray(seed)
    for _ in range(rng.randint(1, 4)):
        if data:
            rng.choice(MUTATIONS)(data, rng)
    return bytes(data)


# --- the run ----------------------------------------------------------------------------


class Hunt:
    """The mutants tried and the findings kept, shared by the threads that load them."""

    def __init__(self, args: argparse.Namespace, scratch: Path) -> None:
        self.args, self.scratch = args, scratch
        self.seeds = [(path, path.read_bytes()) for path in seeds()]
        self.deadline = time.monotonic() + args.seconds
        self.outcomes: Counter[str] = Counter()
        self.findings: list[str] = []
        self.lock = threading.Lock()
        self.stop = threading.Event()

    def run(self, worker: int) -> None:
        rng = random.Random(f"{self.args.seed}:{worker}")
        tried = 0
        while time.monotonic() < self.deadline and not self.stop.is_set():
            seed_path, seed = rng.choice(self.seeds)
            path = self.scratch / f"w{worker}-{tried}{seed_path.suffix.lower()}"
            tried += 1
            path.write_bytes(mutant(seed, rng))
            outcome, detail = try_loading(path)
            self.record(outcome, detail, seed_path, path)
            path.unlink()

    def record(self, outcome: str, detail: str, seed_path: Path, path: Path) -> None:
        with self.lock:
            self.outcomes[outcome] += 1
            if outcome not in ("loaded", "refused", "memory"):
                kept = self.args.artifacts / f"{outcome}-{self.outcomes[outcome] - 1}{path.suffix}"
                kept.write_bytes(path.read_bytes())
                line = f"{outcome}: {kept} (from {seed_path}): {detail.replace(str(path), kept.name)}"
                print(f"fuzz_importer: {line}", flush=True)
                if outcome == "fault":
                    self.findings.append(line)
                    if not self.args.keep_going:
                        self.stop.set()


def try_loading(path: Path) -> tuple[str, str]:
    try:
        load_isolated(path)
    except WorkerFault as fault:
        return "fault", f"{fault.name}: {fault}"
    except WorkerStopped as stopped:
        return stopped.reason, str(stopped)
    except VeskError as error:
        return "refused", str(error)
    return "loaded", ""


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=90.0, help="how long to hunt (default: %(default)s)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the mutations (default: %(default)s)")
    parser.add_argument("--jobs", type=int, default=4, help="mutants loaded at once (default: %(default)s)")
    parser.add_argument("--artifacts", type=Path, default=Path("build-fuzz/importer"), help="where findings go")
    parser.add_argument("--keep-going", action="store_true", help="hunt on after a finding")
    args = parser.parse_args()
    os.environ.setdefault(SECONDS_VARIABLE, SECONDS_BOUND)
    os.environ.setdefault(MEMORY_VARIABLE, MEMORY_BOUND_MIB)
    args.artifacts.mkdir(parents=True, exist_ok=True)
    start_workers()
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as scratch:
        hunt = Hunt(args, Path(scratch))
        with ThreadPoolExecutor(args.jobs) as pool:
            list(pool.map(hunt.run, range(args.jobs)))
    counts = ", ".join(f"{name} {count}" for name, count in sorted(hunt.outcomes.items()))
    print(
        f"fuzz_importer: {sum(hunt.outcomes.values())} mutants of {len(hunt.seeds)} seeds in "
        f"{time.monotonic() - started:.0f} s ({counts}); mutants kept in {args.artifacts}; "
        f"faults of ours: {len(hunt.findings)}"
    )
    return 1 if hunt.findings else 0


if __name__ == "__main__":
    sys.exit(main())
