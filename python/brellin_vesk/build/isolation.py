"""Every model file is read in a worker process of its own, so that an importer
that crashes, hangs or takes all memory on a hostile file costs that model its
line and the batch goes on.

The workers are forked from a fork server: a fresh interpreter, started once
(`start_workers`, when a command starts, before the renderer has threads of
its own) with the loader imported, so that a worker starts in milliseconds
and shares the server's pages. A worker reads one file and sends back the
`Model`, pickled, or what went wrong; it runs with two bounds, read from the
environment when a model is loaded:

- BRELLIN_VESK_LOAD_SECONDS: seconds a model may take to load (default 300);
- BRELLIN_VESK_LOAD_MEMORY: MiB of address space a worker may take beyond what
  it had when it started (default: half the machine's memory; 0 for no bound).

Only a process that called `start_workers` loads in workers (the commands
do); any other loads in itself. A worker imports the main module of its
process again, as multiprocessing's do, so a script that starts workers keeps
its own work under `if __name__ == "__main__":`.
"""

from __future__ import annotations

import mmap
import multiprocessing
import os
import pickle
import resource
import signal
import sys
import tempfile
import threading
from collections.abc import Callable, Iterable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from multiprocessing import forkserver
from multiprocessing.connection import Connection
from pathlib import Path
from traceback import format_exception
from typing import TYPE_CHECKING, Any

from ..base.errors import VeskError
from ..base.program import ONE_BLAS_THREAD
from ..loading.formats import OWN_READER_SUFFIXES

if TYPE_CHECKING:
    from ..loading.model import Model

SECONDS_VARIABLE = "BRELLIN_VESK_LOAD_SECONDS"
MEMORY_VARIABLE = "BRELLIN_VESK_LOAD_MEMORY"
DEFAULT_SECONDS = 300.0
MIB = 1 << 20
# Imported once by the fork server, so that no worker imports it again; the
# trimesh readers (with SciPy and NetworkX) only when the job may need them.
LOADER_MODULE = "brellin_vesk.loading.model"
TRIMESH_READER_MODULE = "brellin_vesk.loading.trimesh_reading"
# Where a worker leaves the arrays of its model for the command to map: memory
# rather than a disk, where there is one.
SPILL_DIRECTORY = "/dev/shm"
ALIGNMENT = 64
STDOUT, STDERR = 1, 2

# What a worker sends back: a model, a refusal's message, the memory bound
# reached, or an unexpected exception's type name, message and traceback.
_MODEL, _REFUSED, _MEMORY, _FAULT = "model", "refused", "memory", "fault"

_starting = threading.Lock()
_started = threading.Event()


class WorkerStopped(VeskError):
    """The worker crashed (`reason` "crash"), outran the time bound ("timeout")
    or reached the memory bound ("memory")."""

    def __init__(self, reason: str, message: str) -> None:
        super().__init__(message)
        self.reason = reason


class WorkerFault(Exception):
    """An unexpected exception inside the worker, carried over as text: its
    type's name, its message and the worker's traceback."""

    def __init__(self, name: str, message: str, traceback: str) -> None:
        super().__init__(message)
        self.name, self.traceback = name, traceback


@dataclass(frozen=True)
class LoadLimits:
    """The bounds on one model's loading: wall seconds, and bytes of address
    space beyond the worker's own at its start (None: unbounded)."""

    seconds: float
    memory: int | None

    @classmethod
    def from_environment(cls) -> LoadLimits:
        seconds = _number(SECONDS_VARIABLE, DEFAULT_SECONDS, "seconds")
        if seconds <= 0:
            raise VeskError(f"{SECONDS_VARIABLE} must be above 0 seconds, not {seconds:g}")
        memory = _number(MEMORY_VARIABLE, _half_the_memory() / MIB, "MiB")
        if memory < 0:
            raise VeskError(f"{MEMORY_VARIABLE} must be 0 (no bound) or more MiB, not {memory:g}")
        return cls(seconds, int(memory * MIB) if memory > 0 else None)


def _number(variable: str, default: float, unit: str) -> float:
    text = os.environ.get(variable, "").strip()
    if not text:
        return default
    try:
        return float(text)
    except ValueError:
        raise VeskError(f"{variable} must be a number of {unit}, not '{text}'") from None


def _half_the_memory() -> float:
    return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") / 2


def read_model(path: Path) -> Model:
    """What a worker runs: the loader, imported only here."""
    from ..loading.model import load_model

    return load_model(path)


def start_workers(models: Iterable[Path] | None = None) -> None:
    """Start the fork server now, while this process has no threads but its
    own, so that it imports the loader while the command gets ready: the
    readers that MODELS' formats need, or all of them when the files to load
    are not known yet. Raises `VeskError` for a bound in the environment that
    is not a number."""
    LoadLimits.from_environment()
    with _starting:
        if _started.is_set():
            return
        wanted = models is None or any(path.suffix.lower() in OWN_READER_SUFFIXES for path in models)
        with _server_environment():
            _context().set_forkserver_preload([LOADER_MODULE, *([TRIMESH_READER_MODULE] if wanted else [])])
            forkserver.ensure_running()
        _started.set()


def load_isolated(path: Path, load: Callable[[Path], Model] = read_model) -> Model:
    """LOAD(PATH) in a worker process within the bounds of the environment,
    once `start_workers` was called, else here. Raises `VeskError` with one
    line for a refusal, a crash, a timeout or the memory bound, and
    `WorkerFault` for another exception of the loader in a worker."""
    if not _started.is_set():
        return load(path)
    limits = LoadLimits.from_environment()
    spill = _spill_file()
    receiving, sending = _context().Pipe(duplex=False)
    worker = _context().Process(
        target=_work, args=(load, path, limits, sending, spill), name=f"vesk-load {path.name}", daemon=True
    )
    try:
        worker.start()
        sending.close()
        outcome = _receive(receiving, path, limits, spill)
    finally:
        receiving.close()
        if worker.pid is not None:  # start() can fail before there is a process
            if worker.is_alive():
                worker.kill()
            worker.join()
        spill.unlink(missing_ok=True)
    return _model(outcome, worker.exitcode, path, limits)


def _context() -> Any:
    return multiprocessing.get_context("forkserver")


@contextmanager
def _server_environment() -> Iterator[None]:
    """The fork server is a new interpreter: it must find this process's
    modules (a source tree before an installed copy) and start no BLAS
    threads of its own."""
    wanted = {name: os.environ.get(name, value) for name, value in ONE_BLAS_THREAD.items()}
    wanted["PYTHONPATH"] = os.pathsep.join(p or os.getcwd() for p in sys.path)
    saved = {name: os.environ.get(name) for name in wanted}
    os.environ.update(wanted)
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                del os.environ[name]
            else:
                os.environ[name] = value


def _spill_file() -> Path:
    handle, name = tempfile.mkstemp(
        prefix="vesk-load-", dir=SPILL_DIRECTORY if os.access(SPILL_DIRECTORY, os.W_OK) else None
    )
    os.close(handle)
    return Path(name)


def _receive(receiving: Connection, path: Path, limits: LoadLimits, spill: Path) -> tuple[str, Any] | None:
    """The worker's outcome, or None when it ended without one."""
    if not receiving.poll(limits.seconds):
        raise WorkerStopped(
            "timeout",
            f"{path}: loading took longer than {limits.seconds:g} s and was stopped "
            f"({SECONDS_VARIABLE} sets the bound)",
        )
    try:
        payload, layout = receiving.recv()
    except EOFError:
        return None
    outcome: tuple[str, Any] = pickle.loads(payload, buffers=_mapped_buffers(spill, layout))
    return outcome


def _mapped_buffers(spill: Path, layout: list[tuple[int, int]]) -> list[memoryview]:
    """The arrays' bytes where the worker wrote them, mapped copy-on-write:
    writable, and copied only where written to."""
    if not any(size for _, size in layout):
        return [memoryview(bytearray()) for _ in layout]
    with spill.open("rb") as file:
        view = memoryview(mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_COPY))
    return [view[start : start + size] for start, size in layout]


def _model(outcome: tuple[str, Any] | None, exitcode: int, path: Path, limits: LoadLimits) -> Model:
    if outcome is None:
        if exitcode == -signal.SIGINT:
            raise KeyboardInterrupt
        raise WorkerStopped(
            "crash",
            f"{path}: the importer crashed on this file ({_ending(exitcode)}); "
            "re-export it, or report it with the file",
        )
    kind, value = outcome
    if kind == _MODEL:
        model: Model = value
        return model
    if kind == _REFUSED:
        raise VeskError(value)
    if kind == _MEMORY:
        bound = f"{(limits.memory or 0) // MIB} MiB"
        raise WorkerStopped(
            "memory",
            f"{path}: loading needed more than {bound} of memory and was stopped ({MEMORY_VARIABLE} sets the bound)",
        )
    raise WorkerFault(*value)


def _ending(exitcode: int) -> str:
    if exitcode >= 0:
        return f"exit status {exitcode}"
    try:
        return signal.Signals(-exitcode).name
    except ValueError:
        return f"signal {-exitcode}"


def _work(load: Callable[[Path], Model], path: Path, limits: LoadLimits, sending: Connection, spill: Path) -> None:
    """The worker: bound itself, load, send the outcome."""
    # Ctrl-C ends a worker at once, also inside native code; the command
    # reports the interrupt.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    _silence()
    if limits.memory is not None:
        _bound_address_space(limits.memory)
    try:
        _send(sending, _outcome(load, path), spill)
    except MemoryError:
        _send(sending, (_MEMORY, None), spill)
    except Exception as error:  # noqa: BLE001 -- the model did not cross over: a fault of the tool's
        _send(sending, _fault(error), spill)


def _send(sending: Connection, outcome: tuple[str, Any], spill: Path) -> None:
    """The outcome pickled, its arrays' bytes apart in SPILL, each aligned
    for NumPy: through a pipe they would be copied a piece at a time."""
    buffers: list[pickle.PickleBuffer] = []
    payload = pickle.dumps(outcome, protocol=5, buffer_callback=buffers.append)
    layout = []
    with spill.open("wb") as file:
        for buffer in buffers:
            raw = buffer.raw()
            file.write(bytes(-file.tell() % ALIGNMENT))
            layout.append((file.tell(), raw.nbytes))
            file.write(raw)
    sending.send((payload, layout))


def _silence() -> None:
    """Nothing the importer prints (its assertions, NumPy's warnings) reaches
    the user: the command speaks for the worker, in one line."""
    quiet = os.open(os.devnull, os.O_WRONLY)
    for stream in (STDOUT, STDERR):
        os.dup2(quiet, stream)
    os.close(quiet)


def _outcome(load: Callable[[Path], Model], path: Path) -> tuple[str, Any]:
    try:
        return _MODEL, load(path)
    except VeskError as error:
        return _REFUSED, str(error)
    except MemoryError:
        return _MEMORY, None
    except Exception as error:  # noqa: BLE001 -- carried over to be reported as a fault of the tool's
        return _fault(error)


def _fault(error: Exception) -> tuple[str, Any]:
    return _FAULT, (type(error).__name__, str(error), "".join(format_exception(error)))


def _bound_address_space(extra: int) -> None:
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    soft = _address_space() + extra
    resource.setrlimit(resource.RLIMIT_AS, (soft if hard == resource.RLIM_INFINITY else min(soft, hard), hard))


def _address_space() -> int:
    """Bytes of address space this process has mapped."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
