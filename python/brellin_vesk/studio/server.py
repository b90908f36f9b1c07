"""The studio's HTTP server: the page, its assets, the live set's files and a
stream of state changes. It only ever reads: nothing it serves writes or runs
anything, and every path it does not know exactly is 404."""

from __future__ import annotations

import ipaddress
import json
import socket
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


class StudioServer(ThreadingHTTPServer):
    """Serves LIVE_SET's page on ADDRESS, one thread per connection."""

    daemon_threads = True

    def __init__(self, address: tuple[str, int], live_set: LiveSet) -> None:
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, StudioHandler)
        self.live_set = live_set
        self.loopback = is_loopback(address[0])
        package = resources.files(__package__) / "static"
        self.assets = {route: ((package / name).read_bytes(), kind) for route, (name, kind) in ASSETS.items()}

    @property
    def url(self) -> str:
        host, port = self.server_address[:2]
        shown = f"[{host}]" if ":" in str(host) else str(host)
        return f"http://{shown}:{port}/"


class StudioHandler(BaseHTTPRequestHandler):
    server: StudioServer
    server_version = "vesk-studio"
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without this each response
    # on a kept-alive connection can wait for the peer's delayed ACK.
    disable_nagle_algorithm = True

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
