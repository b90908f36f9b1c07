"""Model files (glTF 2 / GLB, OBJ with MTL, PLY, OFF, STL, 3MF) to plain arrays.

The scene graph is flattened: every placement of a geometry becomes one `Part`
with its node transform, so a geometry used four times is four parts sharing
the same arrays. Geometry is kept as the file has it; what the renderer needs
beyond that (normals, winding, placement) is decided in `scene`.
"""

from __future__ import annotations

import io
from collections.abc import Iterator
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
from numpy.typing import NDArray
from PIL import Image

from ..base.errors import VeskError
from ..geometry.colors import Rgb, linear_from_srgb8
from .deformation import Clip, Morph, Skin
from .formats import IMPORTER_SUFFIXES, Z_UP_SUFFIXES, check_model_path
from .gltf_checks import check_gltf
from .gltf_motion import read_motion
from .images import IMAGE_SUFFIXES, image_decodes
from .nodes import NodeGraph
from .references import find_reference
from .validation import check_geometry, flat_meshes_warning

# The base colour of surfaces whose file says nothing about colour (STL, a PLY
# without colours, an OBJ without MTL): a light neutral grey that the lights
# can still brighten without washing out.
DEFAULT_COLOR: Rgb = (0.5, 0.5, 0.5)
DEFAULT_SPECULAR_COLOR: Rgb = (0.04, 0.04, 0.04)
DEFAULT_SPECULAR_EXPONENT = 16.0

# The alpha below which an alpha-tested texel is cut away where the file names
# no cutoff (glTF MASK without alphaCutoff, PNG alpha or map_d in an MTL).
DEFAULT_ALPHA_CUTOFF = 0.5
# Textures are stored with 16-bit sizes by the renderer. The loader fits
# textures to it without loading the renderer; a test holds the two equal.
MAX_TEXTURE_SIDE = 65535
GLTF_SUFFIXES = (".gltf", ".glb")


@dataclass(eq=False)
class SourceMaterial:
    """A material as the model file describes it, in the renderer's terms.

    `texture` is linear RGB float32 of shape (H, W, 3) with row 0 at texture
    coordinate v = 0 (the bottom of the image file); without a texture the
    surface has the flat linear colour `color`. `alpha` is the coverage of
    the texture, float32 0..1 of shape (H, W), rows like `texture`; None when
    the file gives none or all of it is opaque. `alpha_cutoff` is set when the
    file asks for alpha testing: texels below it are not there.
    `color_stated` is set when `color` holds the numbers the file states (an
    MTL's Kd, a Collada or FBX diffuse), which the description's
    `material_colors` may read as sRGB; it is clear for colours decoded from
    image bytes and for glTF's, which are linear by definition."""

    name: str
    color: Rgb
    texture: NDArray[np.float32] | None
    specular_color: Rgb = DEFAULT_SPECULAR_COLOR
    specular_exponent: float = DEFAULT_SPECULAR_EXPONENT
    alpha: NDArray[np.float32] | None = None
    alpha_cutoff: float | None = None
    color_stated: bool = False


@dataclass(eq=False)
class Part:
    """One placed geometry: arrays in the geometry's own space and the 4x4
    transform of its scene-graph node. `normals` is None when the file has
    none; `uvs` is all zero when it has no texture coordinates."""

    name: str
    geometry: str
    vertices: NDArray[np.float64]
    normals: NDArray[np.float64] | None
    uvs: NDArray[np.float64]
    faces: NDArray[np.int64]
    face_materials: NDArray[np.int64]
    materials: list[SourceMaterial]
    transform: NDArray[np.float64]
    skin: Skin | None = None
    morph: Morph | None = None

    @property
    def names(self) -> tuple[str, str]:
        """The names an object description can use for this part: the node's
        and the geometry's."""
        return self.name, self.geometry


@dataclass(eq=False)
class Model:
    """Every triangle part of a model file, the files it was read from (the
    model file first), the files it names that are not there, and what had to
    be left out or patched on the way. `node_graph` is None for a model not read
    from a file."""

    path: Path
    parts: list[Part]
    source_files: list[Path]
    missing_files: list[str] = field(default_factory=list)
    warnings: list[str] = field(default_factory=list)
    node_graph: NodeGraph | None = None
    clips: tuple[Clip, ...] = ()


def load_model(path: str | Path) -> Model:
    """Read a model file into parts. Raises `VeskError` for a missing file, an
    unsupported or unreadable format and a file without triangles."""
    path = Path(path)
    check_model_path(path)
    image_warnings = check_gltf(path) if path.suffix.lower() in GLTF_SUFFIXES else []
    resolver = AssetResolver(path.resolve().parent)
    model = Model(path=path, parts=[], source_files=[path], warnings=image_warnings)
    reading = Reading(path, resolver, model.warnings)
    if path.suffix.lower() in IMPORTER_SUFFIXES:
        # Imported here: the native importer loads only for the formats it reads.
        from .imported import read_imported

        skipped = read_imported(model, reading)
    else:
        # Imported here: trimesh (with SciPy and NetworkX) loads only for the formats it reads.
        from .trimesh_reading import read_with_trimesh

        skipped = read_with_trimesh(model, reading)
    graph = model.node_graph
    if not model.parts:
        raise VeskError(f"{path}: the model contains no triangles")
    flat = [p.geometry for p in model.parts if not check_geometry(path, p.geometry, p.vertices, p.faces, p.transform)]
    model.warnings += flat_meshes_warning(path, flat, len(model.parts))
    if skipped:
        model.warnings.append(f"{path}: left out {skipped} geometries without triangles (points or lines)")
    model.source_files += sorted(resolver.used - {path.resolve()})
    # Followed, as exporters write such names, but the set then depends on files that do not move with the model.
    outside = [str(source) for source in model.source_files[1:] if not source.is_relative_to(resolver.directory)]
    if outside:
        model.warnings.append(f"{path}: reads {', '.join(outside)} from outside the model's folder")
    if path.suffix.lower() in GLTF_SUFFIXES and graph is not None:
        model.parts, model.clips = read_motion(path, model.parts, graph, model.warnings)
    model.missing_files = resolver.missing
    model.warnings += [f"{path}: referenced file '{name}' not found; rendered without it" for name in resolver.missing]
    model.warnings += [
        f"{path}: texture '{name}' cannot be decoded as an image; rendered without it" for name in resolver.undecodable
    ]
    return model


def format_up_axis(path: Path) -> str:
    """The up axis a model file of this format has unless its description says otherwise."""
    return "z" if path.suffix.lower() in Z_UP_SUFFIXES else "y"


@dataclass
class Reading:
    """What reading the materials of one model file needs besides the materials."""

    path: Path
    resolver: AssetResolver
    warnings: list[str]

    def warn(self, text: str) -> None:
        self.warnings.append(f"{self.path}: {text}")


def coverage_image(name: str, reading: Reading) -> Image.Image | None:
    """The image file NAME as coverage: its own alpha, or else its brightness
    as alpha. None when it is missing or does not decode."""
    try:
        data = reading.resolver.get(name)
        image = Image.open(io.BytesIO(data))
        image.load()
    except Exception:  # noqa: BLE001 -- missing or undecodable: the resolver reports both
        return None
    if "A" in image.getbands() or "transparency" in image.info:
        return image
    coverage = image.convert("RGBA")
    coverage.putalpha(image.convert("L"))
    return coverage


def phong_exponent(glossiness: float | None) -> float:
    # An MTL without Ns gives 0, which would make the highlight cover everything.
    exponent = float(glossiness) if glossiness is not None else DEFAULT_SPECULAR_EXPONENT
    return exponent if exponent >= 1.0 else DEFAULT_SPECULAR_EXPONENT


def fitted_image(image: Image.Image | None, name: str, reading: Reading) -> Image.Image | None:
    """The image scaled down to what the renderer can store, with a warning."""
    if image is None or max(image.size) <= MAX_TEXTURE_SIDE:
        return image
    reading.warn(
        f"texture of material '{name}' is {image.size[0]}x{image.size[1]} texels; "
        f"scaled down to at most {MAX_TEXTURE_SIDE} per side"
    )
    image = image.copy()
    image.thumbnail((MAX_TEXTURE_SIDE, MAX_TEXTURE_SIDE))
    return image


def texture_array(image: Image.Image | None) -> NDArray[np.float32] | None:
    if image is None:
        return None
    texels = np.asarray(image.convert("RGB"), dtype=np.uint8)
    # The renderer puts texel row 0 at v = 0; image files store the top row first.
    return np.ascontiguousarray(linear_from_srgb8(texels)[::-1])


def alpha_array(image: Image.Image | None, factor: float = 1.0) -> NDArray[np.float32] | None:
    """Coverage 0..1 of an image's alpha channel times `factor`, rows like
    `texture_array`'s; None when all of it is opaque."""
    if image is None:
        return None
    if "A" in image.getbands() or "transparency" in image.info:
        coverage = np.asarray(image.convert("RGBA"), dtype=np.float32)[..., 3] / 255.0
    else:
        coverage = np.ones(image.size[::-1], dtype=np.float32)
    coverage *= np.float32(factor)
    return None if bool(np.all(coverage >= 1.0)) else np.ascontiguousarray(coverage[::-1])


def with_uniform_texture_as_color(material: SourceMaterial) -> SourceMaterial:
    """A texture of one colour is a flat colour, and cheaper to shade as one."""
    texture = material.texture
    if texture is None or texture.size == 0 or not np.all(texture == texture[0, 0]):
        return material
    r, g, b = (float(c) for c in texture[0, 0])
    material.color, material.texture, material.color_stated = (r, g, b), None, False
    return material


def materials_from_face_colors(
    face_colors: NDArray[np.uint8], name: str
) -> tuple[list[SourceMaterial], NDArray[np.int64]]:
    """One flat material per distinct sRGB byte colour of FACE_COLORS (F, 3), and each face's."""
    unique, face_materials = np.unique(face_colors, axis=0, return_inverse=True)
    linear = linear_from_srgb8(unique)
    materials = [
        SourceMaterial(
            name=name if len(unique) == 1 else f"{name}#{i}", color=(float(r), float(g), float(b)), texture=None
        )
        for i, (r, g, b) in enumerate(linear)
    ]
    return materials, face_materials.reshape(-1).astype(np.int64)


class AssetResolver:
    """Serves the readers the files a model refers to (MTL, textures, glTF buffers)
    through `find_reference`, and remembers which were read, which were
    missing and which images do not decode (trimesh drops those silently)."""

    def __init__(self, directory: Path) -> None:
        self.directory = directory
        self.used: set[Path] = set()
        self.missing: list[str] = []
        self.undecodable: list[str] = []

    def get(self, key: str) -> bytes:
        found = find_reference(self.directory, key)
        if found is None:
            if key not in self.missing:
                self.missing.append(key)
            raise FileNotFoundError(key)
        self.used.add(found.resolve())
        data = found.read_bytes()
        if found.suffix.lower() in IMAGE_SUFFIXES and not image_decodes(data) and key not in self.undecodable:
            self.undecodable.append(key)
        return data

    def namespaced(self, namespace: str) -> AssetResolver:
        return AssetResolver(self.directory / namespace)

    def keys(self) -> Iterator[str]:
        return (entry.name for entry in self.directory.iterdir())
