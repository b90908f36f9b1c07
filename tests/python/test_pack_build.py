"""Building a pack on this machine: one scale, skipping, pruning, the index,
the gallery, the progress bar and failures."""

from __future__ import annotations

import io
import json

import numpy as np
import pytest
from PIL import Image

from brellin_vesk.build.pack_build import BuildOptions, build_pack, pack_views
from brellin_vesk.build.progress import Progress
from brellin_vesk.description.pack import load_pack
from brellin_vesk.output.gallery import MAX_SIDE, pack_gallery
from brellin_vesk.records.sprite import Sprite
from pack_files import box_model, tree_bytes, write_pack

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
FIXED = "units_per_tile = 4.0\n" + PACK  # small sprites, for tests that are not about the scale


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
        ("chair", "built", 2),
        ("table", "built", 2),
        ("wardrobe", "built", 2),
        ("candle", "built", 2),
    ]
    assert report.scale_auto and report.scale_from == "wardrobe"
    widths = {}
    for name in ("candle", "chair", "table", "wardrobe"):
        widths[name], manifest = _widths(out, name)
        # Not chosen from this object's own size: the index says how the pack's was chosen.
        assert (manifest["units_per_tile"], manifest["units_per_tile_auto"]) == (report.units_per_tile, False)
    index = json.loads((out / "pack_index.json").read_text())
    assert (index["units_per_tile"], index["units_per_tile_auto"], index["units_per_tile_from"]) == (
        report.units_per_tile,
        True,
        "wardrobe",
    )
    # The largest sprite is about 128 px across; the others keep their true sizes against it.
    assert 100 <= widths["wardrobe"][0] <= 140
    for name, size in (("candle", 0.5), ("chair", 1.0), ("table", 2.0)):
        assert widths[name][0] == pytest.approx(widths["wardrobe"][0] * size / 4.0, abs=3)


@pytest.mark.parametrize(
    "own, warned, share",
    [
        pytest.param("", True, 0.0125, id="a-candle-in-other-units-is-tiny-and-named"),
        pytest.param("scale = 20.0", False, 0.25, id="its-scale-puts-it-right"),
    ],
)
def test_an_object_tiny_beside_the_largest_is_warned_of_until_its_scale_puts_it_right(tmp_path, own, warned, share):
    _pack(tmp_path)
    box_model(tmp_path / "models" / "candle.stl", 0.05)  # a twentieth of its true size: other units
    text = PACK.replace('name = "candle"', f'name = "candle"\n{own}')
    out = tmp_path / "out"
    report = build_pack(load_pack(write_pack(tmp_path, text)), out)
    beside = [w for r in report.objects for w in r.warnings if "the pack's largest object" in w]
    assert beside == (
        [f"{tmp_path / 'pack.toml'}: objects[1] ('candle') is under 1/20 of the size of 'wardrobe', the pack's "
         "largest object; if its model uses other units, give it a 'scale'"] if warned else []
    )  # fmt: skip
    assert beside == [w for w in report.objects[-1].warnings if "the pack's largest object" in w]  # the candle's
    assert _widths(out, "candle")[0][0] == pytest.approx(_widths(out, "wardrobe")[0][0] * share, abs=3)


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
        "chair": "unchanged",
        "table": "built",
        "wardrobe": "unchanged",
        "candle": "unchanged",
    }
    # A larger largest object changes the scale of every object.
    box_model(tmp_path / "models" / "wardrobe.ply", 5.0)
    assert {r.status for r in build_pack(load_pack(path), out).objects} == {"built"}
    write_pack(tmp_path, PACK.replace("rotations = 2", "rotations = 3"))
    report = build_pack(load_pack(path), out)
    assert [(r.status, r.sprites) for r in report.objects] == [("built", 3)] * 4


def test_objects_that_left_the_pack_are_kept_until_pruned(tmp_path):
    path, out = _pack(tmp_path, FIXED), tmp_path / "out"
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
    path, out = _pack(tmp_path, FIXED), tmp_path / "out"
    (tmp_path / "models" / "table.ply").write_bytes(b"ply\nformat nonsense\n")
    report = build_pack(load_pack(path), out)
    index = json.loads((out / "pack_index.json").read_text())
    assert (index["units_per_tile"], index["units_per_tile_auto"], index["gallery"]) == (4.0, False, "pack_gallery.png")
    entries = {e["name"]: e for e in index["objects"]}
    assert entries["chair"] == {
        "name": "chair",
        "model": "models/chair.ply",
        "folder": "chair",
        "manifest": "chair/manifest.json",
        "status": "built",
        "sprites": 2,
    }
    assert entries["table"]["status"] == "failed" and entries["table"]["manifest"] is None
    assert entries["table"]["error"].startswith(f"{tmp_path}/models/table.ply: cannot read the model")
    # The failed object is reported and the others are built.
    assert [r.name for r in report.failed] == ["table"]
    assert [e["status"] for e in index["objects"]] == ["built", "failed", "built", "built"]


def test_a_failed_object_keeps_its_previous_set(tmp_path):
    path, out = _pack(tmp_path, FIXED), tmp_path / "out"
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
    build_pack(load_pack(_pack(tmp_path, FIXED)), out)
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
    pack = load_pack(_pack(tmp_path, FIXED))
    stream = io.StringIO()
    progress = Progress(pack_views(pack), enabled=True, stream=stream)
    build_pack(pack, tmp_path / "out", BuildOptions(jobs=2), progress=progress)
    progress.close()
    assert "8/8 views" in stream.getvalue()
    stream.truncate(0)
    progress = Progress(pack_views(pack), enabled=True, stream=stream)
    build_pack(pack, tmp_path / "out", progress=progress)  # skipped objects count as done
    assert "8/8 views" in stream.getvalue()


def test_the_command_builds_a_pack_and_reports_every_object(tmp_path, capsys):
    from brellin_vesk.cli.render_command import main

    path, out = _pack(tmp_path, FIXED), tmp_path / "out"
    (tmp_path / "models" / "table.ply").write_bytes(b"ply\nformat nonsense\n")
    assert main(["--pack", str(path), "--out", str(out), "--rotations", "1", "--jobs", "2"]) == 1
    captured = capsys.readouterr()
    [error] = captured.err.splitlines()  # the failed object, in one line
    assert error.startswith(f"vesk-render: error: {tmp_path}/models/table.ply: cannot read the model")
    assert captured.out.splitlines() == [
        f"chair: 1 sprites in {out / 'chair'}",
        f"wardrobe: 1 sprites in {out / 'wardrobe'}",
        f"candle: 1 sprites in {out / 'candle'}",
        "units per tile 4 for the whole pack (from the pack file)",
        f"index {out / 'pack_index.json'}, gallery {out / 'pack_gallery.png'}",
        captured.out.splitlines()[-1],
    ]
    assert captured.out.splitlines()[-1].startswith("3 sprites of 3 objects written, 0 unchanged, 1 failed in ")

    box_model(tmp_path / "models" / "table.ply", 2.0)
    (tmp_path / "models" / "candle.stl").unlink()
    stool = PACK.replace('model = "models/candle.stl"\nname = "candle"', 'model = "models/chair.ply"\nname = "stool"')
    write_pack(tmp_path, "units_per_tile = 4.0\n" + stool)
    assert main(["--pack", str(path), "--out", str(out), "--rotations", "1", "--quiet"]) == 0
    assert capsys.readouterr().out == ""
    assert main(["--pack", str(path), "--out", str(out), "--rotations", "1", "--prune"]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "unchanged, skipped: chair, table, wardrobe, stool (--force renders them again)"
    assert lines[1] == "left the pack, sets removed: candle"
    assert not (out / "candle").exists()


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["model.ply", "--pack", "pack.toml"], "give MODEL files or --pack, not both"),
        (["--pack", "p.toml", "-c", "x.toml"], "--config does not go with --pack: the pack file holds the settings"),
        (["model.ply", "--prune"], "--prune goes with --pack"),
        ([], "the following arguments are required: MODEL (or --pack FILE)"),
    ],
)
def test_the_command_refuses_arguments_that_do_not_go_together(capsys, args, message):
    from brellin_vesk.cli.render_command import main

    with pytest.raises(SystemExit) as exit_:
        main(args)
    assert exit_.value.code == 2
    assert capsys.readouterr().err.splitlines()[-1] == f"vesk-render: error: {message}"


def test_the_command_names_a_bad_pack_file_in_one_line(tmp_path, capsys):
    from brellin_vesk.cli.render_command import main

    path = write_pack(tmp_path, "[[objects]]\nmodel = 'none.ply'\n")
    assert main(["--pack", str(path), "--out", str(tmp_path / "out")]) == 1
    message = f"{path}: 'objects[0].model': {tmp_path}/none.ply: no such file"
    assert capsys.readouterr().err == f"vesk-render: error: {message}\n"
    assert not (tmp_path / "out").exists()
