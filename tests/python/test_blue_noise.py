"""The checked-in blue-noise threshold map, its generator and the renderer's
use of it."""

import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import _vesk_renderer as vr
from module_scenes import IDENTITY, material, quad, ready_context

ROOT = pathlib.Path(__file__).resolve().parents[2]
GENERATOR = ROOT / "tools" / "generate_blue_noise.py"
TABLE = ROOT / "core" / "palette" / "blue_noise.inc"
SIZE = 64

ROW_STARTS = {
    0: [764, 435, 1813, 3842, 2309, 2027, 3586, 2839, 3742, 1510, 1819, 2273, 3932, 2491, 2802, 3793],
    1: [3070, 2428, 1527, 887, 2611, 1333, 51, 1050, 301, 2672, 721, 3336, 1338, 466, 1846, 1194],
}


def read_table(path):
    rows = [line for line in path.read_text().splitlines() if not line.startswith("//")]
    return np.array([[int(v) for v in re.findall(r"\d+", row)] for row in rows])


@pytest.fixture(scope="module")
def table():
    return read_table(TABLE)


def test_generator_reproduces_the_committed_table(tmp_path):
    output = tmp_path / "blue_noise.inc"
    subprocess.run([sys.executable, str(GENERATOR), str(output)], check=True)
    assert output.read_bytes() == TABLE.read_bytes()


def test_the_renderer_dithers_by_the_table_at_screen_positions(table):
    # A flat grey between two shades of a remap region, whose indices count the
    # shades from dark to light: the lighter one shows exactly where the
    # threshold under the pixel's screen position is high.
    grey = ((83 / 255 + 0.055) / 1.055) ** 2.4
    flat = material(flags=vr.MATERIAL_NO_AO, region=1, ambient_color=(grey, grey, grey))
    floor = dict(quad(), vertices=quad()["vertices"] * 8, materials=[flat, flat])
    sprite = ready_context(floor, lights=[], dither_mode=vr.DITHER_BLUE_NOISE).render_view(IDENTITY)
    rows, columns = np.nonzero(sprite["pixels"])
    thresholds = table[(sprite["y_offset"] + rows) % SIZE, (sprite["x_offset"] + columns) % SIZE]
    assert len(np.unique(thresholds)) == SIZE * SIZE
    shades = sprite["pixels"][rows, columns][np.argsort(thresholds, kind="stable")].astype(int)
    assert len(np.unique(shades)) == 2
    assert np.all(np.diff(shades) >= 0)


def test_table_holds_every_threshold_once(table):
    assert table.shape == (SIZE, SIZE)
    assert sorted(table.ravel().tolist()) == list(range(SIZE * SIZE))


@pytest.mark.parametrize("row", sorted(ROW_STARTS))
def test_rows_begin_with_the_fixed_values(table, row):
    assert table[row, :16].tolist() == ROW_STARTS[row]


def low_frequency_share(values, radius):
    """Share of the spectrum's energy (DC excluded) within the given radius."""
    spectrum = np.abs(np.fft.fft2(values - values.mean())) ** 2
    frequency = np.fft.fftfreq(SIZE) * SIZE
    distance = np.hypot(*np.meshgrid(frequency, frequency, indexing="ij"))
    low = (distance > 0) & (distance <= radius)
    return spectrum[low].sum() / spectrum.sum()


@pytest.mark.parametrize("radius", [4, 8, 12])
def test_spectrum_has_little_low_frequency_energy(table, radius):
    # White noise spreads its energy evenly, so its share is close to the
    # share of frequencies in the disc; blue noise keeps far below that.
    white = np.random.default_rng(7).permutation(SIZE * SIZE).reshape(SIZE, SIZE)
    assert low_frequency_share(table.astype(float), radius) < 0.05 * low_frequency_share(white.astype(float), radius)


@pytest.mark.parametrize("level", [64, 410, 1024, 2048, 3500])
def test_every_threshold_level_is_spread_evenly(table, level):
    # Each grey level of ordered dithering shows the cells below one
    # threshold; they must form an even dot pattern at every level. Dots (or
    # holes) about d apart put their energy near frequency SIZE / d, so look
    # well below that.
    minority = min(level, SIZE * SIZE - level)
    radius = min(8.0, SIZE * np.sqrt(minority / (SIZE * SIZE)) / 2)
    dots = (table < level).astype(float)
    white = (np.random.default_rng(7).permutation(SIZE * SIZE).reshape(SIZE, SIZE) < level).astype(float)
    assert low_frequency_share(dots, radius) < 0.25 * low_frequency_share(white, radius)
