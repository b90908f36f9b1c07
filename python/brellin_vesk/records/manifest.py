"""The manifest of a sprite set: what a game's build reads to place the sprites."""

from __future__ import annotations

MANIFEST_NAME = "manifest.json"
# Manifest key names of a sprite's offsets, by the option's value.
OFFSET_KEYS: dict[str, tuple[str, str]] = {"x/y": ("x", "y"), "x_offset/y_offset": ("x_offset", "y_offset")}
