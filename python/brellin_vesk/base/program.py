"""The programs' names, their exit statuses and how they speak to the user."""

from __future__ import annotations

import os
import sys
from typing import TextIO

RENDER_PROG = "vesk-render"
STUDIO_PROG = "vesk-studio"
EXIT_OK, EXIT_FAILED, EXIT_INTERRUPTED = 0, 1, 130
# Sprites larger than this on a side are refused before rendering unless the
# user asks for more: a mistaken scale otherwise renders for minutes.
DEFAULT_MAX_SPRITE_SIZE = 2048
# NumPy's BLAS starts a thread per core in every process that imports it:
# more CPU time at start-up than the few small products of ours could gain.
ONE_BLAS_THREAD = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}


def install_hint(extra: str) -> str:
    """How to install an optional part of the tool: 'pip install "brellin-vesk-renderer[studio]"'."""
    return f'pip install "brellin-vesk-renderer[{extra}]"'


def say(prog: str, text: str, stream: TextIO | None = None) -> None:
    """One line to the user, after the program's name: "vesk-render: error: ..."."""
    print(f"{prog}: {text}", file=stream or sys.stderr, flush=True)


def use_one_blas_thread() -> None:
    """One BLAS thread for this process and those it starts, unless the user
    chose a number; before NumPy is imported."""
    for name, value in ONE_BLAS_THREAD.items():
        os.environ.setdefault(name, value)
