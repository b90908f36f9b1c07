"""A real model rendered from several views: sizes, offsets, palette indices
per region, and the same bytes whatever the number of workers."""

from pathlib import Path

import numpy as np
import pytest
import trimesh

import _vesk_renderer as vr
from module_scenes import light, material

WUSON = Path("/usr/share/assimp/models/PLY/Wuson.ply")
UNITS_PER_TILE = 1.5

# The palette indices each region may produce.
REGION_INDICES = {
    0: set(range(10, 202)) | set(range(214, 227)) | set(range(240, 243)),
    1: set(range(243, 255)),
    4: set(range(10, 22)) | {226, 240, 241, 242},
    5: {10} | set(range(106, 118)),
}


def turn(degrees, tilt=0.0):
    a, t = np.radians(degrees), np.radians(tilt)
    about_y = np.array([[np.cos(a), 0, np.sin(a)], [0, 1, 0], [-np.sin(a), 0, np.cos(a)]])
    about_x = np.array([[1, 0, 0], [0, np.cos(t), -np.sin(t)], [0, np.sin(t), np.cos(t)]])
    return (about_x @ about_y).astype(np.float32)


VIEWS = [turn(0), turn(90), turn(225), turn(30, tilt=20)]


@pytest.fixture(scope="module")
def wuson():
    if not WUSON.exists():
        pytest.skip("Debian's assimp-testmodels is not installed")
    mesh = trimesh.load(WUSON, force="mesh", process=False)
    # Centred on the origin, so that every view's offsets straddle it.
    vertices = np.asarray(mesh.vertices, dtype=np.float32)
    vertices -= (vertices.min(axis=0) + vertices.max(axis=0)) / 2
    return vertices, np.asarray(mesh.vertex_normals, dtype=np.float32), np.asarray(mesh.faces, dtype=np.uint32)


def wuson_context(wuson, region=0, dither_mode=vr.DITHER_FLOYD_STEINBERG):
    vertices, normals, faces = wuson
    lights = [
        light(type=vr.LIGHT_HEMI, shadow=False, intensity=0.4, direction=(0, 1, 0)),
        light(type=vr.LIGHT_DIFFUSE, shadow=True, intensity=0.7, direction=(-0.5, 0.8, -0.2)),
        light(type=vr.LIGHT_SPECULAR, shadow=True, intensity=0.2, direction=(-0.5, 0.8, -0.2)),
    ]
    context = vr.Context(lights, dither_mode, 1.0, UNITS_PER_TILE)
    context.begin_render()
    flags = vr.MATERIAL_IS_REMAPPABLE if region == 1 else 0
    context.add_mesh(
        vertices,
        normals,
        np.zeros((len(vertices), 2)),
        faces,
        np.zeros(len(faces)),
        [material(region=region, flags=flags)],
        np.eye(3),
        np.zeros(3),
    )
    context.finalize_render()
    return context


def render_all(context):
    return [call(view) for view in VIEWS for call in (context.render_view, context.render_silhouette)]


@pytest.mark.parametrize("region", sorted(REGION_INDICES))
def test_every_view_shows_the_model_in_its_region_around_the_origin(wuson, region):
    context = wuson_context(wuson, region)
    for sprite in render_all(context):
        pixels = sprite["pixels"]
        assert pixels.shape == (sprite["height"], sprite["width"])
        assert 20 < sprite["width"] < 120 and 20 < sprite["height"] < 120
        assert sprite["x_offset"] < 0 < sprite["x_offset"] + sprite["width"]
        assert sprite["y_offset"] < 0 < sprite["y_offset"] + sprite["height"]
        # The crop is tight: every edge row and column shows the model.
        for edge in (pixels[0], pixels[-1], pixels[:, 0], pixels[:, -1]):
            assert edge.any()
        covered = set(np.unique(pixels)) - {0}
        assert covered <= REGION_INDICES[region]
        assert np.count_nonzero(pixels) > pixels.size // 4


def test_a_shaded_view_uses_many_shades_and_a_silhouette_one(wuson):
    context = wuson_context(wuson, dither_mode=vr.DITHER_NONE)
    shaded = context.render_view(VIEWS[0])["pixels"]
    silhouette = context.render_silhouette(VIEWS[0])["pixels"]
    assert shaded.shape == silhouette.shape
    assert len(np.unique(shaded)) > 12
    # Grey 0.5 inside; only the anti-aliased edge would vary, and this
    # material has no edge blending.
    assert len(set(np.unique(silhouette)) - {0}) == 1
    assert np.array_equal(shaded != 0, silhouette != 0)


@pytest.mark.parametrize("workers", ["1", "2", "7", None])
def test_the_sprites_are_the_same_whatever_the_number_of_workers(wuson, monkeypatch, workers):
    monkeypatch.delenv("BRELLIN_VESK_NUM_THREADS", raising=False)
    reference = render_all(wuson_context(wuson))
    if workers is not None:
        monkeypatch.setenv("BRELLIN_VESK_NUM_THREADS", workers)
    context = wuson_context(wuson)
    for _ in range(2):
        for expected, actual in zip(reference, render_all(context), strict=True):
            assert (actual["x_offset"], actual["y_offset"]) == (expected["x_offset"], expected["y_offset"])
            assert np.array_equal(actual["pixels"], expected["pixels"])
