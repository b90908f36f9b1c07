"""Whether the bytes of a texture file are an image Pillow can read."""

from __future__ import annotations

import io

from PIL import Image

IMAGE_SUFFIXES = (".png", ".jpg", ".jpeg", ".bmp", ".tga", ".gif", ".tif", ".tiff", ".webp")


def image_decodes(data: bytes) -> bool:
    """True when Pillow recognises the image and finds its data intact."""
    try:
        with Image.open(io.BytesIO(data)) as image:
            image.verify()
    except Exception:  # noqa: BLE001 -- Pillow raises many kinds for a broken file
        return False
    return True
