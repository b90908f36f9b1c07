"""The object description: what a model file cannot say about its sprites.

A TOML file, every key optional:

    units_per_tile = 220.0          # model units along one tile edge
    up_axis = "y"                   # "y" or "z"; omitted: the format's (z for STL and 3MF)
    anchor = "origin"               # origin | base | center: the point drawn at offset 0, 0
    dither = "floyd_steinberg"      # none | floyd_steinberg | bayer | blue_noise
    stability = 1.0                 # colour coarsening step, 1 = off

    [views]
    rotations = 8                   # image k is turned by 360/rotations * k degrees
    [[views.tilts]]                 # more images, tilted before they are turned
    angle = 15.0
    axis = "x"
    rotations = 4

    [[lights]]                      # replaces the default set as a whole
    type = "diffuse"                # hemi | diffuse | specular
    direction = [-1.0, 1.6, 0.35]   # towards the light, in the model's own axes
    intensity = 0.75
    shadow = true

    [materials."Material_17"]       # names or glob patterns, applied in file order
    region = 1
    flags = ["remappable"]
    color = "#d98f00"               # or linear [r, g, b]

    [meshes."body_*"]
    ghost = true

    [footprint]
    tiles = [2, 2]                  # tiles along x and z, centred on the anchor

    [animation]
    clip = "Windmill"               # a glTF animation clip
    frames = 8                      # images per view, evenly spaced over the clip
    [[animation.spin]]              # meshes turned about an axis through a pivot
    meshes = ["blades*"]
    axis = [0.0, 0.0, 1.0]
    pivot = [0.0, 2.0, 0.0]
    turns = 1                       # whole turns over the frames

Every mistake is refused with a `ConfigError` that names the file, the key and
what is allowed there.
"""

from __future__ import annotations

import dataclasses
import fnmatch
import json
import math
import tomllib
from collections.abc import Callable, Iterable, Mapping
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, TypeGuard

import _vesk_renderer as native

from .choices import DITHER_NAMES, MAX_ROTATIONS
from .colors import Rgb, linear_from_hex
from .errors import VeskError
from .lights import DEFAULT_LIGHTS, LIGHT_TYPES, Light, light_from_model_axes

# The names are the command line's, which offers them without the renderer.
DITHER_MODES: dict[str, int] = dict(
    zip(
        DITHER_NAMES,
        (native.DITHER_NONE, native.DITHER_FLOYD_STEINBERG, native.DITHER_BAYER, native.DITHER_BLUE_NOISE),
        strict=True,
    )
)

MATERIAL_FLAGS: dict[str, int] = {
    "remappable": native.MATERIAL_IS_REMAPPABLE,
    "mask": native.MATERIAL_IS_MASK,
    "no_ao": native.MATERIAL_NO_AO,
    "background_aa": native.MATERIAL_BACKGROUND_AA,
    "background_aa_dark": native.MATERIAL_BACKGROUND_AA_DARK,
    "visible_mask": native.MATERIAL_IS_VISIBLE_MASK,
    "no_bleed": native.MATERIAL_NO_BLEED,
    "flat_shaded": native.MATERIAL_IS_FLAT_SHADED,
}

UP_AXES = ("y", "z")
ANCHORS = ("origin", "base", "center")
TILT_AXES = ("x", "z")
REGION_COUNT = 8
# Regions of the palette whose output is a remap ramp; remappable surfaces belong there.
REMAP_REGIONS = (1, 2, 3)
# Arrays up to this long are quoted in messages; longer ones are described.
SHOWN_ARRAY_LENGTH = 8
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


class ConfigError(VeskError):
    """A bad object description; the message names the file and the key."""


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

    @property
    def dither_mode(self) -> int:
        return DITHER_MODES[self.dither]

    def with_overrides(self, rotations: int | None = None, dither: str | None = None) -> ObjectConfig:
        """The description with the command line's settings on top."""
        views = self.views if rotations is None else dataclasses.replace(self.views, rotations=rotations)
        return dataclasses.replace(self, views=views, dither=dither or self.dither)

    def fingerprint(self) -> str:
        """Everything that shapes the sprites, as canonical text (the file name
        itself does not count)."""
        settings = dataclasses.asdict(dataclasses.replace(self, source=None))
        return json.dumps(settings, sort_keys=True, default=sorted)


def matching_settings[S](entries: Iterable[tuple[str, S]], names: Iterable[str]) -> list[S]:
    """The entries whose name or glob pattern matches any of `names`, in file order."""
    names = tuple(names)
    return [settings for pattern, settings in entries if any(fnmatch.fnmatchcase(n, pattern) for n in names)]


def key_text(*parts: str | int) -> str:
    """A TOML key as messages show it: `materials."My skin".flags`."""
    return str(_Key("", parts))


def is_pattern(name: str) -> bool:
    return any(c in name for c in "*?[")


def load_config(path: str | Path) -> ObjectConfig:
    """Read and check an object description file."""
    return parse_config(read_toml(Path(path)), str(path))


def read_toml(path: Path) -> dict[str, Any]:
    """The TOML data of a file; a missing, unreadable or malformed one is a `ConfigError`."""
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        raise ConfigError(f"{path}: no such file") from None
    except (OSError, UnicodeDecodeError) as error:
        raise ConfigError(f"{path}: cannot read the file ({error})") from None
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        raise ConfigError(f"{path}: not valid TOML ({error})") from None


def parse_config(data: Mapping[str, Any], source: str) -> ObjectConfig:
    """Check already parsed TOML data; `source` names it in messages."""
    top = _Table(data, _Key(source, ()))
    config = read_description(top)
    top.refuse_unknown()
    return config


def read_description(top: _Table) -> ObjectConfig:
    """The description keys of a table that may hold other keys too (a pack's
    top level, one of its objects); the caller refuses what is left over."""
    return ObjectConfig(
        source=top.key.source,
        units_per_tile=top.get("units_per_tile", _positive_number, None),
        up_axis=top.get("up_axis", _choice(UP_AXES), None),
        anchor=top.get("anchor", _choice(ANCHORS), DEFAULT_ANCHOR),
        dither=top.get("dither", _choice(tuple(DITHER_MODES)), DEFAULT_DITHER),
        stability=top.get("stability", _number_in(0.0, 255.0), 1.0),
        lights=top.get("lights", _table_list(_parse_light), DEFAULT_LIGHTS),
        views=top.table("views", _parse_views, Views()),
        materials=top.get("materials", _named_tables(_parse_material), ()),
        meshes=top.get("meshes", _named_tables(_parse_mesh), ()),
        footprint=top.table("footprint", _parse_footprint, (1, 1)),
        animation=top.table("animation", _parse_animation, Animation()),
    )


# --- the checking machinery -------------------------------------------------


@dataclass(frozen=True)
class _Key:
    """Where a value sits: the file and the TOML key, names and array indices."""

    source: str
    parts: tuple[str | int, ...]

    def child(self, part: str | int) -> _Key:
        return _Key(self.source, (*self.parts, part))

    def __str__(self) -> str:
        text = ""
        for part in self.parts:
            if isinstance(part, int):
                text += f"[{part}]"
            else:
                text += ("." if text else "") + (part if _is_bare(part) else json.dumps(part))
        return text

    def error(self, wanted: str, value: object) -> ConfigError:
        return ConfigError(f"{self.source}: '{self}' must be {wanted}, not {_show(value)}")


def _is_bare(part: str) -> bool:
    return part != "" and all(c.isascii() and (c.isalnum() or c in "_-") for c in part)


def _show(value: object) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return json.dumps(value)
    if isinstance(value, dict):
        return "a table"
    if isinstance(value, list):
        if not value:
            return "an empty array"
        if len(value) > SHOWN_ARRAY_LENGTH:
            return f"an array of {len(value)} values"
        return "[" + ", ".join(_show(v) for v in value) + "]"
    return str(value)


type Check[T] = Callable[[object, _Key], T]


@dataclass
class _Table:
    """A TOML table being read: every key read is remembered, so whatever is
    left over afterwards is unknown."""

    data: Mapping[str, Any]
    key: _Key
    allowed: list[str] = field(default_factory=list)

    def get[T](self, name: str, check: Check[T], default: T) -> T:
        self.allowed.append(name)
        return check(self.data[name], self.key.child(name)) if name in self.data else default

    def table[T](self, name: str, parse: Callable[[_Table], T], default: T) -> T:
        return self.get(name, lambda value, key: _parse_table(value, key, parse), default)

    def refuse_unknown(self) -> None:
        for name in self.data:
            if name not in self.allowed:
                where = f"in [{self.key}]" if self.key.parts else "at the top level"
                raise ConfigError(
                    f"{self.key.source}: unknown key '{self.key.child(name)}' "
                    f"(allowed {where}: {', '.join(self.allowed)})"
                )


def _parse_table[T](value: object, key: _Key, parse: Callable[[_Table], T]) -> T:
    if not isinstance(value, dict):
        raise key.error("a table", value)
    table = _Table(value, key)
    result = parse(table)
    table.refuse_unknown()
    return result


def _is_number(value: object) -> TypeGuard[int | float]:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _number_in(low: float, high: float) -> Check[float]:
    def check(value: object, key: _Key) -> float:
        if not _is_number(value) or not low <= value <= high:
            raise key.error(f"a number from {low:g} to {high:g}", value)
        return float(value)

    return check


def _positive_number(value: object, key: _Key) -> float:
    if not _is_number(value) or not math.isfinite(value) or value <= 0:
        raise key.error("a positive number", value)
    return float(value)


def _integer_in(low: int, high: int) -> Check[int]:
    def check(value: object, key: _Key) -> int:
        if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
            raise key.error(f"an integer from {low} to {high}", value)
        return value

    return check


def _boolean(value: object, key: _Key) -> bool:
    if not isinstance(value, bool):
        raise key.error("true or false", value)
    return value


def _choice(options: tuple[str, ...]) -> Check[str]:
    def check(value: object, key: _Key) -> str:
        if value not in options:
            raise key.error("one of " + ", ".join(json.dumps(o) for o in options), value)
        return str(value)

    return check


def _direction(value: object, key: _Key) -> tuple[float, float, float]:
    if (
        not isinstance(value, list)
        or len(value) != 3
        or not all(_is_number(v) and math.isfinite(v) for v in value)
        or not any(value)
    ):
        raise key.error("an array of three numbers, not all zero", value)
    x, y, z = (float(v) for v in value)
    return x, y, z


def _color(value: object, key: _Key) -> Rgb:
    if isinstance(value, str) and (rgb := linear_from_hex(value)) is not None:
        return rgb
    if isinstance(value, list) and len(value) == 3 and all(_is_number(v) and 0 <= v < math.inf for v in value):
        r, g, b = (float(v) for v in value)
        return r, g, b
    raise key.error('an sRGB colour "#rrggbb" or three linear values [r, g, b], each 0 or more', value)


def _flags(value: object, key: _Key) -> frozenset[str]:
    if not isinstance(value, list) or not all(isinstance(v, str) and v in MATERIAL_FLAGS for v in value):
        raise key.error("an array of flag names from " + ", ".join(json.dumps(f) for f in MATERIAL_FLAGS), value)
    return frozenset(value)


def _table_list[T](parse: Callable[[_Table], T]) -> Check[tuple[T, ...]]:
    def check(value: object, key: _Key) -> tuple[T, ...]:
        if not isinstance(value, list):
            raise key.error("an array of tables", value)
        return tuple(_parse_table(item, key.child(i), parse) for i, item in enumerate(value))

    return check


def _named_tables[T](parse: Callable[[_Table], T]) -> Check[tuple[tuple[str, T], ...]]:
    def check(value: object, key: _Key) -> tuple[tuple[str, T], ...]:
        if not isinstance(value, dict):
            raise key.error("a table of names, each with a table of settings", value)
        return tuple((name, _parse_table(item, key.child(name), parse)) for name, item in value.items())

    return check


# --- the tables -----------------------------------------------------------------


def _parse_views(table: _Table) -> Views:
    return Views(
        rotations=table.get("rotations", _integer_in(1, MAX_ROTATIONS), Views.rotations),
        tilts=table.get("tilts", _table_list(_parse_tilt), ()),
    )


def _parse_tilt(table: _Table) -> TiltGroup:
    if "angle" not in table.data:
        raise ConfigError(f"{table.key.source}: '{table.key}' needs an 'angle' (degrees, -90 to 90)")
    return TiltGroup(
        angle=table.get("angle", _number_in(-90.0, 90.0), 0.0),
        axis=table.get("axis", _choice(TILT_AXES), "x"),
        rotations=table.get("rotations", _integer_in(1, MAX_ROTATIONS), None),
    )


def _parse_light(table: _Table) -> Light:
    for required in ("type", "direction"):
        if required not in table.data:
            raise ConfigError(f"{table.key.source}: '{table.key}' needs a '{required}'")
    return light_from_model_axes(
        type=LIGHT_TYPES[table.get("type", _choice(tuple(LIGHT_TYPES)), "")],
        direction=table.get("direction", _direction, (0.0, 1.0, 0.0)),
        intensity=table.get("intensity", _number_in(0.0, 1000.0), 1.0),
        shadow=table.get("shadow", _boolean, False),
    )


def _region_and_flags(table: _Table) -> tuple[int | None, frozenset[str]]:
    """An entry's region and flags; a remappable entry's region must be a remap region."""
    region = table.get("region", _integer_in(0, REGION_COUNT - 1), None)
    flags = table.get("flags", _flags, frozenset())
    if "remappable" in flags and region is not None and region not in REMAP_REGIONS:
        raise table.key.child("region").error("a remap region (1, 2 or 3) for a remappable surface", region)
    return region, flags


def _parse_material(table: _Table) -> MaterialSettings:
    region, flags = _region_and_flags(table)
    return MaterialSettings(
        region=region,
        flags=flags,
        color=table.get("color", _color, None),
        specular_color=table.get("specular_color", _color, None),
        specular_exponent=table.get("specular_exponent", _number_in(0.0, 10000.0), None),
        ambient_color=table.get("ambient_color", _color, None),
    )


def _parse_mesh(table: _Table) -> MeshSettings:
    region, flags = _region_and_flags(table)
    return MeshSettings(
        region=region,
        flags=flags,
        mask=table.get("mask", _boolean, None),
        ghost=table.get("ghost", _boolean, None),
    )


def _parse_footprint(table: _Table) -> tuple[int, int]:
    return table.get("tiles", _tile_counts, (1, 1))


def _tile_counts(value: object, key: _Key) -> tuple[int, int]:
    if not (
        isinstance(value, list)
        and len(value) == 2
        and all(isinstance(v, int) and not isinstance(v, bool) and 1 <= v <= MAX_FOOTPRINT_TILES for v in value)
    ):
        raise key.error(f"two whole numbers of tiles from 1 to {MAX_FOOTPRINT_TILES}, [along x, along z]", value)
    return value[0], value[1]


def _parse_animation(table: _Table) -> Animation:
    return Animation(
        clip=table.get("clip", _text, None),
        frames=table.get("frames", _integer_in(1, MAX_FRAMES), DEFAULT_FRAMES),
        spins=table.get("spin", _table_list(_parse_spin), ()),
    )


def _text(value: object, key: _Key) -> str:
    if not isinstance(value, str) or not value:
        raise key.error("a name in quotes", value)
    return value


def _names(value: object, key: _Key) -> tuple[str, ...]:
    if not isinstance(value, list) or not value or not all(isinstance(v, str) and v for v in value):
        raise key.error("an array of mesh names or patterns", value)
    return tuple(value)


def _point(value: object, key: _Key) -> tuple[float, float, float]:
    if not isinstance(value, list) or len(value) != 3 or not all(_is_number(v) and math.isfinite(v) for v in value):
        raise key.error("an array of three numbers", value)
    x, y, z = (float(v) for v in value)
    return x, y, z


def _parse_spin(table: _Table) -> Spin:
    for required in ("meshes", "axis"):
        if required not in table.data:
            raise ConfigError(f"{table.key.source}: '{table.key}' needs '{required}'")
    return Spin(
        meshes=table.get("meshes", _names, ()),
        axis=table.get("axis", _direction, (0.0, 1.0, 0.0)),
        pivot=table.get("pivot", _point, (0.0, 0.0, 0.0)),
        turns=table.get("turns", _number_in(-1000.0, 1000.0), 1.0),
    )
