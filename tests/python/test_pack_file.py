"""The pack file: shared settings, objects, globs, layering, and its mistakes."""

from __future__ import annotations

import pytest

from brellin_vesk.description.pack import load_pack
from brellin_vesk.description.schema import ConfigError
from brellin_vesk.description.settings import MaterialSettings, ObjectConfig
from brellin_vesk.loading.formats import SUPPORTED_SUFFIXES
from pack_files import box_model, write_pack


@pytest.fixture
def models(tmp_path):
    for name, size in (("small", 1.0), ("large", 2.0)):
        box_model(tmp_path / "models" / f"{name}.ply", size)
    box_model(tmp_path / "models" / "rocks" / "rock_a.stl", 0.5)
    box_model(tmp_path / "models" / "rocks" / "rock_b.stl", 0.7)
    (tmp_path / "models" / "rocks" / "notes.txt").write_text("not a model")
    return tmp_path


def test_objects_resolve_against_the_pack_file_and_globs_add_one_object_per_model(models, tmp_path):
    pack = load_pack(
        write_pack(
            tmp_path,
            """
            units_per_tile = 2.5
            [[objects]]
            model = "models/small.ply"
            name = "candle"
            [[objects]]
            model = "models/rocks/*"
            """,
        )
    )
    assert pack.units_per_tile == 2.5
    assert [(o.name, o.model) for o in pack.objects] == [
        ("candle", tmp_path / "models" / "small.ply"),
        ("rock_a", tmp_path / "models" / "rocks" / "rock_a.stl"),
        ("rock_b", tmp_path / "models" / "rocks" / "rock_b.stl"),
    ]
    assert all(o.config.units_per_tile is None for o in pack.objects)  # the pack's scale is set at build time


def test_settings_layer_shared_then_description_then_the_objects_own_keys(models, tmp_path):
    (tmp_path / "large.toml").write_text(
        'anchor = "center"\ndither = "none"\n[views]\nrotations = 4\n[materials."wood"]\nregion = 1\n'
    )
    pack = load_pack(
        write_pack(
            tmp_path,
            """
            dither = "bayer"
            stability = 8
            [views]
            rotations = 6
            [[views.tilts]]
            angle = 30.0
            [[objects]]
            model = "models/small.ply"
            [[objects]]
            model = "models/large.ply"
            description = "large.toml"
            stability = 2
            [objects.views]
            rotations = 2
            [objects.materials."wood"]
            flags = ["no_ao"]
            """,
        )
    )
    small, large = pack.objects
    assert (small.config.dither, small.config.stability, small.config.anchor) == ("bayer", 8.0, ObjectConfig().anchor)
    assert small.config.views.rotations == 6 and len(small.config.views.tilts) == 1
    assert (large.config.dither, large.config.stability, large.config.anchor) == ("none", 2.0, "center")
    # Tables merge key by key: the tilts of the shared [views] stay, rotations come from the object.
    assert large.config.views.rotations == 2 and large.config.views.tilts == small.config.views.tilts
    assert large.config.materials == (("wood", MaterialSettings(region=1, flags=frozenset({"no_ao"}))),)


@pytest.mark.parametrize(
    "description, own, scale",
    [("", "", 1.0), ("", "scale = 0.01", 0.01), ("scale = 2.5", "", 2.5), ("scale = 2.5", "scale = 0.01", 0.01)],
)
def test_an_object_has_a_scale_of_its_own_from_its_description_or_its_entry(models, tmp_path, description, own, scale):
    (tmp_path / "object.toml").write_text(description + "\n")
    text = f'[[objects]]\nmodel = "models/small.ply"\ndescription = "object.toml"\n{own}\n'
    text += '[[objects]]\nmodel = "models/large.ply"\n'
    small, large = load_pack(write_pack(tmp_path, text)).objects
    assert (small.config.scale, large.config.scale) == (scale, 1.0)


PACK_ERRORS = [
    ('dither = "bayer"\n', "pack.toml: a pack needs an [[objects]] list, each with a 'model'"),
    ("objects = 3\n", "pack.toml: 'objects' must be an array of tables ([[objects]]), not 3"),
    (
        "[[objects]]\nname = 'a'\n",
        "pack.toml: 'objects[0]' needs a 'model' (a model file or a glob, relative to the pack file)",
    ),
    (
        "[[objects]]\nmodle = 'models/small.ply'\n",
        "pack.toml: unknown key 'objects[0].modle' (allowed in [objects[0]]: model, name, description, up_axis, "
        "front_axis, rotate, scale, anchor,",
    ),
    (
        "[[objects]]\nmodel = 'models/small.ply'\n[objects.views]\nrotations = 0\n",
        "pack.toml: 'objects[0].views.rotations' must be an integer from 1 to 1024, not 0",
    ),
    (
        "[[objects]]\nmodel = 'models/small.ply'\nunits_per_tile = 3.0\n",
        "pack.toml: 'objects[0].units_per_tile': the whole pack has one scale; "
        "set units_per_tile at the top of the pack file, or give the object a 'scale' "
        "(its model's units are multiplied by it)",
    ),
    (
        "[[objects]]\nmodel = 'models/small.ply'\nscale = 0\n",
        "pack.toml: 'objects[0].scale' must be a positive number, not 0",
    ),
    (
        "stability = -1\n[[objects]]\nmodel = 'models/small.ply'\n",
        "pack.toml: 'stability' must be a number from 0 to 255, not -1",
    ),
    ("[[object]]\nmodel = 'models/small.ply'\n", "pack.toml: unknown key 'object' (allowed at the top level: "),
    (
        "[[objects]]\nmodel = 'models/none.ply'\n",
        "pack.toml: 'objects[0].model': models/none.ply: no such file",
    ),
    (
        "[[objects]]\nmodel = 'models/small.ply'\n[[objects]]\nmodel = 'models/*/*.obj'\n",
        f"pack.toml: 'objects[1].model': 'models/*/*.obj' matches no model file ({', '.join(SUPPORTED_SUFFIXES)})",
    ),
    (
        "[[objects]]\nmodel = 'models/rocks/*.stl'\nname = 'rock'\n",
        "pack.toml: 'objects[0].name' cannot name the models of a glob; each is named after its file",
    ),
    (
        "[[objects]]\nmodel = 'models/small.ply'\nname = '../elsewhere'\n",
        "pack.toml: 'objects[0].name' must be a file name (not starting with '.', without any of /\\:*?\"<>|), "
        'not "../elsewhere"',
    ),
    (
        "[[objects]]\nmodel = 'models/small.ply'\nname = 'rock_a'\n[[objects]]\nmodel = 'models/rocks/*.stl'\n",
        "pack.toml: objects[0] (models/small.ply) and objects[1] (models/rocks/rock_a.stl) are both "
        "named 'rock_a'; give one of them another 'name'",
    ),
    (
        "[[objects]]\nmodel = 'models/small.ply'\ndescription = 'bad.toml'\n",
        'bad.toml: \'dither\' must be one of "none", "floyd_steinberg", "bayer", "blue_noise", not "fancy" '
        "(the description of objects[0] in pack.toml)",
    ),
    (
        "[[objects]]\nmodel = 'models/small.ply'\ndescription = 'scaled.toml'\n",
        "scaled.toml: 'units_per_tile': the whole pack has one scale; set units_per_tile at the top of the "
        "pack file, or give the object a 'scale' (its model's units are multiplied by it) "
        "(the description of objects[0] in pack.toml)",
    ),
    (
        "[[objects]]\nmodel = 'models/small.ply'\ndescription = 'none.toml'\n",
        "none.toml: no such file (the description of objects[0] in pack.toml)",
    ),
    ("[[objects]\n", "pack.toml: not valid TOML ("),
]


@pytest.mark.parametrize(("text", "message"), PACK_ERRORS)
def test_mistakes_name_the_pack_file_the_object_and_the_key(models, tmp_path, monkeypatch, text, message):
    (tmp_path / "bad.toml").write_text('dither = "fancy"\n')
    (tmp_path / "scaled.toml").write_text("units_per_tile = 4.0\n")
    write_pack(tmp_path, text)
    monkeypatch.chdir(tmp_path)  # messages name the files as the user gave them
    with pytest.raises(ConfigError) as caught:
        load_pack("pack.toml")
    assert str(caught.value).startswith(message)
