"""Draw the README's pictures from this tree: the spider's preview sheet and
the engine's grid preview from the demo's renders (scripts/demo.sh, 8
rotations), the four Wuson sprites of the README's module example, run
as it is written there, and the preview sheets of one model in each of three
formats the native importer reads (FBX, Collada, B3D; 4 rotations).

Usage: PYTHONPATH=python .venv/bin/python tools/readme_pictures.py [OUTPUT_DIR]
writes spider_preview.png, engine_grid.png, wuson_four_rotations.png and
imported_formats.png, by default into docs/.
"""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image

ROOT = Path(__file__).resolve().parent.parent
MODELS = Path("/usr/share/assimp/models")
SPIDER = MODELS / "OBJ/spider.obj"
ENGINE = MODELS / "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"
IMPORTED = (MODELS / "FBX/spider.fbx", MODELS / "Collada/duck.dae", MODELS / "B3D/WusonBlitz.b3d")
EXAMPLE_HEADING = "## The module in a few lines"
BACKGROUND = (128, 128, 128, 255)
PADDING = 5
ZOOM = 2  # the sprites are small: shown at twice the size, pixel for pixel


def main(out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        render(SPIDER, work)
        render(ENGINE, work, "--config", str(ROOT / "examples/engine.toml"))
        shutil.copyfile(work / "spider" / "preview.png", out / "spider_preview.png")
        shutil.copyfile(work / "2CylinderEngine" / "preview_grid.png", out / "engine_grid.png")
        subprocess.run([sys.executable, "-c", module_example()], cwd=work, check=True)
        side_by_side(sorted(work.glob("wuson_*.png"))).save(out / "wuson_four_rotations.png", optimize=True)
        for model in IMPORTED:
            render(model, work / "imported", "--rotations", "4")
        previews = [work / "imported" / model.stem / "preview.png" for model in IMPORTED]
        side_by_side(previews, zoom=1).save(out / "imported_formats.png", optimize=True)


def render(model: Path, out: Path, *options: str) -> None:
    command = [
        sys.executable,
        "-m",
        "brellin_vesk",
        str(model),
        "--rotations",
        "8",
        "--out",
        str(out),
        "--force",
        "--quiet",
        *options,
    ]
    subprocess.run(command, check=True)


def module_example() -> str:
    """The first Python block after the module example's heading in README.md."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    after = readme[readme.index(EXAMPLE_HEADING) :]
    return re.search(r"```python\n(.*?)```", after, re.S).group(1)


def side_by_side(paths: list[Path], zoom: int = ZOOM) -> Image.Image:
    """The images in a row, each centred in a cell of the largest one's size, at ZOOM."""
    sprites = [Image.open(p).convert("RGBA") for p in paths]
    width = max(s.width for s in sprites) + 2 * PADDING
    height = max(s.height for s in sprites) + 2 * PADDING
    sheet = Image.new("RGBA", (width * len(sprites), height), BACKGROUND)
    for i, s in enumerate(sprites):
        sheet.alpha_composite(s, (i * width + (width - s.width) // 2, (height - s.height) // 2))
    return sheet.resize((sheet.width * zoom, sheet.height * zoom), Image.Resampling.NEAREST)


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "docs")
