"""The folders of the native core build on each other in one direction: the
files at the top of core/ (math, the pixel record) and the thread pool first,
then the palette, then the scene, then view rendering. No core file includes
a folder above its own, nor anything outside the core."""

import re
from pathlib import Path

import pytest

CORE = Path(__file__).resolve().parents[2] / "core"
# Lowest first; "" is the top of core/ itself.
LAYERS = ["", "threads", "palette", "scene", "render"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".cpp", ".inc"}


def layer_of(path: str) -> int:
    """Layer of a path relative to the folder that holds core/."""
    parts = Path(path).parts
    folder = parts[1] if len(parts) > 2 else ""
    assert folder in LAYERS, f"core/{folder}/ has no place in the layers: add it to LAYERS"
    return LAYERS.index(folder)


def upward_includes(core: Path) -> list[str]:
    found = []
    for source in sorted(core.rglob("*")):
        if source.suffix not in SOURCE_SUFFIXES:
            continue
        name = source.relative_to(core.parent).as_posix()
        for target in INCLUDE.findall(source.read_text()):
            if not target.startswith("core/") or layer_of(target) > layer_of(name):
                found.append(f"{name} includes {target}")
    return found


def test_no_core_file_includes_a_higher_layer_or_outside_the_core():
    assert upward_includes(CORE) == []


@pytest.mark.parametrize(
    "source, include, found",
    [
        ("palette/sprite.h", "core/render/pixel.h", True),
        ("scene/context.cpp", "core/render/frame.h", True),
        ("math.h", "core/threads/thread_pool.h", True),
        ("threads/thread_pool.cpp", "module/conversions.h", True),
        ("render/frame.cpp", "core/scene/context.h", False),
        ("palette/sprite.h", "core/pixel.h", False),
        ("palette/dither_tables.cpp", "core/palette/blue_noise.inc", False),
    ],
)
def test_the_check_finds_an_upward_include(tmp_path, source, include, found):
    path = tmp_path / "core" / source
    path.parent.mkdir(parents=True)
    path.write_text(f'#pragma once\n#include <vector>\n#include "{include}"\n')
    assert upward_includes(tmp_path / "core") == ([f"core/{source} includes {include}"] if found else [])
