"""Checking TOML data: where a value sits, and checks that either return the
value in the type the description holds or raise a `ConfigError` naming the
file, the key and what is allowed there."""

from __future__ import annotations

import json
import math
import tomllib
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, TypeGuard

from ..base.errors import VeskError
from ..geometry.colors import Rgb, linear_from_hex

# Arrays up to this long are quoted in messages; longer ones are described.
SHOWN_ARRAY_LENGTH = 8


class ConfigError(VeskError):
    """A bad object description; the message names the file and the key."""


def key_text(*parts: str | int) -> str:
    """A TOML key as messages show it: `materials."My skin".flags`."""
    return str(Key("", parts))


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


@dataclass(frozen=True)
class Key:
    """Where a value sits: the file and the TOML key, names and array indices."""

    source: str
    parts: tuple[str | int, ...]

    def child(self, part: str | int) -> Key:
        return Key(self.source, (*self.parts, part))

    def __str__(self) -> str:
        text = ""
        for part in self.parts:
            if isinstance(part, int):
                text += f"[{part}]"
            else:
                text += ("." if text else "") + (part if is_bare(part) else json.dumps(part))
        return text

    def error(self, wanted: str, value: object) -> ConfigError:
        return ConfigError(f"{self.source}: '{self}' must be {wanted}, not {show(value)}")


def is_bare(part: str) -> bool:
    return part != "" and all(c.isascii() and (c.isalnum() or c in "_-") for c in part)


def show(value: object) -> str:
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
        return "[" + ", ".join(show(v) for v in value) + "]"
    return str(value)


type Check[T] = Callable[[object, Key], T]


@dataclass
class Table:
    """A TOML table being read: every key read is remembered, so whatever is
    left over afterwards is unknown."""

    data: Mapping[str, Any]
    key: Key
    allowed: list[str] = field(default_factory=list)

    def get[T](self, name: str, check: Check[T], default: T) -> T:
        self.allowed.append(name)
        return check(self.data[name], self.key.child(name)) if name in self.data else default

    def table[T](self, name: str, parse: Callable[[Table], T], default: T) -> T:
        return self.get(name, lambda value, key: parse_table(value, key, parse), default)

    def refuse_unknown(self) -> None:
        for name in self.data:
            if name not in self.allowed:
                where = f"in [{self.key}]" if self.key.parts else "at the top level"
                raise ConfigError(
                    f"{self.key.source}: unknown key '{self.key.child(name)}' "
                    f"(allowed {where}: {', '.join(self.allowed)})"
                )


def parse_table[T](value: object, key: Key, parse: Callable[[Table], T]) -> T:
    if not isinstance(value, dict):
        raise key.error("a table", value)
    table = Table(value, key)
    result = parse(table)
    table.refuse_unknown()
    return result


def is_number(value: object) -> TypeGuard[int | float]:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def number_in(low: float, high: float) -> Check[float]:
    def check(value: object, key: Key) -> float:
        if not is_number(value) or not low <= value <= high:
            raise key.error(f"a number from {low:g} to {high:g}", value)
        return float(value)

    return check


def positive_number(value: object, key: Key) -> float:
    if not is_number(value) or not math.isfinite(value) or value <= 0:
        raise key.error("a positive number", value)
    return float(value)


def integer_in(low: int, high: int) -> Check[int]:
    def check(value: object, key: Key) -> int:
        if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
            raise key.error(f"an integer from {low} to {high}", value)
        return value

    return check


def boolean(value: object, key: Key) -> bool:
    if not isinstance(value, bool):
        raise key.error("true or false", value)
    return value


def choice(options: tuple[str, ...]) -> Check[str]:
    def check(value: object, key: Key) -> str:
        if value not in options:
            raise key.error("one of " + ", ".join(json.dumps(o) for o in options), value)
        return str(value)

    return check


def direction(value: object, key: Key) -> tuple[float, float, float]:
    if (
        not isinstance(value, list)
        or len(value) != 3
        or not all(is_number(v) and math.isfinite(v) for v in value)
        or not any(value)
    ):
        raise key.error("an array of three numbers, not all zero", value)
    x, y, z = (float(v) for v in value)
    return x, y, z


def color(value: object, key: Key) -> Rgb:
    if isinstance(value, str) and (rgb := linear_from_hex(value)) is not None:
        return rgb
    if isinstance(value, list) and len(value) == 3 and all(is_number(v) and 0 <= v < math.inf for v in value):
        r, g, b = (float(v) for v in value)
        return r, g, b
    raise key.error('an sRGB colour "#rrggbb" or three linear values [r, g, b], each 0 or more', value)


def table_list[T](parse: Callable[[Table], T]) -> Check[tuple[T, ...]]:
    def check(value: object, key: Key) -> tuple[T, ...]:
        if not isinstance(value, list):
            raise key.error("an array of tables", value)
        return tuple(parse_table(item, key.child(i), parse) for i, item in enumerate(value))

    return check


def named_tables[T](parse: Callable[[Table], T]) -> Check[tuple[tuple[str, T], ...]]:
    def check(value: object, key: Key) -> tuple[tuple[str, T], ...]:
        if not isinstance(value, dict):
            raise key.error("a table of names, each with a table of settings", value)
        return tuple((name, parse_table(item, key.child(name), parse)) for name, item in value.items())

    return check


def text(value: object, key: Key) -> str:
    if not isinstance(value, str) or not value:
        raise key.error("a name in quotes", value)
    return value


def names(value: object, key: Key) -> tuple[str, ...]:
    if not isinstance(value, list) or not value or not all(isinstance(v, str) and v for v in value):
        raise key.error("an array of mesh names or patterns", value)
    return tuple(value)


def point(value: object, key: Key) -> tuple[float, float, float]:
    if not isinstance(value, list) or len(value) != 3 or not all(is_number(v) and math.isfinite(v) for v in value):
        raise key.error("an array of three numbers", value)
    x, y, z = (float(v) for v in value)
    return x, y, z
