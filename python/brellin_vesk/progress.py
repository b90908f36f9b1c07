"""A one-line progress bar on stderr, drawn only for a person at a terminal."""

from __future__ import annotations

import sys
import time
from typing import TextIO

BAR_WIDTH = 30
LABEL_WIDTH = 40
# Redrawing more often than this only costs time.
MIN_INTERVAL = 0.05


class Progress:
    """Counts views done out of `total`; draws nothing when `enabled` is false."""

    def __init__(self, total: int, enabled: bool, stream: TextIO = sys.stderr) -> None:
        self.total = max(total, 1)
        self.done = 0
        self.enabled = enabled
        self.stream = stream
        self._drawn_at = 0.0
        self._width = 0

    @staticmethod
    def wanted(quiet: bool, stream: TextIO = sys.stderr) -> bool:
        return not quiet and stream.isatty()

    def advance(self, views: int, label: str) -> None:
        self.done = min(self.done + views, self.total)
        now = time.monotonic()
        if self.enabled and (now - self._drawn_at >= MIN_INTERVAL or self.done == self.total):
            self._drawn_at = now
            filled = BAR_WIDTH * self.done // self.total
            line = f"[{'#' * filled}{'.' * (BAR_WIDTH - filled)}] {self.done}/{self.total} views  {label[:LABEL_WIDTH]}"
            self._draw(line)

    def close(self) -> None:
        """Clear the bar so that what follows starts on a clean line."""
        if self.enabled and self._width:
            self._draw("")

    def _draw(self, line: str) -> None:
        self.stream.write("\r" + line.ljust(self._width) + ("\r" if not line else ""))
        self.stream.flush()
        self._width = len(line)
