"""The pack file: a whole object set rendered at one scale.

A TOML file whose top level holds the settings every object shares (any key
of an object description), and an `[[objects]]` list:

    units_per_tile = 1.5            # one scale for the whole pack (omit: from the largest object)
    dither = "bayer"
    [views]
    rotations = 8

    [[objects]]
    model = "models/chair.obj"      # relative to the pack file
    name = "chair"                  # output folder and file names (default: the model's name)
    description = "chair.toml"      # its own description (optional)
    up_axis = "z"                   # and any description key as an override
    scale = 0.01                    # e.g. a model in centimetres among metres
    [objects.views]
    rotations = 16

    [[objects]]
    model = "models/rocks/*.ply"    # a glob: one object per model file it matches

An object's settings are the shared ones, then its description's, then its
own keys, later ones winning; tables merge key by key, arrays (lights, tilts)
replace as a whole. Every mistake is refused with a `ConfigError` that names
the pack file, the object and the key.
"""

from __future__ import annotations

import dataclasses
import glob
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from ..base.errors import VeskError
from ..loading.formats import SUPPORTED_SUFFIXES, check_model_path
from .config import load_config, parse_config, read_description
from .names import is_pattern
from .schema import ConfigError, Key, Table, read_toml
from .settings import ObjectConfig

OBJECT_KEYS = ("model", "name", "description")
# Keys of the pack's own, not of an object description.
SCALE_KEY = "units_per_tile"
NAME_FORBIDDEN = '/\\:*?"<>|'


@dataclass(frozen=True)
class PackObject:
    """One object of the pack: its model, its output name (the folder and the
    stem of its files) and its complete description, scale not yet set."""

    name: str
    model: Path
    config: ObjectConfig
    entry: str  # where it is declared, 'objects[2]', for messages


@dataclass(frozen=True)
class Pack:
    path: Path
    units_per_tile: float | None
    objects: tuple[PackObject, ...]

    @property
    def shared_scale(self) -> bool:
        return self.units_per_tile is not None


def load_pack(path: str | Path) -> Pack:
    """Read and check a pack file; models and descriptions are looked up
    relative to it, and every model must exist."""
    path = Path(path)
    data = read_toml(path)
    top = Table(data, Key(str(path), ()))
    shared = read_description(top)
    entries = top.get("objects", _object_list, None)
    top.refuse_unknown()
    if not entries:
        raise ConfigError(f"{path}: a pack needs an [[objects]] list, each with a 'model'")
    base = _optional_names({key: value for key, value in data.items() if key not in ("objects", SCALE_KEY)})
    objects = [obj for i, item in enumerate(entries) for obj in _objects(path, i, item, base)]
    _refuse_shared_names(path, objects)
    return Pack(path=path, units_per_tile=shared.units_per_tile, objects=tuple(objects))


def _object_list(value: object, key: Key) -> list[dict[str, Any]]:
    if not isinstance(value, list) or not all(isinstance(item, dict) for item in value):
        raise key.error("an array of tables ([[objects]])", value)
    return value


def _objects(pack: Path, index: int, item: dict[str, Any], base: dict[str, Any]) -> list[PackObject]:
    """The objects one [[objects]] entry declares: one, or one per model of a glob."""
    key = Key(str(pack), ("objects", index))
    table = Table(item, key)
    pattern = table.get("model", _text, None)
    name = table.get("name", _output_name, None)
    description = table.get("description", _text, None)
    _refuse_own_scale(f"{pack}: '{key.child(SCALE_KEY)}'", read_description(table))
    table.allowed.remove(SCALE_KEY)  # the pack's alone: not offered as an object's key
    table.refuse_unknown()
    if pattern is None:
        raise ConfigError(f"{pack}: '{key}' needs a 'model' (a model file or a glob, relative to the pack file)")
    layers = [base]
    if description is not None:
        layers.append(_description_data(pack, key, description))
    layers.append({k: v for k, v in item.items() if k not in OBJECT_KEYS})
    config = parse_config(_merged(layers), f"{pack}: {key}")
    models = _models(pack, key, pattern)
    if name is not None and is_pattern(pattern):
        raise ConfigError(
            f"{pack}: '{key.child('name')}' cannot name the models of a glob; each is named after its file"
        )
    return [PackObject(name or model.stem, model, config, str(key)) for model in models]


def _optional_names(shared: dict[str, Any]) -> dict[str, Any]:
    """Shared material and mesh entries apply to the objects that have them.
    A plain name that matches nothing is refused as a typo, a pattern is not:
    so each plain name becomes the pattern matching just that name."""
    result = dict(shared)
    for table in ("materials", "meshes"):
        if isinstance(shared.get(table), dict):
            result[table] = {_self_pattern(name): entry for name, entry in shared[table].items()}
    return result


def _self_pattern(name: str) -> str:
    if is_pattern(name):
        return name
    # A one-character set "[c]" matches c alone; '!', '-' and ']' mean more inside one.
    k = next((i for i, c in enumerate(name) if c not in "!-]"), None)
    return name if k is None else f"{name[:k]}[{name[k]}]{name[k + 1 :]}"


def _text(value: object, key: Key) -> str:
    if not isinstance(value, str) or not value.strip():
        raise key.error("a non-empty string", value)
    return value


def _output_name(value: object, key: Key) -> str:
    if not isinstance(value, str) or not value or value.startswith(".") or any(c in NAME_FORBIDDEN for c in value):
        raise key.error(f"a file name (not starting with '.', without any of {NAME_FORBIDDEN})", value)
    return value


def _description_data(pack: Path, key: Key, text: str) -> dict[str, Any]:
    """The object's own description file, checked on its own so that its
    mistakes name it; returned as raw data to merge."""
    path = pack.parent / text
    try:
        _refuse_own_scale(f"{path}: '{SCALE_KEY}'", load_config(path))
    except ConfigError as error:
        raise ConfigError(f"{error} (the description of {key} in {pack})") from None
    return read_toml(path)


def _refuse_own_scale(where: str, config: ObjectConfig) -> None:
    if config.units_per_tile is not None:
        raise ConfigError(
            f"{where}: the whole pack has one scale; set {SCALE_KEY} at the top of the pack file, "
            "or give the object a 'scale' (its model's units are multiplied by it)"
        )


def _merged(layers: Sequence[Mapping[str, Any]]) -> dict[str, Any]:
    """Later layers win; tables merge key by key, everything else is replaced."""
    result: dict[str, Any] = {}
    for layer in layers:
        for name, value in layer.items():
            earlier = result.get(name)
            if isinstance(value, dict) and isinstance(earlier, dict):
                result[name] = _merged([earlier, value])
            else:
                result[name] = value
    return result


def _models(pack: Path, key: Key, pattern: str) -> list[Path]:
    where = f"{pack}: '{key.child('model')}'"
    if not is_pattern(pattern):
        model = pack.parent / pattern
        try:
            check_model_path(model)
        except VeskError as error:
            raise ConfigError(f"{where}: {error}") from None
        return [model]
    full = pattern if Path(pattern).is_absolute() else f"{glob.escape(str(pack.parent))}/{pattern}"
    found = sorted(glob.glob(full, recursive=True))
    models = [Path(p) for p in found if Path(p).is_file() and Path(p).suffix.lower() in SUPPORTED_SUFFIXES]
    if not models:
        raise ConfigError(f"{where}: {pattern!r} matches no model file ({', '.join(SUPPORTED_SUFFIXES)})")
    return models


def _refuse_shared_names(pack: Path, objects: Sequence[PackObject]) -> None:
    """Two objects writing to one folder would overwrite each other."""
    first: dict[str, PackObject] = {}
    for obj in objects:
        earlier = first.setdefault(obj.name.lower(), obj)
        if earlier is not obj:
            raise ConfigError(
                f"{pack}: {earlier.entry} ({earlier.model}) and {obj.entry} ({obj.model}) are both named "
                f"'{obj.name}'; give one of them another 'name'"
            )


def with_scale(obj: PackObject, units_per_tile: float) -> ObjectConfig:
    """The object's description at the pack's scale."""
    return dataclasses.replace(obj.config, units_per_tile=units_per_tile)


def with_overrides(
    pack: Pack, rotations: int | None = None, dither: str | None = None, matching: str | None = None
) -> Pack:
    """The pack with the command line's settings on top of every object's."""
    objects = tuple(
        dataclasses.replace(
            obj, config=obj.config.with_overrides(rotations=rotations, dither=dither, matching=matching)
        )
        for obj in pack.objects
    )
    return dataclasses.replace(pack, objects=objects)
