"""render_view and render_silhouette: the view argument and the result
dictionary. What the sprites show is tested with the renderer."""

import numpy as np
import pytest

from module_scenes import IDENTITY, cube, quad, ready_context, same_sprite

KEYS = ["width", "height", "x_offset", "y_offset", "pixels"]
VIEW_CALLS = ["render_view", "render_silhouette"]
TURNED = np.array([[0.8, 0.0, 0.6], [0.0, 1.0, 0.0], [-0.6, 0.0, 0.8]], dtype=np.float32)


def wide_slab():
    """A flat box, much wider than high on screen."""
    slab = cube(size=32.0)
    slab["matrix"] = np.diag([6.0, 0.25, 1.0]).astype(np.float32)
    return slab


@pytest.fixture(scope="module")
def slab_context():
    return ready_context(wide_slab())


@pytest.mark.parametrize("call", VIEW_CALLS)
def test_result_dictionary(slab_context, call):
    result = getattr(slab_context, call)(IDENTITY)
    assert list(result) == KEYS
    for key in KEYS[:4]:
        assert type(result[key]) is int
    pixels = result["pixels"]
    assert pixels.dtype == np.uint8
    assert pixels.shape == (result["height"], result["width"])
    assert result["width"] != result["height"], "only a sprite that is not square shows swapped axes"
    assert pixels.flags.c_contiguous and pixels.flags.writeable and pixels.flags.owndata


@pytest.mark.parametrize("call", VIEW_CALLS)
def test_sprite_rows_are_copied_in_order(slab_context, call):
    # The sprite is cropped to its covered pixels, so each of its outer rows
    # and columns shows some surface.
    pixels = getattr(slab_context, call)(TURNED)["pixels"]
    for edge in (pixels[0], pixels[-1], pixels[:, 0], pixels[:, -1]):
        assert edge.any()


@pytest.mark.parametrize("call", VIEW_CALLS)
def test_each_call_returns_a_new_array(slab_context, call):
    first = getattr(slab_context, call)(IDENTITY)
    kept = first["pixels"].copy()
    first["pixels"][:] = 77
    second = getattr(slab_context, call)(IDENTITY)
    assert second["pixels"] is not first["pixels"]
    assert np.array_equal(second["pixels"], kept)


@pytest.mark.parametrize("call", VIEW_CALLS)
def test_a_scene_without_meshes_gives_one_pixel(call):
    result = getattr(ready_context(), call)(IDENTITY)
    assert (result["width"], result["height"]) == (1, 1)
    assert result["pixels"].shape == (1, 1)
    # an empty 3 x 3 frame centred on the origin starts at pixel -2
    assert (result["x_offset"], result["y_offset"]) == (-2, -2)


@pytest.mark.parametrize("call", VIEW_CALLS)
def test_offsets_far_from_the_origin_keep_their_sign(call):
    # With the identity view and 32 units per tile, model x moves a point
    # one pixel right and half a pixel up per unit.
    context = ready_context(cube(translation=(-3000.0, 0.0, 0.0)))
    result = getattr(context, call)(IDENTITY)
    assert -3100 < result["x_offset"] < -2900
    assert 1400 < result["y_offset"] < 1600
    context = ready_context(cube(translation=(0.0, 0.0, 3000.0)))
    result = getattr(context, call)(IDENTITY)
    assert -3100 < result["x_offset"] < -2900
    assert -1600 < result["y_offset"] < -1400


@pytest.mark.parametrize("call", VIEW_CALLS)
@pytest.mark.parametrize(
    "view",
    [TURNED.astype(np.float64), TURNED.tolist(), np.asfortranarray(TURNED), np.ascontiguousarray(TURNED.T).T],
    ids=["float64", "nested list", "Fortran order", "transposed"],
)
def test_view_conversions(slab_context, call, view):
    render = getattr(slab_context, call)
    assert same_sprite(render(view), render(TURNED))


@pytest.mark.parametrize("call", VIEW_CALLS)
@pytest.mark.parametrize("shape", [(3,), (9,), (3, 4), (4, 3), (1, 3, 3), ()])
def test_views_of_another_shape(slab_context, call, shape):
    with pytest.raises(ValueError, match=r"^matrix must be a \(3, 3\) float array$"):
        getattr(slab_context, call)(np.zeros(shape, dtype=np.float32))


@pytest.mark.parametrize("call", VIEW_CALLS)
def test_unconvertible_views(slab_context, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(slab_context, call)("not a matrix")


def test_many_views_follow_one_commit():
    context = ready_context(quad(), cube(translation=(0.0, 40.0, 0.0)))
    first = [context.render_view(TURNED), context.render_silhouette(TURNED)]
    for _ in range(3):
        assert same_sprite(context.render_view(IDENTITY), context.render_view(IDENTITY))
        assert same_sprite(context.render_view(TURNED), first[0])
        assert same_sprite(context.render_silhouette(TURNED), first[1])


def test_a_singular_view_still_renders(slab_context):
    result = slab_context.render_view(np.zeros((3, 3)))
    assert result["pixels"].shape == (result["height"], result["width"])
