"""A checked object description as frozen dataclasses, and its defaults."""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass

from ..geometry.colors import Rgb
from .lights import DEFAULT_LIGHTS, Light

# The axes a description may name for a model's up and front ("+x" is "x").
AXES = ("x", "-x", "y", "-y", "z", "-z")


# A straightening turn, in degrees about each axis.
MAX_ROTATE_DEGREES = 360.0


ANCHORS = ("origin", "base", "center")


TILT_AXES = ("x", "z")


# The region numbers a description may give, and the remap regions among
# them, which descriptions are checked against without loading the renderer;
# a test holds them equal to the renderer's table.
REGION_COUNT = 8


# Regions of the palette whose output is a remap ramp; remappable surfaces belong there.
REMAP_REGIONS = (1, 2, 3)


MAX_FOOTPRINT_TILES = 64


MAX_FRAMES = 1024


DEFAULT_FRAMES = 8


# No dithering: a flat face stays one palette colour in every view, as a sprite
# artist paints it. Error diffusion settles into a fixed two- or three-colour
# pattern on flat faces (sometimes with a shade of another ramp), and the
# ordered modes leave their grid there; they pay off on smooth, untextured
# curves, where a description can ask for them.
DEFAULT_DITHER = "none"


# Palette colours picked by eye: over the assimp test models, the examples,
# the furniture and the fixture cubes the sprites lie nearer the shaded
# colours in OKLab and by CIEDE2000 than with linear RGB, and black surfaces
# take the greys instead of the dark red (bench/color_difference.py).
DEFAULT_MATCHING = "oklab"


# The bottom centre of the bounds: the object stands on its tile and turns
# about its own middle, wherever its file put the origin.
DEFAULT_ANCHOR = "base"
# How the colour numbers a model file states (an MTL's Kd and Ks, a Collada or
# FBX colour) are read. Their makers' own pictures show them as screen colours
# (sRGB): Collada_Sample.jpg draws its letters' diffuse (0.816, 0.345, 0.310)
# with those channel ratios, which a linear reading would wash out, and the
# 3ds Max and LightWave MTL exporters write colour-picker bytes (211/255 ...).
# glTF states linear values by definition and is read so whatever this says.
MATERIAL_COLOR_SPACES = ("srgb", "linear")
DEFAULT_MATERIAL_COLORS = "srgb"


@dataclass(frozen=True)
class TiltGroup:
    """Images tilted by `angle` degrees about the object's `axis`, then turned
    like the main images; `rotations` None means as many as the main group."""

    angle: float
    axis: str = "x"
    rotations: int | None = None


@dataclass(frozen=True)
class Views:
    rotations: int = 8
    tilts: tuple[TiltGroup, ...] = ()


@dataclass(frozen=True)
class Spin:
    """Meshes (names or patterns) turned `turns` times round over the
    animation about `axis` through `pivot`, in the model's own axes: y up
    and front along z once up_axis, front_axis and rotate are applied, in
    the file's units."""

    meshes: tuple[str, ...]
    axis: tuple[float, float, float]
    pivot: tuple[float, float, float] = (0.0, 0.0, 0.0)
    turns: float = 1.0


@dataclass(frozen=True)
class Animation:
    """`frames` images per view, of the model file's animation clip `clip` and the spins;
    without an [animation] table there is one frame, the rest pose."""

    clip: str | None = None
    frames: int = 1
    spins: tuple[Spin, ...] = ()


@dataclass(frozen=True)
class MaterialSettings:
    """What a `[materials."name"]` entry may set; None keeps the model's value."""

    region: int | None = None
    flags: frozenset[str] = frozenset()
    color: Rgb | None = None
    specular_color: Rgb | None = None
    specular_exponent: float | None = None
    ambient_color: Rgb | None = None
    # True: a surface seen from behind stays unlit, as the model's own
    # renderer would cull or darken it; by default it is lit like its front.
    one_sided: bool | None = None
    # False: the material's alpha is not tested, the surface is whole.
    alpha_test: bool | None = None


@dataclass(frozen=True)
class MeshSettings:
    """What a `[meshes."name"]` entry may set; region and flags apply to every
    material of the mesh and win over the material's entries."""

    region: int | None = None
    flags: frozenset[str] = frozenset()
    mask: bool | None = None
    ghost: bool | None = None


@dataclass(frozen=True)
class ObjectConfig:
    """A complete, checked object description. `source` is the file it came
    from (None for the defaults); pattern entries keep their file order."""

    source: str | None = None
    units_per_tile: float | None = None
    up_axis: str | None = None  # None: the model format's own
    front_axis: str | None = None  # None: z, or -y when the up axis is z
    rotate: tuple[float, float, float] = (0.0, 0.0, 0.0)  # degrees about x, then y, then z
    scale: float = 1.0  # model units times this before anything else
    anchor: str = DEFAULT_ANCHOR
    dither: str = DEFAULT_DITHER
    matching: str = DEFAULT_MATCHING
    material_colors: str = DEFAULT_MATERIAL_COLORS
    stability: float = 1.0
    lights: tuple[Light, ...] = DEFAULT_LIGHTS
    views: Views = Views()
    materials: tuple[tuple[str, MaterialSettings], ...] = ()
    meshes: tuple[tuple[str, MeshSettings], ...] = ()
    footprint: tuple[int, int] = (1, 1)
    animation: Animation = Animation()

    def with_overrides(
        self, rotations: int | None = None, dither: str | None = None, matching: str | None = None
    ) -> ObjectConfig:
        """The description with the command line's settings on top."""
        views = self.views if rotations is None else dataclasses.replace(self.views, rotations=rotations)
        return dataclasses.replace(self, views=views, dither=dither or self.dither, matching=matching or self.matching)
