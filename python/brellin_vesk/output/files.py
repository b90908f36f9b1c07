"""Writing output so that no reader ever sees half of it.

A single file is written in full under a hidden temporary name beside its
final one, then moved into place with `os.replace`, atomic on one file system.

A folder of files (a sprite set) is written in full into a hidden folder
beside it, which then takes the folder's place: the old folder is renamed
aside, the new one renamed in (the commit point), and what of the old folder
is not its set (a user's own files) moved over before the rest is removed.
Every state a crash can leave on the way is put right by the next commit to
the folder: a partial new folder is removed, an old folder found aside with no
folder in its place is renamed back, and one found aside beside the new
folder gives up a user's files as it would have.

Files are created with mode 0o666 and folders with 0o777, as `open` and
`mkdir` make them, for the system to apply the umask (and a folder's default
ACL) to: reading the umask means setting it for the whole process, which
would change the mode of whatever other threads create meanwhile.
"""

from __future__ import annotations

import contextlib
import errno
import os
import shutil
import stat
import uuid
from collections.abc import Callable, Collection, Mapping
from pathlib import Path

TEMP_SUFFIX = ".vesk-tmp"
FILE_MODE = 0o666
# The hidden folders beside a folder being replaced: its new contents being
# written, the old folder put aside, and the old folder left with only its set.
NEW, OLD, DONE = "new", "old", "done"

type SetNames = Callable[[Path], Collection[str]]


def write_file(path: Path, data: bytes) -> None:
    """PATH holds DATA in full, or what it held before."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temp = path.with_name(f".{path.name}.{uuid.uuid4().hex}{TEMP_SUFFIX}")
    try:
        _write(temp, data)
        os.replace(temp, path)
    except BaseException:
        temp.unlink(missing_ok=True)
        raise
    _sync_folder(path.parent)


def replace_folder(directory: Path, files: Mapping[str, bytes], set_names: SetNames) -> None:
    """Make DIRECTORY hold FILES (plain names) in place of the set it held,
    whose names SET_NAMES gives for a folder; whatever else it holds stays. A
    reader finds the old folder or the new one (or, for the instant between
    the two renames, none), never a mixture of the two."""
    directory = directory.resolve()  # a folder that is a link is replaced where it lies
    new, old = _beside(directory, NEW), _beside(directory, OLD)
    _recover(directory, set_names)
    replacing = _replaceable(directory, files)
    try:
        _fill(new, files, directory if replacing else None)
        if replacing:
            os.rename(directory, old)
        os.rename(new, directory)
        _sync_folder(directory.parent)
        if replacing:
            _retire(old, directory, set_names)
    except BaseException:
        with contextlib.suppress(OSError):  # the next commit tries again
            _recover(directory, set_names)
        raise


def _recover(directory: Path, set_names: SetNames) -> None:
    """Finish or undo a replacement of DIRECTORY that was interrupted."""
    new, old, done = (_beside(directory, role) for role in (NEW, OLD, DONE))
    if old.exists():
        if directory.exists():
            _retire(old, directory, set_names)
        else:
            os.rename(old, directory)
            _sync_folder(directory.parent)
    for leftover in (done, new):
        if leftover.exists():
            shutil.rmtree(leftover)


def _beside(directory: Path, role: str) -> Path:
    return directory.with_name(f".{directory.name}.{role}{TEMP_SUFFIX}")


def _fill(new: Path, files: Mapping[str, bytes], like: Path | None) -> None:
    """NEW made and holding FILES, durably, with the mode of the folder LIKE if given."""
    new.parent.mkdir(parents=True, exist_ok=True)
    os.mkdir(new)
    for name, data in files.items():
        _write(new / name, data)
    if like is not None:
        os.chmod(new, stat.S_IMODE(like.stat().st_mode))
    _sync_folder(new)


def _replaceable(directory: Path, files: Mapping[str, bytes]) -> bool:
    """Whether there is a folder to replace. Refused, as writing FILES into it
    one by one would be: a folder that is a file, or one not writable, or a
    name of FILES that is a folder in it."""
    if not os.path.lexists(directory):
        return False
    if not directory.is_dir():
        raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), str(directory))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), str(directory))
    for name in files:
        path = directory / name
        if path.is_dir() and not path.is_symlink():
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), str(path))
    return True


def _retire(old: Path, directory: Path, set_names: SetNames) -> None:
    """Move into DIRECTORY what of OLD is neither its set nor replaced by the
    new one, then remove OLD. OLD is renamed once nothing of value is left in
    it, so that an interrupted removal is never taken for an old folder."""
    listed = set(set_names(old))
    for entry in old.iterdir():
        target = directory / entry.name
        if not os.path.lexists(target) and not (entry.name in listed and entry.is_file()):
            os.rename(entry, target)
    _sync_folder(directory)
    done = _beside(directory, DONE)
    os.rename(old, done)
    shutil.rmtree(done)
    _sync_folder(directory.parent)


def _write(path: Path, data: bytes) -> None:
    """A new file at PATH holding DATA, on disk before this returns."""
    with os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, FILE_MODE), "wb") as stream:
        stream.write(data)
        stream.flush()
        os.fsync(stream.fileno())


def _sync_folder(directory: Path) -> None:
    """Make the names in DIRECTORY (files added, moved or removed) durable."""
    handle = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(handle)
    finally:
        os.close(handle)
