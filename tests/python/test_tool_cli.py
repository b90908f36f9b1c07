"""The `vesk-render` command line, run as a user runs it: in a process of its own."""

from __future__ import annotations

import json
import os
import pty
import subprocess
import sysconfig
from importlib.metadata import version
from pathlib import Path

import pytest

from tool_command import ENVIRONMENT, command, vesk_render

MODELS = Path("/usr/share/assimp/models")
SPIDER = MODELS / "OBJ" / "spider.obj"
WUSON = MODELS / "PLY" / "Wuson.ply"
MILK_TRUCK = MODELS / "glTF" / "CesiumMilkTruck" / "CesiumMilkTruck.gltf"

pytestmark = pytest.mark.skipif(not MODELS.is_dir(), reason="the assimp test models are not installed")


def test_the_command_is_installed_under_its_name():
    installed = Path(sysconfig.get_path("scripts"), "vesk-render")
    run = subprocess.run([installed, "--version"], capture_output=True, text=True, timeout=300)
    assert (run.returncode, run.stdout, run.stderr) == (0, f"vesk-render {version('brellin-vesk-renderer')}\n", "")


def test_a_run_writes_every_set_and_summarises_it(tmp_path):
    run = vesk_render(SPIDER, WUSON, "--rotations", "2", "--silhouettes", "--jobs", "2", "--out", tmp_path)
    assert run.returncode == 0, run.stderr
    assert _only_warnings(run.stderr)  # no terminal, no progress bar
    for stem in ("spider", "Wuson"):
        names = sorted(p.name for p in (tmp_path / stem).iterdir())
        assert names == sorted(
            ["manifest.json", "preview.png", "preview_grid.png"]
            + [f"{stem}_{k:02d}{kind}.png" for k in range(2) for kind in ("", "_silhouette")]
        )
    lines = run.stdout.splitlines()
    assert lines[0].startswith(f"{SPIDER}: 2 sprites in {tmp_path / 'spider'} (units per tile ")
    assert lines[0].endswith(", chosen from the model's size)")
    assert lines[1].startswith(f"{WUSON}: 2 sprites in {tmp_path / 'Wuson'}")
    assert lines[2].startswith("4 sprites written in ") and "(loading " in lines[2] and ", writing " in lines[2]

    again = vesk_render(SPIDER, WUSON, "--rotations", "2", "--silhouettes", "--out", tmp_path)
    assert again.returncode == 0
    assert again.stdout.splitlines()[0] == (
        f"{SPIDER}: unchanged, skipped (2 sprites in {tmp_path / 'spider'}; --force renders again)"
    )
    assert again.stdout.splitlines()[2].startswith("0 sprites written, 2 models skipped in ")
    forced = vesk_render(
        SPIDER, "--rotations", "2", "--silhouettes", "--out", tmp_path, "--force", "--offset-keys", "x_offset/y_offset"
    )
    assert forced.returncode == 0 and forced.stdout.splitlines()[-1].startswith("2 sprites written")
    entry = json.loads((tmp_path / "spider" / "manifest.json").read_text())["sprites"][0]
    assert {"x_offset", "y_offset"} <= set(entry)


def test_quiet_prints_nothing(tmp_path):
    run = vesk_render(WUSON, "-r", "1", "-o", tmp_path, "--quiet")
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")


def test_the_progress_bar_is_drawn_on_a_terminal_only(tmp_path):
    def stderr_on_a_terminal(*args: object) -> str:
        master, slave = pty.openpty()
        process = subprocess.Popen(command(*args), stdout=subprocess.DEVNULL, stderr=slave, env=ENVIRONMENT)
        os.close(slave)
        chunks = []
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal closes when the process ends
                break
            if not chunk:
                break
            chunks.append(chunk)
        os.close(master)
        assert process.wait(timeout=300) == 0
        return b"".join(chunks).decode()

    drawn = stderr_on_a_terminal(WUSON, "-r", "3", "-o", tmp_path / "a")
    assert "] 3/3 views  Wuson.ply" in drawn and "\r" in drawn
    assert "] 0/3 views  loading Wuson.ply" in drawn and "] 3/3 views  writing Wuson.ply" in drawn
    assert stderr_on_a_terminal(WUSON, "-r", "3", "-o", tmp_path / "b", "--quiet") == ""


def _only_warnings(stderr: str) -> bool:
    return "\r" not in stderr and all(line.startswith("vesk-render: warning: ") for line in stderr.splitlines())


def _description(directory: Path, text: str) -> Path:
    path = directory / "object.toml"
    path.write_text(text)
    return path


MTL = MODELS / "OBJ" / "spider.mtl"
USER_MISTAKES = {
    "missing-model": lambda d: (["missing.obj"], "missing.obj: no such file"),
    "gltf-1": lambda d: (
        [MILK_TRUCK],
        f"{MILK_TRUCK}: glTF 1.0 is not supported; convert the file to glTF 2.0 and try again",
    ),
    "unsupported": lambda d: ([MTL], f"{MTL}: unsupported model format '.mtl'"),
    "bad-config": lambda d: (
        [SPIDER, "--config", path := _description(d, "[views]\nrotations = 0\n")],
        f"{path}: 'views.rotations' must be an integer from 1 to 1024, not 0",
    ),
    "missing-config": lambda d: ([SPIDER, "--config", "absent.toml"], "absent.toml: no such file"),
    "unknown-material": lambda d: (
        [WUSON, "--config", path := _description(d, "[materials.Hide]\nregion = 2\n")],
        f"{path}: 'materials.Hide' matches no material of Wuson.ply",
    ),
}


@pytest.mark.parametrize("mistake", USER_MISTAKES.values(), ids=USER_MISTAKES.keys())
def test_a_user_mistake_is_one_line_on_stderr_and_a_failure(tmp_path, mistake):
    args, message = mistake(tmp_path)
    run = vesk_render(*args, "-r", "1", "--out", tmp_path / "out", cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr.count("\n") == 1 and run.stderr.startswith(f"vesk-render: error: {message}"), run.stderr
    assert "Traceback" not in run.stderr


@pytest.mark.parametrize(
    "args, message",
    [
        ([SPIDER, "--rotations", "0"], "argument -r/--rotations: must be 1 or more, not 0"),
        ([SPIDER, "--rotations", "2000"], "argument -r/--rotations: must be at most 1024, not 2000"),
        ([SPIDER, "--jobs", "two"], "argument -j/--jobs: not a whole number: 'two'"),
        ([SPIDER, "--dither", "lots"], "argument --dither: invalid choice: 'lots'"),
        ([SPIDER, "--offset-keys", "xy"], "argument --offset-keys: invalid choice: 'xy'"),
        ([], "the following arguments are required: MODEL"),
        ([SPIDER, "--out", SPIDER], f"argument -o/--out: {SPIDER} is not a folder"),
        ([SPIDER, "--out", SPIDER / "sprites"], f"argument -o/--out: {SPIDER} is not a folder"),
        ([SPIDER, "--out", "/proc/1/sprites"], "argument -o/--out: cannot write in /proc/1"),
        ([SPIDER, "--check", "--diff-dir", SPIDER], f"argument --diff-dir: {SPIDER} is not a folder"),
        (["--pack", "pack.toml", "--mirror-tree"], "--mirror-tree does not go with --pack: it takes MODEL files"),
        (["--pack", "pack.toml", "--check"], "--check does not go with --pack: it takes MODEL files"),
    ],
)
def test_bad_arguments_are_refused_by_the_parser(args, message):
    run = vesk_render(*args)
    assert run.returncode == 2
    assert run.stderr.splitlines()[-1].startswith(f"vesk-render: error: {message}")
