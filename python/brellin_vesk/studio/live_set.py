"""The sprite set the studio shows: rendered again on request, the last good
set kept in memory whatever the later attempts bring."""

from __future__ import annotations

import threading
import time
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from ..base.errors import VeskError
from ..build.pipeline import render_model
from ..description.config import load_config
from ..description.settings import ObjectConfig
from ..output.sprite_set import OutputOptions
from ..records.manifest import MANIFEST_NAME, Manifest, read_manifest

# Silhouettes are toggled on the page; the previews are for people without one.
STUDIO_OUTPUT = OutputOptions(silhouettes=True, previews=False)


@dataclass(frozen=True)
class SpriteSet:
    """One successfully rendered set, every file in memory by name."""

    generation: int
    files: Mapping[str, bytes]
    manifest: Manifest
    rendered_at: float
    seconds: float
    warnings: tuple[str, ...]


@dataclass
class _State:
    version: int = 0
    current: SpriteSet | None = None
    error: str | None = None
    rendering: bool = False
    closed: bool = False
    inputs: frozenset[Path] = field(default_factory=frozenset)


class LiveSet:
    """Renders MODEL with the description CONFIG_PATH (defaults without one)
    into OUT_DIR and keeps the outcome, telling REPORT each outcome's lines
    (with DEBUG, the traceback of a fault of the tool's too). Every change of
    state bumps a version that `wait_for_change` waits on, so pages can be told."""

    def __init__(
        self,
        model: Path,
        config_path: Path | None,
        out_dir: Path,
        report: Callable[[str], None] = lambda line: None,
        debug: bool = False,
    ) -> None:
        self.model, self.config_path, self.out_dir = model, config_path, out_dir
        self._report, self._debug = report, debug
        self._changed = threading.Condition()
        self._state = _State(inputs=frozenset(self._named_inputs()))

    def render(self) -> None:
        """Render the set again; a failure keeps the last good set and records the one-line error."""
        self._update(rendering=True)
        started, clock = time.time(), time.perf_counter()
        try:
            sprite_set, inputs = self._render_set(started, clock)
        except VeskError as error:
            message = " ".join(str(error).splitlines())
            self._report(f"error: {message}")
            if self._debug:
                for note in getattr(error, "__notes__", []):
                    self._report(note.rstrip("\n"))
            self._update(rendering=False, error=message)
            return
        self._report(f"{len(sprite_set.manifest.sprites)} sprites rendered in {sprite_set.seconds:.2f} s")
        for warning in sprite_set.warnings:
            self._report(f"warning: {warning}")
        self._update(rendering=False, error=None, current=sprite_set, inputs=frozenset(inputs))

    def _render_set(self, started: float, clock: float) -> tuple[SpriteSet, set[Path]]:
        config = load_config(self.config_path) if self.config_path is not None else ObjectConfig()
        result = render_model(self.model, config, self.out_dir, STUDIO_OUTPUT, force=True)
        if result.error is not None:
            failure = VeskError(result.error)
            if result.traceback is not None:
                failure.add_note(result.traceback)
            raise failure
        manifest = read_manifest(result.directory)
        if manifest is None:
            raise VeskError(f"{result.directory}: the sprite set was not written; check that the directory is writable")
        names = [*manifest.files(), MANIFEST_NAME]
        try:
            files = {name: (result.directory / name).read_bytes() for name in names}
        except OSError as error:
            raise VeskError(
                f"{result.directory}: cannot read the sprite set back ({error.strerror or error})"
            ) from None
        previous = self.current
        generation = 1 if previous is None else previous.generation + 1
        seconds = time.perf_counter() - clock
        sprite_set = SpriteSet(generation, files, manifest, started, seconds, tuple(result.warnings))
        return sprite_set, self._named_inputs(manifest)

    def _named_inputs(self, manifest: Manifest | None = None) -> set[Path]:
        """The model, the description and every file the model read or named but lacked."""
        paths = {self.model.resolve()}
        if self.config_path is not None:
            paths.add(self.config_path.resolve())
        if manifest is not None:
            directory = self.model.resolve().parent
            names = [*manifest.origin.inputs, *manifest.origin.missing_inputs]
            paths |= {(directory / name.replace("\\", "/")).resolve() for name in names}
        return paths

    @property
    def inputs(self) -> frozenset[Path]:
        with self._changed:
            return self._state.inputs

    @property
    def current(self) -> SpriteSet | None:
        with self._changed:
            return self._state.current

    def file(self, generation: str, name: str) -> bytes | None:
        """A file of the current set, only while GENERATION is the current one."""
        current = self.current
        if current is None or generation != str(current.generation):
            return None
        return current.files.get(name)

    def snapshot(self) -> dict[str, Any]:
        """What the page shows, JSON-ready."""
        with self._changed:
            state = self._state
            current = state.current
            if state.rendering:
                status = "rendering"
            elif state.error is not None:
                status = "failed"
            else:
                status = "current" if current is not None else "none"
            return {
                "version": state.version,
                "model": self.model.name,
                "status": status,
                "error": state.error,
                "generation": None if current is None else current.generation,
                "rendered_at": None if current is None else current.rendered_at,
                "render_seconds": None if current is None else round(current.seconds, 3),
                "warnings": [] if current is None else list(current.warnings),
                "manifest": None if current is None else current.manifest.as_json(),
            }

    def wait_for_change(self, version: int, timeout: float) -> int | None:
        """Wait until the state is newer than VERSION; the new version, or None once closed."""
        with self._changed:
            self._changed.wait_for(lambda: self._state.version != version or self._state.closed, timeout)
            return None if self._state.closed else self._state.version

    def close(self) -> None:
        self._update(closed=True)

    def _update(self, **changes: Any) -> None:
        with self._changed:
            for name, value in changes.items():
                setattr(self._state, name, value)
            self._state.version += 1
            self._changed.notify_all()
