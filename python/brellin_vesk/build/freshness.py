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
from typing import TYPE_CHECKING

from ..base.version import __version__
from ..description.choices import LIGHT_TYPE_NAMES
from ..description.settings import ObjectConfig
from ..loading.references import find_reference
from ..output.sprite_set import OutputOptions
from ..records.manifest import Manifest, read_manifest

if TYPE_CHECKING:
    from ..loading.model import Model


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


def input_names(model: Model) -> list[str]:
    """The files the model was read from, as a manifest records them."""
    return [input_name(model.path, source) for source in model.source_files]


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


def recorded_inputs(manifest: Manifest | None, model_path: Path) -> list[str] | None:
    """The files the model read when the set of MANIFEST was written; None
    without a manifest or when it is another model's."""
    if manifest is None or not manifest.origin.inputs or manifest.origin.inputs[0] != model_path.name:
        return None
    return list(manifest.origin.inputs)


def recorded_hash(manifest: Manifest | None, model_path: Path, settings: str) -> str | None:
    """The hash over SETTINGS and the files the manifest says the model read,
    as those files are now; None when that record cannot be trusted (no
    manifest, another model's, an input gone, a missing file turned up)."""
    inputs = recorded_inputs(manifest, model_path)
    if manifest is None or inputs is None:
        return None
    # A file the model names that has turned up since changes what it looks like.
    model_directory = model_path.resolve().parent
    if any(find_reference(model_directory, name) for name in manifest.origin.missing_inputs):
        return None
    try:
        return input_hash(model_path, inputs, settings)
    except (OSError, ValueError):  # an input has gone, or a name was edited into nonsense
        return None


def current_manifest(model_path: Path, directory: Path, settings: str) -> Manifest | None:
    """The manifest of the set in DIRECTORY while that set is what the model
    and SETTINGS would give: every file it lists is there and the inputs hash
    as recorded. None when the set must be rendered again."""
    manifest = read_manifest(directory)
    if manifest is None or not all((directory / name).is_file() for name in manifest.files()):
        return None
    return manifest if recorded_hash(manifest, model_path, settings) == manifest.origin.input_hash else None
