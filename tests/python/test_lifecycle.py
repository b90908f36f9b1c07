"""The order in which a Context accepts calls, its render passes, its teardown
and its refusal to change while one of its views renders."""

import gc
import sys
import threading
import weakref

import numpy as np
import pytest

from module_scenes import IDENTITY, cube, new_context, quad, ready_context, same_sprite

BEFORE_BEGIN = "add_mesh before begin_render"
AFTER_FINALIZE = "add_mesh after finalize_render"
TWICE = "begin_render called twice without end_render"
FINALIZE_EARLY = "finalize_render before begin_render"
VIEW_EARLY = "render_view/render_silhouette before finalize_render"
BUSY = "Context is busy rendering a view"

BAD_VERTICES = dict(quad(), vertices=np.zeros(3, dtype=np.float32))


def state_of(context):
    """Idle, Building or Ready, found by an add_mesh that changes nothing in
    any state: it is refused by the call order, or by its first shape test."""
    try:
        context.add_mesh(**BAD_VERTICES)
    except RuntimeError as error:
        return {BEFORE_BEGIN: "Idle", AFTER_FINALIZE: "Ready"}[str(error)]
    except ValueError as error:
        assert str(error) == "vertices must be (N, 3)"
        return "Building"
    raise AssertionError("add_mesh accepted a malformed mesh")


def context_in(state):
    context = new_context()
    if state in ("Building", "Ready"):
        context.begin_render()
        context.add_mesh(**cube())
    if state == "Ready":
        context.finalize_render()
    assert state_of(context) == state
    return context


CALLS = {
    "begin_render": lambda context: context.begin_render(),
    "add_mesh": lambda context: context.add_mesh(**quad()),
    "finalize_render": lambda context: context.finalize_render(),
    "render_view": lambda context: context.render_view(IDENTITY),
    "render_silhouette": lambda context: context.render_silhouette(IDENTITY),
    "end_render": lambda context: context.end_render(),
}

# call, state before, message of the refusal (None: accepted), state after
ORDER = [
    ("begin_render", "Idle", None, "Building"),
    ("begin_render", "Building", TWICE, "Building"),
    ("begin_render", "Ready", TWICE, "Ready"),
    ("add_mesh", "Idle", BEFORE_BEGIN, "Idle"),
    ("add_mesh", "Building", None, "Building"),
    ("add_mesh", "Ready", AFTER_FINALIZE, "Ready"),
    ("finalize_render", "Idle", FINALIZE_EARLY, "Idle"),
    ("finalize_render", "Building", None, "Ready"),
    ("finalize_render", "Ready", None, "Ready"),
    ("render_view", "Idle", VIEW_EARLY, "Idle"),
    ("render_view", "Building", VIEW_EARLY, "Building"),
    ("render_view", "Ready", None, "Ready"),
    ("render_silhouette", "Idle", VIEW_EARLY, "Idle"),
    ("render_silhouette", "Building", VIEW_EARLY, "Building"),
    ("render_silhouette", "Ready", None, "Ready"),
    ("end_render", "Idle", None, "Idle"),
    ("end_render", "Building", None, "Idle"),
    ("end_render", "Ready", None, "Idle"),
]


@pytest.mark.parametrize("call, before, refusal, after", ORDER)
def test_call_order(call, before, refusal, after):
    context = context_in(before)
    if refusal is None:
        CALLS[call](context)
    else:
        with pytest.raises(RuntimeError) as raised:
            CALLS[call](context)
        assert str(raised.value) == refusal
    assert state_of(context) == after


@pytest.mark.parametrize("state", ["Idle", "Building"])
@pytest.mark.parametrize("call", ["render_view", "render_silhouette"])
def test_view_order_is_checked_before_the_view_shape(state, call):
    context = context_in(state)
    with pytest.raises(RuntimeError, match=r"^render_view/render_silhouette before finalize_render$"):
        getattr(context, call)(np.zeros((2, 5), dtype=np.float32))


@pytest.mark.parametrize("state, message", [("Idle", BEFORE_BEGIN), ("Ready", AFTER_FINALIZE)])
def test_add_mesh_order_is_checked_before_its_arguments(state, message):
    context = context_in(state)
    with pytest.raises(RuntimeError) as raised:
        context.add_mesh(**dict(quad(), materials=[5], matrix=np.zeros(2), translation=np.zeros(7)))
    assert str(raised.value) == message


@pytest.mark.parametrize("state", ["Idle", "Building", "Ready"])
def test_unconvertible_arguments_fail_before_the_order_check(state):
    context = context_in(state)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        context.render_view(object())
    with pytest.raises(TypeError, match="incompatible function arguments"):
        context.add_mesh(**dict(quad(), materials=tuple(quad()["materials"])))


def test_repeated_end_render_does_nothing():
    context = context_in("Ready")
    context.end_render()
    context.end_render()
    assert state_of(context) == "Idle"


def test_a_new_pass_keeps_nothing_of_the_old_one():
    context = new_context()
    empty_sprite = ready_context().render_view(IDENTITY)
    context.begin_render()
    context.add_mesh(**cube())
    context.finalize_render()
    cube_sprite = context.render_view(IDENTITY)
    assert not same_sprite(cube_sprite, empty_sprite)
    context.end_render()
    context.begin_render()
    context.finalize_render()
    assert same_sprite(context.render_view(IDENTITY), empty_sprite)


def test_passes_repeat_on_one_context():
    context = new_context()
    sprites = []
    for _ in range(3):
        context.begin_render()
        context.add_mesh(**cube())
        context.finalize_render()
        sprites.append(context.render_view(IDENTITY))
        context.end_render()
    assert all(same_sprite(sprite, sprites[0]) for sprite in sprites)


@pytest.mark.parametrize("state", ["Idle", "Building", "Ready"])
def test_dropping_a_context_in_any_state_frees_it_quietly(state, monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    context = context_in(state)
    freed = weakref.ref(context)
    del context
    gc.collect()
    assert freed() is None
    assert unraisable == []


def test_a_failed_render_leaves_the_context_ready_and_idle_of_views():
    # At this scale the scene spans far more than the largest frame.
    context = ready_context(cube(), upt=0.001)
    with pytest.raises(RuntimeError, match=r"^Scene bounds too large to render"):
        context.render_view(IDENTITY)
    assert state_of(context) == "Ready"
    context.end_render()
    assert state_of(context) == "Idle"


class SignallingView:
    """A view matrix that reports when the view call converts it. After the
    conversion the call runs no Python code until it lets go of the GIL to
    render, and by then the view counts as rendering."""

    def __init__(self, matrix):
        self.matrix = np.asarray(matrix, dtype=np.float32)
        self.converted = threading.Event()

    def __array__(self, dtype=None, copy=None):
        self.converted.set()
        return self.matrix


@pytest.fixture
def no_forced_gil_switches():
    """A thread waiting for the GIL gets it only when its holder lets go of
    it, so which thread runs when no longer depends on timing."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    yield
    sys.setswitchinterval(interval)


def test_a_context_refuses_changes_while_a_view_renders(no_forced_gil_switches):
    # Large enough that the render outlasts the time this thread needs to be
    # scheduled once the renderer lets go of the GIL.
    scene = cube(size=96.0)
    view = np.array([[0.8, 0.0, 0.6], [0.0, 1.0, 0.0], [-0.6, 0.0, 0.8]], dtype=np.float32)
    reference = ready_context(scene).render_view(view)

    context = ready_context(scene)
    signalling_view = SignallingView(view)
    results = {}
    renderer = threading.Thread(target=lambda: results.update(thread=context.render_view(signalling_view)))
    renderer.start()
    signalling_view.converted.wait()
    # This thread holds the GIL from here on, and the renderer's view cannot
    # end without it: every call below meets a view in progress.
    far_mesh = cube(translation=(500.0, 0.0, 0.0))
    refused = {
        "begin_render": context.begin_render,
        "add_mesh": lambda: context.add_mesh(**far_mesh),
        "finalize_render": context.finalize_render,
        "end_render": context.end_render,
    }
    for name, call in refused.items():
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == BUSY, name
    # Other views of the same context are still welcome.
    results["main"] = context.render_view(view)
    renderer.join()

    assert same_sprite(results["thread"], reference)
    assert same_sprite(results["main"], reference)
    # Nothing was changed by the refused calls: same pass, same scene, and
    # the calls are accepted again once no view renders.
    assert state_of(context) == "Ready"
    assert same_sprite(context.render_view(view), reference)
    context.end_render()
    assert state_of(context) == "Idle"


def test_views_of_one_context_render_from_several_threads():
    views = [
        np.array([[np.cos(a), 0.0, np.sin(a)], [0.0, 1.0, 0.0], [-np.sin(a), 0.0, np.cos(a)]], dtype=np.float32)
        for a in np.linspace(0.0, np.pi, 8)
    ]
    context = ready_context(cube())
    expected = [context.render_view(view) for view in views]
    results = [None] * len(views)

    def render(i):
        results[i] = context.render_view(views[i])

    threads = [threading.Thread(target=render, args=(i,)) for i in range(len(views))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(same_sprite(result, sprite) for result, sprite in zip(results, expected, strict=True))
    context.end_render()
    assert state_of(context) == "Idle"
