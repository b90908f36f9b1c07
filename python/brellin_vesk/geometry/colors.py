"""sRGB bytes to the linear float colours the renderer shades with."""

from __future__ import annotations

import string

import numpy as np
from numpy.typing import NDArray

Rgb = tuple[float, float, float]


def _srgb_to_linear(v: NDArray[np.float64]) -> NDArray[np.float64]:
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


# Indexed by byte value: decoding a texture is then one table lookup per texel.
SRGB8_TO_LINEAR: NDArray[np.float32] = _srgb_to_linear(np.arange(256) / 255.0).astype(np.float32)


def linear_from_srgb(rgb: Rgb) -> Rgb:
    """Decode one sRGB colour of 0..1 components to linear."""
    r, g, b = (float(c) for c in _srgb_to_linear(np.asarray(rgb, dtype=np.float64)))
    return r, g, b


def linear_from_srgb8(rgb: NDArray[np.uint8]) -> NDArray[np.float32]:
    """Decode 8-bit sRGB values of any shape to linear float32 of the same shape."""
    return SRGB8_TO_LINEAR[np.asarray(rgb, dtype=np.uint8)]


def linear_from_hex(text: str) -> Rgb | None:
    """ "#rrggbb" as linear RGB, or None when the text is not of that form."""
    digits = text[1:] if text.startswith("#") else ""
    if len(digits) != 6 or not all(c in string.hexdigits for c in digits):
        return None
    value = int(digits, 16)
    r, g, b = linear_from_srgb8(np.array([value >> 16, (value >> 8) & 255, value & 255]))
    return float(r), float(g), float(b)
