"""Whether the bytes of a texture file are an image Pillow can read."""

from __future__ import annotations

import io

from PIL import Image

IMAGE_SUFFIXES = (".png", ".jpg", ".jpeg", ".bmp", ".tga", ".gif", ".tif", ".tiff", ".webp")


def image_decodes(data: bytes) -> bool:
    """True when Pillow recognises the image and decodes all of it (a check of
    the header and checksums alone passes images whose data is cut short)."""
    try:
        with Image.open(io.BytesIO(data)) as image:
            image.load()
    except Exception:  # noqa: BLE001 -- Pillow raises many kinds for a broken file
        return False
    return True
