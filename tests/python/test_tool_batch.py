"""Batches of models: each fails alone, Ctrl-C stops queued work, the command starts light."""

from __future__ import annotations

import io
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from brellin_vesk import render_model
from brellin_vesk.build import pipeline as pipeline_module
from brellin_vesk.build.progress import Progress
from brellin_vesk.description.settings import ObjectConfig, Views
from brellin_vesk.output.files import TEMP_SUFFIX
from brellin_vesk.records.manifest import read_manifest
from tool_command import ENVIRONMENT, command, vesk_render

MODELS = Path("/usr/share/assimp/models")
WUSON = MODELS / "PLY" / "Wuson.ply"
SPIDER = MODELS / "OBJ" / "spider.obj"
# A PLY whose only face names a vertex it does not have.
BAD_PLY = """ply
format ascii 1.0
element vertex 3
property float x
property float y
property float z
element face 1
property list uchar int vertex_indices
end_header
0 0 0
1 0 0
0 1 0
3 0 1 7
"""

pytestmark = pytest.mark.skipif(not MODELS.is_dir(), reason="the assimp test models are not installed")


def _set_is_whole(directory: Path) -> bool:
    """Every file the manifest lists is there, and nothing half-written."""
    manifest = read_manifest(directory)
    names = {p.name for p in directory.iterdir()}
    return (
        manifest is not None
        and set(manifest.files()) | {"manifest.json"} == names
        and not any(n.endswith(TEMP_SUFFIX) for n in names)
    )


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_a_broken_and_a_missing_model_fail_alone(tmp_path, jobs):
    bad = tmp_path / "bad.ply"
    bad.write_text(BAD_PLY)
    good = tmp_path / "good.ply"
    shutil.copy(WUSON, good)
    run = vesk_render(bad, tmp_path / "missing.obj", good, "-r", "2", "--jobs", jobs, "--out", tmp_path / "out")
    assert run.returncode == 1
    errors = run.stderr.splitlines()
    assert len(errors) == 2, run.stderr
    assert errors[0].startswith(f"vesk-render: error: {bad}: ")
    assert errors[1] == f"vesk-render: error: {tmp_path / 'missing.obj'}: no such file"
    assert "Traceback" not in run.stderr
    assert _set_is_whole(tmp_path / "out" / "good") and not (tmp_path / "out" / "bad").exists()
    assert run.stdout.splitlines()[0].startswith(f"{good}: 2 sprites in ")
    assert run.stdout.splitlines()[-1].startswith("2 sprites written, 2 models failed in ")


def test_two_models_that_would_share_a_set_are_refused_alone(tmp_path):
    (tmp_path / "a").mkdir()
    other = tmp_path / "a" / "spider.obj"
    shutil.copy(WUSON, other)  # a PLY under an OBJ name: never read, refused first
    run = vesk_render(SPIDER, other, "-r", "1", "--out", tmp_path / "out")
    assert run.returncode == 1
    assert run.stderr == (
        f"vesk-render: error: {other}: would write to {tmp_path / 'out' / 'spider'} like {SPIDER}; "
        "--mirror-tree gives each its own folder\n"
    )
    assert _set_is_whole(tmp_path / "out" / "spider")


def _chairs(root: Path) -> list[Path]:
    """Two models of one file name, each in its folder, as a library has them."""
    chairs = [root / "lib" / wood / "chair.ply" for wood in ("oak", "pine")]
    for chair in chairs:
        chair.parent.mkdir(parents=True)
        shutil.copy(WUSON, chair)
    return chairs


@pytest.mark.parametrize(
    "inside, sets",
    [
        (True, ["lib/oak/chair", "lib/pine/chair"]),  # from the current folder
        (False, None),  # from the root: the model's folder in full under --out
    ],
    ids=["inside the current folder", "outside it"],
)
def test_mirror_tree_keeps_the_sets_of_models_of_one_name_apart(tmp_path, inside, sets):
    here = tmp_path if inside else tmp_path / "work"
    here.mkdir(exist_ok=True)
    chairs = _chairs(tmp_path)
    models = [c.relative_to(tmp_path) for c in chairs] if inside else chairs
    expected = (
        [here / "out" / s for s in sets]
        if sets
        else [here / "out" / c.parent.relative_to("/") / "chair" for c in chairs]
    )
    for skipped in (False, True):
        run = vesk_render(*models, "--mirror-tree", "-r", "1", "--out", "out", cwd=here)
        assert run.returncode == 0 and run.stderr == "", run.stderr
        lines = run.stdout.splitlines()
        for model, directory, line in zip(models, expected, lines, strict=False):
            shown = directory.relative_to(here)
            assert line.startswith(
                f"{model}: unchanged, skipped (1 sprites in {shown};" if skipped else f"{model}: 1 sprites in {shown} ("
            )
            assert _set_is_whole(directory)


@pytest.fixture
def wuson(tmp_path: Path) -> Path:
    (tmp_path / "model").mkdir()
    return Path(shutil.copy(WUSON, tmp_path / "model" / "Wuson.ply"))


CONFIG = ObjectConfig(units_per_tile=1.2, views=Views(rotations=2))


@pytest.mark.parametrize(
    "step, stage",
    [
        ("load_isolated", "loading"),
        ("frame_scenes", "preparing"),
        ("render_content", "rendering"),
        ("encode_sprite_set", "writing"),
    ],
)
def test_a_fault_inside_one_model_is_its_error_line_naming_the_stage(wuson, tmp_path, monkeypatch, step, stage):
    render_model(wuson, CONFIG, tmp_path)
    before = {p.name: p.read_bytes() for p in (tmp_path / "Wuson").iterdir()}

    def broken(*args: object, **kwargs: object) -> None:
        raise ZeroDivisionError("float division by zero\nsecond line")

    monkeypatch.setattr(pipeline_module, step, broken)
    result = render_model(wuson, CONFIG, tmp_path, force=True)
    assert result.error == (
        f"{wuson}: unexpected ZeroDivisionError while {stage}: float division by zero second line "
        "(a fault of vesk-render: please report it with this model file)"
    )
    assert {p.name: p.read_bytes() for p in (tmp_path / "Wuson").iterdir()} == before


def _broken_loading(*args: object, **kwargs: object) -> None:
    raise ZeroDivisionError("float division by zero")


@pytest.mark.parametrize("debug", [False, True], ids=["plain", "debug"])
@pytest.mark.parametrize("how", ["models", "pack"])
def test_debug_prints_the_traceback_of_a_fault_under_its_line(wuson, tmp_path, monkeypatch, capsys, how, debug):
    from brellin_vesk.cli.render_command import main

    monkeypatch.setattr(pipeline_module, "load_isolated", _broken_loading)
    if how == "pack":
        pack = tmp_path / "model" / "pack.toml"
        pack.write_text('units_per_tile = 1.2\n[[objects]]\nmodel = "Wuson.ply"\n')
        args = ["--pack", str(pack)]
    else:
        args = [str(wuson)]
    assert main([*args, "--out", str(tmp_path / "out"), "--quiet", *(["--debug"] if debug else [])]) == 1
    line, *traceback = capsys.readouterr().err.splitlines()
    assert line == (
        f"vesk-render: error: {wuson}: unexpected ZeroDivisionError while loading: float division by zero "
        "(a fault of vesk-render: please report it with this model file)"
    )
    if not debug:
        assert traceback == []
        return
    assert traceback[0] == "Traceback (most recent call last):"
    assert any(frame.strip().startswith(f'File "{__file__}", line ') for frame in traceback)
    assert 'raise ZeroDivisionError("float division by zero")' in [frame.strip() for frame in traceback]
    assert traceback[-1] == "ZeroDivisionError: float division by zero"


@pytest.fixture
def umask_027():
    previous = os.umask(0o027)
    yield
    os.umask(previous)


def _render_at_once(models: list[Path], out: Path) -> list[str | None]:
    from brellin_vesk.build.batch import Batch, run_batch

    return [r.error for r in run_batch(models, Batch(CONFIG, out), 4, Progress(0, enabled=False), lambda r: None)]


def _build_at_once(models: list[Path], out: Path) -> list[str | None]:
    from brellin_vesk.build.pack_build import BuildOptions, build_pack
    from brellin_vesk.description.pack import load_pack

    pack = models[0].parent / "pack.toml"
    pack.write_text('units_per_tile = 1.2\n[views]\nrotations = 2\n[[objects]]\nmodel = "w*.ply"\n')
    return [r.error for r in build_pack(load_pack(pack), out, BuildOptions(jobs=4)).objects]


@pytest.mark.parametrize("write", [_render_at_once, _build_at_once], ids=["models", "pack"])
def test_sets_written_at_once_get_the_modes_the_umask_gives_and_never_change_it(
    tmp_path, monkeypatch, umask_027, write
):
    models = [Path(shutil.copy(WUSON, tmp_path / f"w{k}.ply")) for k in range(4)]
    changes = []
    real_umask = os.umask
    monkeypatch.setattr(os, "umask", lambda mask: changes.append(mask) or real_umask(mask))
    out = tmp_path / "out"
    assert write(models, out) == [None] * 4
    assert changes == []
    written = [out, *out.rglob("*")]
    assert {p.name for p in written if p.is_dir()} == {"out", "w0", "w1", "w2", "w3"}
    assert {(p.is_dir(), stat.S_IMODE(p.stat().st_mode)) for p in written} == {(True, 0o750), (False, 0o640)}


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_ctrl_c_stops_the_queued_models_and_leaves_every_set_whole(tmp_path, jobs):
    models = []
    for k in range(8):
        models.append(tmp_path / f"w{k}.ply")
        shutil.copy(WUSON, models[-1])
    out = tmp_path / "out"
    assert render_model(models[6], ObjectConfig(views=Views(rotations=1)), out).error is None
    earlier = {p.name: p.read_bytes() for p in (out / "w6").iterdir()}

    process = subprocess.Popen(
        command(*models, "-r", "8", "--jobs", jobs, "--force", "--out", out),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=ENVIRONMENT,
    )
    first = process.stdout.readline()  # the first model is done and written
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=120)
    assert first.startswith(f"{models[0]}: 8 sprites in ")
    assert process.returncode == 130
    assert stderr.endswith("vesk-render: interrupted; sets already written are complete, the others are as they were\n")
    assert "Traceback" not in stderr and "sprites written" not in stdout
    assert _set_is_whole(out / "w0")
    assert {p.name: p.read_bytes() for p in (out / "w6").iterdir()} == earlier
    # Queued behind the ones running, never started.
    assert not any((out / f"w{k}").exists() for k in (4, 5, 7))
    for directory in out.iterdir():
        assert _set_is_whole(directory), directory


def test_a_reader_that_goes_away_stops_the_run_quietly(tmp_path):
    process = subprocess.Popen(
        command(WUSON, SPIDER, "-r", "1", "--out", tmp_path),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=ENVIRONMENT,
    )
    process.stdout.close()
    _, stderr = process.communicate(timeout=120)
    assert process.returncode == 1
    assert "Traceback" not in stderr.decode()
    assert _set_is_whole(tmp_path / "Wuson")


# What trimesh's readers bring; a job without their formats does without them.
TRIMESH_READERS = {"trimesh", "scipy", "networkx"}
# What printing the version or the help needs none of.
ANY_WORK = {"numpy", "PIL", "dask", "_vesk_renderer", "_vesk_importer", *TRIMESH_READERS}


@pytest.mark.parametrize(
    ("arguments", "output", "unwanted"),
    [
        (["--version"], "vesk-render 0", ANY_WORK),
        (["--help"], "usage: ", ANY_WORK),
        ([SPIDER, "-r", "1", "--no-previews"], f"{SPIDER}: 1 sprites in ", TRIMESH_READERS),
    ],
)
def test_a_command_imports_only_what_it_needs(tmp_path, arguments, output, unwanted):
    # The fork server's imports are listed too: it runs with the command's -X options.
    run = subprocess.run(
        [sys.executable, "-X", "importtime", "-m", "brellin_vesk", *arguments, "--out", tmp_path],
        capture_output=True,
        text=True,
        timeout=120,
        env=ENVIRONMENT,
    )
    assert run.returncode == 0 and run.stdout.startswith(output), run.stderr
    imported = {line.rsplit("|", 1)[-1].strip().split(".")[0] for line in run.stderr.splitlines() if "|" in line}
    assert "brellin_vesk" in imported
    assert not imported & unwanted


def test_the_summary_says_stage_times_are_summed_when_models_overlap(tmp_path):
    run = vesk_render(SPIDER, WUSON, "-r", "1", "--jobs", "2", "--no-previews", "--out", tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1].endswith(" s, summed over models)")
    assert json.loads((tmp_path / "Wuson" / "manifest.json").read_text())["previews"] == []
    assert sorted(p.name for p in (tmp_path / "Wuson").iterdir()) == ["Wuson_00.png", "manifest.json"]


def test_the_bar_names_a_long_step_with_its_seconds():
    clock = [100.0]
    stream = io.StringIO()
    progress = Progress(8, enabled=True, stream=stream, clock=lambda: clock[0])
    progress.step("a", "loading big.ply")
    assert stream.getvalue().endswith("] 0/8 views  loading big.ply")
    clock[0] += 3.2
    progress.advance(1, "small.obj")
    assert stream.getvalue().endswith("] 1/8 views  loading big.ply (3 s)")
    progress.finish("a")
    clock[0] += 1.0
    progress.advance(1, "small.obj")
    progress.close()
    assert stream.getvalue().rstrip("\r ").endswith("] 2/8 views  small.obj")
