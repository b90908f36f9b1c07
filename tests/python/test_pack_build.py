"""Building a pack on this machine: one scale, skipping, pruning, the index,
the gallery, the progress bar and failures."""

from __future__ import annotations

import io
import json

import numpy as np
import pytest
from pack_files import box_model, tree_bytes, write_pack
from PIL import Image

from brellin_vesk.pack import load_pack
from brellin_vesk.pack_build import BuildOptions, build_pack, pack_views
from brellin_vesk.pack_gallery import MAX_SIDE, pack_gallery
from brellin_vesk.progress import Progress
from brellin_vesk.render import Sprite

PACK = """
[views]
rotations = 2
[materials."wood"]          # no model here has it: shared names apply where they match
region = 1
[[objects]]
model = "models/*.ply"
[[objects]]
model = "models/candle.stl"
name = "candle"
"""
SIZES = {"chair": 1.0, "table": 2.0, "wardrobe": 4.0}


def _pack(tmp_path, text=PACK):
    for name, size in SIZES.items():
        box_model(tmp_path / "models" / f"{name}.ply", size)
    box_model(tmp_path / "models" / "candle.stl", 0.5)
    return write_pack(tmp_path, text)


def _widths(out, name):
    manifest = json.loads((out / name / "manifest.json").read_text())
    widths = []
    for entry in manifest["sprites"]:
        with Image.open(out / name / entry["path"]) as image:
            widths.append(image.width)
    return widths, manifest


def test_the_whole_pack_has_one_scale_chosen_from_its_largest_object(tmp_path):
    out = tmp_path / "out"
    report = build_pack(load_pack(_pack(tmp_path)), out, BuildOptions(jobs=2))
    assert [(r.name, r.status, r.sprites) for r in report.objects] == [
        ("chair", "built", 2), ("table", "built", 2), ("wardrobe", "built", 2), ("candle", "built", 2),
    ]
    assert report.scale_auto and report.scale_from == "wardrobe"
    widths = {}
    for name in ("candle", "chair", "table", "wardrobe"):
        widths[name], manifest = _widths(out, name)
        assert manifest["units_per_tile"] == report.units_per_tile and manifest["units_per_tile_auto"] is True
    # The largest sprite is about 128 px across; the others keep their true sizes against it.
    assert 100 <= widths["wardrobe"][0] <= 140
    for name, size in (("candle", 0.5), ("chair", 1.0), ("table", 2.0)):
        assert widths[name][0] == pytest.approx(widths["wardrobe"][0] * size / 4.0, abs=3)


def test_a_scale_in_the_pack_file_is_used_for_every_object(tmp_path):
    out = tmp_path / "out"
    report = build_pack(load_pack(_pack(tmp_path, "units_per_tile = 2.0\n" + PACK)), out)
    assert (report.units_per_tile, report.scale_auto, report.scale_from) == (2.0, False, None)
    # Seen from its corner a cube one tile wide is 64 px across: at 2 units per tile the 1-unit chair is half that.
    assert _widths(out, "chair")[0][0] == pytest.approx(32, abs=2)


def test_a_second_run_skips_every_object_and_rewrites_no_set(tmp_path):
    path, out = _pack(tmp_path), tmp_path / "out"
    build_pack(load_pack(path), out)
    before = tree_bytes(out)
    stamps = {p: p.stat().st_mtime_ns for p in out.rglob("*.png") if p.parent != out}
    report = build_pack(load_pack(path), out)
    assert {r.status for r in report.objects} == {"unchanged"}
    assert report.scale_from == "wardrobe"  # sizes come from the index, not from loading every model again
    after = tree_bytes(out)
    assert after.pop("pack_index.json") != before.pop("pack_index.json")  # now saying "unchanged"
    assert after == before
    assert {p: p.stat().st_mtime_ns for p in stamps} == stamps


def test_a_changed_model_or_shared_setting_renders_what_it_touches(tmp_path):
    path, out = _pack(tmp_path), tmp_path / "out"
    build_pack(load_pack(path), out)
    box_model(tmp_path / "models" / "table.ply", 1.5)
    assert {r.name: r.status for r in build_pack(load_pack(path), out).objects} == {
        "chair": "unchanged", "table": "built", "wardrobe": "unchanged", "candle": "unchanged",
    }
    # A larger largest object changes the scale of every object.
    box_model(tmp_path / "models" / "wardrobe.ply", 5.0)
    assert {r.status for r in build_pack(load_pack(path), out).objects} == {"built"}
    write_pack(tmp_path, PACK.replace("rotations = 2", "rotations = 3"))
    report = build_pack(load_pack(path), out)
    assert [(r.status, r.sprites) for r in report.objects] == [("built", 3)] * 4


def test_objects_that_left_the_pack_are_kept_until_pruned(tmp_path):
    path, out = _pack(tmp_path), tmp_path / "out"
    build_pack(load_pack(path), out)
    (out / "notes").mkdir()
    (out / "notes" / "todo.txt").write_text("not the tool's")  # never recorded by an index: never touched
    (tmp_path / "models" / "table.ply").unlink()
    report = build_pack(load_pack(path), out)
    assert report.left == ["table"] and report.pruned == []
    index = json.loads((out / "pack_index.json").read_text())
    assert [(e["name"], e["status"]) for e in index["objects"]][-1] == ("table", "left the pack")
    assert (out / "table" / "table_00.png").is_file()

    (out / "table" / "mine.txt").write_text("kept")  # not listed by its manifest
    report = build_pack(load_pack(path), out, BuildOptions(prune=True))
    assert report.left == [] and report.pruned == ["table"]
    assert sorted(p.name for p in (out / "table").iterdir()) == ["mine.txt"]
    assert (out / "notes" / "todo.txt").read_text() == "not the tool's"
    assert [e["name"] for e in json.loads((out / "pack_index.json").read_text())["objects"]] == [
        "chair",
        "wardrobe",
        "candle",
    ]
    assert build_pack(load_pack(path), out, BuildOptions(prune=True)).pruned == []


def test_the_index_lists_each_objects_folder_manifest_and_status(tmp_path):
    path, out = _pack(tmp_path, "units_per_tile = 4.0\n" + PACK), tmp_path / "out"
    (tmp_path / "models" / "table.ply").write_bytes(b"ply\nformat nonsense\n")
    report = build_pack(load_pack(path), out)
    index = json.loads((out / "pack_index.json").read_text())
    assert (index["units_per_tile"], index["units_per_tile_auto"], index["gallery"]) == (4.0, False, "pack_gallery.png")
    entries = {e["name"]: e for e in index["objects"]}
    assert entries["chair"] == {
        "name": "chair", "model": "models/chair.ply", "folder": "chair", "manifest": "chair/manifest.json",
        "status": "built", "sprites": 2,
    }
    assert entries["table"]["status"] == "failed" and entries["table"]["manifest"] is None
    assert entries["table"]["error"].startswith(f"{tmp_path}/models/table.ply: cannot read the model")
    # The failed object is reported and the others are built.
    assert [r.name for r in report.failed] == ["table"]
    assert [e["status"] for e in index["objects"]] == ["built", "failed", "built", "built"]


def test_a_failed_object_keeps_its_previous_set(tmp_path):
    path, out = _pack(tmp_path, "units_per_tile = 4.0\n" + PACK), tmp_path / "out"
    build_pack(load_pack(path), out)
    before = tree_bytes(out / "table")
    (tmp_path / "models" / "table.ply").write_bytes(b"ply\nformat nonsense\n")
    report = build_pack(load_pack(path), out)
    assert [r.status for r in report.objects] == ["unchanged", "failed", "unchanged", "unchanged"]
    assert tree_bytes(out / "table") == before
    entry = next(e for e in json.loads((out / "pack_index.json").read_text())["objects"] if e["name"] == "table")
    assert (entry["status"], entry["manifest"]) == ("failed", "table/manifest.json")


def test_the_gallery_shows_every_object_at_the_packs_scale(tmp_path):
    out = tmp_path / "out"
    build_pack(load_pack(_pack(tmp_path)), out)
    gallery = np.asarray(Image.open(out / "pack_gallery.png").convert("RGBA"))
    background = gallery[0, 0]
    columns = np.flatnonzero((gallery != background).any(axis=(0, 2)))
    # Four objects side by side at twice their size: drawn pixels in four separate runs.
    runs = np.split(columns, np.flatnonzero(np.diff(columns) > 1) + 1)
    assert len(runs) >= 4
    chair = _widths(out, "chair")[0][0]
    assert max(len(r) for r in runs) >= 2 * _widths(out, "wardrobe")[0][0] > 4 * chair


@pytest.mark.parametrize(("count", "side"), [(3, 40), (400, 150)])
def test_the_gallery_is_bounded_whatever_the_pack(count, side):
    palette = np.zeros((256, 3), dtype=np.uint8)
    sprite = Sprite(pixels=np.full((side, side), 7, dtype=np.uint8), x_offset=0, y_offset=0)
    image = pack_gallery([(f"object {k}", sprite) for k in range(count)], palette)
    assert max(image.size) <= MAX_SIDE
    assert min(image.size) >= (2 * side if count == 3 else 100)


def test_one_progress_bar_counts_every_view_of_every_object(tmp_path):
    pack = load_pack(_pack(tmp_path))
    stream = io.StringIO()
    progress = Progress(pack_views(pack), enabled=True, stream=stream)
    build_pack(pack, tmp_path / "out", BuildOptions(jobs=2), progress=progress)
    progress.close()
    assert "8/8 views" in stream.getvalue()
    stream.truncate(0)
    progress = Progress(pack_views(pack), enabled=True, stream=stream)
    build_pack(pack, tmp_path / "out", progress=progress)  # skipped objects count as done
    assert "8/8 views" in stream.getvalue()
