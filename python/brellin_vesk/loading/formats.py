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
    ".fbx": "FBX",
    ".dae": "Collada",
    ".3ds": "3DS",
    ".b3d": "B3D",
    ".x": "X",
    ".md2": "MD2",
    ".md5mesh": "MD5",
    ".ms3d": "MS3D",
    ".ase": "ASE",
    ".lwo": "LWO",
    ".ac": "AC3D",
    ".smd": "SMD",
    ".iqm": "IQM",
    ".ogex": "OpenGEX",
}
SUPPORTED_SUFFIXES = tuple(FORMATS)
# The formats read by the native importer; glTF, PLY, STL, OFF and 3MF keep
# their own readers (Draco, face colours, the welding of triangle soups).
OWN_READER_SUFFIXES = (".glb", ".gltf", ".ply", ".stl", ".off", ".3mf")
IMPORTER_SUFFIXES = tuple(suffix for suffix in FORMATS if suffix not in OWN_READER_SUFFIXES)
# Formats the importer knows but reads too badly to render, and what to do instead.
REFUSED_FORMATS: dict[str, str] = {
    ".blend": "Blender files are read only from old Blender versions; export glTF 2 or FBX from Blender",
    ".irrmesh": "IrrMesh files are not read; export glTF 2, FBX or OBJ from the editor",
}
# Up axes of the formats that are not y-up: 3-D printing (STL) and 3MF, which
# says so, stand models on z, and so do the Source engine's SMD files. (The
# importer turns 3DS, ASE, MD2, MD5 and Collada to y-up itself.)
Z_UP_SUFFIXES = (".stl", ".3mf", ".smd")
# The first bytes of archives, which a model file under another name turns
# out to be more often than any other wrong content; 3MF is a zip by design.
ARCHIVES: dict[bytes, str] = {
    b"PK\x03\x04": "zip",
    b"\x1f\x8b": "gzip",
    b"7z\xbc\xaf\x27\x1c": "7-Zip",
    b"Rar!\x1a\x07": "RAR",
}
ARCHIVE_SUFFIXES = {".3mf": "zip"}


def format_names() -> str:
    """The formats as help texts name them: "glTF 2/GLB, OBJ, PLY, STL, OFF, 3MF"."""
    return ", ".join(dict.fromkeys(FORMATS.values()))


def is_model_file(path: Path) -> bool:
    return path.suffix.lower() in SUPPORTED_SUFFIXES


def check_model_path(path: Path) -> None:
    """Refuse a path that cannot be a model before any reader is given it."""
    if not path.exists():
        raise VeskError(f"{path}: no such file")
    if not path.is_file():
        raise VeskError(f"{path}: not a file")
    if path.suffix.lower() in REFUSED_FORMATS:
        raise VeskError(f"{path}: {REFUSED_FORMATS[path.suffix.lower()]}")
    if not is_model_file(path):
        raise VeskError(
            f"{path}: unsupported model format '{path.suffix}' (supported: {', '.join(SUPPORTED_SUFFIXES)})"
        )
    _check_content(path)


def _check_content(path: Path) -> None:
    """Refuse an empty file and an archive under a model's name by their first
    bytes, before any reader makes less of them."""
    try:
        with path.open("rb") as file:
            head = file.read(max(map(len, ARCHIVES)))
    except OSError as error:
        raise VeskError(f"{path}: cannot be read ({error.strerror or error})") from error
    if not head:
        raise VeskError(f"{path}: the file is empty")
    suffix = path.suffix.lower()
    for magic, kind in ARCHIVES.items():
        if head.startswith(magic) and ARCHIVE_SUFFIXES.get(suffix) != kind:
            raise VeskError(
                f"{path}: the file is a {kind} archive, not {FORMATS[suffix]}; unpack it and render the model inside"
            )
