"""A one-line progress bar on stderr, drawn only for a person at a terminal.

Models of a batch may be worked on from several threads at once; the bar
counts their views and names what is being done, with the seconds it has
taken so far, so that a big model's long load does not look like a hang.
"""

from __future__ import annotations

import sys
import threading
import time
from collections.abc import Callable
from typing import TextIO

BAR_WIDTH = 30
LABEL_WIDTH = 48
# Redrawing more often than this only costs time.
MIN_INTERVAL = 0.05
# How often the seconds of a long step are brought up to date.
TICK_INTERVAL = 0.5
# Steps shorter than this are named without their seconds.
SHOW_SECONDS_AFTER = 1.0


class Progress:
    """Counts views done out of `total`; draws nothing when `enabled` is false."""

    def __init__(
        self, total: int, enabled: bool, stream: TextIO = sys.stderr, clock: Callable[[], float] = time.monotonic
    ) -> None:
        self.total = max(total, 1)
        self.done = 0
        self.enabled = enabled
        self.stream = stream
        self._clock = clock
        self._lock = threading.RLock()
        self._steps: dict[str, tuple[str, float]] = {}
        self._label = ""
        self._drawn_at = 0.0
        self._width = 0
        self._closed = threading.Event()
        if enabled:
            threading.Thread(target=self._tick, name="vesk-progress", daemon=True).start()

    @staticmethod
    def wanted(quiet: bool, stream: TextIO | None = None) -> bool:
        # The stream of the moment: whoever runs the command may have replaced it.
        return not quiet and (stream or sys.stderr).isatty()

    def advance(self, views: int, label: str) -> None:
        with self._lock:
            self.done = min(self.done + views, self.total)
            self._label = label
            self._redraw(force=self.done == self.total)

    def step(self, key: str, text: str) -> None:
        """Name what is being done for KEY (a model), e.g. "loading big.ply"."""
        with self._lock:
            self._steps[key] = (text, self._clock())
            self._redraw(force=True)  # a few per model: each is worth showing

    def finish(self, key: str) -> None:
        with self._lock:
            self._steps.pop(key, None)

    def write(self, text: str, stream: TextIO) -> None:
        """Print a line without tearing the bar: clear it, print, draw it again."""
        with self._lock:
            if self.enabled and self._width:
                self._draw("")
            print(text, file=stream, flush=True)
            if self.enabled and self.done:
                self._redraw(force=True)

    def close(self) -> None:
        """Clear the bar so that what follows starts on a clean line."""
        self._closed.set()
        with self._lock:
            if self.enabled and self._width:
                self._draw("")

    def _tick(self) -> None:
        while not self._closed.wait(TICK_INTERVAL):
            with self._lock:
                if not self._closed.is_set():
                    self._redraw(force=True)

    def _redraw(self, force: bool) -> None:
        now = self._clock()
        if not self.enabled or (not force and now - self._drawn_at < MIN_INTERVAL):
            return
        self._drawn_at = now
        filled = BAR_WIDTH * self.done // self.total
        line = f"[{'#' * filled}{'.' * (BAR_WIDTH - filled)}] {self.done}/{self.total} views  {self._current(now)}"
        self._draw(line)

    def _current(self, now: float) -> str:
        """The step running longest, which is the one a person waits for; else the last view's label."""
        if not self._steps:
            return self._label[:LABEL_WIDTH]
        text, started = min(self._steps.values(), key=lambda step: step[1])
        seconds = now - started
        suffix = f" ({seconds:.0f} s)" if seconds >= SHOW_SECONDS_AFTER else ""
        return text[: LABEL_WIDTH - len(suffix)] + suffix

    def _draw(self, line: str) -> None:
        self.stream.write("\r" + line.ljust(self._width) + ("\r" if not line else ""))
        self.stream.flush()
        self._width = len(line)
