"""`vesk-render --check`: a set on disk compared with the set its sources make now."""

from __future__ import annotations

import shutil
from collections.abc import Callable
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from brellin_vesk.build.check import DIFF_COLOUR
from tool_command import vesk_render

WUSON = Path("/usr/share/assimp/models/PLY/Wuson.ply")
# Pixels a test changes in sprite 1, as (x, y).
TOUCHED = [(3, 4), (20, 11)]

pytestmark = pytest.mark.skipif(not WUSON.is_file(), reason="the assimp test models are not installed")


def _touch_sprite(folder: Path) -> None:
    path = folder / "Wuson_01.png"
    with Image.open(path) as image:
        image.load()
    pixels = image.load()
    assert pixels is not None
    for xy in TOUCHED:
        pixels[xy] = (pixels[xy] + 7) % 256 or 1
    image.save(path, transparency=0)


def _remove_preview(folder: Path) -> None:
    (folder / "preview.png").unlink()


def _edit_manifest(folder: Path) -> None:
    path = folder / "manifest.json"
    path.write_bytes(path.read_bytes() + b"\n")


DRAWN = "; the pixels that differ are drawn in check-diff/Wuson"
# What a change to the set does, and the end of the line that reports it.
CHANGES: dict[str, tuple[Callable[[Path], None], str]] = {
    "a touched sprite": (_touch_sprite, "Wuson_01.png" + DRAWN),
    "a file gone": (_remove_preview, "preview.png"),
    "an edited manifest": (_edit_manifest, "manifest.json"),
}


@pytest.fixture
def made(tmp_path: Path) -> Path:
    """A set on disk, as a run wrote it; the tests run in TMP_PATH."""
    model = Path(shutil.copy(WUSON, tmp_path / "Wuson.ply"))
    run = vesk_render(model.name, "-r", "2", "--out", "sprites", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    return tmp_path / "sprites" / "Wuson"


def _files(folder: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in folder.iterdir()}


def test_an_unchanged_set_passes_and_nothing_is_written(made):
    here, before = made.parents[1], _files(made)
    run = vesk_render("Wuson.ply", "-r", "2", "--out", "sprites", "--check", cwd=here)
    assert run.returncode == 0 and run.stderr == ""
    assert run.stdout.splitlines() == ["Wuson.ply: 5 files match sprites/Wuson", "1 set checked: 1 match, 0 do not"]
    assert _files(made) == before and not (here / "check-diff").exists()


@pytest.mark.parametrize("change", list(CHANGES))
def test_a_changed_set_fails_naming_the_files_that_differ(made, change):
    here = made.parents[1]
    edit, named = CHANGES[change]
    edit(made)
    before = _files(made)
    run = vesk_render("Wuson.ply", "-r", "2", "--out", "sprites", "--check", cwd=here)
    assert run.returncode == 1
    assert run.stderr == f"vesk-render: error: Wuson.ply: 1 of 5 files differ from sprites/Wuson: {named}\n"
    assert run.stdout.splitlines() == ["1 set checked: 0 match, 1 do not"]
    assert _files(made) == before


def test_the_picture_of_a_touched_sprite_shows_the_touched_pixels(made):
    here = made.parents[1]
    _touch_sprite(made)
    run = vesk_render("Wuson.ply", "-r", "2", "--out", "sprites", "--check", "--diff-dir", "diffs", cwd=here)
    assert run.returncode == 1
    with Image.open(here / "diffs" / "Wuson" / "Wuson_01_diff.png") as picture:
        pixels = np.asarray(picture.convert("RGBA"))
    with Image.open(made / "Wuson_01.png") as sprite:
        assert picture.size == sprite.size
    marked = np.argwhere((pixels == DIFF_COLOUR).all(axis=2))
    assert sorted((int(x), int(y)) for y, x in marked) == sorted(TOUCHED)
    assert [p.name for p in (here / "diffs").rglob("*") if p.is_file()] == ["Wuson_01_diff.png"]


@pytest.mark.parametrize(
    "args, message",
    [
        (
            ["-r", "3"],  # a third view: the second is turned otherwise, the third is new
            "5 of 6 files differ from sprites/Wuson: Wuson_01.png, Wuson_02.png, preview.png, preview_grid.png, "
            "manifest.json; the pixels that differ are drawn in check-diff/Wuson\n",
        ),
        (["--out", "nowhere"], "no sprite set in nowhere/Wuson to check against\n"),
    ],
    ids=["other options", "no set"],
)
def test_a_set_made_otherwise_or_not_at_all_fails(made, args, message):
    run = vesk_render("Wuson.ply", "-r", "2", "--out", "sprites", *args, "--check", cwd=made.parents[1])
    assert run.returncode == 1
    assert run.stderr == f"vesk-render: error: Wuson.ply: {message}"


def test_two_models_of_one_name_are_not_checked_against_one_set(made):
    here = made.parents[1]
    (here / "other").mkdir()
    shutil.copy(WUSON, here / "other" / "Wuson.ply")
    run = vesk_render("Wuson.ply", "other/Wuson.ply", "-r", "2", "--out", "sprites", "--check", cwd=here)
    assert run.returncode == 1
    assert run.stderr == (
        "vesk-render: error: other/Wuson.ply: would write to sprites/Wuson like Wuson.ply; "
        "--mirror-tree gives each its own folder\n"
    )
    assert run.stdout.splitlines() == ["Wuson.ply: 5 files match sprites/Wuson", "2 sets checked: 1 match, 1 do not"]
