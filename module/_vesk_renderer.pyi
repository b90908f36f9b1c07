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

class TrueColorSpriteDict(typing.TypedDict):
    """A shaded view's sprite with the colours it was matched from:
    true_color[y, x] is the shaded colour of sprite pixel (x, y) before any
    matching, as sRGB bytes and an alpha of 255 where a surface is shown, 0
    elsewhere."""

    width: int
    height: int
    x_offset: int
    y_offset: int
    pixels: numpy.typing.NDArray[numpy.uint8]
    true_color: numpy.typing.NDArray[numpy.uint8]

class MaterialDict(typing.TypedDict):
    """One material of add_mesh, colours linear RGB. "texture", an (H, W, 3)
    linear RGB array, is read when flags has MATERIAL_HAS_TEXTURE, "color"
    otherwise. With MATERIAL_ALPHA_TEST, "alpha", an (H, W) coverage array
    laid over texture space like a texture (nearest texel, repeating), and
    "alpha_cutoff" are read too: texels whose alpha is below the cutoff are
    holes for view, shadow and ambient-occlusion rays."""

    flags: int
    region: int
    specular_exponent: float
    specular_color: typing.Sequence[float]
    ambient_color: typing.Sequence[float]
    color: typing.NotRequired[typing.Sequence[float]]
    texture: typing.NotRequired[numpy.typing.ArrayLike]
    alpha: typing.NotRequired[numpy.typing.ArrayLike]
    alpha_cutoff: typing.NotRequired[float]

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
MATERIAL_TWO_SIDED: int
MATERIAL_ALPHA_TEST: int
MESH_MASK: int
MESH_GHOST: int
LIGHT_HEMI: int
LIGHT_DIFFUSE: int
LIGHT_SPECULAR: int
DITHER_NONE: int
DITHER_FLOYD_STEINBERG: int
DITHER_BAYER: int
DITHER_BLUE_NOISE: int
MATCH_LINEAR_RGB: int
MATCH_OKLAB: int

class Context:
    def __init__(
        self,
        lights: list,
        dither_mode: typing.SupportsInt | typing.SupportsIndex,
        stability: typing.SupportsFloat | typing.SupportsIndex,
        upt: typing.SupportsFloat | typing.SupportsIndex,
        matching: typing.SupportsInt | typing.SupportsIndex = 0,
    ) -> None:
        """matching picks how a pixel's colour finds its palette index:
        MATCH_LINEAR_RGB (the default), nearest in linear RGB with error
        diffused in linear RGB; or MATCH_OKLAB, nearest by eye in OKLab, with
        the chroma counted up to five times in the dark, Floyd-Steinberg
        error diffused in OKLab and the ordered modes shifting the lightness.
        Both keep to the palette region of each surface."""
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
    @typing.overload
    def render_view(
        self, view: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], true_color: typing.Literal[True]
    ) -> TrueColorSpriteDict: ...
    @typing.overload
    def render_view(
        self, view: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], true_color: bool = False
    ) -> SpriteDict:
        """With true_color the dictionary also holds "true_color", the shaded
        colours the sprite was matched from (see TrueColorSpriteDict)."""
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
