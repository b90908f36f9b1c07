"""Contexts and Python threads: views of one Context rendered from several
threads at once, separate Contexts rendering side by side, the calls that
would change a Context refused for as long as one of its views renders, and
Contexts dropped in every state from threads other than their creator's.
Every sprite must be bit for bit the one rendered with no other thread
about; nothing may leak a thread."""

import gc
import os
import sys
import threading
import time
import weakref

import numpy as np
import pytest

import _vesk_renderer as vr
from module_scenes import cube, light, material, new_context, quad, same_sprite

BUSY = "Context is busy rendering a view"
WORKERS = 4
# Seconds: how long the thread count must hold still, how often it is read,
# and how long to wait for it at most.
WARM_UP_STEADY, WARM_UP_POLL, WARM_UP_LIMIT = 0.5, 0.05, 10.0


def turned(angle, tilt=0.0):
    c, s, ct, st_ = np.cos(angle), np.sin(angle), np.cos(tilt), np.sin(tilt)
    about_y = np.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]])
    about_x = np.array([[1.0, 0.0, 0.0], [0.0, ct, -st_], [0.0, st_, ct]])
    return (about_x @ about_y).astype(np.float32)


VIEWS = [turned(a, t) for a in np.linspace(0.0, 2.0 * np.pi, 5, endpoint=False) for t in (0.0, 0.4)]
CALLS = ("render_view", "render_silhouette")


def scene_meshes():
    """A block on a remappable floor, with a ghost in front and a mask mesh:
    enough for shading, shadows, ghost pass-through and masks to take part."""
    floor = quad()
    floor["matrix"] = np.diag([2.5, 1.0, 2.5]).astype(np.float32)
    floor["materials"] = [material(region=1, flags=vr.MATERIAL_IS_REMAPPABLE), material(region=2)]
    block = cube(size=24.0, translation=(0.0, 12.0, 0.0))
    block["materials"] = [material(region=r, flags=vr.MATERIAL_BACKGROUND_AA) for r in (0, 4, 5)]
    ghost = dict(cube(size=10.0, translation=(20.0, 10.0, 20.0)), mask=vr.MESH_GHOST)
    masked = dict(cube(size=8.0, translation=(-22.0, 6.0, -18.0)), mask=vr.MESH_MASK)
    return [floor, block, ghost, masked]


SCENE = scene_meshes()


def build_pass(context):
    context.begin_render()
    for mesh in SCENE:
        context.add_mesh(**mesh)
    context.finalize_render()


def settings_for(dither_mode):
    lights = [
        light(type=vr.LIGHT_HEMI, shadow=False, intensity=0.3, direction=(0.0, 1.0, 0.0)),
        light(type=vr.LIGHT_DIFFUSE, shadow=True, intensity=0.8, direction=(0.5, 1.0, 0.3)),
        light(type=vr.LIGHT_SPECULAR, shadow=False, intensity=0.4, direction=(-0.3, 1.0, 0.6)),
    ]
    return {"lights": lights, "dither_mode": dither_mode, "stability": 1.0, "upt": 64.0}


def ready(dither_mode=vr.DITHER_FLOYD_STEINBERG):
    context = new_context(**settings_for(dither_mode))
    build_pass(context)
    return context


def render_all(context, views=VIEWS):
    return [getattr(context, call)(view) for view in views for call in CALLS]


def all_same(results, expected):
    return len(results) == len(expected) and all(same_sprite(a, b) for a, b in zip(results, expected, strict=True))


def run_threads(targets):
    """Starts one thread per target together and joins them; re-raises the
    first exception a target raised."""
    start = threading.Barrier(len(targets))
    errors = []

    def body(target):
        start.wait()
        try:
            target()
        except BaseException as error:  # noqa: BLE001 - handed to the test thread
            errors.append(error)

    threads = [threading.Thread(target=body, args=(target,)) for target in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


def native_threads():
    return len(os.listdir("/proc/self/task"))


@pytest.fixture(autouse=True)
def few_workers(monkeypatch):
    monkeypatch.setenv("BRELLIN_VESK_NUM_THREADS", str(WORKERS))


@pytest.fixture
def no_forced_gil_switches():
    """A thread waiting for the GIL gets it only when its holder lets go of
    it: in a blocking call, or in a view call while the view renders."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    yield
    sys.setswitchinterval(interval)


@pytest.mark.parametrize("dither_mode", [vr.DITHER_NONE, vr.DITHER_FLOYD_STEINBERG, vr.DITHER_BLUE_NOISE])
def test_threads_render_views_of_one_context_at_once(dither_mode):
    context = ready(dither_mode)
    expected = render_all(context)
    assert all(result["pixels"].any() for result in expected), "every view must show the scene"
    # Each thread walks the views from another starting point, so that
    # different views and both kinds of call overlap.
    orders = [VIEWS[k:] + VIEWS[:k] for k in range(6)]
    results = [None] * len(orders)

    def renderer(k):
        def render():
            results[k] = render_all(context, orders[k])

        return render

    run_threads([renderer(k) for k in range(len(orders))])
    for k in range(len(orders)):
        assert all_same(results[k], expected[2 * k :] + expected[: 2 * k]), f"thread {k}"


def test_threads_render_separate_contexts_at_once():
    contexts = [
        ready(mode) for mode in (vr.DITHER_NONE, vr.DITHER_FLOYD_STEINBERG, vr.DITHER_BAYER, vr.DITHER_BLUE_NOISE)
    ]
    expected = [render_all(context) for context in contexts]
    results = [None] * len(contexts)

    def renderer(k):
        def render():
            results[k] = [render_all(contexts[k]) for _ in range(2)]

        return render

    run_threads([renderer(k) for k in range(len(contexts))])
    for k in range(len(contexts)):
        assert all(all_same(rounds, expected[k]) for rounds in results[k]), f"context {k}"


class SignallingView:
    """A view that reports when a view call converts it. From then on the
    call runs no Python code until it lets go of the GIL to render, and by
    then the view counts as rendering."""

    def __init__(self, matrix, converted):
        self.matrix = matrix
        self.converted = converted

    def __array__(self, dtype=None, copy=None):
        self.converted()
        return self.matrix


def test_changes_are_refused_for_as_long_as_views_render(no_forced_gil_switches):
    """One thread renders view after view; the other, whenever it gets the
    GIL while a view is in progress, tries every call that would change or
    free the scene. Each try must be refused as busy, and every sprite must
    come out unharmed."""
    context = ready()
    expected = render_all(context)
    progress = threading.Condition()
    state = {"converted": 0, "rendered": 0, "seen": 0, "done": False}
    results = []

    def converted():
        with progress:
            state["converted"] += 1
            progress.notify_all()

    def render():
        for view in VIEWS:
            for call in CALLS:
                results.append(getattr(context, call)(SignallingView(view, converted)))
                # The next view waits until the other thread has had its turn.
                with progress:
                    state["rendered"] += 1
                    progress.wait_for(lambda: state["seen"] >= state["rendered"])
        with progress:
            state["done"] = True
            progress.notify_all()

    far_cube = cube(translation=(300.0, 0.0, 0.0))
    attempts = {
        "end_render": context.end_render,
        "add_mesh": lambda: context.add_mesh(**far_cube),
        "begin_render": context.begin_render,
        "finalize_render": context.finalize_render,
    }
    busy_rounds = 0
    renderer = threading.Thread(target=render)
    renderer.start()
    while True:
        # Waiting lets go of the GIL. It comes back once the renderer lets go
        # of it too: in the view it has just converted, or after that view,
        # waiting for this thread's turn, or at its end.
        with progress:
            progress.wait_for(lambda: state["converted"] > state["seen"] or state["done"])
            if state["done"]:
                break
            current = state["converted"]
        if len(results) < current:  # that view is still being rendered
            busy_rounds += 1
            for name, attempt in attempts.items():
                with pytest.raises(RuntimeError) as refused:
                    attempt()
                assert str(refused.value) == BUSY, name
        with progress:
            state["seen"] = current
            progress.notify_all()
    renderer.join()

    assert busy_rounds > 0, "no view was met in progress"
    assert all_same(results, expected)
    # Nothing of the refused calls happened: the same pass renders the same
    # sprites, and the calls are welcome now that no view renders.
    assert all_same(render_all(context), expected)
    context.end_render()
    build_pass(context)
    assert all_same(render_all(context), expected)


def context_in(state):
    context = ready() if state != "Idle" else new_context(**settings_for(vr.DITHER_NONE))
    if state == "Building":
        context.end_render()
        context.begin_render()
        context.add_mesh(**SCENE[1])
    return context


@pytest.fixture
def warm_thread_count():
    """The thread count once the ray tracer's own workers have started. They
    start when a scene is first committed and then last, but one after the
    other: on a busy machine the last of them may start seconds later, so the
    count is taken once it has stopped growing."""
    for _ in range(2):
        render_all(ready(), VIEWS[:1])
    gc.collect()
    count, steady_since = native_threads(), time.monotonic()
    deadline = steady_since + WARM_UP_LIMIT
    while time.monotonic() < deadline and time.monotonic() - steady_since < WARM_UP_STEADY:
        time.sleep(WARM_UP_POLL)
        if native_threads() != count:
            count, steady_since = native_threads(), time.monotonic()
    return count


@pytest.mark.parametrize("state", ["Idle", "Building", "Ready"])
def test_contexts_dropped_from_other_threads(state, warm_thread_count):
    """Each thread gets the only reference to a Context and drops it there:
    the Context is freed on that thread, its workers are joined, and threads
    rendering other Contexts meanwhile are not disturbed."""
    handed = [context_in(state) for _ in range(4)]
    alive = [weakref.ref(context) for context in handed]
    bystander = ready()
    expected = render_all(bystander, VIEWS[:2])
    seen = []

    def dropper():
        context = handed.pop()
        del context

    def render():
        seen.append(render_all(bystander, VIEWS[:2]))

    run_threads([dropper] * len(handed) + [render, render])
    assert all(ref() is None for ref in alive)
    assert all(all_same(result, expected) for result in seen)
    bystander = None  # render's closure shares the variable: this drops the Context
    gc.collect()
    assert native_threads() - warm_thread_count < WORKERS, "a dropped Context left its workers running"


def test_a_context_dropped_while_its_view_renders_outlives_the_view(no_forced_gil_switches, warm_thread_count):
    """The last reference goes while a view renders on another thread: the
    view finishes with the Context intact, and the Context is freed after."""
    context = ready()
    expected = render_all(context, VIEWS[:1])[0]
    rendering = threading.Event()
    alive = weakref.ref(context)
    result = {}

    def render(context):
        result["sprite"] = context.render_view(SignallingView(VIEWS[0], rendering.set))

    renderer = threading.Thread(target=render, args=(context,))
    renderer.start()
    # Waiting lets the renderer take the GIL; this thread has it again once
    # the renderer lets go of it: in its view (nearly always: the view takes
    # far longer than a wake-up) or at its end.
    rendering.wait()
    in_progress = "sprite" not in result
    del context
    gc.collect()
    if in_progress:
        assert alive() is not None, "the view in progress holds the Context"
    renderer.join()
    gc.collect()
    assert alive() is None
    assert same_sprite(result["sprite"], expected)
    assert native_threads() - warm_thread_count < WORKERS


def test_many_contexts_made_and_dropped_on_many_threads_leave_no_thread(warm_thread_count):
    """Forty Contexts, each made, used and dropped on a thread of its own,
    several at a time."""

    def life():
        context = ready()
        render_all(context, VIEWS[:1])

    for _ in range(10):
        run_threads([life] * 4)
    gc.collect()
    assert native_threads() - warm_thread_count < WORKERS
