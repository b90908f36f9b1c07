"""What a program sees when it imports _vesk_renderer: its constants,
palette_rgb, the Context arguments and the module's initialisation. The
docstrings and signatures are held against the stub in test_module_stub."""

import ctypes
import os
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _vesk_renderer as vr
from module_scenes import cube, light, same_sprite

CONSTANTS = [
    ("MATERIAL_HAS_TEXTURE", 1),
    ("MATERIAL_IS_REMAPPABLE", 2),
    ("MATERIAL_IS_MASK", 4),
    ("MATERIAL_NO_AO", 8),
    ("MATERIAL_BACKGROUND_AA", 16),
    ("MATERIAL_BACKGROUND_AA_DARK", 32),
    ("MATERIAL_IS_VISIBLE_MASK", 64),
    ("MATERIAL_NO_BLEED", 128),
    ("MATERIAL_IS_FLAT_SHADED", 256),
    ("MATERIAL_TWO_SIDED", 512),
    ("MATERIAL_ALPHA_TEST", 1024),
    ("MESH_MASK", 1),
    ("MESH_GHOST", 2),
    ("LIGHT_HEMI", 0),
    ("LIGHT_DIFFUSE", 1),
    ("LIGHT_SPECULAR", 2),
    ("DITHER_NONE", 0),
    ("DITHER_FLOYD_STEINBERG", 1),
    ("DITHER_BAYER", 2),
    ("DITHER_BLUE_NOISE", 3),
    ("MATCH_LINEAR_RGB", 0),
    ("MATCH_OKLAB", 1),
]


@pytest.mark.parametrize("name, value", CONSTANTS)
def test_constant(name, value):
    constant = getattr(vr, name)
    assert type(constant) is int
    assert constant == value


def test_palette_rgb_is_a_fresh_writeable_array_each_call():
    first = vr.palette_rgb()
    second = vr.palette_rgb()
    for rgb in (first, second):
        assert rgb.dtype == np.uint8
        assert rgb.shape == (256, 3)
        assert rgb.flags.c_contiguous and rgb.flags.writeable and rgb.flags.owndata
    assert first is not second
    assert np.array_equal(first, second)
    original = second.copy()
    first[:] = 255 - first
    assert np.array_equal(second, original)
    assert np.array_equal(vr.palette_rgb(), original)


def test_palette_rgb_takes_no_arguments():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        vr.palette_rgb(0)


def cube_context(*arguments, **keywords):
    context = vr.Context(*arguments, **keywords)
    context.begin_render()
    context.add_mesh(**cube())
    context.finalize_render()
    return context


def test_context_arguments_by_keyword_or_position():
    # Every setting away from its neighbour's value, so that a swap would show.
    lights = [light()]
    by_position = cube_context(lights, vr.DITHER_BAYER, 16.0, 24.0)
    by_keyword = cube_context(upt=24.0, stability=16.0, dither_mode=vr.DITHER_BAYER, lights=lights)
    swapped = cube_context(lights, vr.DITHER_BAYER, 24.0, 16.0)
    view = np.array([[0.8, 0.0, 0.6], [0.0, 1.0, 0.0], [-0.6, 0.0, 0.8]], dtype=np.float32)
    sprite = by_position.render_view(view)
    assert same_sprite(sprite, by_keyword.render_view(view=view))
    assert same_sprite(by_position.render_silhouette(view), by_keyword.render_silhouette(view=view))
    assert not same_sprite(sprite, swapped.render_view(view))
    assert np.count_nonzero(sprite["pixels"]) > 0


# The module definition, read straight from the initialisation function. The
# layout is CPython 3.13's PyModuleDef and PyModuleDef_Slot.
class ModuleDefSlot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]


class ModuleDef(ctypes.Structure):
    _fields_ = [
        ("ob_refcnt", ctypes.c_ssize_t),
        ("ob_type", ctypes.c_void_p),
        ("m_init", ctypes.c_void_p),
        ("m_index", ctypes.c_ssize_t),
        ("m_copy", ctypes.c_void_p),
        ("m_name", ctypes.c_char_p),
        ("m_doc", ctypes.c_char_p),
        ("m_size", ctypes.c_ssize_t),
        ("m_methods", ctypes.c_void_p),
        ("m_slots", ctypes.POINTER(ModuleDefSlot)),
    ]


PY_MOD_CREATE, PY_MOD_EXEC, PY_MOD_MULTIPLE_INTERPRETERS = 1, 2, 3
PY_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED = None


def test_module_definition_uses_multi_phase_initialisation():
    init = ctypes.PyDLL(vr.__file__).PyInit__vesk_renderer
    init.restype = ctypes.POINTER(ModuleDef)
    definition = init().contents
    assert definition.m_name == b"_vesk_renderer"
    assert definition.m_doc is None
    assert definition.m_size == 0
    assert definition.m_methods is None
    slots = []
    while definition.m_slots[len(slots)].slot != 0:
        slots.append(definition.m_slots[len(slots)])
    assert [slot.slot for slot in slots] == [PY_MOD_CREATE, PY_MOD_EXEC, PY_MOD_MULTIPLE_INTERPRETERS]
    assert slots[2].value is PY_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED


def run_python(code, **env):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment)


def test_a_second_import_returns_the_populated_module():
    result = run_python(
        textwrap.dedent(
            """
            import importlib, sys
            import _vesk_renderer as first
            context_class = first.Context
            del sys.modules["_vesk_renderer"]
            second = importlib.import_module("_vesk_renderer")
            print(second is first, second.Context is context_class)
            """
        )
    )
    assert result.stdout.split() == ["True", "True"], result.stderr


def test_import_is_refused_in_a_sub_interpreter():
    import _interpreters

    interpreter = _interpreters.create()
    try:
        failure = _interpreters.exec(interpreter, "import _vesk_renderer")
    finally:
        _interpreters.destroy(interpreter)
    assert failure.type.__name__ == "ImportError"
    assert "does not support loading in subinterpreters" in failure.msg


@pytest.fixture(scope="module")
def version_faker(tmp_path_factory):
    """Builds a library that replaces Py_GetVersion with the value of
    FAKE_PYTHON_VERSION, to be preloaded into a fresh interpreter."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the version faker")
    directory = tmp_path_factory.mktemp("version_faker")
    source = directory / "fake_version.c"
    source.write_text(
        '#include <stdlib.h>\nconst char *Py_GetVersion(void) { return getenv("FAKE_PYTHON_VERSION"); }\n'
    )
    library = directory / "libfake_version.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    return library


@pytest.mark.parametrize(
    "version, accepted",
    [
        ("3.13.2 (main, Jan 1 2030) [GCC]", True),
        ("3.13+ experimental", True),
        ("3.12.1 (main, Jan 1 2030) [GCC]", False),
        ("3.130.0", False),
        ("3.1", False),
    ],
)
def test_import_checks_the_interpreter_version(version_faker, version, accepted):
    result = run_python(
        "import _vesk_renderer; print(_vesk_renderer.DITHER_BLUE_NOISE)",
        # After any preload already in force, such as a sanitizer runtime.
        LD_PRELOAD=" ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(version_faker)])),
        FAKE_PYTHON_VERSION=version,
    )
    if accepted:
        assert result.stdout.strip() == "3", result.stderr
    else:
        assert result.returncode != 0
        assert result.stderr.strip().splitlines()[-1] == (
            "ImportError: Python version mismatch: module was compiled for Python 3.13, "
            f"but the interpreter version is incompatible: {version}."
        )
