"""trimesh's own log kept off the user's terminal while a model loads.

trimesh reports what it skips through the `logging` module; without a handler
Python prints each warning to stderr, and a broken file can print the same
line dozens of times. While a model loads, the records of the loading thread
are collected instead, and each distinct warning becomes one of the model's
warnings, naming the file.
"""

from __future__ import annotations

import logging
import threading
from collections import Counter
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

LOGGER = logging.getLogger("trimesh")
_lock = threading.Lock()
_active = 0


class _ThreadRecords(logging.Handler):
    """Warnings logged by one thread (other threads may be loading other models)."""

    def __init__(self) -> None:
        super().__init__(logging.WARNING)
        self.thread = threading.get_ident()
        self.messages: Counter[str] = Counter()

    def emit(self, record: logging.LogRecord) -> None:
        if record.thread == self.thread:
            self.messages[record.getMessage().splitlines()[0]] += 1


@contextmanager
def collected_warnings(path: Path, warnings: list[str]) -> Iterator[None]:
    """Collect trimesh's warnings of this thread into `warnings`, one line each."""
    global _active
    handler = _ThreadRecords()
    with _lock:
        _active += 1
        LOGGER.propagate = False
        LOGGER.addHandler(handler)
    try:
        yield
    finally:
        with _lock:
            LOGGER.removeHandler(handler)
            _active -= 1
            LOGGER.propagate = _active == 0
        for message, count in handler.messages.items():
            times = f" ({count} times)" if count > 1 else ""
            warnings.append(f"{path}: while reading: {message}{times}")
