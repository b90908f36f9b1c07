"""One object of a pack to the bytes of its sprite set, written nowhere.

The same function runs in the local build and on a cluster worker, so both
produce the same files; the caller commits them with `commit_sprite_set`.
"""

from __future__ import annotations

import time
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path

import _vesk_renderer as native

from .config import ConfigError, ObjectConfig
from .errors import VeskError
from .frames import check_frame_sizes, frame_sizes
from .model import load_model
from .output import OutputOptions, encode_sprite_set
from .pipeline import Timings, _empty_sprite_warnings, _input_hash, _input_name, _settings_text
from .render import RenderSettings, render_views
from .scene import prepare_scene
from .version import __version__
from .views import view_list


@dataclass
class SetFiles:
    """The files of one set by name, or the one-line error that stopped it.
    `missing` are the names the model refers to that were not found."""

    files: dict[str, bytes] | None = None
    sprites: int = 0
    warnings: list[str] = field(default_factory=list)
    missing: list[str] = field(default_factory=list)
    error: str | None = None
    timings: Timings = field(default_factory=Timings)


@dataclass(frozen=True)
class SetJob:
    """What renders one set: the model, its description at the pack's scale,
    the stem of its file names, and whether the scale was chosen by the tool."""

    model: Path
    config: ObjectConfig
    stem: str
    output: OutputOptions
    max_size: int
    scale_auto: bool = False


def render_set_files(job: SetJob, on_view: Callable[[], None] | None = None) -> SetFiles:
    """Render the job's views and encode its set. User mistakes come back as
    `SetFiles.error`; anything else is raised."""
    result = SetFiles()
    try:
        _render(job, result, on_view)
    except VeskError as error:
        message = str(error)
        named = isinstance(error, ConfigError) or message.startswith(str(job.model))
        result.error = " ".join((message if named else f"{job.model}: {message}").splitlines())
        result.files = None
    return result


def _render(job: SetJob, result: SetFiles, on_view: Callable[[], None] | None) -> None:
    config, upt = job.config, job.config.units_per_tile
    if upt is None:
        raise ValueError("a set job needs its units per tile")
    start = time.perf_counter()
    model = load_model(job.model)
    result.warnings += model.warnings
    result.missing = list(model.missing_files)
    submissions = prepare_scene(model, config)
    views = view_list(config.views)
    result.warnings += check_frame_sizes(job.model, frame_sizes(submissions, views, upt), upt, job.max_size)
    inputs = [_input_name(job.model, source) for source in model.source_files]
    header = {
        "model": job.model.name,
        "units_per_tile": upt,
        "units_per_tile_auto": job.scale_auto,
        "tool_version": __version__,
        "inputs": inputs,
        "missing_inputs": model.missing_files,
        "input_hash": _input_hash(job.model, inputs, _settings_text(config, job.output)),
    }
    loaded = time.perf_counter()
    settings = RenderSettings(config.lights, config.dither_mode, config.stability, upt)
    rendered = render_views(submissions, views, settings, job.output.silhouettes, on_view)
    result.warnings += _empty_sprite_warnings(job.model, rendered)
    drawn = time.perf_counter()
    result.files = encode_sprite_set(job.stem, rendered, native.palette_rgb(), job.output, header)
    result.sprites = len(rendered)
    result.timings = Timings(loaded - start, drawn - loaded, time.perf_counter() - drawn)
