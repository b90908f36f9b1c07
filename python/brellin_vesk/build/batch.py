"""Many models, each on its own: up to N at once in threads, one failure never
stopping the others, and a cancel that stops queued work at once.

Threads rather than processes: the renderer releases the GIL while it renders,
NumPy while it works on big arrays and zlib while it compresses, so models
overlap where they spend their time, without a second interpreter to start
and the scene to send across.
"""

from __future__ import annotations

import os
import threading
from collections.abc import Callable, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

from ..base.program import DEFAULT_MAX_SPRITE_SIZE
from ..description.settings import ObjectConfig
from ..output.sprite_set import DEFAULT_OUTPUT, OutputOptions
from .pipeline import ModelResult, output_directory, render_model, view_count
from .progress import Progress


class Cancelled(BaseException):
    """Raised inside a model's work once the batch is cancelled. Not an
    `Exception`, so that no model's error handling takes it for a failure."""


@dataclass(frozen=True)
class Batch:
    """What every model of a run shares."""

    config: ObjectConfig
    out: Path
    output: OutputOptions = DEFAULT_OUTPUT
    force: bool = False
    max_size: int = DEFAULT_MAX_SPRITE_SIZE
    mirror_tree: bool = False

    def directory(self, model: Path) -> Path:
        """Where the model's set goes: OUT/<stem>/, or, mirroring the tree,
        OUT/<the model's folder>/<stem>/, the folder taken from the current
        one (one outside it from its root), so that a set's place never
        depends on the other models of the run."""
        if not self.mirror_tree:
            return output_directory(self.out, model)
        folder, here = Path(os.path.abspath(model)).parent, Path.cwd()
        tree = folder.relative_to(here) if folder.is_relative_to(here) else folder.relative_to(folder.anchor)
        return output_directory(self.out / tree, model)


def run_batch(
    models: Sequence[Path],
    batch: Batch,
    jobs: int,
    progress: Progress,
    on_result: Callable[[ModelResult], None],
) -> list[ModelResult]:
    """Render every model, up to `jobs` at once, and call `on_result` with each
    result in the order of `models`, as soon as it and those before it are
    done. A KeyboardInterrupt (or any exception of `on_result`) cancels the
    queued models, lets the running ones stop at their next stage or view
    (one already writing its set finishes it) and propagates."""
    cancel = threading.Event()
    views = view_count(batch.config)
    results = []
    with ThreadPoolExecutor(max(1, min(jobs, len(models))), thread_name_prefix="vesk-model") as pool:
        futures: list[Future[ModelResult]] = [
            pool.submit(_render_one, model, batch, progress, views, cancel) for model in models
        ]
        try:
            for future in futures:
                results.append(future.result())
                on_result(results[-1])
        except BaseException:
            cancel.set()
            pool.shutdown(wait=False, cancel_futures=True)
            raise
    return results


def distinct_models(models: Sequence[Path], batch: Batch) -> tuple[list[Path], list[ModelResult]]:
    """Each model once, and a failed result for every further model that would
    write over an earlier one's set."""
    first: dict[Path, Path] = {}
    refused = []
    for model in models:
        directory = batch.directory(model)
        earlier = first.setdefault(directory, model)
        if earlier is not model and earlier.resolve() != model.resolve():
            error = f"{model}: would write to {directory} like {earlier}; " + (
                "render one of them into another --out"
                if batch.mirror_tree
                else "--mirror-tree gives each its own folder"
            )
            refused.append(ModelResult(model=model, directory=directory, error=error))
    return list(first.values()), refused


def _render_one(model: Path, batch: Batch, progress: Progress, views: int, cancel: threading.Event) -> ModelResult:
    key, drawn = str(model), 0

    def on_stage(stage: str) -> None:
        if cancel.is_set():
            raise Cancelled
        if stage == "rendering":  # the bar's view count shows it
            progress.finish(key)
        else:
            progress.step(key, f"{stage} {model.name}")

    def on_view() -> None:
        nonlocal drawn
        if cancel.is_set():
            raise Cancelled
        drawn += 1
        progress.advance(1, model.name)

    if cancel.is_set():
        raise Cancelled
    try:
        result = render_model(
            model,
            batch.config,
            batch.out,
            batch.output,
            force=batch.force,
            on_view=on_view,
            on_stage=on_stage,
            max_size=batch.max_size,
            directory=batch.directory(model),
        )
    finally:
        progress.finish(key)
    # A model skipped or failed still counts as done on the bar.
    progress.advance(views - drawn, model.name)
    return result
