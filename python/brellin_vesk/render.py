"""One render pass of the native renderer over a prepared scene."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

import _vesk_renderer as native
import numpy as np
from numpy.typing import NDArray

from .errors import VeskError
from .lights import Light
from .scene import Submission
from .views import View


@dataclass(frozen=True, eq=False)
class Sprite:
    """One rendered image: palette indices (height, width), 0 transparent, and
    the screen position of its top-left pixel relative to the object's origin."""

    pixels: NDArray[np.uint8]
    x_offset: int
    y_offset: int

    @property
    def width(self) -> int:
        return int(self.pixels.shape[1])

    @property
    def height(self) -> int:
        return int(self.pixels.shape[0])

    @staticmethod
    def from_result(result: dict[str, Any]) -> Sprite:
        """The sprite of a `render_view` or `render_silhouette` result."""
        return Sprite(pixels=result["pixels"], x_offset=int(result["x_offset"]), y_offset=int(result["y_offset"]))


@dataclass(frozen=True, eq=False)
class RenderedView:
    view: View
    sprite: Sprite
    silhouette: Sprite | None


@dataclass(frozen=True)
class RenderSettings:
    lights: tuple[Light, ...]
    dither_mode: int
    stability: float
    units_per_tile: float


def render_views(
    submissions: Sequence[Submission],
    views: Sequence[View],
    settings: RenderSettings,
    silhouettes: bool = False,
    on_view: Callable[[], None] | None = None,
) -> list[RenderedView]:
    """Render every view of the scene, calling `on_view` after each. The
    renderer's own refusals (a scene too large for the units per tile, say)
    become `VeskError`."""
    try:
        context = native.Context(
            list(settings.lights), settings.dither_mode, settings.stability, settings.units_per_tile
        )
        context.begin_render()
        for s in submissions:
            context.add_mesh(
                s.vertices, s.normals, s.uvs, s.faces, s.face_materials, s.materials, s.matrix, s.translation, s.mask
            )
        context.finalize_render()
        rendered = []
        for view in views:
            matrix = view.matrix
            sprite = Sprite.from_result(context.render_view(matrix))
            silhouette = Sprite.from_result(context.render_silhouette(matrix)) if silhouettes else None
            rendered.append(RenderedView(view, sprite, silhouette))
            if on_view is not None:
                on_view()
        context.end_render()
    except RuntimeError as error:
        raise VeskError(f"the renderer refused the scene: {error}") from error
    return rendered
