"""`vesk-studio MODEL`: render the model's sprite set, serve it on a local page
and render it again on every save."""

from __future__ import annotations

import argparse
import contextlib
import functools
import sys
import tempfile
import threading
import webbrowser
from collections.abc import Iterator, Sequence
from pathlib import Path

from ..base.errors import VeskError
from ..base.program import EXIT_FAILED, EXIT_OK, say
from ..base.program import STUDIO_PROG as PROG
from ..base.version import __version__
from ..build.isolation import start_workers
from ..loading.formats import check_model_path, format_names
from .live_set import LiveSet
from .server import StudioServer, is_loopback
from .watcher import InputWatcher, watchfiles_module

DEFAULT_HOST = "127.0.0.1"
# How soon the server notices that it should stop.
SHUTDOWN_POLL_SECONDS = 0.05
MAX_PORT = 65535


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Show a model's sprite set on a local page and render it again whenever "
        "the model, a file it reads or the description is saved.",
    )
    parser.add_argument("model", type=Path, metavar="MODEL", help=f"model file ({format_names()})")
    parser.add_argument("-c", "--config", type=Path, metavar="FILE", help="object description (TOML)")
    parser.add_argument(
        "-o",
        "--out",
        type=Path,
        metavar="DIR",
        help="also keep the set in DIR/<model name>/ (default: a temporary directory)",
    )
    parser.add_argument(
        "--host", default=DEFAULT_HOST, help=f"address to listen on (default {DEFAULT_HOST}, this machine only)"
    )
    parser.add_argument("--port", type=_port, default=0, help="port to listen on (default 0: any free port)")
    parser.add_argument("--open", action="store_true", help="open the page in the web browser")
    parser.add_argument(
        "--debug",
        action="store_true",
        help="print the traceback of an unexpected fault under its error line, for a report",
    )
    parser.add_argument(
        "--version", action="version", version=f"%(prog)s {__version__}", help="show the version and exit"
    )
    return parser


def _port(text: str) -> int:
    try:
        port = int(text)
    except ValueError:
        port = -1
    if not 0 <= port <= MAX_PORT:
        raise argparse.ArgumentTypeError(f"must be a port number from 0 to {MAX_PORT}, not {text!r}")
    return port


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        check_model_path(args.model)
        # Each reload reads the model in a worker: a file the importer
        # crashes on while it is being saved fails that reload, not the page.
        start_workers([args.model])
        with (
            _out_directory(args.out) as out_dir,
            running_studio(args.model, args.config, out_dir, args.host, args.port, args.debug) as server,
        ):
            say(PROG, f"serving {args.model.name} at {server.url} (Ctrl+C to stop)")
            if args.open:
                webbrowser.open(server.url)
            threading.Event().wait()
    except VeskError as error:
        say(PROG, f"error: {error}")
        return EXIT_FAILED
    except KeyboardInterrupt:
        print(f"\n{PROG}: stopped", file=sys.stderr)
    return EXIT_OK


@contextlib.contextmanager
def running_studio(
    model: Path, config: Path | None, out_dir: Path, host: str = DEFAULT_HOST, port: int = 0, debug: bool = False
) -> Iterator[StudioServer]:
    """Render the set, watch its inputs and serve the page from a background
    thread (with DEBUG, tracebacks of faults are printed). Everything stops on leaving."""
    watchfiles_module()
    live_set = LiveSet(model, config, out_dir, _report, debug)
    live_set.render()
    try:
        server = StudioServer((host, port), live_set)
    except OSError as error:
        raise VeskError(
            f"cannot listen on {host} port {port} ({error.strerror or error}); try another --port"
        ) from None
    if not is_loopback(host):
        _report(f"warning: listening on {host}: anyone who can reach this machine can see the sprites")
    watcher = InputWatcher(live_set)
    watcher.start()
    serve = functools.partial(server.serve_forever, poll_interval=SHUTDOWN_POLL_SECONDS)
    serving = threading.Thread(target=serve, name="vesk-studio-serve", daemon=True)
    serving.start()
    try:
        yield server
    finally:
        watcher.stop()
        live_set.close()  # ends the event streams of open pages
        server.shutdown()
        server.server_close()


@contextlib.contextmanager
def _out_directory(out: Path | None) -> Iterator[Path]:
    if out is not None:
        yield out
        return
    with tempfile.TemporaryDirectory(prefix="vesk-studio-") as directory:
        yield Path(directory)


def _report(line: str) -> None:
    say(PROG, line)
