"""Native renderer (Embree) for Brellin-Vesk-Renderer."""

import typing

import numpy
import numpy.typing

# The dictionaries the module takes and returns. They are plain dicts at run
# time: the module defines none of these names.

class SpriteDict(typing.TypedDict):
    """One view's sprite. pixels[y, x] is the palette index of column x of row
    y, row 0 at the top; the top-left pixel lies at (x_offset, y_offset) on
    screen."""

    width: int
    height: int
    x_offset: int
    y_offset: int
    pixels: numpy.typing.NDArray[numpy.uint8]

class MaterialDict(typing.TypedDict):
    """One material of add_mesh, colours linear RGB. "texture", an (H, W, 3)
    linear RGB array, is read when flags has MATERIAL_HAS_TEXTURE, "color"
    otherwise."""

    flags: int
    region: int
    specular_exponent: float
    specular_color: typing.Sequence[float]
    ambient_color: typing.Sequence[float]
    color: typing.NotRequired[typing.Sequence[float]]
    texture: typing.NotRequired[numpy.typing.ArrayLike]

class RegionDict(typing.TypedDict):
    """One colour region of the palette: its number, the half-open palette
    index ranges (first, end) its pixels take and whether it is a remap
    region."""

    region: int
    ranges: list[tuple[int, int]]
    remap: bool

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
        materials: list[MaterialDict],
        matrix: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
        translation: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
        mask: typing.SupportsInt | typing.SupportsIndex = 0,
    ) -> None: ...
    def finalize_render(self) -> None: ...
    def render_view(self, view: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> SpriteDict: ...
    def render_silhouette(self, view: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> SpriteDict: ...
    def end_render(self) -> None: ...

def palette_regions() -> list[RegionDict]:
    """Return the palette's colour regions by number, each a dict of the region's
    number ("region"), the half-open palette index ranges (first, end) its
    pixels take ("ranges") and whether it is a remap region ("remap"): index
    first + k of a remap region stands for shade k of a ramp of REMAP_RAMP_LENGTH."""

REMAP_RAMP_LENGTH: int

def projection(upt: typing.SupportsFloat | typing.SupportsIndex) -> numpy.typing.NDArray[numpy.float32]:
    """Return the (3, 3) float32 projection a Context with these units per tile
    renders with: from the view's axes to screen x, screen y (down) and depth,
    in pixels."""

def projection_per_tile() -> numpy.typing.NDArray[numpy.float64]:
    """Return the (3, 3) float64 projection for one unit per tile, with exact
    roots: rows screen x, screen y (down) and depth. The float32 projection of
    a Context (see projection) can differ from it divided by upt in the last
    bits."""

FRAME_MARGIN: int
FRAME_BYTES_PER_PIXEL: int
LIMIT_FRAME_SIZE: int
LIMIT_SCREEN_COORDINATE: float
LIMIT_OFFSET_MIN: int
LIMIT_OFFSET_MAX: int
LIMIT_MESHES: int
LIMIT_TEXTURE_SIDE: int
