"""Bytes and files: sprite sets and manifests, previews, galleries."""
