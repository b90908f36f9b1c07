"""Game content from one model: alpha cut-outs, animation frames and
multi-tile pieces around the render pass.

The images of a set are ordered frames x views: image f * V + v is frame f
of view v (V views). All frames of one view share one rectangle and one
anchor, so an animation stands still in the game where it should.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Callable, Sequence

import numpy as np
from numpy.typing import NDArray

from ..description.settings import ObjectConfig
from ..loading.model import Model
from ..records.canvas import placed, union_box
from ..records.sprite import Piece, RenderedView, Sprite
from ..records.view import View
from ..render.sprites import RenderSettings, render_silhouettes, render_views
from ..render.submission import Submission
from .animation import animation_frames, rest_pose
from .prepare import prepare_scene, upright_turn
from .tiles import tile_scenes, view_pieces


def is_animated(config: ObjectConfig) -> bool:
    animation = config.animation
    return animation.frames > 1 or animation.clip is not None or bool(animation.spins)


def frame_scenes(model: Model, config: ObjectConfig) -> list[list[Submission]]:
    """The renderer's meshes of every frame. Every frame is anchored where
    the rest pose is, so that parts that move do not move the anchor."""
    rest = rest_pose(model)
    if not is_animated(config):
        return [prepare_scene(rest, config)]
    unanchored = dataclasses.replace(config, anchor="origin")
    anchor = _anchor_point(prepare_scene(rest, unanchored), prepare_scene(rest, config))
    frames = animation_frames(model, config.animation, upright_turn(model, config))
    return [_moved(prepare_scene(frame, unanchored), -anchor) for frame in frames]


def _anchor_point(unanchored: list[Submission], anchored: list[Submission]) -> NDArray[np.float64]:
    """Where the description's anchor lies in the scene before it was moved there."""
    shift: NDArray[np.float64] = unanchored[0].world_vertices()[0] - anchored[0].world_vertices()[0]
    return shift


def _moved(submissions: list[Submission], shift: NDArray[np.float64]) -> list[Submission]:
    return [dataclasses.replace(s, translation=(s.translation + shift).astype(np.float32)) for s in submissions]


def render_content(
    frames: Sequence[Sequence[Submission]],
    views: Sequence[View],
    settings: RenderSettings,
    footprint: tuple[int, int],
    silhouettes: bool = False,
    on_view: Callable[[], None] | None = None,
    true_colour: bool = False,
) -> list[RenderedView]:
    """Every image of the set, frames x views, with its frame index and, for
    a footprint of several tiles, its pieces (and its true colours when asked)."""
    per_frame = []
    for index, submissions in enumerate(frames):
        rendered = render_views(submissions, views, settings, silhouettes, on_view, true_colour=true_colour)
        if footprint != (1, 1):
            rendered = _with_pieces(rendered, submissions, views, settings, footprint)
        per_frame.append([dataclasses.replace(r, frame=index) for r in rendered])
    if len(per_frame) > 1:
        per_frame = _one_rectangle_per_view(per_frame)
    return [image for frame in per_frame for image in frame]


def _with_pieces(
    rendered: list[RenderedView],
    submissions: Sequence[Submission],
    views: Sequence[View],
    settings: RenderSettings,
    footprint: tuple[int, int],
) -> list[RenderedView]:
    upt = settings.units_per_tile
    scenes = tile_scenes(submissions, footprint, upt)
    coverage = [render_silhouettes(scene.submissions, views, settings) for scene in scenes]
    return [
        dataclasses.replace(
            image, pieces=tuple(view_pieces(scenes, image.sprite, [c[k] for c in coverage], image.view.matrix, upt))
        )
        for k, image in enumerate(rendered)
    ]


def _one_rectangle_per_view(per_frame: list[list[RenderedView]]) -> list[list[RenderedView]]:
    """Each view's frames widened to the rectangle that holds them all."""
    padded = [list(frame) for frame in per_frame]
    for k in range(len(per_frame[0])):
        images = [frame[k] for frame in per_frame]
        sprites = _on_one_rectangle([i.sprite for i in images])
        outlines: list[Sprite | None] = [None] * len(images)
        if images[0].silhouette:
            outlines = list(_on_one_rectangle([i.silhouette for i in images if i.silhouette]))
        pieces = _pieces_on_one_rectangle([i.pieces for i in images])
        for f, image in enumerate(images):
            padded[f][k] = dataclasses.replace(image, sprite=sprites[f], silhouette=outlines[f], pieces=pieces[f])
    return padded


def _pieces_on_one_rectangle(per_frame: list[tuple[Piece, ...]]) -> list[tuple[Piece, ...]]:
    """Piece t of every frame widened alike; pieces keep their order."""
    if not per_frame[0]:
        return per_frame
    result = [list(pieces) for pieces in per_frame]
    for t in range(len(per_frame[0])):
        sprites = _on_one_rectangle([pieces[t].sprite for pieces in per_frame])
        for f, pieces in enumerate(per_frame):
            result[f][t] = dataclasses.replace(pieces[t], sprite=sprites[f])
    return [tuple(pieces) for pieces in result]


def _on_one_rectangle(sprites: Sequence[Sprite]) -> list[Sprite]:
    """The sprites on the smallest rectangle, relative to the anchor, that holds
    the covered pixels of every one of them."""
    box = union_box([s for s in sprites if s.pixels.any()] or sprites)
    return [
        Sprite(placed(s, box) if s.pixels.any() else np.zeros(box.shape, dtype=np.uint8), box.left, box.top)
        for s in sprites
    ]
