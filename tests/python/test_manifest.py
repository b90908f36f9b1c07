"""The manifest record: what a render wrote reads back and writes to the same
bytes; a manifest that is not one reads as None, so its set is rendered again."""

from __future__ import annotations

import dataclasses
import json
from pathlib import Path

import pytest

from brellin_vesk import OutputOptions, load_config, render_model
from brellin_vesk.description.settings import ObjectConfig, Views
from brellin_vesk.records.manifest import (
    MANIFEST_NAME,
    Manifest,
    Origin,
    PieceEntry,
    Placed,
    SpriteEntry,
    read_manifest,
)

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
SPIDER = Path("/usr/share/assimp/models/OBJ/spider.obj")


def _example(name: str) -> tuple[Path, ObjectConfig]:
    return EXAMPLES / "models" / name, load_config(EXAMPLES / f"{Path(name).stem}.toml")


@pytest.mark.parametrize(
    "model, config, output, shows",
    [
        pytest.param(
            SPIDER,
            ObjectConfig(units_per_tile=60.0, views=Views(rotations=2)),
            OutputOptions(silhouettes=True),
            lambda sprite: sprite.silhouette is not None and sprite.frame is None and not sprite.pieces,
            id="silhouettes",
            marks=pytest.mark.skipif(not SPIDER.is_file(), reason="the assimp test models are not installed"),
        ),
        pytest.param(
            *_example("fountain.ply"),
            OutputOptions(offset_keys="x_offset/y_offset"),
            lambda sprite: sprite.silhouette is None and len(sprite.pieces) == 4,
            id="tile-pieces-x_offset",
        ),
        pytest.param(
            *_example("windmill.gltf"),
            OutputOptions(previews=False),
            lambda sprite: sprite.frame is not None and not sprite.pieces,
            id="animation-frames",
        ),
    ],
)
def test_a_rendered_manifest_reads_back_and_writes_the_same_bytes(tmp_path, model, config, output, shows):
    result = render_model(model, config, tmp_path, output)
    assert result.error is None
    written = (result.directory / MANIFEST_NAME).read_bytes()
    manifest = read_manifest(result.directory)
    assert manifest is not None
    assert manifest.encode() == written and manifest.as_json() == json.loads(written)
    assert manifest.offset_keys == output.offset_keys
    assert (manifest.origin.model, manifest.origin.inputs[0]) == (model.name, model.name)
    assert len(manifest.sprites) == result.sprites and all(shows(sprite) for sprite in manifest.sprites)
    assert sorted(manifest.files()) == sorted(p.name for p in result.directory.iterdir() if p.name != MANIFEST_NAME)


SMALL = Manifest(
    Origin("box.obj", 1.5, False, "1.0", ("box.obj", "box.mtl"), ("paint.png",), "ab12"),
    ("preview.png",),
    (
        SpriteEntry("box_00.png", -3, 4, 0.0, 30.0, "x", Placed("box_00_silhouette.png", -3, 4), frame=0),
        SpriteEntry(
            "box_01.png", 1, 2, 90.0, 30.0, "x", frame=1, pieces=(PieceEntry("box_01_tile_0_1.png", 5, 6, (0, 1)),)
        ),
    ),
)


def _edited(change) -> bytes:
    document = json.loads(SMALL.encode())
    change(document)
    return json.dumps(document).encode()


@pytest.mark.parametrize(
    "data",
    [
        pytest.param(b'{"model": ', id="not-json"),
        pytest.param(b"\xff\xfe{}", id="not-utf-8"),
        pytest.param(b"[]", id="a-list"),
        pytest.param(_edited(lambda m: m.update(sprites={})), id="sprites-not-a-list"),
        pytest.param(_edited(lambda m: m["sprites"].append("box_02.png")), id="a-sprite-not-a-table"),
        pytest.param(_edited(lambda m: m.pop("input_hash")), id="no-input-hash"),
        pytest.param(_edited(lambda m: m.update(inputs=["box.obj", 7])), id="an-input-not-a-name"),
        pytest.param(_edited(lambda m: m.update(missing_inputs=5)), id="missing-inputs-not-a-list"),
        pytest.param(_edited(lambda m: m.update(units_per_tile_auto="no")), id="auto-not-a-flag"),
        pytest.param(_edited(lambda m: m["sprites"][0].update(x=1.5)), id="an-offset-not-an-integer"),
        pytest.param(_edited(lambda m: m["sprites"][0].update(y=True)), id="an-offset-a-flag"),
        pytest.param(
            _edited(lambda m: m["sprites"][1].update(x_offset=m["sprites"][1].pop("x"))), id="mixed-spellings"
        ),
        pytest.param(_edited(lambda m: m["sprites"][0]["silhouette"].pop("path")), id="a-silhouette-without-path"),
        pytest.param(_edited(lambda m: m["sprites"][1]["pieces"][0].update(tile=[0, 1, 2])), id="a-tile-of-three"),
        pytest.param(_edited(lambda m: m["sprites"][1].update(frame="1")), id="a-frame-not-an-integer"),
    ],
)
def test_what_is_not_a_manifest_reads_as_none(tmp_path, data):
    (tmp_path / MANIFEST_NAME).write_bytes(data)
    assert read_manifest(tmp_path) is None


def test_a_manifest_reads_back_as_written_and_an_old_one_lists_both_previews(tmp_path):
    path = tmp_path / MANIFEST_NAME
    assert read_manifest(tmp_path) is None
    path.write_bytes(SMALL.encode())
    assert read_manifest(tmp_path) == SMALL
    path.write_bytes(_edited(lambda m: m.pop("previews")))
    assert read_manifest(tmp_path) == dataclasses.replace(SMALL, previews=("preview.png", "preview_grid.png"))
