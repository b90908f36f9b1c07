"""One render pass of the native renderer over a prepared scene."""

from __future__ import annotations

import functools
from collections.abc import Callable, Mapping, Sequence
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import NDArray

import _vesk_renderer as native

from ..base.errors import VeskError
from ..description.lights import Light
from ..description.settings import DEFAULT_MATCHING, ObjectConfig
from ..records.sprite import RenderedView, Sprite, TrueColour
from ..records.view import View
from .frames import frame_sizes
from .renderer import DITHER_MODES, FRAME_BYTES_PER_PIXEL, MATCHING_MODES, native_lights
from .submission import Submission

if TYPE_CHECKING:
    pass

# Renderer calls in flight at once. The renderer's pool hands rows out to its
# workers and a waiting call returns only once the pool has gone idle, so the
# calls in flight finish together: every batch of them ends in one tail of
# idle workers, instead of every view. More calls mean fewer tails but more
# frames held at once, so large sprites get fewer.
VIEWS_IN_FLIGHT = 8
FRAMES_IN_FLIGHT_BYTES = 512 * 2**20


@dataclass(frozen=True)
class RenderSettings:
    lights: tuple[Light, ...]
    dither_mode: int
    stability: float
    units_per_tile: float
    matching: int = MATCHING_MODES[DEFAULT_MATCHING]

    @staticmethod
    def of(config: ObjectConfig, units_per_tile: float) -> RenderSettings:
        """The settings a description asks for, at a scale."""
        return RenderSettings(
            config.lights,
            DITHER_MODES[config.dither],
            config.stability,
            units_per_tile,
            MATCHING_MODES[config.matching],
        )


def render_views(
    submissions: Sequence[Submission],
    views: Sequence[View],
    settings: RenderSettings,
    silhouettes: bool = False,
    on_view: Callable[[], None] | None = None,
    views_in_flight: int = VIEWS_IN_FLIGHT,
    true_colour: bool = False,
) -> list[RenderedView]:
    """Render every view of the scene, in view order, calling `on_view` in the
    calling thread as each view (and its silhouette) is done; `true_colour`
    keeps the shaded colours each sprite was matched from. Up to
    `views_in_flight` renderer calls run at once (fewer when their frames
    would pass FRAMES_IN_FLIGHT_BYTES), so the renderer's workers start on the
    next view while the last rows of another are still running; the sprites
    are the same whatever the number. The renderer's own refusals
    (a scene too large for the units per tile, say) become `VeskError`."""
    try:
        context = _uploaded_context(submissions, settings)
        in_flight = min(views_in_flight, _calls_that_fit(submissions, views, settings.units_per_tile))
        rendered = _render_concurrently(context, views, silhouettes, on_view, in_flight, true_colour)
        context.end_render()
    except RuntimeError as error:
        raise VeskError(f"the renderer refused the scene: {error}") from error
    return rendered


def render_silhouettes(
    submissions: Sequence[Submission], views: Sequence[View], settings: RenderSettings
) -> list[Sprite]:
    """The silhouette of every view of the scene, in view order."""
    try:
        context = _uploaded_context(submissions, settings)
        silhouettes = [Sprite.from_result(context.render_silhouette(view.matrix)) for view in views]
        context.end_render()
    except RuntimeError as error:
        raise VeskError(f"the renderer refused the scene: {error}") from error
    return silhouettes


def new_context(settings: RenderSettings) -> native.Context:
    """A renderer context with these settings, no scene yet."""
    lights = native_lights(settings.lights)
    return native.Context(lights, settings.dither_mode, settings.stability, settings.units_per_tile, settings.matching)


def _uploaded_context(submissions: Sequence[Submission], settings: RenderSettings) -> native.Context:
    context = new_context(settings)
    context.begin_render()
    for s in submissions:
        context.add_mesh(
            s.vertices, s.normals, s.uvs, s.faces, s.face_materials, s.materials, s.matrix, s.translation, s.mask
        )
    context.finalize_render()
    return context


def _calls_that_fit(submissions: Sequence[Submission], views: Sequence[View], units_per_tile: float) -> int:
    """How many of the largest frame fit in FRAMES_IN_FLIGHT_BYTES (at least one)."""
    largest = max((w * h for w, h in frame_sizes(submissions, views, units_per_tile)), default=0)
    return max(1, FRAMES_IN_FLIGHT_BYTES // max(1, largest * FRAME_BYTES_PER_PIXEL))


def _render_concurrently(
    context: native.Context,
    views: Sequence[View],
    silhouettes: bool,
    on_view: Callable[[], None] | None,
    views_in_flight: int,
    true_colour: bool,
) -> list[RenderedView]:
    shaded = functools.partial(context.render_view, true_color=True) if true_colour else context.render_view
    calls = [shaded] + ([context.render_silhouette] if silhouettes else [])
    sprites: dict[tuple[int, int], tuple[Sprite, TrueColour | None]] = {}
    executor = ThreadPoolExecutor(max_workers=max(1, min(views_in_flight, len(views) * len(calls))))
    try:
        # A view's sprite and silhouette are separate calls, so the cheap
        # silhouettes fill the workers too.
        futures = {
            executor.submit(_sprite, call, view.matrix): (i, k)
            for i, view in enumerate(views)
            for k, call in enumerate(calls)
        }
        for future in as_completed(futures):
            i, k = futures[future]
            sprites[i, k] = future.result()
            if on_view is not None and all((i, j) in sprites for j in range(len(calls))):
                on_view()
    finally:
        # On an error or Ctrl-C the queued calls never start; the running
        # ones finish before the context may go.
        executor.shutdown(wait=True, cancel_futures=True)
    return [
        RenderedView(
            view, sprites[i, 0][0], sprites[i, 1][0] if (i, 1) in sprites else None, true_colour=sprites[i, 0][1]
        )
        for i, view in enumerate(views)
    ]


def _sprite(
    call: Callable[[NDArray[np.float32]], Mapping[str, object]], matrix: NDArray[np.float32]
) -> tuple[Sprite, TrueColour | None]:
    result = call(matrix)
    return Sprite.from_result(result), TrueColour.from_result(result) if "true_color" in result else None
