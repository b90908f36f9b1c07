"""Renders the live set again whenever one of its inputs is saved."""

from __future__ import annotations

import importlib
import threading
from pathlib import Path
from types import ModuleType

from ..base.errors import VeskError
from ..base.program import install_hint
from .live_set import LiveSet

# Changes are gathered until the files have been quiet for STEP_MS: an editor's
# save is often several writes or a write and a rename.
STEP_MS = 50
DEBOUNCE_MS = 400
# How often the watch wakes up without changes, to notice that it should stop.
WAKE_MS = 100
READY_SECONDS = 10.0


def watchfiles_module() -> ModuleType:
    """watchfiles, which only the studio needs; without it, a message saying how to get it."""
    try:
        return importlib.import_module("watchfiles")
    except ImportError:
        raise VeskError(f"vesk-studio watches files with watchfiles: {install_hint('studio')}") from None


class InputWatcher:
    """Watches the directories of the set's inputs (files are often replaced,
    not written in place, so the file itself cannot be watched) and renders
    the set again after each change to one of them."""

    def __init__(self, live_set: LiveSet) -> None:
        self.live_set = live_set
        self._watchfiles = watchfiles_module()
        self._stop = threading.Event()
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, name="vesk-studio-watch", daemon=True)

    def start(self) -> None:
        """Start watching; returns once the watch is in place, so no save after it is missed."""
        self._thread.start()
        self._ready.wait(READY_SECONDS)

    def stop(self) -> None:
        self._stop.set()
        self._thread.join()

    def _run(self) -> None:
        while not self._stop.is_set():
            self._watch(self.live_set.inputs)

    def _watch(self, wanted: frozenset[Path]) -> None:
        """Watch until the set's inputs differ from WANTED (or the watcher stops)."""
        directories = sorted({path.parent for path in wanted if path.parent.is_dir()})
        if not directories:
            self._ready.set()
            self._stop.wait(WAKE_MS / 1000)
            return
        changes_seen = self._watchfiles.watch(
            *directories,
            watch_filter=lambda _change, path: Path(path) in wanted,
            debounce=DEBOUNCE_MS,
            step=STEP_MS,
            stop_event=self._stop,
            rust_timeout=WAKE_MS,
            yield_on_timeout=True,
            raise_interrupt=False,
            recursive=False,
        )
        for changes in changes_seen:
            # The first wake-up, with or without changes, means the watch is in place.
            self._ready.set()
            if not changes:
                continue
            self.live_set.render()
            if self.live_set.inputs != wanted:
                return
