"""The object description: what a model file cannot say about its sprites.

A TOML file, every key optional:

    units_per_tile = 220.0          # model units along one tile edge
    up_axis = "y"                   # x, y or z, or -x, -y, -z; omitted: the format's (z for STL and 3MF)
    front_axis = "z"                # the axis the model's front faces; omitted: z, or -y when up is z
    rotate = [0.0, 0.0, 0.0]        # degrees about x, then y, then z, to straighten a tilted model
    scale = 1.0                     # model units times this (a pack's objects in other units)
    anchor = "origin"               # origin | base | center: the point drawn at offset 0, 0
    dither = "floyd_steinberg"      # none | floyd_steinberg | bayer | blue_noise
    stability = 1.0                 # colour coarsening step, 1 = off
    material_colors = "srgb"        # srgb | linear: how the file's colour numbers (MTL Kd, ...) are read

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
    one_sided = true                # seen from behind: unlit, not shaded like the front
    alpha_test = false              # the texture's alpha makes no holes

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

import json
from collections.abc import Mapping
from pathlib import Path
from typing import Any

from ..geometry.orientation import parallel
from .choices import DITHER_NAMES, LIGHT_TYPE_NAMES, MATCHING_NAMES, MATERIAL_FLAG_NAMES, MAX_ROTATIONS
from .lights import DEFAULT_LIGHTS, Light, light_from_model_axes
from .schema import (
    ConfigError,
    Key,
    Table,
    boolean,
    choice,
    color,
    direction,
    integer_in,
    is_number,
    named_tables,
    names,
    number_in,
    point,
    positive_number,
    read_toml,
    table_list,
    text,
)
from .settings import (
    ANCHORS,
    AXES,
    DEFAULT_ANCHOR,
    DEFAULT_DITHER,
    DEFAULT_FRAMES,
    DEFAULT_MATCHING,
    DEFAULT_MATERIAL_COLORS,
    MATERIAL_COLOR_SPACES,
    MAX_FOOTPRINT_TILES,
    MAX_FRAMES,
    MAX_ROTATE_DEGREES,
    REGION_COUNT,
    REMAP_REGIONS,
    TILT_AXES,
    Animation,
    MaterialSettings,
    MeshSettings,
    ObjectConfig,
    Spin,
    TiltGroup,
    Views,
)


def load_config(path: str | Path) -> ObjectConfig:
    """Read and check an object description file."""
    return parse_config(read_toml(Path(path)), str(path))


def parse_config(data: Mapping[str, Any], source: str) -> ObjectConfig:
    """Check already parsed TOML data; `source` names it in messages."""
    top = Table(data, Key(source, ()))
    config = read_description(top)
    top.refuse_unknown()
    return config


def read_description(top: Table) -> ObjectConfig:
    """The description keys of a table that may hold other keys too (a pack's
    top level, one of its objects); the caller refuses what is left over."""
    units_per_tile = top.get("units_per_tile", positive_number, None)
    up_axis = top.get("up_axis", _axis, None)
    front_axis = top.get("front_axis", _axis, None)
    if up_axis is not None and front_axis is not None and parallel(up_axis, front_axis):
        raise top.key.child("front_axis").error(f'an axis at right angles to up_axis "{up_axis}"', front_axis)
    return ObjectConfig(
        source=top.key.source,
        units_per_tile=units_per_tile,
        up_axis=up_axis,
        front_axis=front_axis,
        rotate=top.get("rotate", _rotate, (0.0, 0.0, 0.0)),
        scale=top.get("scale", positive_number, 1.0),
        anchor=top.get("anchor", choice(ANCHORS), DEFAULT_ANCHOR),
        dither=top.get("dither", choice(DITHER_NAMES), DEFAULT_DITHER),
        matching=top.get("matching", choice(MATCHING_NAMES), DEFAULT_MATCHING),
        material_colors=top.get("material_colors", choice(MATERIAL_COLOR_SPACES), DEFAULT_MATERIAL_COLORS),
        stability=top.get("stability", number_in(0.0, 255.0), 1.0),
        lights=top.get("lights", table_list(_parse_light), DEFAULT_LIGHTS),
        views=top.table("views", _parse_views, Views()),
        materials=top.get("materials", named_tables(_parse_material), ()),
        meshes=top.get("meshes", named_tables(_parse_mesh), ()),
        footprint=top.table("footprint", _parse_footprint, (1, 1)),
        animation=top.table("animation", _parse_animation, Animation()),
    )


def _axis(value: object, key: Key) -> str:
    name = value[1:] if isinstance(value, str) and value.startswith("+") else value
    if name not in AXES:
        raise key.error("one of " + ", ".join(json.dumps(a) for a in AXES) + ' (a leading "+" may be given)', value)
    return str(name)


def _rotate(value: object, key: Key) -> tuple[float, float, float]:
    limit = MAX_ROTATE_DEGREES
    if not (isinstance(value, list) and len(value) == 3 and all(is_number(v) and -limit <= v <= limit for v in value)):
        raise key.error(f"three angles in degrees from {-limit:g} to {limit:g}, [about x, about y, about z]", value)
    x, y, z = (float(v) for v in value)
    return x, y, z


def _flags(value: object, key: Key) -> frozenset[str]:
    if not isinstance(value, list) or not all(isinstance(v, str) and v in MATERIAL_FLAG_NAMES for v in value):
        raise key.error("an array of flag names from " + ", ".join(json.dumps(f) for f in MATERIAL_FLAG_NAMES), value)
    return frozenset(value)


def _parse_views(table: Table) -> Views:
    return Views(
        rotations=table.get("rotations", integer_in(1, MAX_ROTATIONS), Views.rotations),
        tilts=table.get("tilts", table_list(_parse_tilt), ()),
    )


def _parse_tilt(table: Table) -> TiltGroup:
    if "angle" not in table.data:
        raise ConfigError(f"{table.key.source}: '{table.key}' needs an 'angle' (degrees, -90 to 90)")
    return TiltGroup(
        angle=table.get("angle", number_in(-90.0, 90.0), 0.0),
        axis=table.get("axis", choice(TILT_AXES), "x"),
        rotations=table.get("rotations", integer_in(1, MAX_ROTATIONS), None),
    )


def _parse_light(table: Table) -> Light:
    for required in ("type", "direction"):
        if required not in table.data:
            raise ConfigError(f"{table.key.source}: '{table.key}' needs a '{required}'")
    return light_from_model_axes(
        type=table.get("type", choice(LIGHT_TYPE_NAMES), ""),
        direction=table.get("direction", direction, (0.0, 1.0, 0.0)),
        intensity=table.get("intensity", number_in(0.0, 1000.0), 1.0),
        shadow=table.get("shadow", boolean, False),
    )


def _region_and_flags(table: Table) -> tuple[int | None, frozenset[str]]:
    """An entry's region and flags; a remappable entry's region must be a remap region."""
    region = table.get("region", integer_in(0, REGION_COUNT - 1), None)
    flags = table.get("flags", _flags, frozenset[str]())
    if "remappable" in flags and region is not None and region not in REMAP_REGIONS:
        raise table.key.child("region").error("a remap region (1, 2 or 3) for a remappable surface", region)
    return region, flags


def _parse_material(table: Table) -> MaterialSettings:
    region, flags = _region_and_flags(table)
    return MaterialSettings(
        region=region,
        flags=flags,
        color=table.get("color", color, None),
        specular_color=table.get("specular_color", color, None),
        specular_exponent=table.get("specular_exponent", number_in(0.0, 10000.0), None),
        ambient_color=table.get("ambient_color", color, None),
        one_sided=table.get("one_sided", boolean, None),
        alpha_test=table.get("alpha_test", boolean, None),
    )


def _parse_mesh(table: Table) -> MeshSettings:
    region, flags = _region_and_flags(table)
    return MeshSettings(
        region=region,
        flags=flags,
        mask=table.get("mask", boolean, None),
        ghost=table.get("ghost", boolean, None),
    )


def _parse_footprint(table: Table) -> tuple[int, int]:
    return table.get("tiles", _tile_counts, (1, 1))


def _tile_counts(value: object, key: Key) -> tuple[int, int]:
    if not (
        isinstance(value, list)
        and len(value) == 2
        and all(isinstance(v, int) and not isinstance(v, bool) and 1 <= v <= MAX_FOOTPRINT_TILES for v in value)
    ):
        raise key.error(f"two whole numbers of tiles from 1 to {MAX_FOOTPRINT_TILES}, [along x, along z]", value)
    return value[0], value[1]


def _parse_animation(table: Table) -> Animation:
    return Animation(
        clip=table.get("clip", text, None),
        frames=table.get("frames", integer_in(1, MAX_FRAMES), DEFAULT_FRAMES),
        spins=table.get("spin", table_list(_parse_spin), ()),
    )


def _parse_spin(table: Table) -> Spin:
    for required in ("meshes", "axis"):
        if required not in table.data:
            raise ConfigError(f"{table.key.source}: '{table.key}' needs '{required}'")
    return Spin(
        meshes=table.get("meshes", names, ()),
        axis=table.get("axis", direction, (0.0, 1.0, 0.0)),
        pivot=table.get("pivot", point, (0.0, 0.0, 0.0)),
        turns=table.get("turns", number_in(-1000.0, 1000.0), 1.0),
    )
