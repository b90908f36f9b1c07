"""Building a pack: every object at the pack's one scale, in local threads or
on a Dask cluster, with the sets of unchanged objects left alone.

Beside the objects' folders the build writes `pack_index.json` (each object's
folder, manifest and status) and `pack_gallery.png` (the first view of every
object side by side). Objects that left the pack keep their sets, listed as
such in the index, until a build with `prune` removes them; only sets that an
earlier index recorded are ever removed.
"""

from __future__ import annotations

import io
import json
import os
import threading
from collections.abc import Callable, Sequence
from concurrent.futures import Future, ThreadPoolExecutor, as_completed
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any

from ..base.errors import VeskError
from ..base.program import DEFAULT_MAX_SPRITE_SIZE
from ..base.version import __version__
from ..description.pack import Pack, PackObject, with_scale
from ..output.files import write_file
from ..output.gallery import pack_gallery, read_sprite
from ..output.sprite_set import DEFAULT_OUTPUT, OutputOptions, commit_sprite_set
from ..records.manifest import MANIFEST_NAME, read_manifest
from ..render.renderer import palette
from ..scene.prepare import auto_units_per_tile, prepare_scene
from .batch import Cancelled
from .freshness import (
    config_fingerprint,
    current_manifest,
    input_hash,
    input_names,
    recorded_hash,
    recorded_inputs,
    settings_text,
)
from .isolation import load_isolated
from .pipeline import Timings, view_count
from .progress import Progress
from .set_render import SetFiles, SetJob, render_set_files

if TYPE_CHECKING:
    from distributed import Client

INDEX_NAME = "pack_index.json"
GALLERY_NAME = "pack_gallery.png"
BUILT, UNCHANGED, FAILED, LEFT = "built", "unchanged", "failed", "left the pack"
SIZE_SALT = "size\0"
# An object under this share of the largest object's size is warned of: a
# candle beside a wardrobe is about a tenth of its size, a file in other
# units (centimetres among metres) a hundredth.
TINY_SHARE = 1 / 20

type OnView = Callable[[int], None]
type OnDone = Callable[[int, SetFiles], None]


@dataclass(frozen=True)
class BuildOptions:
    output: OutputOptions = DEFAULT_OUTPUT
    jobs: int = 1
    force: bool = False
    prune: bool = False
    max_size: int = DEFAULT_MAX_SPRITE_SIZE


@dataclass
class ObjectResult:
    """What became of one object; its set is in `directory` unless it failed
    (then the previous set, if any, is still there). `traceback` is that of a
    fault of the tool's own."""

    name: str
    model: Path
    directory: Path
    status: str
    sprites: int = 0
    pieces: int = 0
    warnings: list[str] = field(default_factory=list)
    error: str | None = None
    timings: Timings = field(default_factory=Timings)
    traceback: str | None = None


@dataclass
class PackReport:
    out: Path
    units_per_tile: float
    scale_auto: bool
    scale_from: str | None  # the largest object, when the scale was chosen from the objects
    objects: list[ObjectResult]
    left: list[str]  # objects no longer in the pack whose sets were kept
    pruned: list[str]
    gallery: Path | None

    @property
    def index(self) -> Path:
        return self.out / INDEX_NAME

    @property
    def failed(self) -> list[ObjectResult]:
        return [r for r in self.objects if r.status == FAILED]


@dataclass
class _Scale:
    units_per_tile: float
    auto: bool
    source: str | None = None
    sizes: dict[str, dict[str, Any]] = field(default_factory=dict)  # per object: the cache key and its own size
    failures: dict[str, str] = field(default_factory=dict)


def build_pack(
    pack: Pack,
    out: str | Path,
    options: BuildOptions = BuildOptions(),
    client: Client | None = None,
    progress: Progress | None = None,
) -> PackReport:
    """Build every object of PACK into OUT/<name>/: on CLIENT's Dask cluster
    when one is given, else in up to `options.jobs` threads. A failed object
    is reported in its result and the others are built; interrupting cancels
    the work not yet done and leaves every set complete, new or old."""
    out = Path(out)
    progress = progress or Progress(0, enabled=False)
    previous = _read_index(out)
    scale = _pack_scale(pack, out, previous, options.jobs)
    results: dict[str, ObjectResult] = {}
    jobs: list[tuple[PackObject, SetJob]] = []
    for obj in pack.objects:
        directory = out / obj.name
        job = SetJob(obj.model, with_scale(obj, scale.units_per_tile), obj.name, options.output, options.max_size)
        if obj.name in scale.failures:
            error = scale.failures[obj.name]
            results[obj.name] = ObjectResult(obj.name, obj.model, directory, FAILED, error=error)
        elif not options.force and (done := _unchanged_result(obj, job, directory)) is not None:
            results[obj.name] = done
        else:
            jobs.append((obj, job))
    views = {obj.name: view_count(obj.config) for obj in pack.objects}
    for result in results.values():
        progress.advance(views[result.name], result.name)
    _run(jobs, out, options, client, progress, results)
    for obj, warning in _tiny_objects(pack, scale):
        results[obj.name].warnings.append(warning)
    objects = [results[obj.name] for obj in pack.objects]
    left, pruned = _departed(pack, out, previous, options.prune)
    gallery = _write_gallery(out, objects)
    report = PackReport(out, scale.units_per_tile, scale.auto, scale.source, objects, left, pruned, gallery)
    _write_index(pack, report, scale, previous)
    return report


def pack_views(pack: Pack) -> int:
    """The views of every object: the length of the build's progress bar."""
    return sum(view_count(obj.config) for obj in pack.objects)


def _unchanged_result(obj: PackObject, job: SetJob, directory: Path) -> ObjectResult | None:
    manifest = current_manifest(obj.model, directory, settings_text(job.config, job.output))
    if manifest is None:
        return None
    pieces = sum(len(sprite.pieces) for sprite in manifest.sprites)
    return ObjectResult(obj.name, obj.model, directory, UNCHANGED, sprites=len(manifest.sprites), pieces=pieces)


def _run(
    jobs: Sequence[tuple[PackObject, SetJob]],
    out: Path,
    options: BuildOptions,
    client: Client | None,
    progress: Progress,
    results: dict[str, ObjectResult],
) -> None:
    drawn = [0] * len(jobs)

    def on_view(i: int) -> None:
        drawn[i] += 1
        progress.advance(1, jobs[i][0].name)

    def on_done(i: int, files: SetFiles) -> None:
        obj, job = jobs[i]
        results[obj.name] = _committed(obj, out / obj.name, files)
        # A failed object, or one rendered where its views are not counted, is done on the bar too.
        progress.advance(view_count(job.config) - drawn[i], obj.name)

    set_jobs = [job for _, job in jobs]
    if client is not None:
        from .cluster import run_on_cluster

        known = [recorded_inputs(read_manifest(out / obj.name), obj.model) for obj, _ in jobs]
        run_on_cluster(client, set_jobs, known, on_done)
    else:
        _run_locally(set_jobs, options.jobs, on_view, on_done)


def _committed(obj: PackObject, directory: Path, outcome: SetFiles) -> ObjectResult:
    done = outcome.result
    result = ObjectResult(obj.name, obj.model, directory, FAILED, warnings=done.warnings, timings=done.timings)
    if outcome.files is None:
        result.error, result.traceback = done.error, done.traceback
        return result
    try:
        commit_sprite_set(directory, outcome.files)
    except OSError as error:
        result.error = f"{obj.model}: cannot write the sprite set to {directory} ({error.strerror or error})"
        return result
    result.status, result.sprites, result.pieces = BUILT, done.sprites, done.pieces
    return result


def _run_locally(jobs: Sequence[SetJob], threads: int, on_view: OnView, on_done: OnDone) -> None:
    """Up to THREADS sets at once; a KeyboardInterrupt stops the running sets
    at their next view and drops the queued ones."""
    cancel = threading.Event()

    def render(i: int) -> SetFiles:
        def view() -> None:
            if cancel.is_set():
                raise Cancelled
            on_view(i)

        return render_set_files(jobs[i], view)

    with ThreadPoolExecutor(max(1, min(threads, len(jobs))), thread_name_prefix="vesk-pack") as pool:
        futures: dict[Future[SetFiles], int] = {pool.submit(render, i): i for i in range(len(jobs))}
        try:
            for future in as_completed(futures):
                on_done(futures[future], future.result())
        except BaseException:
            cancel.set()
            pool.shutdown(wait=False, cancel_futures=True)
            raise


# --- the scale ------------------------------------------------------------------


def _pack_scale(pack: Pack, out: Path, previous: dict[str, Any], threads: int) -> _Scale:
    """The pack's units per tile; without one in the pack file, the largest
    object's own, each object's size remembered in the index until its model
    or description changes."""
    if pack.units_per_tile is not None:
        return _Scale(pack.units_per_tile, auto=False)
    recorded = {e.get("name"): e.get("size") for e in previous.get("objects", []) if isinstance(e, dict)}
    scale = _Scale(1.0, auto=True)

    def size(obj: PackObject) -> None:
        cached = recorded.get(obj.name)
        key = recorded_hash(read_manifest(out / obj.name), obj.model, _size_settings(obj))
        if key is not None and isinstance(cached, dict) and cached.get("key") == key:
            scale.sizes[obj.name] = cached
            return
        try:
            scale.sizes[obj.name] = _measured_size(obj)
        except VeskError as error:
            scale.failures[obj.name] = " ".join(str(error).splitlines())

    with ThreadPoolExecutor(max(1, threads), thread_name_prefix="vesk-size") as pool:
        list(pool.map(size, pack.objects))
    if scale.sizes:
        sized = [obj.name for obj in pack.objects if obj.name in scale.sizes]  # ties go to the first
        scale.source = max(sized, key=lambda name: float(scale.sizes[name]["units_per_tile"]))
        scale.units_per_tile = float(scale.sizes[scale.source]["units_per_tile"])
    return scale


def _tiny_objects(pack: Pack, scale: _Scale) -> list[tuple[PackObject, str]]:
    """Objects under TINY_SHARE of the largest one's size, each with its
    warning: at one scale they come out a few pixels across, most often
    because their files use other units."""
    if scale.source is None:
        return []
    largest = float(scale.sizes[scale.source]["units_per_tile"])
    tiny = []
    for obj in pack.objects:
        size = float(scale.sizes[obj.name]["units_per_tile"]) if obj.name in scale.sizes else largest
        if size < TINY_SHARE * largest:
            warning = (
                f"{pack.path}: {obj.entry} ('{obj.name}') is under 1/{round(1 / TINY_SHARE)} of the size of "
                f"'{scale.source}', the pack's largest object; if its model uses other units, give it a 'scale'"
            )
            tiny.append((obj, warning))
    return tiny


def _measured_size(obj: PackObject) -> dict[str, Any]:
    model = load_isolated(obj.model)
    upt = auto_units_per_tile(prepare_scene(model, obj.config), obj.config.views)
    return {"key": input_hash(obj.model, input_names(model), _size_settings(obj)), "units_per_tile": upt}


def _size_settings(obj: PackObject) -> str:
    """What the size cache's key hashes besides the model's files: the
    description alone (the output options do not change a size), salted so
    that a size key is never taken for a set's input hash."""
    return SIZE_SALT + config_fingerprint(obj.config)


# --- index, gallery, pruning -------------------------------------------------------


def _read_index(out: Path) -> dict[str, Any]:
    try:
        index = json.loads((out / INDEX_NAME).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return {}
    return index if isinstance(index, dict) and isinstance(index.get("objects"), list) else {}


def _departed(pack: Pack, out: Path, previous: dict[str, Any], prune: bool) -> tuple[list[str], list[str]]:
    """The objects the previous index recorded that are no longer in the pack:
    kept, or with PRUNE removed (only the files their manifests list)."""
    names = {obj.name for obj in pack.objects}
    gone = [str(e["name"]) for e in previous.get("objects", []) if isinstance(e, dict) and e.get("name") not in names]
    gone = [name for name in gone if Path(name).name == name and not name.startswith(".")]
    if not prune:
        return gone, []
    for name in gone:
        _remove_set(out / name)
    return [], gone


def _remove_set(directory: Path) -> None:
    manifest = read_manifest(directory)
    names = [*manifest.files(), MANIFEST_NAME] if manifest is not None else []
    for name in names:
        path = directory / name
        # Only plain names: a manifest edited by hand must not reach outside its set.
        if Path(name).name == name and path.is_file():
            path.unlink()
    if directory.is_dir() and not any(directory.iterdir()):
        directory.rmdir()


def _write_gallery(out: Path, objects: Sequence[ObjectResult]) -> Path | None:
    entries = []
    for result in objects:
        manifest = read_manifest(result.directory)
        try:
            if manifest is not None and manifest.sprites:
                entries.append((result.name, read_sprite(result.directory / manifest.sprites[0].path)))
        except (OSError, ValueError):
            continue  # a set damaged by hand: left out of the picture
    if not entries:
        return None
    buffer = io.BytesIO()
    pack_gallery(entries, palette()).save(buffer, format="PNG")
    path = out / GALLERY_NAME
    write_file(path, buffer.getvalue())
    return path


def _write_index(pack: Pack, report: PackReport, scale: _Scale, previous: dict[str, Any]) -> None:
    kept = {e.get("name"): e for e in previous.get("objects", []) if isinstance(e, dict)}
    objects = [_index_entry(pack, result, scale) for result in report.objects]
    objects += [{**kept[name], "status": LEFT} for name in report.left]
    index = {
        "pack": Path(os.path.relpath(pack.path.resolve(), report.out.resolve())).as_posix(),
        "tool_version": __version__,
        "units_per_tile": report.units_per_tile,
        "units_per_tile_auto": report.scale_auto,
        "units_per_tile_from": report.scale_from,
        "gallery": GALLERY_NAME if report.gallery else None,
        "objects": objects,
    }
    write_file(report.index, (json.dumps(index, indent=2) + "\n").encode("utf-8"))


def _index_entry(pack: Pack, result: ObjectResult, scale: _Scale) -> dict[str, Any]:
    has_set = (result.directory / MANIFEST_NAME).is_file()
    entry: dict[str, Any] = {
        "name": result.name,
        "model": _relative_if_inside(result.model, pack.path.parent),
        "folder": result.name,
        "manifest": f"{result.name}/{MANIFEST_NAME}" if has_set else None,
        "status": result.status,
        "sprites": result.sprites,
    }
    if result.error is not None:
        entry["error"] = result.error
    if result.name in scale.sizes:
        entry["size"] = scale.sizes[result.name]
    return entry


def _relative_if_inside(path: Path, base: Path) -> str:
    path, base = path.resolve(), base.resolve()
    return path.relative_to(base).as_posix() if path.is_relative_to(base) else str(path)
