"""The files of a sprite set: PNGs, manifest, previews, atomic writes and re-runs."""

from __future__ import annotations

import dataclasses
import io
import json
import os
import shutil
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import _vesk_renderer as native
from brellin_vesk import (
    OutputOptions,
    commit_sprite_set,
    encode_sprite_set,
    load_model,
    prepare_scene,
    render_model,
    view_list,
)
from brellin_vesk.description.choices import DITHER_NAMES
from brellin_vesk.description.settings import ObjectConfig, Views
from brellin_vesk.output import sprite_set as output_module
from brellin_vesk.output.files import TEMP_SUFFIX
from brellin_vesk.output.preview import SCALE, grid_preview, sheet_preview
from brellin_vesk.records.manifest import Origin
from brellin_vesk.records.sprite import RenderedView, Sprite
from brellin_vesk.records.view import View
from brellin_vesk.render.sprites import RenderSettings, new_context
from model_files import SPIDER_FILES

MODELS = Path("/usr/share/assimp/models")
CONFIG = ObjectConfig(units_per_tile=60.0, views=Views(rotations=3))

pytestmark = pytest.mark.skipif(not MODELS.is_dir(), reason="the assimp test models are not installed")


@pytest.fixture
def spider(tmp_path: Path) -> Path:
    """A private copy of the spider and its textures, free to be changed."""
    directory = tmp_path / "model"
    directory.mkdir()
    for name in SPIDER_FILES:
        shutil.copy(MODELS / "OBJ" / name, directory / name)
    return directory / "spider.obj"


def _module_results(model: Path, config: ObjectConfig) -> list[tuple[dict, dict]]:
    """The renderer's own view and silhouette results for the scene the tool submits."""
    context = new_context(RenderSettings.of(config, config.units_per_tile))
    context.begin_render()
    for s in prepare_scene(load_model(model), config):
        context.add_mesh(
            s.vertices, s.normals, s.uvs, s.faces, s.face_materials, s.materials, s.matrix, s.translation, s.mask
        )
    context.finalize_render()
    return [(context.render_view(v.matrix), context.render_silhouette(v.matrix)) for v in view_list(config.views)]


def _set_files(directory: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in sorted(directory.iterdir())}


def test_sprites_are_indexed_pngs_with_the_palette_and_the_renderers_pixels(spider, tmp_path):
    result = render_model(spider, CONFIG, tmp_path / "out", OutputOptions(silhouettes=True))
    assert result.error is None and result.sprites == 3
    manifest = json.loads((result.directory / "manifest.json").read_text())
    palette = native.palette_rgb()
    for entry, (view, silhouette) in zip(manifest["sprites"], _module_results(spider, CONFIG), strict=True):
        for file_entry, expected in ((entry, view), (entry["silhouette"], silhouette)):
            with Image.open(result.directory / file_entry["path"]) as image:
                assert image.mode == "P" and image.format == "PNG"
                assert image.info["transparency"] == 0
                np.testing.assert_array_equal(np.array(image.getpalette(), dtype=np.uint8).reshape(-1, 3), palette)
                np.testing.assert_array_equal(np.asarray(image), expected["pixels"])
            assert (file_entry["x"], file_entry["y"]) == (expected["x_offset"], expected["y_offset"])


def test_the_manifest_lists_the_views_in_order(spider, tmp_path):
    result = render_model(spider, CONFIG, tmp_path / "out")
    manifest = json.loads((result.directory / "manifest.json").read_text())
    assert [e["path"] for e in manifest["sprites"]] == ["spider_00.png", "spider_01.png", "spider_02.png"]
    assert [e["rotation"] for e in manifest["sprites"]] == [0.0, 120.0, 240.0]
    assert [set(e) for e in manifest["sprites"]] == [{"path", "x", "y", "rotation", "tilt", "tilt_axis"}] * 3
    assert manifest["model"] == "spider.obj" and manifest["units_per_tile"] == 60.0
    assert manifest["inputs"][0] == "spider.obj" and sorted(manifest["inputs"]) == sorted(SPIDER_FILES)


def test_the_offset_key_names_can_be_chosen(spider, tmp_path):
    plain = render_model(spider, CONFIG, tmp_path / "plain")
    named = render_model(spider, CONFIG, tmp_path / "named", OutputOptions(offset_keys="x_offset/y_offset"))
    plain_entries, named_entries = (
        json.loads((r.directory / "manifest.json").read_text())["sprites"] for r in (plain, named)
    )
    for a, b in zip(plain_entries, named_entries, strict=True):
        assert (b["x_offset"], b["y_offset"]) == (a["x"], a["y"]) and "x" not in b


def test_an_unchanged_set_is_skipped_unless_forced(spider, tmp_path):
    assert not render_model(spider, CONFIG, tmp_path).skipped
    first = _set_files(tmp_path / "spider")
    again = render_model(spider, CONFIG, tmp_path)
    assert again.skipped and again.sprites == 3 and again.units_per_tile == 60.0
    assert _set_files(tmp_path / "spider") == first
    assert not render_model(spider, CONFIG, tmp_path, force=True).skipped


def _grey_jpeg() -> bytes:
    buffer = io.BytesIO()
    Image.new("RGB", (4, 4), (90, 90, 90)).save(buffer, format="JPEG")
    return buffer.getvalue()


def _change_a_setting(spider: Path, out: Path) -> tuple[ObjectConfig, OutputOptions]:
    other = next(name for name in DITHER_NAMES if name != CONFIG.dither)
    return dataclasses.replace(CONFIG, dither=other), OutputOptions()


def _change_a_texture(spider: Path, out: Path) -> tuple[ObjectConfig, OutputOptions]:
    spider.with_name("SpiderTex.jpg").write_bytes(_grey_jpeg())
    return CONFIG, OutputOptions()


def _change_the_mtl(spider: Path, out: Path) -> tuple[ObjectConfig, OutputOptions]:
    with spider.with_name("spider.mtl").open("a") as mtl:
        mtl.write("\n# touched\n")
    return CONFIG, OutputOptions()


def _remove_a_sprite(spider: Path, out: Path) -> tuple[ObjectConfig, OutputOptions]:
    (out / "spider" / "spider_01.png").unlink()
    return CONFIG, OutputOptions()


def _ask_for_silhouettes(spider: Path, out: Path) -> tuple[ObjectConfig, OutputOptions]:
    return CONFIG, OutputOptions(silhouettes=True)


@pytest.mark.parametrize(
    "change", [_change_a_setting, _change_a_texture, _change_the_mtl, _remove_a_sprite, _ask_for_silhouettes]
)
def test_a_change_of_anything_the_set_depends_on_renders_it_again(spider, tmp_path, change):
    render_model(spider, CONFIG, tmp_path)
    config, options = change(spider, tmp_path)
    assert not render_model(spider, config, tmp_path, options).skipped
    assert render_model(spider, config, tmp_path, options).skipped


def test_a_missing_texture_that_turns_up_renders_the_set_again(spider, tmp_path):
    texture = spider.with_name("SpiderTex.jpg")
    hidden = texture.rename(tmp_path / "elsewhere.jpg")
    first = render_model(spider, CONFIG, tmp_path / "out")
    assert first.warnings == [f"{spider}: referenced file '.\\SpiderTex.jpg' not found; rendered without it"]
    assert render_model(spider, CONFIG, tmp_path / "out").skipped
    hidden.rename(texture)
    assert not render_model(spider, CONFIG, tmp_path / "out").skipped


def test_fewer_views_remove_the_sprites_of_the_old_ones(spider, tmp_path):
    render_model(
        spider, dataclasses.replace(CONFIG, views=Views(rotations=4)), tmp_path, OutputOptions(silhouettes=True)
    )
    render_model(spider, CONFIG, tmp_path)
    assert sorted(_set_files(tmp_path / "spider")) == [
        "manifest.json",
        "preview.png",
        "preview_grid.png",
        "spider_00.png",
        "spider_01.png",
        "spider_02.png",
    ]


def test_a_failure_while_writing_leaves_the_previous_set_whole(spider, tmp_path, monkeypatch):
    render_model(spider, CONFIG, tmp_path)
    before = _set_files(tmp_path / "spider")
    calls = 0
    real_encode = output_module.encode_indexed_png

    def fail_on_the_third(pixels, palette):
        nonlocal calls
        calls += 1
        if calls == 3:
            raise OSError("disk full")
        return real_encode(pixels, palette)

    monkeypatch.setattr(output_module, "encode_indexed_png", fail_on_the_third)
    result = render_model(spider, dataclasses.replace(CONFIG, dither="bayer"), tmp_path)
    assert result.error == f"{spider}: cannot write the sprite set to {tmp_path / 'spider'} (disk full)"
    assert _set_files(tmp_path / "spider") == before  # no temporary files either


def test_an_output_directory_that_cannot_be_made_is_reported(spider, tmp_path):
    (tmp_path / "spider").write_text("in the way")
    result = render_model(spider, CONFIG, tmp_path)
    assert result.error is not None and result.error.startswith(f"{spider}: cannot write the sprite set to ")


def test_no_temporary_files_remain_after_a_run(spider, tmp_path):
    render_model(spider, CONFIG, tmp_path, OutputOptions(silhouettes=True))
    assert not [p for p in (tmp_path / "spider").iterdir() if p.name.endswith(TEMP_SUFFIX)]


def test_a_renderer_refusal_is_reported_and_writes_nothing(spider, tmp_path):
    # Frames of about 25000 px, past the renderer's limit, centred so that the
    # offsets fit, and the tool's own size limit lifted: the renderer refuses.
    tiny = dataclasses.replace(CONFIG, units_per_tile=0.44, anchor="center")
    result = render_model(spider, tiny, tmp_path, max_size=10**9)
    assert result.error is not None and result.error.startswith(f"{spider}: the renderer refused the scene: ")
    assert "Check units_per_tile or scene scale." in result.error
    assert not (tmp_path / "spider").exists()


def _solid(width: int, height: int, index: int, x: int, y: int) -> Sprite:
    return Sprite(pixels=np.full((height, width), index, dtype=np.uint8), x_offset=x, y_offset=y)


def test_the_grid_preview_draws_each_sprite_at_its_offsets_around_the_origin():
    palette = native.palette_rgb()
    sprites = [_solid(3, 2, 100, -10, -20), _solid(2, 2, 150, 5, 4)]
    sheet = np.asarray(grid_preview(sprites, palette))
    cell_width = sheet.shape[1] // len(sprites)
    for index, sprite in enumerate(sprites):
        cell = sheet[:, index * cell_width : (index + 1) * cell_width, :3]
        # The red cross is centred on screen (0, 0), twice the size like everything.
        red = np.argwhere((cell == (255, 64, 64)).all(axis=2))
        origin_y, origin_x = (red.min(axis=0) + red.max(axis=0) - 1) // 2
        top, left = origin_y + SCALE * sprite.y_offset, origin_x + SCALE * sprite.x_offset
        colour = palette[sprite.pixels[0, 0]]
        assert (cell[top : top + SCALE * sprite.height, left : left + SCALE * sprite.width] == colour).all()
        assert not (cell[top - 1, left : left + SCALE * sprite.width] == colour).all(axis=1).any()
        assert not (cell[top : top + SCALE * sprite.height, left - 1] == colour).all(axis=1).any()


def test_the_sheet_preview_shows_every_sprite_at_twice_the_size():
    palette = native.palette_rgb()
    sprites = [_solid(4, 3, 60, 0, 0), _solid(5, 2, 0, 0, 0), _solid(2, 2, 200, 0, 0)]
    sheet = sheet_preview(sprites, palette)
    assert sheet.mode == "RGB"  # the background is opaque
    pixels = np.asarray(sheet).reshape(-1, 3)
    assert (pixels == palette[60]).all(axis=1).sum() == 4 * 3 * SCALE * SCALE
    assert (pixels == palette[200]).all(axis=1).sum() == 2 * 2 * SCALE * SCALE


def _rendered(count: int) -> list[RenderedView]:
    return [
        RenderedView(View(rotation=90.0 * k), _solid(3 + k, 2, 40 + k, -k, 5), _solid(3 + k, 2, 255, -k, 5))
        for k in range(count)
    ]


HEADER = Origin(
    model="box.obj",
    units_per_tile=1.0,
    units_per_tile_auto=False,
    tool_version="0",
    inputs=("box.obj",),
    missing_inputs=(),
    input_hash="",
)


@pytest.mark.parametrize(
    "options, previews",
    [
        (OutputOptions(silhouettes=True), ["preview.png", "preview_grid.png"]),
        (OutputOptions(silhouettes=True, previews=False), []),
    ],
)
def test_a_set_is_encoded_to_named_files_with_the_manifest_last(options, previews):
    palette = native.palette_rgb()
    files = encode_sprite_set("box", _rendered(2), palette, options, HEADER)
    assert list(files) == [
        "box_00.png",
        "box_00_silhouette.png",
        "box_01.png",
        "box_01_silhouette.png",
        *previews,
        "manifest.json",
    ]
    manifest = json.loads(files["manifest.json"])
    assert manifest["model"] == "box.obj" and manifest["previews"] == previews
    assert [(e["path"], e["x"], e["silhouette"]["path"]) for e in manifest["sprites"]] == [
        ("box_00.png", 0, "box_00_silhouette.png"),
        ("box_01.png", -1, "box_01_silhouette.png"),
    ]
    with Image.open(io.BytesIO(files["box_01.png"])) as image:
        assert image.mode == "P"
        np.testing.assert_array_equal(np.asarray(image), np.full((2, 4), 41))


def test_a_committed_set_is_the_encoded_bytes_and_leaves_no_stale_files(tmp_path):
    palette = native.palette_rgb()
    commit_sprite_set(tmp_path, encode_sprite_set("box", _rendered(3), palette, OutputOptions(), HEADER))
    files = encode_sprite_set("box", _rendered(2), palette, OutputOptions(previews=False), HEADER)
    written = commit_sprite_set(tmp_path, files)
    assert written == [tmp_path / name for name in files]
    assert _set_files(tmp_path) == dict(sorted(files.items()))


@pytest.mark.parametrize("name", ["../escape.png", "sub/box.png", ".."])
def test_a_set_with_a_path_for_a_name_is_refused_before_anything_is_written(tmp_path, name):
    files = {name: b"x", "manifest.json": b'{"sprites": []}'}
    with pytest.raises(ValueError, match="plain file names"):
        commit_sprite_set(tmp_path / "set", files)
    assert not (tmp_path / "set").exists() and not (tmp_path / "escape.png").exists()


def test_previews_are_written_only_when_asked_for_and_removed_when_no_longer(spider, tmp_path):
    def previews() -> list[str]:
        return sorted(p.name for p in (tmp_path / "spider").glob("preview*"))

    assert not render_model(spider, CONFIG, tmp_path, OutputOptions(previews=False)).skipped
    assert previews() == []
    assert not render_model(spider, CONFIG, tmp_path).skipped
    assert previews() == ["preview.png", "preview_grid.png"]
    assert not render_model(spider, CONFIG, tmp_path, OutputOptions(previews=False)).skipped
    assert previews() == []


@pytest.mark.parametrize(
    "edit",
    [
        lambda m: m.update(missing_inputs=5),
        lambda m: m.update(inputs=[m["inputs"][0], "bad\0name.mtl"]),
        lambda m: m.update(previews="preview.png"),
        lambda m: m["sprites"].append("not an entry"),
    ],
    ids=["missing-not-a-list", "nul-in-a-name", "previews-not-a-list", "odd-sprite-entry"],
)
def test_a_manifest_edited_into_nonsense_never_fails_a_run(spider, tmp_path, edit):
    render_model(spider, CONFIG, tmp_path)
    path = tmp_path / "spider" / "manifest.json"
    manifest = json.loads(path.read_text())
    edit(manifest)
    path.write_text(json.dumps(manifest))
    result = render_model(spider, CONFIG, tmp_path)
    assert result.error is None and result.sprites == 3
    assert all((tmp_path / "spider" / f"spider_0{k}.png").is_file() for k in range(3))


# Every call through which a commit changes what is on disk.
DISK_CALLS = ("open", "mkdir", "chmod", "fsync", "rename", "replace", "unlink", "rmdir")
USER_FILES = {"notes.txt": b"my own notes\n", "drafts/first.txt": b"a draft\n"}


@pytest.fixture(scope="module")
def two_sets(tmp_path_factory) -> tuple[dict[str, bytes], dict[str, bytes]]:
    """The files of a spider set with silhouettes and previews, and of a newer
    one of fewer views without either."""
    out = tmp_path_factory.mktemp("two-sets")
    spider = MODELS / "OBJ" / "spider.obj"
    old = render_model(spider, CONFIG, out / "old", OutputOptions(silhouettes=True))
    fewer = dataclasses.replace(CONFIG, views=Views(rotations=2))
    new = render_model(spider, fewer, out / "new", OutputOptions(previews=False))
    return _set_files(old.directory), _set_files(new.directory)


def _tree(directory: Path) -> dict[str, bytes]:
    return {p.relative_to(directory).as_posix(): p.read_bytes() for p in sorted(directory.rglob("*")) if p.is_file()}


def _user_folder(directory: Path, files: dict[str, bytes]) -> None:
    """DIRECTORY holding the set FILES and a user's own files beside it."""
    commit_sprite_set(directory, files)
    for name, data in USER_FILES.items():
        (directory / name).parent.mkdir(exist_ok=True)
        (directory / name).write_bytes(data)


def _stop_at(monkeypatch, call: int, crash: bool) -> list[int]:
    """Raise KeyboardInterrupt in place of the CALL-th disk call (counting
    from 1, 0 for never) and, for a CRASH, of every one after it too, as when
    the process dies there. Returns the count of calls."""
    count = [0]

    def stopping(real):
        def step(*args, **kwargs):
            count[0] += 1
            if count[0] == call or (crash and call and count[0] > call):
                raise KeyboardInterrupt
            return real(*args, **kwargs)

        return step

    for name in DISK_CALLS:
        monkeypatch.setattr(os, name, stopping(getattr(os, name)))
    return count


@pytest.mark.parametrize("crash", [False, True], ids=["ctrl-c", "crash"])
def test_a_commit_stopped_at_any_step_leaves_the_old_set_or_the_new_one(two_sets, tmp_path, monkeypatch, crash):
    old, new = two_sets
    with monkeypatch.context() as patch:
        _user_folder(tmp_path / "count", old)
        calls = _stop_at(patch, 0, crash)
        commit_sprite_set(tmp_path / "count", new)
    assert _tree(tmp_path / "count") == {**new, **USER_FILES}
    for call in range(1, calls[0] + 1):
        folder = tmp_path / f"stopped-{call}"
        _user_folder(folder, old)
        with monkeypatch.context() as patch, pytest.raises(KeyboardInterrupt):
            _stop_at(patch, call, crash)
            commit_sprite_set(folder, new)
        shown = _tree(folder) if folder.exists() else {}
        sets = {name: data for name, data in shown.items() if name not in USER_FILES}
        # A crash between the old folder's renaming aside and the new one's renaming in shows no set.
        assert sets in (old, new) or (crash and not folder.exists()), f"stopped at disk call {call}"
        if not crash:
            assert shown in ({**old, **USER_FILES}, {**new, **USER_FILES}), f"stopped at disk call {call}"
        commit_sprite_set(folder, new)
        assert _tree(folder) == {**new, **USER_FILES}, f"after stopping at disk call {call}"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["count", *(f"stopped-{call}" for call in range(1, calls[0] + 1))]
    )


def test_a_folder_where_the_new_set_has_a_file_is_refused_and_nothing_changes(two_sets, tmp_path):
    old, new = two_sets
    _user_folder(tmp_path / "set", old)
    (tmp_path / "set" / "spider_00.png").unlink()
    (tmp_path / "set" / "spider_00.png").mkdir()
    (tmp_path / "set" / "spider_00.png" / "kept.txt").write_bytes(b"kept")
    before = _tree(tmp_path / "set")
    with pytest.raises(IsADirectoryError):
        commit_sprite_set(tmp_path / "set", new)
    assert _tree(tmp_path / "set") == before
    assert [p.name for p in tmp_path.iterdir()] == ["set"]
