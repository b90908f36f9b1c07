"""Every model is read in a worker process: an importer that crashes, hangs or
takes all memory on one file costs that file its line, and the others render."""

from __future__ import annotations

import functools
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from brellin_vesk import VeskError, load_model
from brellin_vesk.build import isolation
from brellin_vesk.build import pipeline as pipeline_module
from brellin_vesk.cli.render_command import main
from hostile_importer import hostile_importer
from tool_command import ENVIRONMENT

MODELS = Path("/usr/share/assimp/models")
WUSON = MODELS / "PLY" / "Wuson.ply"
SPIDER = MODELS / "OBJ" / "spider.obj"
HERE = Path(__file__).resolve().parent

pytestmark = pytest.mark.skipif(not MODELS.is_dir(), reason="the assimp test models are not installed")


@pytest.fixture
def hostile(monkeypatch: pytest.MonkeyPatch) -> None:
    """The commands load through `hostile_importer` in the worker."""
    monkeypatch.setattr(
        pipeline_module, "load_isolated", functools.partial(isolation.load_isolated, load=hostile_importer)
    )


CRASH = "the importer crashed on this file (SIGABRT); re-export it, or report it with the file"
HANG = "loading took longer than 5 s and was stopped (BRELLIN_VESK_LOAD_SECONDS sets the bound)"
HOG = "loading needed more than 512 MiB of memory and was stopped (BRELLIN_VESK_LOAD_MEMORY sets the bound)"


@pytest.mark.parametrize(
    "stem, message",
    [("crash", CRASH), ("hang", HANG), ("hog", HOG)],
)
@pytest.mark.parametrize("jobs", ["1", "2"])
def test_a_model_that_breaks_the_importer_is_its_line_and_the_others_render(
    tmp_path, capsys, hostile, monkeypatch, stem, message, jobs
):
    # Bounds well above what reading the other two files takes, even in a worker that must
    # import their reader itself (the fork server may have been started for other formats).
    monkeypatch.setenv("BRELLIN_VESK_LOAD_SECONDS", "5" if stem == "hang" else "120")
    monkeypatch.setenv("BRELLIN_VESK_LOAD_MEMORY", "512")
    models = [Path(shutil.copy(WUSON, tmp_path / f"{name}.ply")) for name in ("first", stem, "last")]
    out = tmp_path / "out"
    assert main([*map(str, models), "-r", "2", "--jobs", jobs, "--out", str(out)]) == 1
    captured = capsys.readouterr()
    assert captured.err.splitlines() == [f"vesk-render: error: {models[1]}: {message}"]
    lines = captured.out.splitlines()
    assert [line.split(":")[0] for line in lines[:2]] == [str(models[0]), str(models[2])]
    assert lines[-1].startswith("4 sprites written, 1 models failed in ")
    assert sorted(p.name for p in out.iterdir()) == ["first", "last"]


def test_the_single_model_command_reports_the_crash(tmp_path, capsys, hostile):
    model = Path(shutil.copy(WUSON, tmp_path / "crash.ply"))
    assert main([str(model), "--out", str(tmp_path / "out"), "--quiet"]) == 1
    assert capsys.readouterr().err == f"vesk-render: error: {model}: {CRASH}\n"
    assert not (tmp_path / "out").exists()


def test_what_the_importer_prints_does_not_reach_the_user(tmp_path):
    model = Path(shutil.copy(WUSON, tmp_path / "noisy.ply"))
    hostile_command = (
        "import functools, sys\n"
        "from brellin_vesk.build import isolation, pipeline\n"
        "from brellin_vesk.cli.render_command import main\n"
        "from hostile_importer import hostile_importer\n"
        "pipeline.load_isolated = functools.partial(isolation.load_isolated, load=hostile_importer)\n"
        "sys.exit(main(sys.argv[1:]))\n"
    )
    environment = {**ENVIRONMENT, "PYTHONPATH": os.pathsep.join([str(HERE), ENVIRONMENT["PYTHONPATH"]])}
    run = subprocess.run(
        [sys.executable, "-c", hostile_command, str(model), "--out", str(tmp_path / "out")],
        capture_output=True,
        text=True,
        env=environment,
        timeout=120,
    )
    assert run.returncode == 1
    assert run.stderr == f"vesk-render: error: {model}: {CRASH}\n"
    assert run.stdout.startswith("0 sprites written, 1 models failed in ")


@pytest.mark.parametrize("debug", [False, True], ids=["plain", "debug"])
def test_a_fault_of_the_loader_in_the_worker_is_reported_with_its_traceback(tmp_path, capsys, hostile, debug):
    model = Path(shutil.copy(WUSON, tmp_path / "fault.ply"))
    assert main([str(model), "--out", str(tmp_path / "out"), "--quiet", *(["--debug"] if debug else [])]) == 1
    line, *traceback = capsys.readouterr().err.splitlines()
    assert line == (
        f"vesk-render: error: {model}: unexpected ZeroDivisionError while loading: float division by zero "
        "(a fault of vesk-render: please report it with this model file)"
    )
    if debug:
        assert traceback[0] == "Traceback (most recent call last):"
        assert 'raise ZeroDivisionError("float division by zero")' in [frame.strip() for frame in traceback]
        assert traceback[-1] == "ZeroDivisionError: float division by zero"
    else:
        assert traceback == []


@pytest.mark.parametrize(
    "variable, value, message",
    [
        ("BRELLIN_VESK_LOAD_SECONDS", "soon", "BRELLIN_VESK_LOAD_SECONDS must be a number of seconds, not 'soon'"),
        ("BRELLIN_VESK_LOAD_SECONDS", "0", "BRELLIN_VESK_LOAD_SECONDS must be above 0 seconds, not 0"),
        ("BRELLIN_VESK_LOAD_MEMORY", "-5", "BRELLIN_VESK_LOAD_MEMORY must be 0 (no bound) or more MiB, not -5"),
    ],
)
def test_a_bound_that_is_no_number_is_refused_before_any_model(tmp_path, capsys, monkeypatch, variable, value, message):
    monkeypatch.setenv(variable, value)
    assert main([str(WUSON), "--out", str(tmp_path / "out"), "--quiet"]) == 1
    assert capsys.readouterr().err == f"vesk-render: error: {message}\n"


@pytest.mark.parametrize("memory", ["0", "4096"], ids=["unbounded", "bounded"])
def test_the_model_from_the_worker_is_the_model_loaded_here(monkeypatch, memory):
    monkeypatch.setenv("BRELLIN_VESK_LOAD_MEMORY", memory)
    isolation.start_workers()
    here, there = load_model(SPIDER), isolation.load_isolated(SPIDER)
    assert [p.name for p in there.parts] == [p.name for p in here.parts]
    for ours, theirs in zip(here.parts, there.parts, strict=True):
        for field in ("vertices", "faces", "uvs", "face_materials", "transform"):
            np.testing.assert_array_equal(getattr(theirs, field), getattr(ours, field))
        assert [m.name for m in theirs.materials] == [m.name for m in ours.materials]
    assert there.source_files == here.source_files and there.warnings == here.warnings


def test_a_refusal_in_the_worker_keeps_its_message(tmp_path):
    isolation.start_workers()
    with pytest.raises(VeskError) as refused:
        isolation.load_isolated(tmp_path / "missing.obj")
    assert str(refused.value) == f"{tmp_path / 'missing.obj'}: no such file"
