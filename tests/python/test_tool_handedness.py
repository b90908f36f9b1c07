"""Sprites show a model as a right-handed viewer sees it.

A model of three coloured marker boxes, one along each of its axes, goes
through the whole tool (file, loading, scene, views) and every marker must
land where the test's own projection puts it: in the model's axes, x runs 32
px right and 16 px up on screen, z 32 px right and 16 px down, y straight up.
A mirrored sprite swaps the x and z markers.
"""

from __future__ import annotations

import math
from pathlib import Path

import numpy as np
import pytest

import _vesk_renderer as native
from brellin_vesk import DEFAULT_LIGHTS, load_model, parse_config, prepare_scene
from brellin_vesk.records.view import View
from brellin_vesk.render.sprites import RenderSettings, render_views
from model_files import box, gltf_document, write_gltf, write_obj

# Screen pixels (right, down) per model unit along x, y and z, at one unit per tile.
SCREEN = np.array([[32.0, 0.0, 32.0], [-16.0, -16.0 * math.sqrt(6.0), 16.0]])
UNITS_PER_TILE = 1.0
MARKER_SIZE = 0.6
MARKER_DISTANCE = 2.0
# Each marker by the channel that dominates its colour.
MARKERS = {"x": (1.0, 0.02, 0.02), "y": (0.02, 0.02, 1.0), "z": (0.02, 1.0, 0.02)}
AXES = {"x": 0, "y": 1, "z": 2}


def _marker_shapes(up_axis: str):
    """Markers along the model's x, up and front axes, in the file's own axes:
    a z-up file has its up along z and its front along -y."""
    along = {"x": (1, 0, 0), "y": (0, 1, 0), "z": (0, 0, 1)}
    if up_axis == "z":
        along = {"x": (1, 0, 0), "y": (0, 0, 1), "z": (0, -1, 0)}
    return [
        box(f"marker_{axis}", MARKER_DISTANCE * np.array(along[axis]), [MARKER_SIZE] * 3, MARKERS[axis])
        for axis in MARKERS
    ]


def _turn(axis: str, degrees: float) -> np.ndarray:
    """Right-handed rotation; about y it turns counter-clockwise seen from above
    (looking down -y with x to the right, -z is up the page: +x goes to -z)."""
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    if axis == "x":
        return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == "y":
        return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def _expected_centres(view: View) -> dict[str, np.ndarray]:
    turn = _turn("y", view.rotation) @ _turn(view.axis, view.tilt)
    return {axis: SCREEN @ turn @ (MARKER_DISTANCE * np.eye(3)[AXES[axis]]) for axis in MARKERS}


def _drawn_centres(sprite) -> dict[str, np.ndarray]:
    """Screen centroid of the pixels of each marker's colour."""
    rgb = native.palette_rgb().astype(np.int64)[sprite.pixels]
    channel = {"x": 0, "y": 2, "z": 1}
    centres = {}
    for axis, c in channel.items():
        others = np.delete(rgb, c, axis=2).max(axis=2)
        rows, cols = np.nonzero((sprite.pixels > 0) & (rgb[..., c] > others + 24))
        assert len(rows) > 50, f"marker {axis} is not in the sprite"
        centres[axis] = np.array([sprite.x_offset + cols.mean() + 0.5, sprite.y_offset + rows.mean() + 0.5])
    return centres


VIEWS = [
    View(rotation=0.0),
    View(rotation=90.0),
    View(rotation=180.0),
    View(rotation=270.0),
    View(rotation=0.0, tilt=30.0, axis="x"),
    View(rotation=90.0, tilt=-20.0, axis="z"),
]


def _write(path: Path, up_axis: str) -> Path:
    shapes = _marker_shapes(up_axis)
    return write_obj(path, shapes) if path.suffix == ".obj" else write_gltf(path, *gltf_document(shapes))


def _render(path: Path, views: list[View], up_axis: str = "y"):
    config = parse_config({"up_axis": up_axis, "units_per_tile": UNITS_PER_TILE, "anchor": "origin"}, "markers.toml")
    settings = RenderSettings(DEFAULT_LIGHTS, native.DITHER_NONE, 1.0, UNITS_PER_TILE)
    return render_views(prepare_scene(load_model(path), config), views, settings)


@pytest.mark.parametrize(
    "name, up_axis", [("markers.gltf", "y"), ("markers.glb", "y"), ("markers.obj", "y"), ("markers.obj", "z")]
)
def test_markers_land_where_a_right_handed_viewer_sees_them(tmp_path, name, up_axis):
    for rendered in _render(_write(tmp_path / name, up_axis), VIEWS, up_axis):
        drawn, expected = _drawn_centres(rendered.sprite), _expected_centres(rendered.view)
        for axis in MARKERS:
            assert np.abs(drawn[axis] - expected[axis]).max() <= 3.0, (rendered.view, axis, drawn, expected)


def _collada(shapes, up_axis: str, metres_per_unit: float) -> str:
    """A Collada document with one node, geometry and lambert material per shape."""
    scale = 1.0 / metres_per_unit
    effects, materials, geometries, nodes = [], [], [], []
    for i, shape in enumerate(shapes):
        r, g, b = shape.color
        positions = " ".join(f"{v:.6f}" for v in (shape.vertices * scale).reshape(-1))
        indices = " ".join(str(int(k)) for k in shape.faces.reshape(-1))
        effects.append(
            f'<effect id="e{i}"><profile_COMMON><technique sid="t"><lambert><diffuse>'
            f"<color>{r} {g} {b} 1</color></diffuse></lambert></technique></profile_COMMON></effect>"
        )
        materials.append(f'<material id="m{i}" name="{shape.name}"><instance_effect url="#e{i}"/></material>')
        geometries.append(
            f'<geometry id="g{i}" name="{shape.name}"><mesh><source id="p{i}">'
            f'<float_array id="a{i}" count="{shape.vertices.size}">{positions}</float_array>'
            f'<technique_common><accessor source="#a{i}" count="{len(shape.vertices)}" stride="3">'
            '<param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>'
            f'</accessor></technique_common></source><vertices id="v{i}"><input semantic="POSITION" source="#p{i}"/>'
            f'</vertices><triangles count="{len(shape.faces)}" material="paint">'
            f'<input semantic="VERTEX" source="#v{i}" offset="0"/><p>{indices}</p></triangles></mesh></geometry>'
        )
        nodes.append(f'<node name="{shape.name}"><instance_geometry url="#g{i}"><bind_material><technique_common>'
                     f'<instance_material symbol="paint" target="#m{i}"/></technique_common></bind_material>'
                     "</instance_geometry></node>")  # fmt: skip
    return (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">'
        f'<asset><unit name="unit" meter="{metres_per_unit}"/><up_axis>{up_axis.upper()}_UP</up_axis></asset>'
        f"<library_effects>{''.join(effects)}</library_effects>"
        f"<library_materials>{''.join(materials)}</library_materials>"
        f"<library_geometries>{''.join(geometries)}</library_geometries>"
        f'<library_visual_scenes><visual_scene id="s">{"".join(nodes)}</visual_scene></library_visual_scenes>'
        '<scene><instance_visual_scene url="#s"/></scene></COLLADA>\n'
    )


# The FBX axis settings of a y-up and of a z-up file: axis index and sign of
# the right (coord), up and front axes; z-up files face -y.
FBX_AXES = {"y": ((0, 1), (1, 1), (2, 1)), "z": ((0, 1), (2, 1), (1, -1))}


def _fbx(shapes, up_axis: str, metres_per_unit: float) -> str:
    """An ASCII FBX 7.4 document with one model, geometry and material per shape."""
    (coord, coord_sign), (up, up_sign), (front, front_sign) = FBX_AXES[up_axis]
    settings = {"UpAxis": up, "UpAxisSign": up_sign, "FrontAxis": front, "FrontAxisSign": front_sign,
                "CoordAxis": coord, "CoordAxisSign": coord_sign}  # fmt: skip
    lines = ["; FBX 7.4.0 project file", "FBXHeaderExtension:  {", "FBXHeaderVersion: 1003", "FBXVersion: 7400", "}"]
    lines += ["GlobalSettings:  {", "Version: 1000", "Properties70:  {"]
    lines += [f'P: "{key}", "int", "Integer", "",{value}' for key, value in settings.items()]
    lines += [f'P: "UnitScaleFactor", "double", "Number", "",{metres_per_unit * 100}', "}", "}", "Objects:  {"]
    connections = []
    for i, shape in enumerate(shapes):
        geometry, node, material = 1000 + i, 2000 + i, 3000 + i
        # FBX ends each polygon with its last index written as -(index + 1).
        indices = [k if c < 2 else -k - 1 for face in shape.faces for c, k in enumerate(face)]
        positions = ",".join(f"{v:.6f}" for v in (shape.vertices / metres_per_unit).reshape(-1))
        lines += [f'Geometry: {geometry}, "Geometry::{shape.name}", "Mesh" {{',
                  f"Vertices: *{shape.vertices.size} {{", f"a: {positions}", "}",
                  f"PolygonVertexIndex: *{len(indices)} {{", f"a: {','.join(map(str, indices))}", "}",
                  "GeometryVersion: 124", "LayerElementMaterial: 0 {", 'MappingInformationType: "AllSame"',
                  'ReferenceInformationType: "IndexToDirect"', "Materials: *1 {", "a: 0", "}", "}",
                  "Layer: 0 {", 'LayerElement:  {', 'Type: "LayerElementMaterial"', "TypedIndex: 0", "}", "}", "}",
                  f'Model: {node}, "Model::{shape.name}", "Mesh" {{', "Version: 232", "}",
                  f'Material: {material}, "Material::{shape.name}", "" {{', "Version: 102",
                  'ShadingModel: "lambert"', "Properties70:  {",
                  f'P: "DiffuseColor", "Color", "", "A",{",".join(map(str, shape.color))}', "}", "}"]  # fmt: skip
        connections += [f'C: "OO",{node},0', f'C: "OO",{geometry},{node}', f'C: "OO",{material},{node}']
    lines += ["}", "Connections:  {", *connections, "}"]
    return "\n".join(lines) + "\n"


WRITERS = {".dae": _collada, ".fbx": _fbx}


@pytest.mark.parametrize("suffix", WRITERS)
@pytest.mark.parametrize("up_axis, metres_per_unit", [("y", 1.0), ("z", 1.0), ("y", 0.01), ("z", 0.0254)])
def test_formats_that_state_their_axes_and_unit_land_the_markers_without_a_description(
    tmp_path, suffix, up_axis, metres_per_unit
):
    # The file says which way is up and how long its unit is; the description says nothing of either.
    path = tmp_path / f"markers{suffix}"
    path.write_text(WRITERS[suffix](_marker_shapes(up_axis), up_axis, metres_per_unit))
    for rendered in _render(path, VIEWS):
        drawn, expected = _drawn_centres(rendered.sprite), _expected_centres(rendered.view)
        for axis in MARKERS:
            assert np.abs(drawn[axis] - expected[axis]).max() <= 3.0, (rendered.view, axis, drawn, expected)


def test_image_0_shows_the_front_on_the_lower_right_and_the_model_x_on_the_upper_right(tmp_path):
    # The layout in words, for the first default image: the front marker (+z)
    # is right of and below the origin, the +x marker right of and above it.
    (first,) = _render(_write(tmp_path / "markers.glb", "y"), [View(rotation=0.0)])
    drawn = _drawn_centres(first.sprite)
    assert drawn["z"][0] > 40 and drawn["z"][1] > 20
    assert drawn["x"][0] > 40 and drawn["x"][1] < -20
    assert abs(drawn["y"][0]) < 3 and drawn["y"][1] < -60


def test_the_default_key_light_lights_the_front_left_face_best(tmp_path):
    # In image 0 the box's -x face is drawn on the lower left and its front
    # (+z) face on the lower right; the key light comes over the viewer's left
    # shoulder, so the left face is the brighter one.
    path = write_gltf(tmp_path / "box.glb", *gltf_document([box("box", (0, 0, 0), (1, 1, 1), (0.5, 0.5, 0.5))]))
    (first,) = _render(path, [View(rotation=0.0)])
    pixels = first.sprite.pixels
    brightness = native.palette_rgb().astype(np.float64).sum(axis=1)[pixels]
    lower = slice(pixels.shape[0] * 2 // 3, pixels.shape[0] * 5 // 6)
    half = pixels.shape[1] // 2
    left, right = pixels[lower, :half] > 0, pixels[lower, half:] > 0
    assert brightness[lower, :half][left].mean() > brightness[lower, half:][right].mean() + 30
