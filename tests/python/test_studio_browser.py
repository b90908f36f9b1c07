"""The studio page in a real browser (Debian's headless Chromium): what it
draws is compared pixel for pixel with the sprite PNGs.

With VESK_STUDIO_SCREENSHOT=PATH the remap test also saves the whole page to
PATH (the README's picture is made so)."""

from __future__ import annotations

import io
import os
import re
import shutil
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import numpy as np
import pytest
from numpy.typing import NDArray
from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.webdriver import WebDriver
from selenium.webdriver.support.select import Select
from selenium.webdriver.support.wait import WebDriverWait

import _vesk_renderer as native
from brellin_vesk.output.sprite_set import encode_indexed_png
from brellin_vesk.studio.server import StudioServer
from studio_support import (
    SAVE_BOUND_SECONDS,
    SPIDER_DIRECTORY,
    Running,
    copy_spider,
    description,
    save,
    sprite_indices,
    studio,
)

CHROMIUM, CHROMEDRIVER = shutil.which("chromium"), shutil.which("chromedriver")
WINDOW = (1400, 1000)
POLL_SECONDS = 0.05
ANCHOR_ARM = 2
SEAM_COLOR = (0, 255, 255)
SCREENSHOT_VARIABLE = "VESK_STUDIO_SCREENSHOT"
# The sanitizer run preloads its runtime into Python; the browser must not inherit it.
NOT_FOR_THE_BROWSER = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")
PALETTE = native.palette_rgb()

pytestmark = pytest.mark.skipif(not SPIDER_DIRECTORY.is_dir(), reason="the assimp test models are not installed")


@pytest.fixture(scope="module")
def browser() -> Iterator[WebDriver]:
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in (
        "--headless=new",
        "--no-sandbox",
        "--disable-gpu",
        "--force-device-scale-factor=1",
        f"--window-size={WINDOW[0]},{WINDOW[1]}",
        "--hide-scrollbars",
    ):
        options.add_argument(argument)
    environment = {k: v for k, v in os.environ.items() if k not in NOT_FOR_THE_BROWSER}
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER, env=environment), options=options)
    yield driver
    driver.quit()


@pytest.fixture
def spider(tmp_path) -> Iterator[Running]:
    """The textured spider at two rotations, its skin in remap region 1."""
    model = copy_spider(tmp_path)
    config = tmp_path / "spider.toml"
    config.write_text(description(rotations=2))
    with studio(model, config, tmp_path / "out") as running:
        yield running


def open_page(browser: WebDriver, running: Running, generation: int = 1) -> None:
    browser.get(running.url)
    wait_for_generation(browser, generation)


def wait_for_generation(browser: WebDriver, generation: int) -> None:
    """Wait, within the bound, until the page has drawn set GENERATION."""
    WebDriverWait(browser, SAVE_BOUND_SECONDS, POLL_SECONDS).until(
        lambda b: b.execute_script("return document.body.dataset.generation") == str(generation)
    )


def canvas_screenshot(browser: WebDriver) -> NDArray[np.uint8]:
    png = browser.find_element(By.ID, "stage").screenshot_as_png
    return np.asarray(Image.open(io.BytesIO(png)).convert("RGB"))


def current_entry(running: Running, k: int) -> dict[str, Any]:
    return running.state()["manifest"]["sprites"][k]


def drawn_sprite(
    browser: WebDriver, running: Running, entry: dict[str, Any], zoom: int, lut: NDArray[np.uint8] = PALETTE
) -> None:
    """Assert that the sprite of manifest ENTRY (or its silhouette entry) is on
    the screen at its offsets, every pixel a ZOOM x ZOOM block of its palette
    colour (after LUT)."""
    indices = sprite_indices(running.get(f"/set/{running.state()['generation']}/{entry['path']}"))
    shot = canvas_screenshot(browser)
    stage = browser.find_element(By.ID, "stage")
    left = int(stage.get_attribute("data-origin-x")) + entry["x"]
    top = int(stage.get_attribute("data-origin-y")) + entry["y"]
    height, width = indices.shape
    blocks = shot[top * zoom : (top + height) * zoom, left * zoom : (left + width) * zoom]
    assert blocks.shape == (height * zoom, width * zoom, 3)
    blocks = blocks.reshape(height, zoom, width, zoom, 3)
    covered = (indices != 0) & ~anchor_cross(entry, indices.shape)
    expected = lut[indices]
    for dy in range(zoom):
        for dx in range(zoom):
            wrong = np.argwhere(covered & (blocks[:, dy, :, dx] != expected).any(axis=-1))
            assert len(wrong) == 0, f"pixels {wrong[:5].tolist()} of {entry['path']} differ (of {covered.sum()})"


def anchor_cross(entry: dict[str, int], shape: tuple[int, ...]) -> NDArray[np.bool_]:
    """The sprite's pixels under the anchor's cross, which the page draws on top."""
    ys, xs = np.indices(shape[:2])
    x, y = xs + entry["x"], ys + entry["y"]
    return ((x == 0) & (abs(y) <= ANCHOR_ARM)) | ((y == 0) & (abs(x) <= ANCHOR_ARM))


def choose_zoom(browser: WebDriver, zoom: int) -> None:
    browser.find_element(By.CSS_SELECTOR, f"input[name=zoom][value='{zoom}']").click()


@pytest.mark.parametrize("zoom", [1, 2, 4])
def test_the_page_shows_each_view_at_its_offsets_pixel_for_pixel(browser, spider, zoom):
    open_page(browser, spider)
    choose_zoom(browser, zoom)
    drawn_sprite(browser, spider, current_entry(spider, 0), zoom)
    browser.find_element(By.CSS_SELECTOR, ".stepper[data-key=view] [data-step='1']").click()
    assert browser.find_element(By.CSS_SELECTOR, ".stepper[data-key=view] output").text == "2 of 2 · 180°"
    drawn_sprite(browser, spider, current_entry(spider, 1), zoom)


def test_a_saved_description_shows_without_a_reload_and_a_broken_one_keeps_the_set(browser, spider):
    open_page(browser, spider)
    browser.execute_script("window.notReloaded = true")
    config = spider.live_set.config_path
    save(config, description(rotations=3))
    wait_for_generation(browser, 2)
    assert browser.find_element(By.CSS_SELECTOR, ".stepper[data-key=view] output").text == "1 of 3 · 0°"
    drawn_sprite(browser, spider, current_entry(spider, 0), 2)
    assert browser.find_element(By.ID, "status").text == "current"
    seconds = spider.state()["render_seconds"]
    assert re.fullmatch(rf"last render \S+( [AP]M)? \({seconds:.2f} s\)", browser.find_element(By.ID, "rendered").text)

    save(config, description(rotations=3).replace("rotations", "rotatoins"))
    error = browser.find_element(By.ID, "error")
    WebDriverWait(browser, SAVE_BOUND_SECONDS, POLL_SECONDS).until(lambda _: error.is_displayed())
    assert error.text.startswith(f"{config}: unknown key 'views.rotatoins' (allowed in [views]: ")
    assert "\n" not in error.text
    assert browser.find_element(By.ID, "status").text == "not current: the last save failed"
    assert browser.execute_script("return document.body.dataset.generation") == "2"
    drawn_sprite(browser, spider, current_entry(spider, 0), 2)
    assert browser.execute_script("return window.notReloaded") is True


def test_silhouettes_and_seams_are_drawn_when_asked_for(browser, spider):
    open_page(browser, spider)
    choose_zoom(browser, 1)
    entry = current_entry(spider, 0)
    browser.find_element(By.ID, "silhouettes").click()
    drawn_sprite(browser, spider, entry["silhouette"], 1)
    browser.find_element(By.ID, "seams").click()
    stage = browser.find_element(By.ID, "stage")
    left = int(stage.get_attribute("data-origin-x")) + entry["silhouette"]["x"]
    top = int(stage.get_attribute("data-origin-y")) + entry["silhouette"]["y"]
    height, width = sprite_indices(spider.get(f"/set/1/{entry['silhouette']['path']}")).shape
    shot = canvas_screenshot(browser)
    edges = [
        shot[top, left : left + width],
        shot[top + height - 1, left : left + width],
        shot[top : top + height, left],
        shot[top : top + height, left + width - 1],
    ]
    assert all((edge == SEAM_COLOR).all() for edge in edges)


def test_the_remap_picker_recolours_the_remap_shades_and_nothing_else(browser, spider):
    open_page(browser, spider)
    choose_zoom(browser, 2)
    target = 130  # the blue ramp 130-141
    Select(browser.find_element(By.ID, "remap-1")).select_by_value(str(target))
    lut = PALETTE.copy()
    lut[243:255] = PALETTE[target : target + 12]
    entry = current_entry(spider, 0)
    indices = sprite_indices(spider.get(f"/set/1/{entry['path']}"))
    assert ((indices >= 243) & (indices < 255)).any() and ((indices > 0) & (indices < 243)).any()
    drawn_sprite(browser, spider, entry, 2, lut)


def test_the_inspector_shows_the_index_region_and_entry_under_the_cursor(browser, spider):
    open_page(browser, spider)
    choose_zoom(browser, 4)
    Select(browser.find_element(By.ID, "remap-1")).select_by_value("130")
    state = spider.state()
    entry = state["manifest"]["sprites"][0]
    indices = sprite_indices(spider.get(f"/set/1/{entry['path']}"))
    y, x = np.argwhere((indices >= 243) & (indices < 255))[0]
    stage = browser.find_element(By.ID, "stage")
    px = (int(stage.get_attribute("data-origin-x")) + entry["x"] + x) * 4 + 2
    py = (int(stage.get_attribute("data-origin-y")) + entry["y"] + y) * 4 + 2
    size = stage.size
    ActionChains(browser).move_to_element_with_offset(
        stage, px - size["width"] // 2, py - size["height"] // 2
    ).perform()
    assert browser.find_element(By.ID, "index").text == str(indices[y, x])
    assert browser.find_element(By.ID, "region").text == "1 (remap)"
    assert browser.find_element(By.ID, "pixel").text == f"{entry['x'] + x}, {entry['y'] + y}"
    assert f'"path": "{entry["path"]}"' in browser.find_element(By.ID, "entry").text
    if path := os.environ.get(SCREENSHOT_VARIABLE):
        save_page_screenshot(browser, Path(path))


def save_page_screenshot(browser: WebDriver, path: Path) -> None:
    """The page down to the end of its content, as PNG."""
    shot = Image.open(io.BytesIO(browser.get_screenshot_as_png()))
    bottom = browser.execute_script("return Math.ceil(document.querySelector('main').getBoundingClientRect().bottom)")
    shot.crop((0, 0, shot.width, min(shot.height, bottom))).save(path, optimize=True)


class FixedSet:
    """A set made up by the test, served the way the studio serves a live one."""

    def __init__(self, manifest: dict[str, Any], files: dict[str, bytes]) -> None:
        self.manifest, self.files = manifest, files
        self.closed = threading.Event()

    def snapshot(self) -> dict[str, Any]:
        return {
            "version": 1,
            "model": "pieces.glb",
            "status": "current",
            "error": None,
            "generation": 1,
            "rendered_at": 0.0,
            "render_seconds": 0.0,
            "warnings": [],
            "manifest": self.manifest,
        }

    def file(self, generation: str, name: str) -> bytes | None:
        return self.files.get(name) if generation == "1" else None

    def wait_for_change(self, version: int, timeout: float) -> int | None:
        return None if self.closed.wait(timeout) else version


# A 2 x 2 footprint in two frames: each piece a solid block of its own colour,
# its offsets relative to its tile's drawing origin.
PIECE_SIZE = (8, 6)
PIECE_OFFSETS = (-4, -3)
TILE_ORIGINS = {(0, 0): (-32, 0), (1, 0): (0, -16), (0, 1): (0, 16), (1, 1): (32, 0)}


def piece_index(frame: int, tile: tuple[int, int]) -> int:
    return 22 + 12 * (2 * frame + tile[0]) + 2 * tile[1]


@pytest.fixture
def pieces() -> Iterator[Running]:
    entries, files = [], {}
    for frame in range(2):
        for tile in TILE_ORIGINS:
            name = f"pieces_f{frame}_t{tile[0]}{tile[1]}.png"
            pixels = np.full(PIECE_SIZE[::-1], piece_index(frame, tile), dtype=np.uint8)
            files[name] = encode_indexed_png(pixels, PALETTE)
            entries.append(
                {
                    "path": name,
                    "x": PIECE_OFFSETS[0],
                    "y": PIECE_OFFSETS[1],
                    "rotation": 0.0,
                    "tilt": 0.0,
                    "tilt_axis": "x",
                    "frame": frame,
                    "tile": list(tile),
                }
            )
    fixed = FixedSet({"model": "pieces.glb", "sprites": entries}, files)
    server = StudioServer(("127.0.0.1", 0), fixed)  # type: ignore[arg-type]
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    yield Running(server, Path())
    fixed.closed.set()
    server.shutdown()
    server.server_close()


def shown_tiles(browser: WebDriver, frame: int) -> set[tuple[int, int]]:
    """The tiles of FRAME whose piece is on the screen, each exactly at its place."""
    shot = canvas_screenshot(browser)
    stage = browser.find_element(By.ID, "stage")
    ox, oy = int(stage.get_attribute("data-origin-x")), int(stage.get_attribute("data-origin-y"))
    shown = set()
    for tile, (x, y) in TILE_ORIGINS.items():
        left, top = ox + x + PIECE_OFFSETS[0], oy + y + PIECE_OFFSETS[1]
        block = shot[top : top + PIECE_SIZE[1], left : left + PIECE_SIZE[0]]
        if (block == PALETTE[piece_index(frame, tile)]).all(axis=-1).sum() > block.shape[0] * block.shape[1] // 2:
            # Only the anchor's cross may lie over a piece.
            assert (block == PALETTE[piece_index(frame, tile)]).all(axis=-1)[~cross_mask(x, y)].all()
            shown.add(tile)
    return shown


def cross_mask(x: int, y: int) -> NDArray[np.bool_]:
    return anchor_cross({"x": x + PIECE_OFFSETS[0], "y": y + PIECE_OFFSETS[1]}, PIECE_SIZE[::-1])


def test_tile_pieces_stand_on_their_tiles_and_step_with_the_frames(browser, pieces):
    open_page(browser, pieces)
    choose_zoom(browser, 1)
    tile_stepper = browser.find_element(By.CSS_SELECTOR, ".stepper[data-key=tile]")
    frame_stepper = browser.find_element(By.CSS_SELECTOR, ".stepper[data-key=frame]")
    assert tile_stepper.is_displayed() and frame_stepper.is_displayed()
    assert tile_stepper.find_element(By.TAG_NAME, "output").text == "all 4"
    assert shown_tiles(browser, 0) == set(TILE_ORIGINS)

    tile_stepper.find_element(By.CSS_SELECTOR, "[data-step='1']").click()
    assert tile_stepper.find_element(By.TAG_NAME, "output").text == "1 of 4 · [0,0]"
    assert shown_tiles(browser, 0) == {(0, 0)}

    frame_stepper.find_element(By.CSS_SELECTOR, "[data-step='1']").click()
    assert frame_stepper.find_element(By.TAG_NAME, "output").text == "2 of 2"
    assert shown_tiles(browser, 1) == {(0, 0)} and shown_tiles(browser, 0) == set()
