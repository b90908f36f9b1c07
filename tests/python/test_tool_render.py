"""Rendering the views of an object with several renderer calls in flight."""

from __future__ import annotations

import threading
from pathlib import Path

import numpy as np
import pytest
import trimesh

import _vesk_renderer as native
from brellin_vesk import DEFAULT_LIGHTS, Model, Part, SourceMaterial, VeskError, prepare_scene
from brellin_vesk.description.settings import ObjectConfig, TiltGroup, Views
from brellin_vesk.render import sprites as render
from brellin_vesk.render.sprites import RenderSettings, render_views
from brellin_vesk.scene.views import view_list

# Three boxes of different sizes and colours off the origin: no two views of
# them look alike, so a view's sprite landing in another's place shows.
BOXES = (
    ((2.0, 1.0, 1.0), (0.0, 0.5, 0.0), (0.8, 0.3, 0.2)),
    ((0.5, 2.0, 0.5), (1.5, 1.0, 0.0), (0.2, 0.6, 0.3)),
    ((0.5, 0.5, 1.5), (0.0, 0.25, 1.5), (0.2, 0.3, 0.8)),
)
VIEWS = view_list(Views(rotations=6, tilts=(TiltGroup(angle=20.0, axis="z", rotations=3),)))
SETTINGS = RenderSettings(DEFAULT_LIGHTS, native.DITHER_FLOYD_STEINBERG, 1.0, 2.0)


def _box(i: int, extents, centre, color) -> Part:
    box = trimesh.creation.box(extents=extents)
    transform = np.eye(4)
    transform[:3, 3] = centre
    return Part(
        name=f"box{i}",
        geometry=f"box{i}",
        vertices=box.vertices,
        normals=None,
        uvs=np.zeros((len(box.vertices), 2)),
        faces=box.faces.astype(np.int64),
        face_materials=np.zeros(len(box.faces), np.int64),
        materials=[SourceMaterial(name=f"paint{i}", color=color, texture=None)],
        transform=transform,
    )


@pytest.fixture(scope="module")
def submissions():
    model = Model(path=Path("boxes.glb"), parts=[_box(i, *b) for i, b in enumerate(BOXES)], source_files=[])
    return prepare_scene(model, ObjectConfig())


@pytest.fixture(scope="module")
def one_at_a_time(submissions):
    """(sprite, silhouette) results of every view, rendered one call after another."""
    context = render._uploaded_context(submissions, SETTINGS)
    return [(context.render_view(v.matrix), context.render_silhouette(v.matrix)) for v in VIEWS]


def _same(sprite: render.Sprite, result: dict) -> None:
    assert (sprite.x_offset, sprite.y_offset) == (result["x_offset"], result["y_offset"])
    np.testing.assert_array_equal(sprite.pixels, result["pixels"])


@pytest.mark.parametrize("in_flight", [1, 2, 5, 8, 64])
@pytest.mark.parametrize("silhouettes", [False, True])
def test_views_in_flight_give_the_sprites_of_one_call_at_a_time_in_view_order(
    submissions, one_at_a_time, in_flight, silhouettes
):
    rendered = render_views(submissions, VIEWS, SETTINGS, silhouettes, views_in_flight=in_flight)
    assert [r.view for r in rendered] == VIEWS
    for r, (sprite, silhouette) in zip(rendered, one_at_a_time, strict=True):
        _same(r.sprite, sprite)
        if silhouettes:
            _same(r.silhouette, silhouette)
        else:
            assert r.silhouette is None


def test_views_differ_so_their_order_is_seen(one_at_a_time):
    assert len({sprite["pixels"].tobytes() for sprite, _ in one_at_a_time}) == len(VIEWS)


@pytest.mark.parametrize("silhouettes", [False, True])
def test_on_view_is_called_once_per_finished_view_in_the_calling_thread(submissions, silhouettes):
    callers = []
    render_views(submissions, VIEWS, SETTINGS, silhouettes, on_view=lambda: callers.append(threading.get_ident()))
    assert callers == [threading.get_ident()] * len(VIEWS)


def test_a_renderer_refusal_becomes_a_vesk_error(submissions):
    tiny = RenderSettings(DEFAULT_LIGHTS, native.DITHER_NONE, 1.0, 1e-6)
    with pytest.raises(VeskError, match=r"^the renderer refused the scene: .*Check units_per_tile or scene scale"):
        render_views(submissions, VIEWS, tiny)


def test_an_interrupt_cancels_the_views_not_yet_started(submissions, monkeypatch):
    started = []
    sprite = render._sprite

    def counted(call, matrix):
        started.append(matrix)
        return sprite(call, matrix)

    def interrupt() -> None:
        raise KeyboardInterrupt

    monkeypatch.setattr(render, "_sprite", counted)
    many = view_list(Views(rotations=64))
    with pytest.raises(KeyboardInterrupt):
        render_views(submissions, many, SETTINGS, on_view=interrupt, views_in_flight=2)
    # The first view to finish interrupts; at most the calls then in flight
    # (and those their threads had already picked up) ran.
    assert len(started) <= 4


def test_frames_past_the_memory_budget_render_one_call_at_a_time(submissions, monkeypatch):
    running, most = [0], [0]
    lock = threading.Lock()
    sprite = render._sprite

    def tracked(call, matrix):
        with lock:
            running[0] += 1
            most[0] = max(most[0], running[0])
        try:
            return sprite(call, matrix)
        finally:
            with lock:
                running[0] -= 1

    monkeypatch.setattr(render, "_sprite", tracked)
    monkeypatch.setattr(render, "FRAMES_IN_FLIGHT_BYTES", 1)
    rendered = render_views(submissions, VIEWS, SETTINGS, silhouettes=True)
    assert most[0] == 1
    assert len(rendered) == len(VIEWS)
