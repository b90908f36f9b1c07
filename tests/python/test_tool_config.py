"""The object description file: what it accepts, and how it refuses mistakes."""

from __future__ import annotations

from pathlib import Path

import pytest

from brellin_vesk import DEFAULT_LIGHTS, load_config
from brellin_vesk.build.freshness import config_fingerprint
from brellin_vesk.description.names import matching_settings
from brellin_vesk.description.schema import ConfigError
from brellin_vesk.description.settings import MaterialSettings, MeshSettings, ObjectConfig, TiltGroup
from brellin_vesk.scene.views import view_list

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "engine.toml"


def _write(tmp_path: Path, text: str) -> Path:
    path = tmp_path / "object.toml"
    path.write_text(text, encoding="utf-8")
    return path


def test_the_example_description_is_read_completely():
    config = load_config(EXAMPLE)
    assert config.source == str(EXAMPLE)
    assert (config.units_per_tile, config.up_axis, config.anchor) == (250.0, "y", "base")
    assert (config.dither, config.stability) == ("floyd_steinberg", 1.0)
    assert config.views.rotations == 8
    assert config.views.tilts == (TiltGroup(angle=15.0, axis="x", rotations=4),)
    # The example spells out the default lights; directions are taken as unit vectors.
    assert config.lights == DEFAULT_LIGHTS
    assert [light.type for light in config.lights] == ["hemi", "diffuse", "specular"]
    materials = dict(config.materials)
    assert materials["Material_17"] == MaterialSettings(region=1, flags=frozenset({"remappable"}))
    assert materials["Material_20"].specular_color == pytest.approx((0.0295,) * 3, abs=1e-4)
    assert dict(config.meshes)["Piston_*"] == MeshSettings(ghost=True)


def test_an_empty_file_gives_the_defaults(tmp_path):
    config = load_config(_write(tmp_path, ""))
    assert config_fingerprint(config) == config_fingerprint(ObjectConfig())
    assert config.units_per_tile is None and config.anchor == "base" and config.up_axis is None
    assert config.lights == DEFAULT_LIGHTS and len(DEFAULT_LIGHTS) == 3
    assert config.dither == "none" and config.views.rotations == 8


def test_command_line_overrides_replace_rotations_and_dither_only():
    config = load_config(EXAMPLE).with_overrides(rotations=3, dither="none")
    assert config.views.rotations == 3 and config.dither == "none"
    # Tilt groups with their own count keep it.
    assert [round(v.rotation, 6) for v in view_list(config.views)] == [0, 120, 240, 0, 90, 180, 270]


@pytest.mark.parametrize(
    "text, up_axis, front_axis, rotate, scale",
    [
        ("", None, None, (0.0, 0.0, 0.0), 1.0),
        ('up_axis = "-x"', "-x", None, (0.0, 0.0, 0.0), 1.0),
        ('up_axis = "+z"\nfront_axis = "+x"', "z", "x", (0.0, 0.0, 0.0), 1.0),
        ('front_axis = "-z"\nrotate = [3, -12.5, 0]\nscale = 0.01', None, "-z", (3.0, -12.5, 0.0), 0.01),
    ],
)
def test_orientation_and_scale_are_read(tmp_path, text, up_axis, front_axis, rotate, scale):
    config = load_config(_write(tmp_path, text))
    assert (config.up_axis, config.front_axis, config.rotate, config.scale) == (up_axis, front_axis, rotate, scale)


def test_an_empty_light_list_means_no_lights(tmp_path):
    assert load_config(_write(tmp_path, "lights = []")).lights == ()


def test_light_directions_are_taken_as_directions(tmp_path):
    # The renderer scales a light by the length of its direction vector.
    # Directions are in the model's axes; the renderer's mirrored axes have the model's +z as -z.
    (light,) = load_config(_write(tmp_path, '[[lights]]\ntype = "diffuse"\ndirection = [0, 0, 2]')).lights
    assert light.direction == (0.0, 0.0, -1.0) and light.intensity == 1.0 and light.shadow is False


def test_matching_applies_names_and_patterns_in_file_order(tmp_path):
    config = load_config(
        _write(
            tmp_path,
            '[materials."*"]\nregion = 5\n[materials."Skin"]\nregion = 2\nflags = ["no_ao"]\n'
            '[materials."S*"]\nflags = ["no_bleed"]\n',
        )
    )
    matched = matching_settings(config.materials, ["Skin"])
    assert [s.region for s in matched] == [5, 2, None]
    assert [s.flags for s in matching_settings(config.materials, ["Bone"])] == [frozenset()]


@pytest.mark.parametrize(
    "text, key, allowed",
    [
        # unknown keys, at the top and inside tables
        (
            "colour = 1",
            "colour",
            "allowed at the top level: units_per_tile, up_axis, front_axis, rotate, scale, anchor, dither",
        ),
        ("[views]\nrotation = 4", "views.rotation", "allowed in [views]: rotations, tilts"),
        (
            '[[lights]]\ntype = "hemi"\ndirection = [0, 1, 0]\nradius = 2',
            "lights[0].radius",
            "type, direction, intensity, shadow",
        ),
        ('[materials."My Skin"]\nglow = 1', 'materials."My Skin".glow', "region, flags, color, specular_color"),
        ("[meshes.Leg]\nhidden = true", "meshes.Leg.hidden", "region, flags, mask, ghost"),
        # bad values
        ("units_per_tile = -2", "units_per_tile", "a positive number, not -2"),
        ("units_per_tile = inf", "units_per_tile", "a positive number, not inf"),
        ('dither = "fs"', "dither", '"none", "floyd_steinberg", "bayer", "blue_noise", not "fs"'),
        ('up_axis = "w"', "up_axis", 'one of "x", "-x", "y", "-y", "z", "-z" (a leading "+" may be given), not "w"'),
        ('up_axis = "Y"', "up_axis", 'not "Y"'),
        ("front_axis = 1", "front_axis", '"z", "-z" (a leading "+" may be given), not 1'),
        ('up_axis = "z"\nfront_axis = "-z"', "front_axis", 'an axis at right angles to up_axis "z", not "-z"'),
        ('up_axis = "+x"\nfront_axis = "x"', "front_axis", 'an axis at right angles to up_axis "x", not "x"'),
        (
            "rotate = [0, 5]",
            "rotate",
            "three angles in degrees from -360 to 360, [about x, about y, about z], not [0, 5]",
        ),
        ("rotate = [0, 400, 0]", "rotate", "not [0, 400, 0]"),
        ('rotate = [0, "5", 0]', "rotate", 'not [0, "5", 0]'),
        ("scale = 0", "scale", "a positive number, not 0"),
        ("scale = -0.01", "scale", "a positive number, not -0.01"),
        ('anchor = "top"', "anchor", '"origin", "base", "center"'),
        ("stability = nan", "stability", "a number from 0 to 255, not nan"),
        ("[views]\nrotations = 0", "views.rotations", "an integer from 1 to 1024, not 0"),
        ("[[views.tilts]]\nangle = 120.0", "views.tilts[0].angle", "a number from -90 to 90, not 120.0"),
        ('[[views.tilts]]\nangle = 10\naxis = "y"', "views.tilts[0].axis", '"x", "z"'),
        ('[[lights]]\ntype = "spot"\ndirection = [0, 1, 0]', "lights[0].type", '"hemi", "diffuse", "specular"'),
        ('[[lights]]\ntype = "hemi"\ndirection = [0, 0, 0]', "lights[0].direction", "three numbers, not all zero"),
        ('[[lights]]\ntype = "hemi"\ndirection = [0, 1, 0]\nintensity = -1', "lights[0].intensity", "from 0 to 1000"),
        ('[materials.Skin]\nflags = ["shiny"]', "materials.Skin.flags", '"remappable", "mask", "no_ao"'),
        ("[materials.Skin]\nregion = 8", "materials.Skin.region", "an integer from 0 to 7, not 8"),
        ('[materials.Skin]\ncolor = "#12345"', "materials.Skin.color", '"#rrggbb" or three linear values'),
        ("[materials.Skin]\ncolor = [1, -0.5, 0]", "materials.Skin.color", "each 0 or more"),
        # wrong types
        ('units_per_tile = "big"', "units_per_tile", 'a positive number, not "big"'),
        ("dither = 3", "dither", "not 3"),
        ("[views]\nrotations = 2.5", "views.rotations", "an integer from 1 to 1024, not 2.5"),
        ("[views]\nrotations = true", "views.rotations", "an integer from 1 to 1024, not true"),
        ("views = 8", "views", "a table, not 8"),
        ("lights = 3", "lights", "an array of tables, not 3"),
        (
            '[[lights]]\ntype = "hemi"\ndirection = [0, 1]',
            "lights[0].direction",
            "an array of three numbers, not all zero, not [0, 1]",
        ),
        ('[[lights]]\ntype = "hemi"\ndirection = [0, "up", 1]', "lights[0].direction", 'not [0, "up", 1]'),
        ("[[lights]]\ntype = 'hemi'\ndirection = [" + "1, " * 9 + "1]", "lights[0].direction", "an array of 10 values"),
        (
            '[materials.Skin]\nflags = ["remappable"]\nregion = 5',
            "materials.Skin.region",
            "a remap region (1, 2 or 3) for a remappable surface, not 5",
        ),
        ('[meshes.Leg]\nregion = 0\nflags = ["remappable"]', "meshes.Leg.region", "a remap region (1, 2 or 3)"),
        ('[[lights]]\ntype = "hemi"\ndirection = [0, 1, 0]\nshadow = 1', "lights[0].shadow", "true or false, not 1"),
        ("materials = 1", "materials", "a table of names, each with a table of settings"),
        ('[meshes."Leg*"]\nmask = "yes"', 'meshes."Leg*".mask', 'true or false, not "yes"'),
        # missing required keys
        ("[[views.tilts]]\nrotations = 2", "views.tilts[0]", "needs an 'angle'"),
        ("[[lights]]\nintensity = 1.0", "lights[0]", "needs a 'type'"),
    ],
)
def test_a_bad_description_names_the_file_the_key_and_what_is_allowed(tmp_path, text, key, allowed):
    path = _write(tmp_path, text)
    with pytest.raises(ConfigError) as error:
        load_config(path)
    message = str(error.value)
    assert message.startswith(f"{path}: ")
    assert f"'{key}'" in message
    assert allowed in message


@pytest.mark.parametrize(
    "content, message",
    [(None, "no such file"), (b"units_per_tile = = 3", "not valid TOML"), (b"\xff\xfe", "cannot read the file")],
)
def test_an_unreadable_description_is_refused(tmp_path, content, message):
    path = tmp_path / "object.toml"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(ConfigError, match=message) as error:
        load_config(path)
    assert str(error.value).startswith(f"{path}: ")
