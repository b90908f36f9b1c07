"""Names and glob patterns of a description's material and mesh entries."""

from __future__ import annotations

import fnmatch
from collections.abc import Iterable


def matching_settings[S](entries: Iterable[tuple[str, S]], names: Iterable[str]) -> list[S]:
    """The entries whose name or glob pattern matches any of `names`, in file order."""
    names = tuple(names)
    return [settings for pattern, settings in entries if any(fnmatch.fnmatchcase(n, pattern) for n in names)]


def is_pattern(name: str) -> bool:
    return any(c in name for c in "*?[")
