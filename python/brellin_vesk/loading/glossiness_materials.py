"""glTF materials in the specular-glossiness workflow, read as the
metallic-roughness materials the rest of the loader knows.

trimesh's own conversion takes a palette PNG's indices for grey levels (the
diffuse texture comes out colourless) and moves the colour into a
metallic-roughness texture that the sprites do not read. Such a material's
diffuse is the colour of a non-metal, and its glossiness the opposite of
roughness; that is all a sprite shows of it.
"""

from __future__ import annotations

from typing import Any

from PIL import Image
from trimesh.exchange.gltf.extensions import register_handler

EXTENSION = "KHR_materials_pbrSpecularGlossiness"
# The extension's default glossiness: a mirror.
DEFAULT_GLOSSINESS = 1.0


@register_handler(EXTENSION, scope="material")
def _as_metallic_roughness(context: dict[str, Any]) -> dict[str, Any]:
    given = context["parse_textures"](data=context["data"])
    result: dict[str, Any] = {
        "metallicFactor": 0.0,
        "roughnessFactor": 1.0 - float(given.get("glossinessFactor", DEFAULT_GLOSSINESS)),
    }
    if "diffuseFactor" in given:
        result["baseColorFactor"] = given["diffuseFactor"]
    texture = given.get("diffuseTexture")
    if isinstance(texture, Image.Image):
        result["baseColorTexture"] = texture
    return result
