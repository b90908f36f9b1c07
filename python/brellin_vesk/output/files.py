"""Writing a set of output files so that no reader ever sees half of one.

Every file is first written in full under a hidden temporary name beside its
final one, then moved into place with `os.replace`, which is atomic on one
file system. A set is staged completely before the first file is moved, so a
run that fails while rendering or encoding leaves the previous set untouched.
"""

from __future__ import annotations

import os
import tempfile
from pathlib import Path
from types import TracebackType

TEMP_SUFFIX = ".vesk-tmp"


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


class StagedFiles:
    """Files staged with `stage` and moved into place, in staging order, by
    `commit`. Leaving the `with` block without a commit removes what was staged."""

    def __init__(self) -> None:
        self._staged: list[tuple[Path, Path]] = []

    def stage(self, path: Path, data: bytes) -> None:
        path.parent.mkdir(parents=True, exist_ok=True)
        handle, temp_name = tempfile.mkstemp(prefix=f".{path.name}.", suffix=TEMP_SUFFIX, dir=path.parent)
        temp = Path(temp_name)
        self._staged.append((temp, path))
        os.fchmod(handle, 0o666 & ~_umask())  # mkstemp makes files private
        with os.fdopen(handle, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())

    def commit(self) -> None:
        while self._staged:
            temp, path = self._staged.pop(0)
            os.replace(temp, path)

    def discard(self) -> None:
        for temp, _ in self._staged:
            temp.unlink(missing_ok=True)
        self._staged.clear()

    def __enter__(self) -> StagedFiles:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, traceback: TracebackType | None
    ) -> None:
        self.discard()
