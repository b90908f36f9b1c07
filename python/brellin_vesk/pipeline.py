"""One model file to one finished sprite set: load, prepare, render, write.

A set whose inputs have not changed since it was written is left alone: the
manifest records a hash over the tool version, every setting that shapes the
sprites and the contents of the model file and each file it read (MTL,
textures, buffers), and the names of files the model refers to that were
missing; the next run compares before it loads anything.
"""

from __future__ import annotations

import hashlib
import json
import os
import time
from collections.abc import Callable, Sequence
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any

import _vesk_renderer as native

from .config import ConfigError, ObjectConfig
from .errors import VeskError
from .model import find_reference, load_model
from .output import DEFAULT_OUTPUT, OutputOptions, manifest_files, read_manifest, write_sprite_set
from .render import RenderSettings, render_views
from .scene import auto_units_per_tile, prepare_scene
from .version import __version__
from .views import view_list


@dataclass
class Timings:
    """Seconds spent per stage; preparing the scene counts as loading."""

    loading: float = 0.0
    rendering: float = 0.0
    writing: float = 0.0

    def add(self, other: Timings) -> None:
        self.loading += other.loading
        self.rendering += other.rendering
        self.writing += other.writing


@dataclass
class ModelResult:
    """What became of one model. `error` is set, and nothing was written, when it failed."""

    model: Path
    directory: Path
    sprites: int = 0
    skipped: bool = False
    units_per_tile: float | None = None
    units_per_tile_auto: bool = False
    timings: Timings = field(default_factory=Timings)
    warnings: list[str] = field(default_factory=list)
    error: str | None = None


def output_directory(out_dir: Path, model_path: Path) -> Path:
    return out_dir / model_path.stem


def view_count(config: ObjectConfig) -> int:
    return len(view_list(config.views))


def unchanged_result(
    model_path: str | Path, config: ObjectConfig, out_dir: str | Path, output: OutputOptions = DEFAULT_OUTPUT
) -> ModelResult | None:
    """The result of skipping the model when its set in OUT_DIR is up to date, else None."""
    model_path = Path(model_path)
    directory = output_directory(Path(out_dir), model_path)
    previous = read_manifest(directory)
    if previous is None or not _unchanged(previous, model_path, directory, _settings_text(config, output)):
        return None
    return ModelResult(
        model=model_path,
        directory=directory,
        sprites=len(previous["sprites"]),
        skipped=True,
        units_per_tile=previous.get("units_per_tile"),
        units_per_tile_auto=bool(previous.get("units_per_tile_auto")),
    )


def render_model(
    model_path: str | Path,
    config: ObjectConfig,
    out_dir: str | Path,
    output: OutputOptions = DEFAULT_OUTPUT,
    force: bool = False,
    on_view: Callable[[], None] | None = None,
) -> ModelResult:
    """Render the sprite set of one model into OUT_DIR/<model stem>/, unless it
    is up to date and `force` is false. User mistakes come back as
    `ModelResult.error`, never as an exception."""
    model_path = Path(model_path)
    skipped = None if force else unchanged_result(model_path, config, out_dir, output)
    if skipped is not None:
        return skipped
    result = ModelResult(model=model_path, directory=output_directory(Path(out_dir), model_path))
    try:
        _render_into(result, config, output, on_view)
    except VeskError as error:
        message = str(error)
        # Messages about the description name its file; the others need the model's.
        named = isinstance(error, ConfigError) or message.startswith(str(model_path))
        result.error = message if named else f"{model_path}: {message}"
    return result


def _render_into(
    result: ModelResult, config: ObjectConfig, output: OutputOptions, on_view: Callable[[], None] | None
) -> None:
    settings = _settings_text(config, output)
    start = time.perf_counter()
    model = load_model(result.model)
    result.warnings += model.warnings
    submissions = prepare_scene(model, config)
    views = view_list(config.views)
    upt = config.units_per_tile or auto_units_per_tile(submissions, config.views)
    result.units_per_tile, result.units_per_tile_auto = upt, config.units_per_tile is None
    inputs = [_input_name(result.model, path) for path in model.source_files]
    header: dict[str, Any] = {
        "model": result.model.name,
        "units_per_tile": upt,
        "units_per_tile_auto": result.units_per_tile_auto,
        "tool_version": __version__,
        "inputs": inputs,
        "missing_inputs": model.missing_files,
        "input_hash": _input_hash(result.model, inputs, settings),
    }
    loaded = time.perf_counter()

    render_settings = RenderSettings(config.lights, config.dither_mode, config.stability, upt)
    rendered = render_views(submissions, views, render_settings, output.silhouettes, on_view)
    drawn = time.perf_counter()
    try:
        written = write_sprite_set(result.directory, result.model.stem, rendered, native.palette_rgb(), output, header)
    except OSError as error:
        raise VeskError(f"cannot write the sprite set to {result.directory} ({error.strerror or error})") from error
    result.sprites = len(written)
    result.timings = Timings(loaded - start, drawn - loaded, time.perf_counter() - drawn)


def _settings_text(config: ObjectConfig, output: OutputOptions) -> str:
    return config.fingerprint() + json.dumps(asdict(output), sort_keys=True)


def _input_name(model_path: Path, path: Path) -> str:
    """Inputs are recorded relative to the model's directory, so a set stays
    valid when the model's whole directory moves."""
    return Path(os.path.relpath(path.resolve(), model_path.resolve().parent)).as_posix()


def _input_hash(model_path: Path, inputs: Sequence[str], settings: str) -> str:
    digest = hashlib.sha256()
    for text in (__version__, settings):
        digest.update(text.encode("utf-8") + b"\0")
    directory = model_path.resolve().parent
    for name in inputs:
        data = (directory / name).read_bytes()
        digest.update(f"{name}\0{len(data)}\0".encode())
        digest.update(data)
    return digest.hexdigest()


def _unchanged(manifest: dict[str, Any], model_path: Path, directory: Path, settings: str) -> bool:
    inputs = manifest.get("inputs")
    if not isinstance(inputs, list) or not inputs or inputs[0] != model_path.name:
        return False
    if not all((directory / name).is_file() for name in manifest_files(manifest)):
        return False
    # A file the model names that has turned up since changes what it looks like.
    model_directory = model_path.resolve().parent
    if any(find_reference(model_directory, str(name)) for name in manifest.get("missing_inputs", [])):
        return False
    try:
        return manifest.get("input_hash") == _input_hash(model_path, [str(n) for n in inputs], settings)
    except OSError:  # an input has gone: render again and find out why
        return False
