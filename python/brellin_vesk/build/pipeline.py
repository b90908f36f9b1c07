"""One model file to one finished sprite set: load, prepare, render, write.

A set whose inputs have not changed since it was written is left alone: the
manifest records a hash over the tool version, every setting that shapes the
sprites and the contents of the model file and each file it read (MTL,
textures, buffers), and the names of files the model refers to that were
missing; the next run compares before it loads anything.
"""

from __future__ import annotations

import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from traceback import format_exception
from typing import TYPE_CHECKING

from ..base.errors import VeskError
from ..base.program import DEFAULT_MAX_SPRITE_SIZE
from ..base.version import __version__
from ..description.schema import ConfigError
from ..description.settings import ObjectConfig
from ..output.sprite_set import DEFAULT_OUTPUT, OutputOptions, commit_sprite_set, encode_sprite_set
from ..records.manifest import Origin
from ..records.sprite import RenderedView
from ..render.coverage import unseen_meshes
from ..render.frames import check_frames
from ..render.renderer import palette
from ..render.sprites import RenderSettings
from ..scene.content import frame_scenes, render_content
from ..scene.prepare import auto_units_per_tile
from ..scene.tiles import check_footprint_views
from ..scene.views import view_list
from .freshness import current_manifest, input_hash, input_names, settings_text
from .isolation import WorkerFault, load_isolated

if TYPE_CHECKING:
    from ..loading.model import Model

# What a model goes through, in order; a failure names the stage it happened in.
STAGES = ("loading", "preparing", "rendering", "writing")
# Names a warning lists before it counts the rest.
NAMES_SHOWN = 8


@dataclass
class Timings:
    """Seconds spent per stage; preparing the scene counts as loading."""

    loading: float = 0.0
    rendering: float = 0.0
    writing: float = 0.0

    def add_stage(self, stage: str, seconds: float) -> None:
        name = "loading" if stage == "preparing" else stage
        setattr(self, name, getattr(self, name) + seconds)

    def add(self, other: Timings) -> None:
        self.loading += other.loading
        self.rendering += other.rendering
        self.writing += other.writing


@dataclass
class ModelResult:
    """What became of one model. `error` is set, and nothing was written, when
    it failed; `traceback` too when that was a fault of the tool's own."""

    model: Path
    directory: Path
    sprites: int = 0
    pieces: int = 0
    skipped: bool = False
    units_per_tile: float | None = None
    units_per_tile_auto: bool = False
    timings: Timings = field(default_factory=Timings)
    warnings: list[str] = field(default_factory=list)
    error: str | None = None
    traceback: str | None = None


def output_directory(out_dir: Path, model_path: Path) -> Path:
    return out_dir / model_path.stem


def view_count(config: ObjectConfig) -> int:
    """Images of the set: frames x views."""
    return len(view_list(config.views)) * config.animation.frames


def unchanged_result(
    model_path: Path, config: ObjectConfig, directory: Path, output: OutputOptions = DEFAULT_OUTPUT
) -> ModelResult | None:
    """The result of skipping the model when its set in DIRECTORY is up to date, else None."""
    previous = current_manifest(model_path, directory, settings_text(config, output))
    if previous is None:
        return None
    return ModelResult(
        model=model_path,
        directory=directory,
        sprites=len(previous.sprites),
        pieces=sum(len(sprite.pieces) for sprite in previous.sprites),
        skipped=True,
        units_per_tile=previous.origin.units_per_tile,
        units_per_tile_auto=previous.origin.units_per_tile_auto,
    )


def render_model(
    model_path: str | Path,
    config: ObjectConfig,
    out_dir: str | Path,
    output: OutputOptions = DEFAULT_OUTPUT,
    force: bool = False,
    on_view: Callable[[], None] | None = None,
    on_stage: Callable[[str], None] | None = None,
    max_size: int = DEFAULT_MAX_SPRITE_SIZE,
    directory: Path | None = None,
    stem: str | None = None,
    commit: Callable[[Path, dict[str, bytes]], object] = commit_sprite_set,
) -> ModelResult:
    """Render the sprite set of one model into OUT_DIR/<model stem>/, unless it
    is up to date and `force` is false (a pack or a mirrored tree names the
    set's `directory`, a pack the `stem` of its files too; a cluster worker,
    or a check against the set on disk, hands the files to its own `commit`
    instead of writing them). `on_stage` is called with each stage's
    name (STAGES) as it starts, `on_view` after each view. Sprites larger than
    `max_size` pixels on a side are refused before rendering. Every failure of
    this model, a user's mistake or not, comes back as `ModelResult.error`, a
    single line; exceptions raised by the callbacks pass through."""
    model_path = Path(model_path)
    directory = directory or output_directory(Path(out_dir), model_path)
    skipped = None if force else unchanged_result(model_path, config, directory, output)
    if skipped is not None:
        return skipped
    result = ModelResult(model=model_path, directory=directory)
    run = _ModelRun(result, config, output, max_size, on_view, on_stage or (lambda stage: None), stem, commit)
    try:
        run.render()
    except VeskError as error:
        message = str(error)
        # Messages about the description name its file; the others need the model's.
        named = isinstance(error, ConfigError) or message.startswith(str(model_path))
        result.error = _one_line(message if named else f"{model_path}: {message}")
    except WorkerFault as fault:
        result.error = _fault_line(model_path, fault.name, str(fault), run.stage)
        result.traceback = fault.traceback
    except Exception as error:  # noqa: BLE001 -- a fault of the tool must not take the rest of the batch with it
        result.error = _fault_line(model_path, type(error).__name__, str(error), run.stage)
        result.traceback = "".join(format_exception(error))
    finally:
        run.close()
    return result


@dataclass
class _ModelRun:
    """One model's way from its file to its files, remembering the stage it is in."""

    result: ModelResult
    config: ObjectConfig
    output: OutputOptions
    max_size: int
    on_view: Callable[[], None] | None
    on_stage: Callable[[str], None]
    stem: str | None = None
    commit: Callable[[Path, dict[str, bytes]], object] = commit_sprite_set
    stage: str = STAGES[0]
    since: float | None = None

    def enter(self, stage: str) -> None:
        self.close()
        self.stage, self.since = stage, time.perf_counter()
        self.on_stage(stage)

    def close(self) -> None:
        """Count the time of the stage running, also when it failed."""
        if self.since is not None:
            self.result.timings.add_stage(self.stage, time.perf_counter() - self.since)
            self.since = None

    def render(self) -> None:
        result, config = self.result, self.config
        self.enter("loading")
        model = load_isolated(result.model)
        self.enter("preparing")
        try:
            check_footprint_views(config)
            frames = frame_scenes(model, config)
        finally:
            result.warnings += model.warnings  # the loader's, and the meshes preparing turned round
        submissions = frames[0]
        views = view_list(config.views)
        upt = config.units_per_tile or auto_units_per_tile(submissions, config.views)
        result.units_per_tile, result.units_per_tile_auto = upt, config.units_per_tile is None
        # Moving parts may reach beyond the rest pose: bound every frame.
        every_frame = [s for frame in frames for s in frame]
        result.warnings += check_frames(result.model, every_frame, views, upt, self.max_size)
        result.warnings += _unseen_mesh_warnings(result.model, unseen_meshes(frames, views, upt), upt)
        origin = self.origin(model, upt)

        self.enter("rendering")
        render_settings = RenderSettings.of(config, upt)
        rendered = render_content(
            frames,
            views,
            render_settings,
            config.footprint,
            self.output.silhouettes,
            self.on_view,
            true_colour=self.output.true_colour,
        )
        result.warnings += _empty_sprite_warnings(result.model, rendered)

        self.enter("writing")
        try:
            stem = self.stem or result.model.stem
            files = encode_sprite_set(stem, rendered, palette(), self.output, origin)
            self.commit(result.directory, files)
        except OSError as error:
            raise VeskError(f"cannot write the sprite set to {result.directory} ({error.strerror or error})") from error
        result.sprites = len(rendered)
        result.pieces = sum(len(view.pieces) for view in rendered)

    def origin(self, model: Model, upt: float) -> Origin:
        """What the manifest records of the set's making."""
        inputs = input_names(model)
        return Origin(
            model=model.path.name,
            units_per_tile=upt,
            units_per_tile_auto=self.result.units_per_tile_auto,
            tool_version=__version__,
            inputs=tuple(inputs),
            missing_inputs=tuple(model.missing_files),
            input_hash=input_hash(model.path, inputs, settings_text(self.config, self.output)),
        )


def _empty_sprite_warnings(model_path: Path, rendered: Sequence[RenderedView]) -> list[str]:
    empty = [k for k, view in enumerate(rendered) if not view.sprite.pixels.any()]
    if not empty:
        return []
    which = ", ".join(map(str, empty))
    return [
        f"{model_path}: {len(empty)} of {len(rendered)} sprites show nothing (views {which}); "
        "check units_per_tile and the mask and ghost meshes"
    ]


def _fault_line(model_path: Path, name: str, message: str, stage: str) -> str:
    return _one_line(
        f"{model_path}: unexpected {name} while {stage}: {message} "
        "(a fault of vesk-render: please report it with this model file)"
    )


def _unseen_mesh_warnings(model_path: Path, names: Sequence[str], upt: float) -> list[str]:
    if not names:
        return []
    shown = ", ".join(f"'{name}'" for name in names[:NAMES_SHOWN])
    more = f" and {len(names) - NAMES_SHOWN} more" if len(names) > NAMES_SHOWN else ""
    one = len(names) == 1
    which = f"mesh {shown} covers" if one else f"{len(names)} meshes ({shown}{more}) cover"
    return [
        f"{model_path}: {which} no pixel in any view (thinner or smaller than a pixel at units_per_tile {upt:g}); "
        f"no sprite shows {'it' if one else 'them'}"
    ]


def _one_line(message: str) -> str:
    return " ".join(message.splitlines())
