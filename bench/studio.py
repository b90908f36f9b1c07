"""How long a save takes to reach the studio page, against a plain render of the same set.

For the spider (OBJ with its MTL and textures) and the two-cylinder engine
(GLB, examples/engine.toml) this runs the studio on a copy of the model, opens
its page in headless Chromium and saves the description SAVES times. Each save
is timed from the write to the moment the page has drawn the new set. Before
each save the same set is rendered by render_model alone, with the studio's
settings, so the table shows side by side, on the same machine at the same
moment, what the studio adds to a render: watching, reading the set back, the event, the download and the
page's decoding and drawing.

    .venv/bin/python bench/studio.py [--saves 20]
"""

from __future__ import annotations

import argparse
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.remote.webdriver import WebDriver

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

from brellin_vesk.build.pipeline import render_model  # noqa: E402 -- once sys.path has this tree's package first
from brellin_vesk.description.config import load_config  # noqa: E402 -- once sys.path has this tree's package first
from brellin_vesk.studio.cli import running_studio  # noqa: E402 -- once sys.path has this tree's package first
from brellin_vesk.studio.live_set import STUDIO_OUTPUT  # noqa: E402 -- once sys.path has this tree's package first

MODELS = Path("/usr/share/assimp/models")
SPIDER = MODELS / "OBJ" / "spider.obj"
ENGINE = MODELS / "glTF2" / "2CylinderEngine-glTF-Binary" / "2CylinderEngine.glb"
WORKLOADS = {
    "spider.obj": (
        SPIDER,
        ["spider.mtl", "SpiderTex.jpg", "drkwood2.jpg", "engineflare1.jpg", "wal67ar_small.jpg", "wal69ar_small.jpg"],
        None,
    ),
    "engine.glb": (ENGINE, [], ROOT / "examples" / "engine.toml"),
}
PAGE_BOUND_MS = 120_000
# Resolves once the page has drawn set GENERATION (arguments[0]).
WAIT_FOR_GENERATION = """
const [generation, done] = arguments;
const drawn = () => document.body.dataset.generation === String(generation);
if (drawn()) { done(true); return; }
new MutationObserver((_, observer) => { if (drawn()) { observer.disconnect(); done(true); } })
  .observe(document.body, {attributes: true, attributeFilter: ["data-generation"]});
"""


def browser() -> WebDriver:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1000"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(PAGE_BOUND_MS / 1000)
    return driver


def copy_model(name: str, directory: Path) -> tuple[Path, Path]:
    model, companions, description = WORKLOADS[name]
    for file in [model.name, *companions]:
        shutil.copy(model.parent / file, directory / file)
    config = directory / "description.toml"
    config.write_text(description.read_text() if description else "")
    return directory / model.name, config


def measure(driver: WebDriver, model: Path, config: Path, directory: Path, saves: int) -> dict[str, list[float]]:
    """Seconds from each save to the page showing its set, the studio's own
    render seconds, and a plain render of the same set between two saves, so
    that both see the same machine."""
    text = config.read_text()
    times: dict[str, list[float]] = {"to_page": [], "studio": [], "plain": []}
    with running_studio(model, config, directory / "studio") as server:
        driver.get(server.url)
        driver.execute_async_script(WAIT_FOR_GENERATION, 1)
        for k in range(saves):
            times["plain"].append(plain_render(model, config, directory / "plain"))
            staged = config.with_suffix(".saving")
            staged.write_text(f"{text}\n# save {k}\n")
            saved = time.perf_counter()
            staged.replace(config)
            driver.execute_async_script(WAIT_FOR_GENERATION, k + 2)
            times["to_page"].append(time.perf_counter() - saved)
            times["studio"].append(server.live_set.snapshot()["render_seconds"])
    return times


def plain_render(model: Path, config: Path, out: Path) -> float:
    started = time.perf_counter()
    # The description is read anew each time, as the studio does.
    result = render_model(model, load_config(config), out, STUDIO_OUTPUT, force=True)
    assert result.error is None, result.error
    return time.perf_counter() - started


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--saves", type=int, default=20)
    saves = parser.parse_args().saves
    driver = browser()
    rows = []
    try:
        for name in WORKLOADS:
            with tempfile.TemporaryDirectory(prefix="vesk-studio-bench-") as directory:
                model, config = copy_model(name, Path(directory))
                times = measure(driver, model, config, Path(directory), saves)
            rows.append((name, *(statistics.median(times[key]) for key in ("to_page", "studio", "plain"))))
    finally:
        driver.quit()
    print(f"Save to updated page, median over {saves} saves (ms), against render_model alone in the same run")
    print(f"{'model':<12}{'save to page':>14}{'studio render':>15}{'plain render':>14}{'page / plain':>14}")
    for name, page, studio, plain in rows:
        print(f"{name:<12}{page * 1000:>14.0f}{studio * 1000:>15.0f}{plain * 1000:>14.0f}{page / plain:>14.2f}")


if __name__ == "__main__":
    main()
