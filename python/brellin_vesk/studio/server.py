"""The studio's HTTP server: the page, its assets, the live set's files and a
stream of state changes. It only ever reads: nothing it serves writes or runs
anything, and every path it does not know exactly is 404.

Each connection has a thread, and an open page holds one for its event stream
and a few kept alive for its requests: past MAX_CONNECTIONS at once, a
connection is answered 503 and closed, so that pages left open (or a script
opening streams) cannot make threads without end."""

from __future__ import annotations

import contextlib
import ipaddress
import json
import select
import socket
import threading
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from importlib import resources
from typing import Any

from .live_set import LiveSet
from .palette import palette_description

ASSETS = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/studio.css": ("studio.css", "text/css; charset=utf-8"),
    "/studio.js": ("studio.js", "text/javascript; charset=utf-8"),
}
SET_PREFIX = "/set/"
FILE_TYPES = {".png": "image/png", ".json": "application/json"}
READ_METHODS = ("GET", "HEAD")
# Server-sent events: a comment line now and then keeps proxies and the browser from giving up.
KEEP_ALIVE_SECONDS = 15.0
MAX_CONNECTIONS = 64
# Connections past the bound being told so at once; past these too, closed unanswered.
MAX_REFUSALS = 8
# How long a kept-alive connection may wait for its next request, and a refused one for its first.
IDLE_SECONDS = 60.0
REFUSAL_SECONDS = 5.0
BUSY_TEXT = b"busy: too many connections to the studio; close some of its pages\n"
SECURITY_HEADERS = {
    "X-Content-Type-Options": "nosniff",
    "Content-Security-Policy": "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'",
    "Referrer-Policy": "no-referrer",
}


def is_loopback(host: str) -> bool:
    """Whether HOST (a name or an address) is only reachable from this machine."""
    try:
        infos = socket.getaddrinfo(host, None)
    except OSError:
        return False
    return all(ipaddress.ip_address(info[4][0]).is_loopback for info in infos)


def _is_loopback_address(text: str) -> bool:
    try:
        return ipaddress.ip_address(text).is_loopback
    except ValueError:
        return False


def _peer_gone(connection: socket.socket) -> bool:
    """Whether the other end has closed CONNECTION (a look, nothing is read)."""
    poller = select.poll()
    poller.register(connection, select.POLLIN)
    if not poller.poll(0):
        return False
    try:
        return connection.recv(1, socket.MSG_PEEK) == b""
    except OSError:  # reset
        return True


class _Slots:
    """The connections served, at most LIMIT. When all are taken, those whose
    other end has closed give theirs up at once, without waiting for their
    threads to notice: at their next read, or for an event stream, which
    never reads, at its next write, up to KEEP_ALIVE_SECONDS later."""

    def __init__(self, limit: int) -> None:
        self._limit = limit
        self._lock = threading.Lock()
        self._taken: set[socket.socket] = set()
        self._streams: set[socket.socket] = set()

    def take(self, connection: socket.socket) -> bool:
        with self._lock:
            if len(self._taken) >= self._limit:
                for gone in [taken for taken in self._taken if _peer_gone(taken)]:
                    self._taken.discard(gone)
                    if gone in self._streams:
                        self._streams.discard(gone)
                        with contextlib.suppress(OSError):
                            gone.shutdown(socket.SHUT_RDWR)  # its next write fails at once
            if len(self._taken) >= self._limit:
                return False
            self._taken.add(connection)
            return True

    def streaming(self, connection: socket.socket) -> None:
        with self._lock:
            if connection in self._taken:
                self._streams.add(connection)

    def give_back(self, connection: socket.socket) -> None:
        with self._lock:
            self._taken.discard(connection)
            self._streams.discard(connection)


class StudioServer(ThreadingHTTPServer):
    """Serves LIVE_SET's page on ADDRESS, one thread per connection, up to MAX_CONNECTIONS."""

    daemon_threads = True

    def __init__(self, address: tuple[str, int], live_set: LiveSet) -> None:
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, StudioHandler)
        self.live_set = live_set
        self.loopback = is_loopback(address[0])
        package = resources.files(__package__) / "static"
        self.assets = {route: ((package / name).read_bytes(), kind) for route, (name, kind) in ASSETS.items()}
        self.slots = _Slots(MAX_CONNECTIONS)
        self._refusals = threading.BoundedSemaphore(MAX_REFUSALS)

    def process_request(self, request: Any, client_address: Any) -> None:
        if self.slots.take(request):
            super().process_request(request, client_address)
        elif self._refusals.acquire(blocking=False):
            try:
                threading.Thread(target=self._refuse, args=(request, client_address), daemon=True).start()
            except BaseException:
                self._refusals.release()
                raise
        else:
            self.shutdown_request(request)

    def shutdown_request(self, request: Any) -> None:
        self.slots.give_back(request)
        super().shutdown_request(request)

    def _refuse(self, request: Any, client_address: Any) -> None:
        """Answer 503 once the request has been read: closing a connection
        with its request unread would reset it, answer and all."""
        try:
            _BusyHandler(request, client_address, self)
        except OSError:
            pass  # the other end went first
        finally:
            self.shutdown_request(request)
            self._refusals.release()

    @property
    def url(self) -> str:
        host, port = self.server_address[:2]
        host = host.decode() if isinstance(host, bytes) else str(host)
        shown = f"[{host}]" if ":" in host else host
        return f"http://{shown}:{port}/"


class StudioHandler(BaseHTTPRequestHandler):
    server: StudioServer
    server_version = "vesk-studio"
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without this each response
    # on a kept-alive connection can wait for the peer's delayed ACK.
    disable_nagle_algorithm = True
    timeout = IDLE_SECONDS

    def do_GET(self) -> None:
        self._serve(body=True)

    def do_HEAD(self) -> None:
        self._serve(body=False)

    def __getattr__(self, name: str) -> Any:
        # Every other method, known to HTTP or not, is refused the same way.
        if name.startswith("do_"):
            return self._refuse_method
        raise AttributeError(name)

    def _refuse_method(self) -> None:
        self._send(
            HTTPStatus.METHOD_NOT_ALLOWED, b"method not allowed\n", "text/plain", {"Allow": ", ".join(READ_METHODS)}
        )

    def _serve(self, body: bool) -> None:
        if not self._host_allowed():
            # A page elsewhere whose name was made to point at this machine
            # (DNS rebinding) must not read the sprites.
            self._send(HTTPStatus.FORBIDDEN, b"forbidden: use the address the studio printed\n", "text/plain", {}, body)
            return
        # The raw path is matched as it came, never decoded: an encoded dot or
        # slash cannot turn into a name that exists.
        path = self.path.split("?", 1)[0]
        live_set = self.server.live_set
        if path in self.server.assets:
            content, kind = self.server.assets[path]
            self._send(HTTPStatus.OK, content, kind, {"Cache-Control": "no-cache"}, body)
        elif path == "/state":
            self._send_json(live_set.snapshot(), body)
        elif path == "/palette":
            self._send_json(palette_description(), body)
        elif path == "/events":
            self._stream_events(body)
        elif path.startswith(SET_PREFIX) and (found := self._set_file(path[len(SET_PREFIX) :])) is not None:
            content, kind = found
            # A generation's files never change: its URL names it.
            self._send(HTTPStatus.OK, content, kind, {"Cache-Control": "max-age=31536000, immutable"}, body)
        else:
            self._send(HTTPStatus.NOT_FOUND, b"not found\n", "text/plain", {}, body)

    def _host_allowed(self) -> bool:
        """Whether the request names the studio by a loopback address or name,
        when it listens on loopback; any name is fine otherwise."""
        if not self.server.loopback:
            return True
        name = urllib.parse.urlsplit("//" + (self.headers.get("Host") or "")).hostname
        return name is not None and (name == "localhost" or _is_loopback_address(name))

    def _set_file(self, rest: str) -> tuple[bytes, str] | None:
        generation, _, name = rest.partition("/")
        content = self.server.live_set.file(generation, name)
        kind = FILE_TYPES.get(name[name.rfind(".") :]) if "." in name else None
        return None if content is None or kind is None else (content, kind)

    def _send_json(self, value: object, body: bool) -> None:
        content = json.dumps(value).encode("utf-8")
        self._send(HTTPStatus.OK, content, "application/json", {"Cache-Control": "no-store"}, body)

    def _send(self, status: HTTPStatus, content: bytes, kind: str, headers: dict[str, str], body: bool = True) -> None:
        self.send_response(status)
        for name, value in {**SECURITY_HEADERS, **headers, "Content-Type": kind}.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        if body:
            self.wfile.write(content)

    def _stream_events(self, body: bool) -> None:
        """Send the state now and after every change, until the page goes away or the studio closes."""
        self.send_response(HTTPStatus.OK)
        for name, value in {
            **SECURITY_HEADERS,
            "Content-Type": "text/event-stream",
            "Cache-Control": "no-store",
        }.items():
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if not body:
            return
        self.server.slots.streaming(self.connection)
        live_set = self.server.live_set
        try:
            sent = -1
            while True:
                snapshot = live_set.snapshot()
                if snapshot["version"] != sent:
                    sent = snapshot["version"]
                    self.wfile.write(b"data: " + json.dumps(snapshot).encode("utf-8") + b"\n\n")
                else:
                    self.wfile.write(b": still here\n\n")
                self.wfile.flush()
                if live_set.wait_for_change(sent, KEEP_ALIVE_SECONDS) is None:
                    return
        except (BrokenPipeError, ConnectionResetError):
            return

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002 - the base class's name
        # Requests are not worth a line each on the terminal.
        pass


class _BusyHandler(StudioHandler):
    """Answers 503 to the request of a connection past MAX_CONNECTIONS."""

    timeout = REFUSAL_SECONDS

    def parse_request(self) -> bool:
        if super().parse_request():
            headers = {"Connection": "close", "Retry-After": str(round(REFUSAL_SECONDS))}
            self._send(HTTPStatus.SERVICE_UNAVAILABLE, BUSY_TEXT, "text/plain", headers, self.command != "HEAD")
        return False
