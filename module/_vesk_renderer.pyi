"""Native renderer (Embree) for Brellin-Vesk-Renderer."""

import typing

import numpy
import numpy.typing

def palette_rgb() -> numpy.typing.NDArray[numpy.uint8]:
    """Return the native Tolvane palette as a (256, 3) uint8 array."""

MATERIAL_HAS_TEXTURE: int
MATERIAL_IS_REMAPPABLE: int
MATERIAL_IS_MASK: int
MATERIAL_NO_AO: int
MATERIAL_BACKGROUND_AA: int
MATERIAL_BACKGROUND_AA_DARK: int
MATERIAL_IS_VISIBLE_MASK: int
MATERIAL_NO_BLEED: int
MATERIAL_IS_FLAT_SHADED: int
MESH_MASK: int
MESH_GHOST: int
LIGHT_HEMI: int
LIGHT_DIFFUSE: int
LIGHT_SPECULAR: int
DITHER_NONE: int
DITHER_FLOYD_STEINBERG: int
DITHER_BAYER: int
DITHER_BLUE_NOISE: int

class Context:
    def __init__(
        self,
        lights: list,
        dither_mode: typing.SupportsInt | typing.SupportsIndex,
        stability: typing.SupportsFloat | typing.SupportsIndex,
        upt: typing.SupportsFloat | typing.SupportsIndex,
    ) -> None: ...
    def begin_render(self) -> None: ...
    def add_mesh(
        self,
        vertices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
        normals: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
        uvs: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
        faces: typing.Annotated[numpy.typing.ArrayLike, numpy.uint32],
        face_materials: typing.Annotated[numpy.typing.ArrayLike, numpy.uint32],
        materials: list,
        matrix: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
        translation: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
        mask: typing.SupportsInt | typing.SupportsIndex = 0,
    ) -> None: ...
    def finalize_render(self) -> None: ...
    def render_view(self, view: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> dict: ...
    def render_silhouette(self, view: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> dict: ...
    def end_render(self) -> None: ...
