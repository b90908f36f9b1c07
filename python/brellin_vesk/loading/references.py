"""Files a model names, found beside it the way people write their names."""

from __future__ import annotations

from pathlib import Path


def find_reference(directory: Path, name: str) -> Path | None:
    """The file a model names `name`, beside the model: as written, with
    Windows separators ('.\\tex.jpg'), relative even after a leading
    separator ('\\..\\maps\\tex.jpg', as some exporters write it), or by its
    file name in any case in any of these folders. A path from the maker's machine
    ('D:\\work\\models\\maps\\tex.jpg') is also looked for by its last folder
    beside the model's folder (../maps/tex.jpg), as model collections keep them."""
    written = name.strip().replace("\\", "/")
    relative = Path(written)
    beside = [directory.parent / relative.parent.name] if relative.parent.name not in ("", "..") else []
    folders = list(
        dict.fromkeys([(directory / relative).parent, (directory / written.lstrip("/")).parent, directory, *beside])
    )
    candidates = [folder / relative.name for folder in folders]
    wanted = relative.name.lower()
    for folder in folders:
        if folder.is_dir():
            candidates += [entry for entry in sorted(folder.iterdir()) if entry.name.lower() == wanted]
    return next((c for c in candidates if c.is_file()), None)
