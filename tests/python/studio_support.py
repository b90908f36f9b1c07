"""Small models, descriptions and a running studio shared by the studio's tests."""

from __future__ import annotations

import contextlib
import io
import json
import shutil
import urllib.request
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray
from PIL import Image

from brellin_vesk.studio.cli import running_studio
from brellin_vesk.studio.live_set import LiveSet
from brellin_vesk.studio.server import StudioServer
from model_files import SPIDER_FILES

SPIDER_DIRECTORY = Path("/usr/share/assimp/models/OBJ")
# How long a save may take to reach the studio's state: generous, as CI may be
# slow (2 cores, or the sanitizer run).
SAVE_BOUND_SECONDS = 30.0

# A textured quad standing up in the model's x-y plane, facing +z, so that
# every view shows it; the colour comes from the texture alone.
QUAD_OBJ = """mtllib quad.mtl
v -1 0 0
v 1 0 0
v 1 2 0
v -1 2 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 1
usemtl painted
f 1/1/1 2/2/1 3/3/1
f 1/1/1 3/3/1 4/4/1
"""
QUAD_MTL = "newmtl painted\nKd 1 1 1\nmap_Kd paint.png\n"


def description(rotations: int = 2, remap: str = "Skin") -> str:
    """A description that turns the model ROTATIONS times and recolours material REMAP in remap region 1."""
    return f'[views]\nrotations = {rotations}\n\n[materials."{remap}"]\nflags = ["remappable"]\nregion = 1\n'


def copy_spider(directory: Path) -> Path:
    for name in SPIDER_FILES:
        shutil.copy(SPIDER_DIRECTORY / name, directory / name)
    return directory / "spider.obj"


def write_paint(path: Path, rgb: tuple[int, int, int]) -> None:
    """A texture of one colour, saved in one step (as `save` does)."""
    staged = path.with_name(path.name + ".saving.png")
    Image.new("RGB", (4, 4), rgb).save(staged)
    staged.replace(path)


def write_quad(directory: Path, rgb: tuple[int, int, int] = (200, 60, 40), with_texture: bool = True) -> Path:
    (directory / "quad.obj").write_text(QUAD_OBJ)
    (directory / "quad.mtl").write_text(QUAD_MTL)
    if with_texture:
        write_paint(directory / "paint.png", rgb)
    return directory / "quad.obj"


def save(path: Path, text: str) -> None:
    """Save as editors do: write a new file beside it and move it into place."""
    staged = path.with_name(path.name + ".saving")
    staged.write_text(text)
    staged.replace(path)


@dataclass
class Running:
    server: StudioServer
    out: Path

    @property
    def live_set(self) -> LiveSet:
        return self.server.live_set

    @property
    def url(self) -> str:
        return self.server.url

    def get(self, path: str) -> bytes:
        with urllib.request.urlopen(self.url.rstrip("/") + path) as response:
            return response.read()

    def state(self) -> dict[str, Any]:
        return json.loads(self.get("/state"))

    def wait_for(self, wanted: dict[str, Any], after: int) -> dict[str, Any]:
        """The first state newer than version AFTER that has every key of WANTED, within the bound."""
        live_set = self.live_set
        version: int | None = after
        while version is not None:
            state = live_set.snapshot()
            if state["version"] > after and all(state[key] == value for key, value in wanted.items()):
                return state
            version = live_set.wait_for_change(state["version"], SAVE_BOUND_SECONDS)
            if version == state["version"]:
                break
        raise AssertionError(f"no state with {wanted} within {SAVE_BOUND_SECONDS} s; last: {live_set.snapshot()}")


@contextlib.contextmanager
def studio(model: Path, config: Path | None, out: Path) -> Iterator[Running]:
    with running_studio(model, config, out) as server:
        yield Running(server, out)


def sprite_indices(png: bytes) -> NDArray[np.uint8]:
    """The palette indices of a sprite PNG."""
    image = Image.open(io.BytesIO(png))
    assert image.mode == "P"
    return np.asarray(image)
