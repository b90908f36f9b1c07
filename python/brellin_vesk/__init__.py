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

from .errors import VeskError

# Where each public name lives. They are imported on first use, so that the
# command line starts without NumPy, trimesh and the renderer when it does
# not need them.
_HOMES = {
    "ConfigError": "config",
    "ObjectConfig": "config",
    "load_config": "config",
    "parse_config": "config",
    "DEFAULT_LIGHTS": "lights",
    "Light": "lights",
    "Model": "model",
    "Part": "model",
    "SourceMaterial": "model",
    "load_model": "model",
    "OutputOptions": "output",
    "commit_sprite_set": "output",
    "encode_indexed_png": "output",
    "encode_sprite_set": "output",
    "write_sprite_set": "output",
    "Pack": "pack",
    "load_pack": "pack",
    "BuildOptions": "pack_build",
    "PackReport": "pack_build",
    "build_pack": "pack_build",
    "ModelResult": "pipeline",
    "Timings": "pipeline",
    "render_model": "pipeline",
    "RenderedView": "render",
    "RenderSettings": "render",
    "Sprite": "render",
    "render_views": "render",
    "Submission": "scene",
    "auto_units_per_tile": "scene",
    "prepare_scene": "scene",
    "View": "views",
    "view_list": "views",
    # Reading the installed version costs more than all of the command line.
    "__version__": "version",
}

if TYPE_CHECKING:
    from .config import ConfigError, ObjectConfig, load_config, parse_config
    from .lights import DEFAULT_LIGHTS, Light
    from .model import Model, Part, SourceMaterial, load_model
    from .output import OutputOptions, commit_sprite_set, encode_indexed_png, encode_sprite_set, write_sprite_set
    from .pack import Pack, load_pack
    from .pack_build import BuildOptions, PackReport, build_pack
    from .pipeline import ModelResult, Timings, render_model
    from .render import RenderedView, RenderSettings, Sprite, render_views
    from .scene import Submission, auto_units_per_tile, prepare_scene
    from .version import __version__
    from .views import View, view_list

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


