"""Whether a sprite set on disk is still what its inputs would give.

A set's manifest records a hash over the tool version, every setting that
shapes the sprites and the contents of the model file and each file it read
(MTL, textures, buffers), and the names of files the model refers to that were
missing; a set is current while all of that is unchanged.
"""

from __future__ import annotations

import dataclasses
import hashlib
import json
import os
from collections.abc import Sequence
from pathlib import Path
from typing import Any

from ..base.version import __version__
from ..description.choices import LIGHT_TYPE_NAMES
from ..description.settings import ObjectConfig
from ..loading.model import find_reference
from ..output.sprite_set import OutputOptions, manifest_files


def config_fingerprint(config: ObjectConfig) -> str:
    """Everything in a description that shapes the sprites, as canonical text
    (the file name itself does not count)."""
    settings = dataclasses.asdict(dataclasses.replace(config, source=None))
    # Light types count by their place in the list of names, as they always
    # have, so that sets written before keep their input hashes.
    for light in settings["lights"]:
        light["type"] = LIGHT_TYPE_NAMES.index(light["type"])
    return json.dumps(settings, sort_keys=True, default=sorted)


def settings_text(config: ObjectConfig, output: OutputOptions) -> str:
    return config_fingerprint(config) + json.dumps(dataclasses.asdict(output), sort_keys=True)


def input_name(model_path: Path, path: Path) -> str:
    """Inputs are recorded relative to the model's directory, so a set stays
    valid when the model's whole directory moves."""
    return Path(os.path.relpath(path.resolve(), model_path.resolve().parent)).as_posix()


def input_hash(model_path: Path, inputs: Sequence[str], settings: str) -> str:
    digest = hashlib.sha256()
    for text in (__version__, settings):
        digest.update(text.encode("utf-8") + b"\0")
    directory = model_path.resolve().parent
    for name in inputs:
        data = (directory / name).read_bytes()
        digest.update(f"{name}\0{len(data)}\0".encode())
        digest.update(data)
    return digest.hexdigest()


def is_current(manifest: dict[str, Any], model_path: Path, directory: Path, settings: str) -> bool:
    inputs = manifest.get("inputs")
    if not isinstance(inputs, list) or not inputs or inputs[0] != model_path.name:
        return False
    if not all((directory / name).is_file() for name in manifest_files(manifest)):
        return False
    # A file the model names that has turned up since changes what it looks like.
    model_directory = model_path.resolve().parent
    missing = manifest.get("missing_inputs", [])
    if not isinstance(missing, list) or any(find_reference(model_directory, str(name)) for name in missing):
        return False
    try:
        return manifest.get("input_hash") == input_hash(model_path, [str(n) for n in inputs], settings)
    except (OSError, ValueError):  # an input has gone, or a name was edited into nonsense: render again
        return False
