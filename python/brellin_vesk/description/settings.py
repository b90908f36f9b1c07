"""A checked object description as frozen dataclasses, and its defaults."""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass

from ..geometry.colors import Rgb
from .lights import DEFAULT_LIGHTS, Light

UP_AXES = ("y", "z")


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


# The bottom centre of the bounds: the object stands on its tile and turns
# about its own middle, wherever its file put the origin.
DEFAULT_ANCHOR = "base"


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
    animation about `axis` through `pivot`, in the model's own y-up axes."""

    meshes: tuple[str, ...]
    axis: tuple[float, float, float]
    pivot: tuple[float, float, float] = (0.0, 0.0, 0.0)
    turns: float = 1.0


@dataclass(frozen=True)
class Animation:
    """`frames` images per view, of the glTF clip `clip` and the spins;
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
    anchor: str = DEFAULT_ANCHOR
    dither: str = DEFAULT_DITHER
    stability: float = 1.0
    lights: tuple[Light, ...] = DEFAULT_LIGHTS
    views: Views = Views()
    materials: tuple[tuple[str, MaterialSettings], ...] = ()
    meshes: tuple[tuple[str, MeshSettings], ...] = ()
    footprint: tuple[int, int] = (1, 1)
    animation: Animation = Animation()

    def with_overrides(self, rotations: int | None = None, dither: str | None = None) -> ObjectConfig:
        """The description with the command line's settings on top."""
        views = self.views if rotations is None else dataclasses.replace(self.views, rotations=rotations)
        return dataclasses.replace(self, views=views, dither=dither or self.dither)
