"""The programs' names, their exit statuses and how they speak to the user."""

from __future__ import annotations

import sys
from typing import TextIO

RENDER_PROG = "vesk-render"
STUDIO_PROG = "vesk-studio"
EXIT_OK, EXIT_FAILED, EXIT_INTERRUPTED = 0, 1, 130
# Sprites larger than this on a side are refused before rendering unless the
# user asks for more: a mistaken scale otherwise renders for minutes.
DEFAULT_MAX_SPRITE_SIZE = 2048


def install_hint(extra: str) -> str:
    """How to install an optional part of the tool: 'pip install "brellin-vesk-renderer[studio]"'."""
    return f'pip install "brellin-vesk-renderer[{extra}]"'


def say(prog: str, text: str, stream: TextIO | None = None) -> None:
    """One line to the user, after the program's name: "vesk-render: error: ..."."""
    print(f"{prog}: {text}", file=stream or sys.stderr, flush=True)
