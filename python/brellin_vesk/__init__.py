"""The Brellin-Vesk sprite tool: from model files to finished sprite sets.

A small library around the native renderer `_vesk_renderer`, and the command
line `vesk-render` built on it::

    from brellin_vesk import load_config, render_model

    result = render_model("engine.glb", load_config("engine.toml"), "sprites")

The steps are available one by one as well: `load_model` reads a model file,
`prepare_scene` applies an object description, `view_list` gives the views,
`render_views` renders them and `write_sprite_set` writes the files
(`encode_sprite_set` to bytes, then `commit_sprite_set` to a directory).
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

from .base.errors import VeskError

# Where each public name lives. They are imported on first use, so that the
# command line starts without NumPy, trimesh and the renderer when it does
# not need them.
_HOMES = {
    "ConfigError": "description.schema",
    "ObjectConfig": "description.settings",
    "load_config": "description.config",
    "parse_config": "description.config",
    "DEFAULT_LIGHTS": "description.lights",
    "Light": "description.lights",
    "Model": "loading.model",
    "Part": "loading.model",
    "SourceMaterial": "loading.model",
    "load_model": "loading.model",
    "OutputOptions": "output.sprite_set",
    "commit_sprite_set": "output.sprite_set",
    "encode_indexed_png": "output.sprite_set",
    "encode_sprite_set": "output.sprite_set",
    "write_sprite_set": "output.sprite_set",
    "Pack": "description.pack",
    "load_pack": "description.pack",
    "BuildOptions": "build.pack_build",
    "PackReport": "build.pack_build",
    "build_pack": "build.pack_build",
    "ModelResult": "build.pipeline",
    "Timings": "build.pipeline",
    "render_model": "build.pipeline",
    "RenderedView": "records.sprite",
    "RenderSettings": "render.sprites",
    "Sprite": "records.sprite",
    "TrueColour": "records.sprite",
    "render_views": "render.sprites",
    "Submission": "render.submission",
    "auto_units_per_tile": "scene.prepare",
    "prepare_scene": "scene.prepare",
    "View": "records.view",
    "view_list": "scene.views",
    # Reading the installed version costs more than all of the command line.
    "__version__": "base.version",
}

if TYPE_CHECKING:
    from .base.version import __version__
    from .build.pack_build import BuildOptions, PackReport, build_pack
    from .build.pipeline import ModelResult, Timings, render_model
    from .description.config import load_config, parse_config
    from .description.lights import DEFAULT_LIGHTS, Light
    from .description.pack import Pack, load_pack
    from .description.schema import ConfigError
    from .description.settings import ObjectConfig
    from .loading.model import Model, Part, SourceMaterial, load_model
    from .output.sprite_set import (
        OutputOptions,
        commit_sprite_set,
        encode_indexed_png,
        encode_sprite_set,
        write_sprite_set,
    )
    from .records.sprite import RenderedView, Sprite, TrueColour
    from .records.view import View
    from .render.sprites import RenderSettings, render_views
    from .render.submission import Submission
    from .scene.prepare import auto_units_per_tile, prepare_scene
    from .scene.views import view_list

__all__ = sorted([*_HOMES, "VeskError"])


def __getattr__(name: str) -> Any:
    home = _HOMES.get(name)
    if home is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{home}", __name__), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(__all__)
