"""A pack's objects as tasks on a Dask cluster (`dask.distributed`).

Workers need the package installed, not the files: each task carries the
bytes of every file its model reads (the files the input hash covers),
writes them into a temporary folder on the worker, renders there and returns
the bytes of the set, which the client commits like a local build. A worker
that dies mid-task costs a retry elsewhere; the sets are bit-identical to a
local build. `dask.distributed` is imported only here, when a cluster is used.
"""

from __future__ import annotations

import dataclasses
import os
import tempfile
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from pathlib import Path
from types import ModuleType
from typing import TYPE_CHECKING

from ..base.errors import VeskError
from ..base.program import install_hint
from ..loading.references import find_reference
from .freshness import input_name, input_names
from .isolation import load_isolated
from .pipeline import ModelResult
from .set_render import SetFiles, SetJob, render_set_files

if TYPE_CHECKING:
    from distributed import Client, Future

CONNECT_TIMEOUT = "10s"
# Exceptions a task may raise before it counts as failed; a worker dying
# under a task is the scheduler's to retry (distributed.scheduler.allowed-failures).
TASK_RETRIES = 2
UP = ".."


def connect(address: str) -> Client:
    """A client of the scheduler at ADDRESS (tcp://HOST:PORT)."""
    distributed = _distributed()
    try:
        client: Client = distributed.Client(address, timeout=CONNECT_TIMEOUT)
        return client
    except (OSError, TimeoutError) as error:
        raise VeskError(f"cannot reach the Dask scheduler at {address} ({error})") from None


def _distributed() -> ModuleType:
    try:
        import distributed
    except ImportError:
        raise VeskError(f"building on a Dask cluster needs dask.distributed: {install_hint('cluster')}") from None
    return distributed


@dataclass(frozen=True)
class Shipment:
    """A set job with its files: names relative to the model's folder, as the
    manifest records them ('../textures/wood.png' included)."""

    job: SetJob
    files: dict[str, bytes]

    @property
    def folders(self) -> tuple[str, ...]:
        """The names of the folders between the model and the highest file it
        reads, rebuilt on the worker: the model lists its files in the order
        of their full paths."""
        depth = max((_ups(name) for name in self.files), default=0)
        parts = self.job.model.resolve().parent.parts
        return parts[len(parts) - depth :] if depth else ()


def run_on_cluster(
    client: Client,
    jobs: Sequence[SetJob],
    known_inputs: Sequence[list[str] | None],
    on_done: Callable[[int, SetFiles], None],
) -> None:
    """Run every job as a task and call ON_DONE(i, files) in this thread as
    each comes back. KNOWN_INPUTS are the files each model read last time
    (None: read the model here to find out). A KeyboardInterrupt cancels
    every task not yet done."""
    distributed = _distributed()
    shipments: list[Shipment] = []
    futures: dict[Future[SetFiles], int] = {}
    pending = distributed.as_completed()
    try:
        # Each task leaves as soon as its files are read: workers start while the rest are read.
        for i, (job, names) in enumerate(zip(jobs, known_inputs, strict=True)):
            shipments.append(_shipment(job, names or _read_files(job)))
            future = _submit(client, shipments[i])
            futures[future] = i
            pending.add(future)
        for future in pending:
            i = futures.pop(future)
            outcome = _outcome(future, jobs[i])
            extra = _found_since(jobs[i], shipments[i], outcome)
            if extra:
                # The model refers to files it did not read last time: send them too.
                shipments[i] = dataclasses.replace(shipments[i], files={**shipments[i].files, **extra})
                again = _submit(client, shipments[i])
                futures[again] = i
                pending.add(again)
                continue
            on_done(i, outcome)
    except BaseException:
        client.cancel(list(futures))
        raise


def _submit(client: Client, shipment: Shipment) -> Future[SetFiles]:
    return client.submit(render_shipment, shipment, retries=TASK_RETRIES, pure=False)


def _outcome(future: Future[SetFiles], job: SetJob) -> SetFiles:
    try:
        return future.result()
    except Exception as error:  # noqa: BLE001 -- the task raised on every try, or its workers kept dying
        message = f"{job.model}: failed on the cluster ({type(error).__name__}: {error})"
        return SetFiles(ModelResult(model=job.model, directory=Path(job.stem), error=message), None)


def _read_files(job: SetJob) -> list[str]:
    """The files the model reads, found by reading it here; a model that
    cannot be read fails on the worker with the same message as locally."""
    try:
        model = load_isolated(job.model)
    except VeskError:
        return [job.model.name]
    return input_names(model)


def _shipment(job: SetJob, names: Sequence[str]) -> Shipment:
    """The job with the bytes of its model's inputs NAMES, as a manifest
    records them: relative to the model's folder, and regular files. Any
    other name (a manifest edited by hand or a file since replaced) sends
    nothing: a folder, a device or a pipe is no file a model reads."""
    directory = job.model.resolve().parent
    files = {}
    for name in names:
        path = directory / name
        if Path(name).is_absolute() or not path.is_file():
            continue  # gone since, or never an input: the worker finds it missing, as a local build would
        try:
            files[name] = path.read_bytes()
        except OSError:
            continue
    return Shipment(job, files)


def _found_since(job: SetJob, shipment: Shipment, outcome: SetFiles) -> dict[str, bytes]:
    """The files the worker missed that exist here and were not sent."""
    extra = {}
    for name in outcome.missing:
        found = find_reference(job.model.resolve().parent, name)
        if found is not None and (relative := input_name(job.model, found)) not in shipment.files:
            extra[relative] = found.read_bytes()
    return extra


# --- on the worker -------------------------------------------------------------


def render_shipment(shipment: Shipment) -> SetFiles:
    """The task: the shipment's files in a temporary folder, rendered there;
    paths in messages are given back as the client knows them."""
    with tempfile.TemporaryDirectory(prefix="vesk-task-") as temp:
        root = Path(temp).resolve()
        directory = root.joinpath(*shipment.folders)
        for name, data in shipment.files.items():
            path = Path(os.path.normpath(directory / name))
            if not path.is_relative_to(root):
                raise ValueError(f"a shipped file lies outside its folder: {name}")
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        model = directory / shipment.job.model.name
        outcome = render_set_files(dataclasses.replace(shipment.job, model=model))
    client = shipment.job.model
    # The model, its folder and the highest folder rebuilt, each as the client has it.
    paths = [(model, client), (model.parent, client.parent), (root, client.resolve().parents[len(shipment.folders)])]
    result = outcome.result
    result.model = client
    result.error = result.error and _client_paths(result.error, paths)
    result.traceback = result.traceback and _client_paths(result.traceback, paths)
    result.warnings = [_client_paths(w, paths) for w in result.warnings]
    return outcome


def _ups(name: str) -> int:
    parts = Path(name).parts
    return next((k for k, part in enumerate(parts) if part != UP), len(parts))


def _client_paths(text: str, paths: Sequence[tuple[Path, Path]]) -> str:
    for worker, client in paths:
        text = text.replace(str(worker), str(client))
    return text
