"""The model formats the loader reads, by file suffix.

Kept free of NumPy and trimesh, so that the command lines can name the formats
in their help without loading anything.
"""

from __future__ import annotations

from pathlib import Path

from ..base.errors import VeskError

# Suffix and the name people know the format by, in the order help texts list them.
FORMATS: dict[str, str] = {
    ".glb": "glTF 2/GLB",
    ".gltf": "glTF 2/GLB",
    ".obj": "OBJ",
    ".ply": "PLY",
    ".stl": "STL",
    ".off": "OFF",
    ".3mf": "3MF",
}
SUPPORTED_SUFFIXES = (".glb", ".gltf", ".obj", ".ply", ".off", ".stl", ".3mf")
# Up axes of the formats that are not y-up: 3-D printing (STL) and 3MF, which
# says so, stand models on z.
Z_UP_SUFFIXES = (".stl", ".3mf")


def format_names() -> str:
    """The formats as help texts name them: "glTF 2/GLB, OBJ, PLY, STL, OFF, 3MF"."""
    return ", ".join(dict.fromkeys(FORMATS.values()))


def is_model_file(path: Path) -> bool:
    return path.suffix.lower() in SUPPORTED_SUFFIXES


def check_model_path(path: Path) -> None:
    """Refuse a path that cannot be a model before anything is read from it."""
    if not path.exists():
        raise VeskError(f"{path}: no such file")
    if not path.is_file():
        raise VeskError(f"{path}: not a file")
    if not is_model_file(path):
        raise VeskError(
            f"{path}: unsupported model format '{path.suffix}' (supported: {', '.join(SUPPORTED_SUFFIXES)})"
        )
