"""add_mesh runs Python code while it reads its materials: the __index__,
__float__ and __array__ of the values, the iteration of an entry that is not
a dict. That code may call the same Context, or let another thread do so.
Whatever it does to the pass (end it, finalize it, start a view), add_mesh
must not upload into a scene that is gone, committed or being rendered: it
refuses, and the Context goes on as the calls it accepted left it."""

import threading

import numpy as np
import pytest

from module_scenes import IDENTITY, cube, material, new_context, quad, ready_context, same_sprite, textured_material

BEFORE_BEGIN = "add_mesh before begin_render"
AFTER_FINALIZE = "add_mesh after finalize_render"
BUSY = "Context is busy rendering a view"


class Hook:
    """Stands for a number or an array and runs `action` when add_mesh reads it."""

    def __init__(self, action, value):
        self.action = action
        self.value = value

    def __index__(self):
        self.action()
        return self.value

    def __float__(self):
        self.action()
        return float(self.value)

    def __array__(self, dtype=None, copy=None):
        self.action()
        return np.asarray(self.value, dtype=dtype)


class HookedPairs:
    """A material given as key/value pairs, whose iteration runs `action`."""

    def __init__(self, action, entry):
        self.action = action
        self.entry = entry

    def __iter__(self):
        self.action()
        return iter(self.entry.items())


# Where in a material the Python code runs.
PLACES = {
    "flags": lambda action: material(flags=Hook(action, 0)),
    "region": lambda action: material(region=Hook(action, 1)),
    "specular_exponent": lambda action: material(specular_exponent=Hook(action, 4.0)),
    "colour component": lambda action: material(color=(0.2, Hook(action, 0.5), 0.2)),
    "texture": lambda action: textured_material(Hook(action, np.full((2, 2, 3), 0.5, dtype=np.float32))),
    "entry iteration": lambda action: HookedPairs(action, material()),
}


def hooked_quad(place, action):
    mesh = quad()
    mesh["materials"] = [material(), PLACES[place](action)]
    return mesh


def reference_of(*meshes):
    return ready_context(*meshes).render_view(IDENTITY)


@pytest.mark.parametrize("place", PLACES)
def test_ending_the_pass_inside_add_mesh(place):
    context = new_context()
    context.begin_render()
    context.add_mesh(**cube())
    with pytest.raises(RuntimeError, match=f"^{BEFORE_BEGIN}$"):
        context.add_mesh(**hooked_quad(place, context.end_render))
    # Idle, as end_render left it; the next pass knows nothing of either mesh.
    with pytest.raises(RuntimeError, match=f"^{BEFORE_BEGIN}$"):
        context.add_mesh(**quad())
    context.begin_render()
    context.add_mesh(**quad())
    context.finalize_render()
    assert same_sprite(context.render_view(IDENTITY), reference_of(quad()))


@pytest.mark.parametrize("place", PLACES)
def test_finalizing_the_pass_inside_add_mesh(place):
    context = new_context()
    context.begin_render()
    context.add_mesh(**cube())
    with pytest.raises(RuntimeError, match=f"^{AFTER_FINALIZE}$"):
        context.add_mesh(**hooked_quad(place, context.finalize_render))
    # The committed scene is the one finalize_render saw: the cube alone.
    assert same_sprite(context.render_view(IDENTITY), reference_of(cube()))


@pytest.mark.parametrize("place", ["flags", "texture"])
def test_a_new_pass_begun_inside_add_mesh_takes_the_mesh(place):
    """Ended and begun again: the pass is open, so the mesh joins the new one."""
    context = new_context()
    context.begin_render()
    context.add_mesh(**cube())

    def restart():
        context.end_render()
        context.begin_render()

    context.add_mesh(**hooked_quad(place, restart))
    context.finalize_render()
    assert same_sprite(context.render_view(IDENTITY), reference_of(hooked_quad(place, lambda: None)))


def test_another_thread_ends_the_pass_while_add_mesh_reads():
    """The material's code waits for another thread, which ends the pass."""
    context = new_context()
    context.begin_render()
    reading, ended = threading.Event(), threading.Event()

    def wait_for_the_end():
        reading.set()
        ended.wait()

    def end_pass():
        reading.wait()
        context.end_render()
        ended.set()

    ender = threading.Thread(target=end_pass)
    ender.start()
    with pytest.raises(RuntimeError, match=f"^{BEFORE_BEGIN}$"):
        context.add_mesh(**hooked_quad("flags", wait_for_the_end))
    ender.join()


def test_a_view_started_while_add_mesh_reads_is_not_disturbed():
    """The material's code finalizes the pass and lets another thread render
    a view of it: add_mesh then finds the view in progress (or the pass
    finalized) and must not upload under it."""
    scene = cube()
    context = new_context()
    context.begin_render()
    context.add_mesh(**scene)
    rendering, result = threading.Event(), {}

    class SignallingView:
        def __array__(self, dtype=None, copy=None):
            rendering.set()
            return IDENTITY

    def render():
        result["sprite"] = context.render_view(SignallingView())

    renderer = threading.Thread(target=render)

    def finalize_and_render():
        context.finalize_render()
        renderer.start()
        rendering.wait()

    with pytest.raises(RuntimeError) as refused:
        context.add_mesh(**hooked_quad("flags", finalize_and_render))
    assert str(refused.value) in (BUSY, AFTER_FINALIZE)
    renderer.join()
    expected = reference_of(scene)
    assert same_sprite(result["sprite"], expected)
    assert same_sprite(context.render_view(IDENTITY), expected)
