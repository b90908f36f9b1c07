"""One object of a pack to the bytes of its sprite set, written nowhere.

The same function runs in the local build and on a cluster worker, so both
produce the same files; the caller commits them with `commit_sprite_set`.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

from ..description.settings import ObjectConfig
from ..output.sprite_set import OutputOptions
from ..records.manifest import MANIFEST_NAME, parse_manifest
from .pipeline import ModelResult, render_model


@dataclass(frozen=True)
class SetJob:
    """What renders one set: the model, its description at the pack's scale,
    and the stem of its file names (the object's name)."""

    model: Path
    config: ObjectConfig
    stem: str
    output: OutputOptions
    max_size: int


@dataclass
class SetFiles:
    """What became of the job, and the files of its set by name unless it failed."""

    result: ModelResult
    files: dict[str, bytes] | None

    @property
    def missing(self) -> list[str]:
        """The names the model refers to that were not found."""
        manifest = None if self.files is None else parse_manifest(self.files[MANIFEST_NAME])
        return [] if manifest is None else list(manifest.origin.missing_inputs)


def render_set_files(job: SetJob, on_view: Callable[[], None] | None = None) -> SetFiles:
    """Render and encode the job's set. Every failure of the object comes back
    in the result; exceptions raised by ON_VIEW pass through."""
    files: dict[str, bytes] = {}
    result = render_model(
        job.model,
        job.config,
        Path(),
        job.output,
        force=True,
        on_view=on_view,
        max_size=job.max_size,
        directory=Path(job.stem),
        stem=job.stem,
        commit=lambda _, encoded: files.update(encoded),
    )
    return SetFiles(result, files if result.error is None else None)
