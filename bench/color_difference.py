"""How far a sprite's palette colours are from the shaded colours they were
matched from, with each colour matching of the renderer.

Renders the test models of the assimp package (every file the tool reads under
/usr/share/assimp/models), the project's example models, the furniture of
tools/furniture.py and five fixture cubes (black, pale blue, lilac, pink and
crimson), each in four views with the default description, once per matching
mode, and reports per model and overall the mean colour difference between the
true colour of a pixel (the shaded colour before matching, 8-bit sRGB) and
the palette colour its sprite shows: in OKLab (Euclidean, x100) and as CIEDE2000.
Pixels that show no surface, and the fixed transparent and shadow indices,
are not counted; every surface of these models is in the general region.

Usage: PYTHONPATH=build/tests:python .venv/bin/python bench/color_difference.py
           [--dither MODE] [--json FILE] [--models DIR]
"""

from __future__ import annotations

import argparse
import json
import sys
import tempfile
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import trimesh
from numpy.typing import NDArray

import _vesk_renderer as native
from brellin_vesk import Model, ObjectConfig, Part, SourceMaterial, VeskError, load_model, prepare_scene
from brellin_vesk.description.settings import Views
from brellin_vesk.loading.formats import SUPPORTED_SUFFIXES
from brellin_vesk.render.renderer import DITHER_MODES, native_lights
from brellin_vesk.scene.prepare import auto_units_per_tile
from brellin_vesk.scene.views import view_list

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
import furniture  # noqa: E402

ASSIMP_MODELS = Path("/usr/share/assimp/models")
MATCHINGS = {"linear_rgb": native.MATCH_LINEAR_RGB, "oklab": native.MATCH_OKLAB}
VIEWS = Views(rotations=4)
# The OKLab lightness of the palette's darkest grey: below it, the two
# measures disagree on black (OKLab finds the dark red nearer).
DARKEST_GREY = 0.245
# Palette indices the matching never chooses between: transparent and shadow.
FIXED_INDICES = (0, 1)
# Fixture cubes: name and sRGB colour.
CUBES = {
    "black cube": (0, 0, 0),
    "pale blue cube": (173, 216, 230),
    "lilac cube": (200, 162, 200),
    "pink cube": (255, 192, 203),
    "crimson cube": (220, 20, 60),
}

# Linear sRGB to cone responses, cube-rooted responses to OKLab.
TO_CONE = np.array(
    [
        [0.4122214708, 0.5363325363, 0.0514459929],
        [0.2119034982, 0.6806995451, 0.1073969566],
        [0.0883024619, 0.2817188376, 0.6299787005],
    ]
)
TO_OKLAB = np.array(
    [
        [0.2104542553, 0.7936177850, -0.0040720468],
        [1.9779984951, -2.4285922050, 0.4505937099],
        [0.0259040371, 0.7827717662, -0.8086757660],
    ]
)
# Linear sRGB to CIE XYZ, and the D65 white.
TO_XYZ = np.array(
    [
        [0.4124564, 0.3575761, 0.1804375],
        [0.2126729, 0.7151522, 0.0721750],
        [0.0193339, 0.1191920, 0.9503041],
    ]
)
D65 = np.array([0.95047, 1.0, 1.08883])


def linear(srgb: NDArray[np.uint8]) -> NDArray[np.float64]:
    v = srgb.astype(np.float64) / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def oklab(srgb: NDArray[np.uint8]) -> NDArray[np.float64]:
    return np.cbrt(linear(srgb) @ TO_CONE.T) @ TO_OKLAB.T


def cielab(srgb: NDArray[np.uint8]) -> NDArray[np.float64]:
    t = linear(srgb) @ TO_XYZ.T / D65
    f = np.where(t > (6 / 29) ** 3, np.cbrt(t), t / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], axis=-1)


def ciede2000(lab1: NDArray[np.float64], lab2: NDArray[np.float64]) -> NDArray[np.float64]:
    """CIEDE2000 colour difference of CIELAB colours, row by row."""
    (l1, a1, b1), (l2, a2, b2) = lab1.T, lab2.T
    c_mean = (np.hypot(a1, b1) + np.hypot(a2, b2)) / 2
    g = 0.5 * (1 - np.sqrt(c_mean**7 / (c_mean**7 + 25.0**7)))
    a1, a2 = (1 + g) * a1, (1 + g) * a2
    c1, c2 = np.hypot(a1, b1), np.hypot(a2, b2)
    h1, h2 = np.degrees(np.arctan2(b1, a1)) % 360, np.degrees(np.arctan2(b2, a2)) % 360
    chromatic = c1 * c2 != 0
    dh = (h2 - h1 + 180) % 360 - 180
    dh_big = 2 * np.sqrt(c1 * c2) * np.sin(np.radians(np.where(chromatic, dh, 0) / 2))
    h_sum = h1 + h2
    h_mean = np.where(np.abs(h1 - h2) > 180, np.where(h_sum < 360, h_sum + 360, h_sum - 360), h_sum) / 2
    h_mean = np.where(chromatic, h_mean, h_sum)
    t = (
        1
        - 0.17 * np.cos(np.radians(h_mean - 30))
        + 0.24 * np.cos(np.radians(2 * h_mean))
        + 0.32 * np.cos(np.radians(3 * h_mean + 6))
        - 0.20 * np.cos(np.radians(4 * h_mean - 63))
    )
    l_mean, c_mean = (l1 + l2) / 2, (c1 + c2) / 2
    s_l = 1 + 0.015 * (l_mean - 50) ** 2 / np.sqrt(20 + (l_mean - 50) ** 2)
    s_c = 1 + 0.045 * c_mean
    s_h = 1 + 0.015 * c_mean * t
    rotation = np.sin(np.radians(60 * np.exp(-(((h_mean - 275) / 25) ** 2))))
    r_t = -rotation * 2 * np.sqrt(c_mean**7 / (c_mean**7 + 25.0**7))
    dl, dc, dh_s = (l2 - l1) / s_l, (c2 - c1) / s_c, dh_big / s_h
    return np.sqrt(dl**2 + dc**2 + dh_s**2 + r_t * dc * dh_s)


@dataclass
class Pairs:
    """The (true colour, palette colour) pairs of every counted pixel of one
    model's views, 8-bit sRGB."""

    shaded: NDArray[np.uint8]
    shown: NDArray[np.uint8]

    def differences(self) -> tuple[float, float]:
        """Mean OKLab difference (x100) and mean CIEDE2000."""
        ok = np.linalg.norm(oklab(self.shaded) - oklab(self.shown), axis=1).mean() * 100
        return float(ok), float(ciede2000(cielab(self.shaded), cielab(self.shown)).mean())

    def not_darker_than(self, lightness: float) -> Pairs:
        """The pairs whose shaded colour has at least this OKLab lightness."""
        kept = oklab(self.shaded)[:, 0] >= lightness
        return Pairs(self.shaded[kept], self.shown[kept])


def cube(name: str, srgb: tuple[int, int, int]) -> Model:
    box = trimesh.creation.box(extents=(1.0, 1.0, 1.0))
    r, g, b = (float(c) for c in linear(np.array(srgb, dtype=np.uint8)))
    part = Part(
        name=name,
        geometry=name,
        vertices=box.vertices,
        normals=None,
        uvs=np.zeros((len(box.vertices), 2)),
        faces=box.faces.astype(np.int64),
        face_materials=np.zeros(len(box.faces), np.int64),
        materials=[SourceMaterial(name=name, color=(r, g, b), texture=None)],
        transform=np.eye(4),
    )
    return Model(path=Path(f"{name}.glb"), parts=[part], source_files=[])


def model_files(directory: Path) -> list[Path]:
    return sorted(
        p for p in directory.rglob("*") if p.suffix.lower() in SUPPORTED_SUFFIXES and "invalid" not in p.parts
    )


def models(assimp: Path, scratch: Path) -> Iterator[tuple[str, Model | Path]]:
    for name, srgb in CUBES.items():
        yield name, cube(name, srgb)
    furniture.main(scratch)
    for name in furniture.MODELS:
        yield name, scratch / f"{name}.glb"
    for path in model_files(ROOT / "examples" / "models"):
        yield f"examples/{path.name}", path
    for path in model_files(assimp):
        yield str(path.relative_to(assimp)), path


def pairs(model: Model, dither: int, matching: int, palette: NDArray[np.uint8]) -> Pairs:
    config = ObjectConfig()
    submissions = prepare_scene(model, config)
    context = native.Context(
        native_lights(config.lights), dither, config.stability, auto_units_per_tile(submissions, VIEWS), matching
    )
    context.begin_render()
    for s in submissions:
        context.add_mesh(
            s.vertices, s.normals, s.uvs, s.faces, s.face_materials, s.materials, s.matrix, s.translation, s.mask
        )
    context.finalize_render()
    shaded, shown = [], []
    for view in view_list(VIEWS):
        result = context.render_view(view.matrix, true_color=True)
        counted = (result["true_color"][..., 3] == 255) & ~np.isin(result["pixels"], FIXED_INDICES)
        shaded.append(result["true_color"][counted][:, :3])
        shown.append(palette[result["pixels"][counted]])
    context.end_render()
    return Pairs(np.concatenate(shaded), np.concatenate(shown))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dither", choices=list(DITHER_MODES), default="none")
    parser.add_argument("--json", type=Path, help="also write the figures as JSON")
    parser.add_argument("--models", type=Path, default=ASSIMP_MODELS, help="the assimp test models")
    args = parser.parse_args()
    palette = native.palette_rgb()
    rows: dict[str, dict[str, tuple[float, float, int]]] = {}
    totals: dict[str, list[Pairs]] = {name: [] for name in MATCHINGS}
    failed = 0
    print(
        f"{'model':<40}"
        + "".join(f" {'OKLab':>8} {'CIEDE2000':>8}" for _ in MATCHINGS)
        + "   ("
        + ", ".join(MATCHINGS)
        + ")"
    )
    with tempfile.TemporaryDirectory() as scratch:
        for name, source in models(args.models, Path(scratch)):
            try:
                model = source if isinstance(source, Model) else load_model(source)
                measured = {m: pairs(model, DITHER_MODES[args.dither], code, palette) for m, code in MATCHINGS.items()}
            except (VeskError, RuntimeError, ValueError) as error:
                print(f"{name}: not measured: {error}", file=sys.stderr)
                failed += 1
                continue
            if not len(measured["linear_rgb"].shaded):
                continue
            rows[name] = {m: (*p.differences(), len(p.shaded)) for m, p in measured.items()}
            for m, p in measured.items():
                totals[m].append(p)
            print(_row(name, rows[name]), flush=True)
    every = {
        m: Pairs(np.concatenate([p.shaded for p in ps]), np.concatenate([p.shown for p in ps]))
        for m, ps in totals.items()
    }
    figures = {
        "all pixels": {m: p.differences() for m, p in every.items()},
        "pixels not darker than the darkest grey": {
            m: p.not_darker_than(DARKEST_GREY).differences() for m, p in every.items()
        },
        "mean of models": {
            m: tuple(float(np.mean([r[m][k] for r in rows.values()])) for k in (0, 1)) for m in MATCHINGS
        },
    }
    print(f"\n{len(rows)} models measured, {failed} not loaded or refused; dither {args.dither}")
    for label, row in figures.items():
        print(f"{label:<40}" + "".join(f" {row[m][0]:8.2f} {row[m][1]:8.2f}" for m in MATCHINGS))
    if args.json:
        args.json.write_text(json.dumps({"dither": args.dither, "models": rows, "overall": figures}, indent=1))


def _row(name: str, row: dict[str, tuple[float, float, int]]) -> str:
    """Model, then OKLab x100 and CIEDE2000 per matching mode."""
    return f"{name[:40]:<40}" + "".join(f" {ok:8.2f} {de:8.2f}" for ok, de, _ in row.values())


if __name__ == "__main__":
    main()
