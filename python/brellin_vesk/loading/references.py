"""Files a model names, found beside it the way people write their names."""

from __future__ import annotations

from pathlib import Path


def find_reference(directory: Path, name: str) -> Path | None:
    """The file a model names `name`, beside the model: as written, with
    Windows separators ('.\\tex.jpg'), or by its file name in any case."""
    relative = Path(name.strip().replace("\\", "/"))
    candidates = [directory / relative, directory / relative.name]
    if directory.is_dir():
        wanted = relative.name.lower()
        candidates += [entry for entry in sorted(directory.iterdir()) if entry.name.lower() == wanted]
    return next((c for c in candidates if c.is_file()), None)
