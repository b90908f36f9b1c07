"""A loader that does what a native importer can do wrong on a hostile file,
for the files named after it; the others it reads as the tool does. It runs in
the worker process, so this module imports nothing heavy of its own."""

from __future__ import annotations

import os
import time
from pathlib import Path

from brellin_vesk.build.isolation import read_model


def hostile_importer(path: Path) -> object:
    if path.stem == "crash":
        os.abort()
    if path.stem == "noisy":  # as a native importer's assertion does
        os.write(2, b"assertion failure in ImporterRegistry.cpp(42): the file is broken\n")
        os.write(1, b"reading noisy\n")
        os.abort()
    if path.stem == "hang":
        time.sleep(3600)
    if path.stem == "hog":
        hoard = []
        while True:
            hoard.append(bytearray(1 << 24))
    if path.stem == "fault":
        raise ZeroDivisionError("float division by zero")
    return read_model(path)
