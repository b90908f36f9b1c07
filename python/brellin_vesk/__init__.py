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

from .config import ConfigError, ObjectConfig, load_config, parse_config
from .errors import VeskError
from .lights import DEFAULT_LIGHTS, Light
from .model import Model, Part, SourceMaterial, load_model
from .output import OutputOptions, commit_sprite_set, encode_indexed_png, encode_sprite_set, write_sprite_set
from .pipeline import ModelResult, Timings, render_model
from .render import RenderedView, RenderSettings, Sprite, render_views
from .scene import Submission, auto_units_per_tile, prepare_scene
from .version import __version__
from .views import View, view_list

__all__ = [
    "DEFAULT_LIGHTS",
    "ConfigError",
    "Light",
    "Model",
    "ModelResult",
    "ObjectConfig",
    "OutputOptions",
    "Part",
    "RenderSettings",
    "RenderedView",
    "SourceMaterial",
    "Sprite",
    "Submission",
    "Timings",
    "VeskError",
    "View",
    "__version__",
    "auto_units_per_tile",
    "commit_sprite_set",
    "encode_indexed_png",
    "encode_sprite_set",
    "load_config",
    "load_model",
    "parse_config",
    "prepare_scene",
    "render_model",
    "render_views",
    "view_list",
    "write_sprite_set",
]
