"""Whatever the constructor, add_mesh and the view calls are given (any
shape, dtype, index, NaN, infinity or huge value, any material dictionary),
only the documented exceptions come out, and a Context that refused a call
goes on rendering exactly what it rendered before.

The number of examples is the Hypothesis profile's (conftest.py): "quick",
the default, a small derandomised run; "long" (scripts/properties-long.sh)
for hunting."""

import math
import re
import types
import warnings

import numpy as np
import pytest
from hypothesis import assume, event, example, given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import _vesk_renderer as vr
from module_scenes import cube, light, same_sprite

# Two workers per Context: thousands of Contexts are made, and small views
# gain nothing from more.
WORKERS = "2"
UPT = 32.0
# A small cube, so that every example's renders stay cheap.
SMALL_CUBE = cube(size=8.0)
VIEW = np.array([[0.8, 0.0, 0.6], [0.0, 1.0, 0.0], [-0.6, 0.0, 0.8]], dtype=np.float32)
# Beyond this many pixels a side a view is skipped (it would only be slow);
# from this many on, it is sure to exceed the frame limit.
CHEAP_SIDE = 600
SURELY_TOO_LARGE = 40_000

# Indices that belong to no region of the palette.
NEVER_SHOWN = np.array([*range(2, 10), *range(227, 240), 255], dtype=np.uint8)
MATERIAL_KEYS = (
    "flags",
    "region",
    "specular_exponent",
    "specular_color",
    "ambient_color",
    "texture",
    "color",
    "alpha",
    "alpha_cutoff",
)
LIGHT_ATTRIBUTES = ("type", "shadow", "intensity", "direction")


def exact(message):
    return "^" + re.escape(message) + "$"


DOCUMENTED = {
    TypeError: [
        "^[^ ]+: incompatible (function|constructor) arguments\\. ",
        "^Object of type '[^']+' is not an instance of 'sequence'$",
    ],
    ValueError: [
        exact("vertices must be (N, 3)"),
        exact("normals must be (N, 3) matching vertices"),
        exact("uvs must be (N, 2) matching vertices"),
        exact("faces must be (F, 3)"),
        exact("face_materials must be (F,) matching faces"),
        r"^face_materials\[\d+\] = \d+ is out of range \(num materials = \d+\)$",
        r"^face\[\d+\] has a vertex index out of range \(num vertices = \d+\)$",
        exact("texture must be (H, W, 3) float32 linear RGB"),
        exact("alpha must be (H, W) float32 coverage"),
        exact("vector must be a (3,) float array"),
        exact("matrix must be a (3, 3) float array"),
        exact("vector must have 3 components"),
        exact("dither_mode out of range"),
    ],
    RuntimeError: [
        "^Unable to cast Python instance of type ",
        r"^Scene bounds too large to render \(\d+x\d+ pixels; max 16384x16384\)\. "
        r"Check units_per_tile or scene scale\.$",
        exact("Scene bounds are not finite (check units_per_tile, the view matrix and vertex positions)"),
        r"^sprite offset out of range \(x_offset -?\d+, y_offset -?\d+\)$",
    ],
}


def check_documented(error, python_errors=()):
    """error must be one of the documented exceptions, or one of the errors
    that Python or NumPy raise themselves for the values read (python_errors:
    (type, message) pairs found by doing the same conversions in Python)."""
    event(f"refused: {type(error).__name__}: {re.sub(r'[0-9]+', 'N', str(error))[:48]}")
    if (type(error), str(error)) in python_errors:
        return
    if type(error) is KeyError:
        assert error.args[0] in MATERIAL_KEYS, error
        return
    if type(error) is AttributeError:
        assert any(name in str(error) for name in LIGHT_ATTRIBUTES), error
        return
    patterns = DOCUMENTED.get(type(error), [])
    if not any(re.search(pattern, str(error)) for pattern in patterns):
        raise AssertionError(f"undocumented {type(error).__name__}: {error}") from error


def python_error(convert, value):
    """The (type, message) that Python raises for convert(value), if any."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            convert(value)
    except Exception as error:  # noqa: BLE001 - whatever Python raises is what we look for
        return (type(error), str(error))
    return None


def as_float32_array(value):
    return np.ascontiguousarray(np.asarray(value, dtype=np.float32))


def check_sprite(result):
    assert list(result) == ["width", "height", "x_offset", "y_offset", "pixels"]
    width, height, pixels = result["width"], result["height"], result["pixels"]
    assert 1 <= width <= vr.LIMIT_FRAME_SIZE and 1 <= height <= vr.LIMIT_FRAME_SIZE
    assert vr.LIMIT_OFFSET_MIN <= result["x_offset"] <= vr.LIMIT_OFFSET_MAX
    assert vr.LIMIT_OFFSET_MIN <= result["y_offset"] <= vr.LIMIT_OFFSET_MAX
    assert pixels.dtype == np.uint8 and pixels.shape == (height, width)
    assert pixels.flags.c_contiguous and pixels.flags.writeable
    assert not np.isin(pixels, NEVER_SHOWN).any()


def render_checked(context, view, silhouette=False):
    """A sprite that passes check_sprite, or None after a documented refusal."""
    call = context.render_silhouette if silhouette else context.render_view
    try:
        result = call(view)
    except Exception as error:  # noqa: BLE001 - checked right here
        check_documented(error)
        return None
    check_sprite(result)
    event("rendered")
    return result


# --- how large a view would be, to skip the merely slow ones ---------------

# The very matrix a Context renders with, so that sizes are judged as it sees them.
PROJECTION = vr.projection(UPT).astype(np.float64)


def box_corners(points):
    """The eight corners of the axis-aligned box of points (NaN ignored, as
    the scene bounds do)."""
    with np.errstate(all="ignore"):
        low = np.nanmin(points, axis=0)
        high = np.nanmax(points, axis=0)
    return np.array([[(high if i & (1 << a) else low)[a] for a in range(3)] for i in range(8)])


def frame_side(corners, view):
    """The larger side in pixels of the frame of corners, nan when not finite."""
    with np.errstate(all="ignore"):
        screen = corners @ (PROJECTION @ np.asarray(view, dtype=np.float64)).T
        if not np.isfinite(screen[:, :2]).all():
            return math.nan
        extent = np.ceil(screen[:, :2].max(axis=0)) - np.floor(screen[:, :2].min(axis=0)) + 1 + 2 * vr.FRAME_MARGIN
    return float(extent.max())


def worth_rendering(side):
    return not (CHEAP_SIDE <= side < SURELY_TOO_LARGE)


SMALL_CUBE_CORNERS = box_corners(SMALL_CUBE["vertices"].astype(np.float64))


# --- fixtures --------------------------------------------------------------


@pytest.fixture(scope="module", autouse=True)
def few_workers():
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("BRELLIN_VESK_NUM_THREADS", WORKERS)
        yield


def small_cube_context(**settings_):
    context = vr.Context([light()], settings_.get("dither_mode", vr.DITHER_NONE), 1.0, UPT)
    context.begin_render()
    context.add_mesh(**SMALL_CUBE)
    context.finalize_render()
    return context


@pytest.fixture(scope="module")
def reference(few_workers):
    """The sprite and silhouette of the small cube from a fresh Context."""
    context = small_cube_context()
    return context.render_view(VIEW), context.render_silhouette(VIEW)


@pytest.fixture(scope="module")
def one_context(few_workers):
    """One Context for a whole property: every example leaves it Idle, and
    after every refusal it must still render the reference."""
    return vr.Context([light()], vr.DITHER_NONE, 1.0, UPT)


def renders_reference(context, reference):
    assert same_sprite(context.render_view(VIEW), reference[0])
    assert same_sprite(context.render_silhouette(VIEW), reference[1])


# --- strategies ------------------------------------------------------------
#
# An example spoils none, one or two of its arguments (another shape, another
# kind of value, junk, an index out of range, a missing key) and draws the
# others good, though their numbers may still be NaN, infinite or huge. So
# every check is met, alone or with another, and many examples pass them all.


def weighted(*strategies):
    """st.one_of with (weight, strategy) pairs."""
    return st.one_of(*[strategy for weight, strategy in strategies for _ in range(weight)])


def faults(names):
    """Which of names an example spoils: none in half of the examples."""
    return weighted((2, st.just(frozenset())), (2, st.frozensets(st.sampled_from(names), min_size=1, max_size=2)))


def good_or_bad(draw, name, spoiled, good, bad):
    return draw(bad if name in spoiled else good)


# Exactly representable in float32, so they serve as array elements too.
EXTREMES = st.sampled_from(
    [
        float(np.float32(v))
        for v in (math.nan, math.inf, -math.inf, 3.4e38, -3.4e38, 1e20, -1e20, 1e-45, -1e-45, 0.0, -0.0, 2.0**24)
    ]
)
# Anything that is not what a parameter wants.
JUNK = st.one_of(
    st.none(),
    st.text(max_size=3),
    st.binary(max_size=3),
    st.complex_numbers(),
    st.lists(st.text(max_size=1), min_size=1, max_size=3),
    st.dictionaries(st.text(max_size=2), st.integers(), max_size=2),
    st.builds(object),
)
FLOAT_DTYPES = (np.float16, np.float32, np.float64)
ARRAY_DTYPES = st.sampled_from([np.float32, np.float32, np.float64, np.float16, np.int32, np.int64, np.uint8])


@st.composite
def laid_out(draw, array):
    """The same values as an array, a nested list, a Fortran-ordered or a
    strided (non-contiguous) array."""
    layout = draw(st.sampled_from(["array", "array", "list", "fortran", "strided"]))
    if layout == "list":
        return array.tolist()
    if layout == "fortran":
        return np.asfortranarray(array)
    if layout == "strided" and array.ndim >= 1:
        return np.repeat(array, 2, axis=0)[::2]
    return array


def values_of(dtype, low, high, plausible_only=False):
    """Values between low and high, or (unless plausible_only) mostly those
    and else any value of the dtype: NaN, infinities, the largest floats and
    integers."""
    if np.issubdtype(dtype, np.floating):
        width = 16 if dtype is np.float16 else 32  # float64 too: its cast to float32 must not overflow
        plausible = st.floats(low, high, width=width)
        extremes = st.floats(width=width) if width == 16 else EXTREMES
        others = (extremes, st.floats(width=width))
    else:
        info = np.iinfo(dtype)
        plausible = st.integers(max(int(low), info.min), min(int(high), info.max))
        others = (st.integers(info.min, info.max),)
    if plausible_only:
        return plausible
    return weighted((4, plausible), *((1, other) for other in others))


@st.composite
def number_array(draw, shape, low=-24.0, high=24.0):
    """Plausible values in most arrays; in the others any values of the dtype."""
    dtype = draw(ARRAY_DTYPES)
    plausible = values_of(dtype, low, high, plausible_only=True)
    elements = weighted((3, plausible), (1, values_of(dtype, low, high)))
    return draw(laid_out(draw(hnp.arrays(dtype, shape, elements=draw(st.just(elements) | st.just(plausible))))))


def other_shape(shape):
    return hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=4).filter(lambda s: s != shape)


def bad_array(shape):
    """Another shape, or values that NumPy cannot make into the wanted array."""
    return st.one_of(
        other_shape(shape).flatmap(lambda s: number_array(s)),
        hnp.arrays(np.complex64, shape),
        st.builds(lambda: np.array([object()] * 3, dtype=object)),
        st.just(np.full(shape, 1e300)),
        JUNK,
    )


@st.composite
def index_array(draw, shape, count, out_of_range=False):
    """Indices below count in any integer dtype or as integral floats; when
    out_of_range, one of them is not (count itself, a negative one that
    wraps, the largest ones)."""
    values = draw(hnp.arrays(np.int64, shape, elements=st.integers(0, max(count - 1, 0))))
    if out_of_range and values.size:
        wrong = draw(st.sampled_from([count, count + 1, -1, 2**31, 2**32 - 1, 2**32 + count, 2**63 - 1]))
        values.flat[draw(st.integers(0, values.size - 1))] = wrong
    dtype = draw(st.sampled_from([np.uint32, np.uint32, np.int64, np.uint64, np.float64]))
    with np.errstate(all="ignore"):
        array = values.astype(dtype)
    return draw(laid_out(array))


def bad_indices(shape, count):
    return st.one_of(index_array(shape, count, out_of_range=True), bad_array(shape))


COMPONENT = weighted((3, st.floats(0, 1)), (1, st.floats()), (1, st.integers(-5, 5)))


def components(of=COMPONENT):
    return st.one_of(
        st.tuples(of, of, of),
        st.lists(of, min_size=3, max_size=3),
        hnp.arrays(np.float32, 3),
        st.builds(lambda v: np.asarray(v, dtype=np.float64), st.tuples(of, of, of)),
    )


BAD_COMPONENTS = st.one_of(
    st.lists(COMPONENT, max_size=5).filter(lambda v: len(v) != 3),
    st.tuples(COMPONENT, st.text(max_size=2), COMPONENT),
    st.floats(),
    st.integers(),
    JUNK,
)


def texture(shape, dtype, seed):
    return np.random.default_rng(seed).random(shape).astype(dtype)


def integers_up_to(high):
    return weighted(
        (3, st.integers(0, min(high, 511))), (1, st.integers(0, high)), (1, st.builds(np.int64, st.integers(0, high)))
    )


def not_integers_up_to(high):
    return st.one_of(st.integers(high + 1, 2**40), st.integers(-(2**40), -1), st.floats(), JUNK)


GOOD_MATERIAL_VALUES = {
    "flags": integers_up_to(65535),
    "region": integers_up_to(255),
    "specular_exponent": st.one_of(st.floats(), st.integers(-(2**40), 2**40)),
    "specular_color": components(),
    "ambient_color": components(),
    "texture": st.builds(
        texture,
        st.tuples(st.integers(0, 3), st.integers(0, 3), st.just(3)),
        st.sampled_from(FLOAT_DTYPES),
        st.integers(0, 2**16),
    ),
    "color": components(),
    "alpha": st.builds(
        texture, st.tuples(st.integers(0, 3), st.integers(0, 3)), st.sampled_from(FLOAT_DTYPES), st.integers(0, 2**16)
    ),
    "alpha_cutoff": st.one_of(st.floats(), st.integers(-(2**40), 2**40)),
}
BAD_MATERIAL_VALUES = {
    "flags": not_integers_up_to(65535),
    "region": not_integers_up_to(255),
    "specular_exponent": JUNK,
    "specular_color": BAD_COMPONENTS,
    "ambient_color": BAD_COMPONENTS,
    "texture": st.one_of(
        st.builds(texture, other_shape(None), st.just(np.float32), st.integers(0, 9)),
        st.floats(),
        JUNK,
    ),
    "color": BAD_COMPONENTS,
    "alpha": st.one_of(
        st.builds(
            texture,
            hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=4).filter(lambda s: len(s) != 2),
            st.just(np.float32),
            st.integers(0, 9),
        ),
        st.floats(),
        JUNK,
    ),
    "alpha_cutoff": JUNK,
}
MATERIAL_FAULTS = [*(f"bad {key}" for key in MATERIAL_KEYS), *(f"no {key}" for key in MATERIAL_KEYS), "not a material"]


@st.composite
def material_entry(draw, spoiled=False):
    """A material dict, a dict subclass or a list of pairs, with extra keys
    now and then; when spoiled, one key is missing or bad, or it is not a
    material at all."""
    fault = draw(st.sampled_from(MATERIAL_FAULTS)) if spoiled else ""
    if fault == "not a material":
        return draw(st.one_of(st.integers(), st.floats(), st.lists(st.integers(), max_size=2), JUNK))
    entry = {
        key: good_or_bad(draw, f"bad {key}", {fault}, GOOD_MATERIAL_VALUES[key], BAD_MATERIAL_VALUES[key])
        for key in MATERIAL_KEYS
        if fault != f"no {key}"
    }
    entry.update(draw(st.dictionaries(st.text(max_size=4).filter(lambda k: k not in MATERIAL_KEYS), JUNK, max_size=2)))
    form = draw(st.sampled_from(["dict", "dict", "dict", "subclass", "pairs"]))
    if form == "subclass":
        return type("Entry", (dict,), {})(entry)
    if form == "pairs":
        return list(entry.items())
    return entry


@st.composite
def material_list(draw, count, spoiled=False):
    """count materials; when spoiled, one of them is."""
    bad = draw(st.integers(0, count - 1)) if spoiled and count else -1
    return [draw(material_entry(spoiled=(j == bad))) for j in range(count)]


MESH_ARGUMENTS = (
    "vertices",
    "normals",
    "uvs",
    "faces",
    "face_materials",
    "materials",
    "a material",
    "matrix",
    "translation",
    "mask",
)
GOOD_MASK = st.one_of(st.integers(0, 3), st.integers(-(2**31), 2**31 - 1), st.builds(np.int32, st.integers(0, 3)))
BAD_MASK = st.one_of(st.integers(2**31, 2**40), st.integers(-(2**40), -(2**31) - 1), st.floats(), JUNK)
MATERIAL_LISTS = st.sampled_from([list, type("Materials", (list,), {})])


@st.composite
def mesh_arguments(draw):
    spoiled = draw(faults(MESH_ARGUMENTS))
    n, f, m = draw(st.integers(0, 6)), draw(st.integers(0, 6)), draw(st.integers(0, 3))
    if "a material" in spoiled:
        m = max(m, 1)
    if (n == 0 and "faces" not in spoiled) or (m == 0 and "face_materials" not in spoiled):
        f = 0  # faces cannot be good without a vertex and a material

    def argument(name, shape, good, bad=None):
        return good_or_bad(draw, name, spoiled, good, bad if bad is not None else bad_array(shape))

    materials = draw(material_list(m, spoiled="a material" in spoiled))
    return {
        "vertices": argument("vertices", (n, 3), number_array((n, 3))),
        "normals": argument("normals", (n, 3), number_array((n, 3))),
        "uvs": argument("uvs", (n, 2), number_array((n, 2))),
        "faces": argument("faces", (f, 3), index_array((f, 3), n), bad_indices((f, 3), n)),
        "face_materials": argument("face_materials", (f,), index_array((f,), m), bad_indices((f,), m)),
        "materials": draw(MATERIAL_LISTS)(materials)
        if "materials" not in spoiled
        else draw(st.one_of(st.just(tuple(materials)), st.just(dict(enumerate(materials))), JUNK)),
        "matrix": argument("matrix", (3, 3), number_array((3, 3), low=-2.0, high=2.0)),
        "translation": argument("translation", (3,), number_array((3,))),
        "mask": argument("mask", None, GOOD_MASK, BAD_MASK),
    }


def python_errors_of_materials(materials):
    """What dict() and NumPy raise for the entries and textures add_mesh may read."""
    errors = set()
    if not isinstance(materials, list):
        return errors
    for entry in materials:
        if not isinstance(entry, dict):
            errors.add(python_error(dict, entry))
            try:
                entry = dict(entry)
            except Exception:  # noqa: BLE001 - recorded above
                continue
        for key in ("texture", "alpha"):
            if key in entry:
                errors.add(python_error(as_float32_array, entry[key]))
    errors.discard(None)
    return errors


def submitted_corners(arguments):
    """Box corners of the submitted vertices as placed, with the small cube."""
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        vertices = np.asarray(arguments["vertices"], dtype=np.float32).astype(np.float64)
        matrix = np.asarray(arguments["matrix"], dtype=np.float32).astype(np.float64)
        translation = np.asarray(arguments["translation"], dtype=np.float32).astype(np.float64)
        placed = vertices @ matrix.T + translation
    return box_corners(np.vstack([placed.reshape(-1, 3), SMALL_CUBE_CORNERS]))


def offer_mesh(context, arguments):
    """add_mesh: True when accepted, False after a documented refusal."""
    try:
        context.add_mesh(**arguments)
    except Exception as error:  # noqa: BLE001 - checked right here
        check_documented(error, python_errors_of_materials(arguments["materials"]))
        return False
    event("mesh added")
    return True


@given(arguments=mesh_arguments(), silhouette=st.booleans())
def test_add_mesh_refuses_only_as_documented(one_context, reference, arguments, silhouette):
    context = one_context
    context.end_render()
    context.begin_render()
    added = offer_mesh(context, arguments)
    # A refused mesh leaves nothing behind: the pass goes on as if it had
    # never been offered.
    context.add_mesh(**SMALL_CUBE)
    context.finalize_render()
    if not added:
        renders_reference(context, reference)
    elif worth_rendering(frame_side(submitted_corners(arguments), VIEW)):
        render_checked(context, VIEW, silhouette)
    context.end_render()
    if added:
        context.begin_render()
        context.add_mesh(**SMALL_CUBE)
        context.finalize_render()
        renders_reference(context, reference)
        context.end_render()


@given(
    materials=st.integers(1, 4).flatmap(lambda m: material_list(m, spoiled=True) | material_list(m)),
    face_material=st.integers(0, 3),
)
def test_material_dictionaries_refuse_only_as_documented(one_context, reference, materials, face_material):
    """Well-formed geometry, so that every example reaches the materials."""
    arguments = dict(SMALL_CUBE, materials=materials, face_materials=np.full(12, face_material % len(materials)))
    context = one_context
    context.end_render()
    context.begin_render()
    added = offer_mesh(context, arguments)
    if not added:
        context.add_mesh(**SMALL_CUBE)
    context.finalize_render()
    if added:
        render_checked(context, VIEW)
    else:
        renders_reference(context, reference)
    context.end_render()


# --- views -----------------------------------------------------------------

PLAIN_ELEMENT = st.floats(-4, 4, width=32)


@st.composite
def sprinkled(draw, matrix):
    """matrix with one or two of its elements replaced by extreme values."""
    for _ in range(draw(st.integers(1, 2))):
        matrix[draw(st.integers(0, 2)), draw(st.integers(0, 2))] = draw(st.one_of(EXTREMES, st.floats(width=32)))
    return matrix


@st.composite
def rotation(draw):
    """A random rotation, the kind of view a caller sends."""
    q, r = np.linalg.qr(draw(hnp.arrays(np.float64, (3, 3), elements=st.floats(-1, 1))) + np.eye(3))
    return (q * np.sign(np.diag(r))).astype(np.float32)


@st.composite
def singular_matrix(draw):
    """Determinant zero or nearly: rank one, a zero or repeated row, a tiny
    scale of one axis or of all."""
    vector = hnp.arrays(np.float32, 3, elements=PLAIN_ELEMENT)
    kind = draw(st.sampled_from(["zero", "rank one", "zero row", "repeated row", "flat axis", "tiny"]))
    if kind == "zero":
        return np.zeros((3, 3), dtype=np.float32)
    if kind == "rank one":
        return np.outer(draw(vector), draw(vector)).astype(np.float32)
    matrix = draw(rotation())
    row = draw(st.integers(0, 2))
    scale = np.float32(draw(st.sampled_from([1e-10, 1e-20, 1e-30, 1e-38, 1e-45])))
    if kind == "zero row":
        matrix[row] = 0
    elif kind == "repeated row":
        matrix[row] = matrix[(row + 1) % 3]
    elif kind == "flat axis":
        matrix[row] *= scale
    else:
        matrix *= scale
    return matrix


MATRICES = weighted(
    (3, rotation()),
    (2, hnp.arrays(np.float32, (3, 3), elements=PLAIN_ELEMENT)),
    (3, singular_matrix()),
    (2, rotation().flatmap(sprinkled)),
    (1, hnp.arrays(np.float32, (3, 3))),
)
VIEWS = weighted(
    (5, MATRICES.flatmap(laid_out)),
    (1, bad_array((3, 3))),
)


def view_side(view):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            matrix = np.asarray(view, dtype=np.float32)
        except Exception:  # noqa: BLE001 - not a matrix: refused before rendering
            return math.nan
    return frame_side(SMALL_CUBE_CORNERS, matrix) if matrix.shape == (3, 3) else math.nan


@pytest.fixture(scope="module")
def ready_small_cube(few_workers):
    return small_cube_context(dither_mode=vr.DITHER_FLOYD_STEINBERG)


@pytest.fixture(scope="module")
def dithered_reference(few_workers):
    context = small_cube_context(dither_mode=vr.DITHER_FLOYD_STEINBERG)
    return context.render_view(VIEW), context.render_silhouette(VIEW)


@given(view=VIEWS, silhouette=st.booleans())
# A nearly flat view: its inverse sends view rays far beyond what the ray
# tracer accepts, which once aborted the interpreter.
@example(view=np.diag([1.0, 1.0, 1e-20]).astype(np.float32), silhouette=False)
@example(view=np.diag([1.0, 1.0, 1e-19]).astype(np.float32), silhouette=True)
def test_view_calls_refuse_only_as_documented(ready_small_cube, dithered_reference, view, silhouette):
    assume(worth_rendering(view_side(view)))
    first = render_checked(ready_small_cube, view, silhouette)
    if first is not None:
        # A pure function of the scene and the view, whatever the view.
        assert same_sprite(render_checked(ready_small_cube, view, silhouette), first)
    renders_reference(ready_small_cube, dithered_reference)


# --- the constructor -------------------------------------------------------

GOOD_LIGHT_VALUES = {
    "type": integers_up_to(65535),
    "shadow": st.one_of(st.booleans(), st.none(), st.integers(-3, 3), st.floats(), st.builds(np.bool_, st.booleans())),
    "intensity": st.one_of(st.floats(0, 2), st.floats(), st.integers(-(2**70), 2**70)),
    "direction": components(),
}
BAD_LIGHT_VALUES = {
    "type": not_integers_up_to(65535),
    "shadow": st.one_of(st.text(max_size=2), st.lists(st.integers(), max_size=2), st.builds(object)),
    "intensity": JUNK,
    "direction": st.one_of(BAD_COMPONENTS, hnp.arrays(np.float32, other_shape((3,)))),
}
LIGHT_FAULTS = [
    *(f"bad {name}" for name in LIGHT_ATTRIBUTES),
    *(f"no {name}" for name in LIGHT_ATTRIBUTES),
    "a dict",
    "not a light",
]


@st.composite
def light_object(draw, spoiled=False):
    """A light read by attribute; when spoiled, one attribute is missing or
    bad, or it is a dict or something else."""
    fault = draw(st.sampled_from(LIGHT_FAULTS)) if spoiled else ""
    if fault == "not a light":
        return draw(JUNK)
    values = {
        name: good_or_bad(draw, f"bad {name}", {fault}, GOOD_LIGHT_VALUES[name], BAD_LIGHT_VALUES[name])
        for name in LIGHT_ATTRIBUTES
        if fault != f"no {name}"
    }
    return values if fault == "a dict" else types.SimpleNamespace(**values)


@st.composite
def light_list(draw, spoiled=False):
    count = draw(st.integers(1 if spoiled else 0, 3))
    bad = draw(st.integers(0, count - 1)) if spoiled else -1
    return [draw(light_object(spoiled=(j == bad))) for j in range(count)]


CONSTRUCTOR_ARGUMENTS = ("lights", "a light", "dither_mode", "stability", "upt")
SETTING_FLOATS = weighted((3, st.floats(0.5, 64)), (1, st.floats()), (1, EXTREMES), (1, st.integers(-(2**40), 2**40)))
NOT_FLOATS = st.one_of(st.integers(2**1100, 2**1101), JUNK)


@st.composite
def constructor_arguments(draw):
    spoiled = draw(faults(CONSTRUCTOR_ARGUMENTS))
    lights = draw(light_list(spoiled="a light" in spoiled))
    if "lights" in spoiled:
        lights = draw(st.one_of(st.just(tuple(lights)), st.just(dict(enumerate(lights))), JUNK))
    return {
        "lights": lights,
        "dither_mode": good_or_bad(
            draw,
            "dither_mode",
            spoiled,
            st.one_of(st.integers(0, 3), st.builds(np.int64, st.integers(0, 3))),
            st.one_of(
                st.integers(-3, 7), st.integers(-(2**31), 2**31 - 1), st.integers(2**31, 2**40), st.floats(), JUNK
            ),
        ),
        "stability": good_or_bad(draw, "stability", spoiled, SETTING_FLOATS, NOT_FLOATS),
        "upt": good_or_bad(draw, "upt", spoiled, SETTING_FLOATS, NOT_FLOATS),
    }


def python_errors_of_lights(lights):
    if not isinstance(lights, list):
        return set()
    errors = {python_error(as_float32_array, getattr(entry, "direction", None)) for entry in lights}
    errors.discard(None)
    return errors


def scaled_block(upt):
    """The small cube scaled to be a few pixels at this upt, whatever it is."""
    scale = abs(upt) / 32.0 if 1e-30 < abs(upt) < 1e30 else 1.0
    return dict(SMALL_CUBE, matrix=np.eye(3, dtype=np.float32) * np.float32(scale))


@given(arguments=constructor_arguments())
# Shadow rays toward a light whose direction is not finite or is huge once
# aborted the interpreter.
@example(
    arguments={
        "lights": [
            light(shadow=True, direction=direction)
            for direction in ((math.nan, 1, 0), (math.inf, 1, 0), (1e30, 1e30, 0))
        ],
        "dither_mode": vr.DITHER_NONE,
        "stability": 1.0,
        "upt": UPT,
    }
)
def test_constructor_refuses_only_as_documented(arguments):
    try:
        context = vr.Context(**arguments)
    except Exception as error:  # noqa: BLE001 - checked right here
        check_documented(error, python_errors_of_lights(arguments["lights"]))
        return
    # Whatever the settings, a Context that exists renders: its own scene,
    # or a documented refusal; an empty scene always gives the empty sprite.
    context.begin_render()
    context.add_mesh(**scaled_block(float(arguments["upt"])))
    context.finalize_render()
    for silhouette in (False, True):
        render_checked(context, VIEW, silhouette)
    context.end_render()
    context.begin_render()
    context.finalize_render()
    empty = context.render_view(VIEW)
    assert (empty["width"], empty["height"], empty["pixels"].tolist()) == (1, 1, [[0]])
