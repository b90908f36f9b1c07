"""The studio over plain HTTP: what it serves, what it refuses, how it follows
saves of the model, its files and the description, and the command itself."""

from __future__ import annotations

import http.client
import importlib
import json
import signal
import socket
import subprocess
import sys
import sysconfig
from importlib.metadata import version
from pathlib import Path

import numpy as np
import pytest

import _vesk_renderer as native
from brellin_vesk.base.errors import VeskError
from brellin_vesk.build import pipeline as pipeline_module
from brellin_vesk.studio.cli import running_studio
from brellin_vesk.studio.server import BUSY_TEXT, MAX_CONNECTIONS, is_loopback
from brellin_vesk.studio.watcher import watchfiles_module
from studio_support import (
    SAVE_BOUND_SECONDS,
    save,
    sprite_indices,
    studio,
    write_paint,
    write_quad,
)
from tool_command import ENVIRONMENT

ROOT = Path(__file__).resolve().parents[2]
QUAD_DESCRIPTION = "units_per_tile = 1.0\n\n[views]\nrotations = 1\n"
RED, BLUE = (200, 60, 40), (40, 60, 200)


def quad_studio(directory: Path):
    model = write_quad(directory, RED)
    config = directory / "quad.toml"
    config.write_text(QUAD_DESCRIPTION)
    return studio(model, config, directory / "out")


@pytest.fixture
def quad(tmp_path):
    """A running studio of the textured quad, for tests that save its files."""
    with quad_studio(tmp_path) as running:
        yield running


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """One running studio of the textured quad for the tests that only ask."""
    with quad_studio(tmp_path_factory.mktemp("served")) as running:
        yield running


def request(running, method: str, path: str) -> tuple[int, bytes]:
    """Send PATH exactly as written, without any client-side normalising."""
    host, port = running.server.server_address[:2]
    connection = http.client.HTTPConnection(host, port, timeout=SAVE_BOUND_SECONDS)
    try:
        connection.putrequest(method, path, skip_accept_encoding=True)
        connection.endheaders()
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def sprite_url(state, k: int = 0) -> str:
    return f"/set/{state['generation']}/{state['manifest']['sprites'][k]['path']}"


def test_the_command_is_installed_under_its_name():
    installed = Path(sysconfig.get_path("scripts"), "vesk-studio")
    run = subprocess.run([installed, "--version"], capture_output=True, text=True, timeout=300)
    assert (run.returncode, run.stdout, run.stderr) == (0, f"vesk-studio {version('brellin-vesk-renderer')}\n", "")


def test_the_page_its_assets_and_the_current_set_are_served(served):
    state = served.state()
    assert state["status"] == "current" and state["error"] is None and state["generation"] == 1
    assert [entry["path"] for entry in state["manifest"]["sprites"]] == ["quad_00.png"]
    assert b'<script src="/studio.js"></script>' in served.get("/")
    assert b"decodeIndexedPng" in served.get("/studio.js") and b"pixelated" in served.get("/studio.css")
    on_disk = served.out / "quad"
    for entry in state["manifest"]["sprites"]:
        for name in (entry["path"], entry["silhouette"]["path"]):
            assert served.get(f"/set/1/{name}") == (on_disk / name).read_bytes()
    assert json.loads(served.get("/set/1/manifest.json")) == state["manifest"]


def test_the_palette_and_remap_ramps_are_served_as_the_renderer_has_them(served):
    palette = json.loads(served.get("/palette"))
    assert palette["colors"] == native.palette_rgb().tolist()
    remap = {r["region"]: r["ranges"] for r in palette["regions"] if r["remap"]}
    assert remap == {1: [[243, 255]], 2: [[202, 214]], 3: [[46, 58]]}
    assert palette["ramp_length"] == 12
    # Every twelve-shade ramp from 10 to 225, and the green ramp stored at region 1.
    assert palette["ramps"] == [*range(10, 226, 12), 243]
    # A tile edge along x moves 32 px right and 16 px up, as the renderer projects it.
    assert palette["tile"] == [32, 16]


@pytest.mark.parametrize(
    "path",
    [
        "/../../../../etc/passwd",
        "/set/1/../../quad.obj",
        "/set/1/%2e%2e/%2e%2e/quad.obj",
        "/set/1/..%2f..%2fquad.obj",
        "/set/1/%2E%2E%2F%2E%2E%2Fquad.toml",
        "/set/1/%252e%252e%252fquad.obj",
        "/set/1/quad_00.png%00.txt",
        "/%2e%2e/studio/cli.py",
        "/studio.js/../../cli.py",
        "/etc/passwd",
        "//etc/passwd",
        "/set/1//etc/passwd",
        "/set/1/%2fetc%2fpasswd",
        "http://127.0.0.1/etc/passwd",
        "/quad.obj",
        "/static/index.html",
        "/server.py",
        "/set/1/preview.png",
        "/set/1/stray.png",
        "/set/0/quad_00.png",
        "/set/2/quad_00.png",
        "/set/1",
    ],
)
def test_only_the_sets_files_and_the_pages_assets_are_served(served, path):
    (served.out / "quad" / "stray.png").write_bytes(b"not part of the set")
    status, body = request(served, "GET", path)
    assert status == 404
    assert body == b"not found\n"


def test_an_absolute_path_of_a_set_file_is_not_served(served):
    absolute = (served.out / "quad" / "quad_00.png").as_posix()
    for path in (absolute, f"/set/1{absolute}", f"/set/1/{absolute}"):
        assert request(served, "GET", path) == (404, b"not found\n")


@pytest.mark.parametrize("method", ["POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "PROPFIND", "MKCOL"])
@pytest.mark.parametrize("path", ["/", "/state", "/set/1/quad_00.png", "/set/1/manifest.json", "/events", "/nothing"])
def test_every_method_but_get_and_head_is_refused_and_nothing_changes(served, method, path):
    before = {p.name: p.read_bytes() for p in (served.out / "quad").iterdir()}
    status, body = request(served, method, path)
    assert (status, body) == (405, b"method not allowed\n")
    assert {p.name: p.read_bytes() for p in (served.out / "quad").iterdir()} == before
    assert served.state()["generation"] == 1


def test_head_answers_like_get_without_a_body(served):
    status, body = request(served, "HEAD", "/set/1/quad_00.png")
    assert (status, body) == (200, b"")


def test_the_server_listens_on_loopback_by_default(served):
    assert served.server.server_address[0] == "127.0.0.1"


@pytest.mark.parametrize(
    ("host", "loopback"),
    [("127.0.0.1", True), ("127.0.0.2", True), ("localhost", True), ("::1", True), ("0.0.0.0", False), ("::", False)],
)
def test_loopback_addresses_are_told_from_the_others(host, loopback):
    assert is_loopback(host) is loopback


def test_a_saved_texture_renders_the_set_again(quad):
    before = quad.state()
    old = sprite_indices(quad.get(sprite_url(before)))
    write_paint(quad.live_set.model.parent / "paint.png", BLUE)
    after = quad.wait_for({"status": "current", "generation": 2}, before["version"])
    new = sprite_indices(quad.get(sprite_url(after)))
    assert old.shape == new.shape and (old != 0).any()
    assert not np.array_equal(old, new)
    # The palette colours follow the paint: red before, blue after.
    palette = native.palette_rgb().astype(int)
    covered = old != 0
    assert palette[old[covered]].mean(axis=0)[0] > palette[old[covered]].mean(axis=0)[2]
    assert palette[new[covered]].mean(axis=0)[2] > palette[new[covered]].mean(axis=0)[0]


def test_a_broken_description_keeps_the_last_good_set_and_says_why(quad):
    before = quad.state()
    good = quad.get(sprite_url(before))
    config = quad.live_set.config_path
    save(config, QUAD_DESCRIPTION.replace("rotations = 1", "rotations = 0"))
    failed = quad.wait_for({"status": "failed"}, before["version"])
    assert failed["error"] == f"{config}: 'views.rotations' must be an integer from 1 to 1024, not 0"
    assert failed["generation"] == 1 and failed["manifest"] == before["manifest"]
    assert quad.get(sprite_url(before)) == good

    save(config, QUAD_DESCRIPTION.replace("rotations = 1", "rotations = 2"))
    fixed = quad.wait_for({"status": "current"}, failed["version"])
    assert fixed["error"] is None and fixed["generation"] == 2
    assert len(fixed["manifest"]["sprites"]) == 2


def test_a_half_written_model_keeps_the_last_good_set_and_a_good_save_brings_it_back(quad):
    before = quad.state()
    model = quad.live_set.model
    text = model.read_text()
    model.write_text(text[: text.index("usemtl")] + "f 1/1/1 2/2/1 9/9/9\n")
    failed = quad.wait_for({"status": "failed"}, before["version"])
    assert failed["error"].startswith(f"{model}: ")
    assert "\n" not in failed["error"]
    assert failed["generation"] == 1
    save(model, text)
    assert quad.wait_for({"status": "current"}, failed["version"])["generation"] == 2


def test_a_missing_texture_that_turns_up_renders_the_set_again(tmp_path):
    model = write_quad(tmp_path, with_texture=False)
    config = tmp_path / "quad.toml"
    config.write_text(QUAD_DESCRIPTION)
    with studio(model, config, tmp_path / "out") as running:
        before = running.state()
        assert before["warnings"] == [f"{model}: referenced file 'paint.png' not found; rendered without it"]
        write_paint(tmp_path / "paint.png", BLUE)
        after = running.wait_for({"status": "current", "generation": 2}, before["version"])
        assert after["warnings"] == []
        assert after["manifest"]["inputs"] == ["quad.obj", "paint.png", "quad.mtl"]


def test_the_event_stream_sends_the_state_at_once(served):
    host, port = served.server.server_address[:2]
    connection = http.client.HTTPConnection(host, port, timeout=SAVE_BOUND_SECONDS)
    try:
        connection.request("GET", "/events")
        response = connection.getresponse()
        assert response.status == 200
        assert response.getheader("Content-Type") == "text/event-stream"
        line = response.fp.readline()
        assert line.startswith(b"data: ")
        assert json.loads(line[len(b"data: ") :])["generation"] == 1
    finally:
        connection.close()


def _open_stream(running) -> socket.socket:
    """A page's event stream, open once its first event has come."""
    host, port = running.server.server_address[:2]
    stream = socket.create_connection((host, port), timeout=SAVE_BOUND_SECONDS)
    stream.sendall(f"GET /events HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
    received = b""
    while b"\n\n" not in received.partition(b"\r\n\r\n")[2]:
        chunk = stream.recv(65536)
        assert chunk, received
        received += chunk
    assert received.startswith(b"HTTP/1.1 200 ")
    return stream


def _refused(running) -> bytes:
    """The whole answer to a request, read until the server closes the connection."""
    host, port = running.server.server_address[:2]
    with socket.create_connection((host, port), timeout=SAVE_BOUND_SECONDS) as connection:
        connection.sendall(f"GET /state HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    return answer


def test_connections_past_the_bound_are_answered_busy_until_a_page_goes_away(quad):
    streams = [_open_stream(quad) for _ in range(MAX_CONNECTIONS)]
    try:
        answer = _refused(quad)
        assert answer.startswith(b"HTTP/1.1 503 Service Unavailable\r\n")
        assert answer.endswith(b"\r\n\r\n" + BUSY_TEXT)
        assert b"\r\nConnection: close\r\n" in answer
        assert request(quad, "GET", "/state")[0] == 503
        streams.pop().close()
        status, body = request(quad, "GET", "/state")
        assert status == 200 and json.loads(body)["generation"] == 1
        streams.append(_open_stream(quad))
        assert request(quad, "GET", "/state")[0] == 503
    finally:
        for stream in streams:
            stream.close()


def test_debug_prints_the_traceback_of_a_fault_under_its_line(tmp_path, monkeypatch, capsys):
    model = write_quad(tmp_path)

    def broken(*args: object, **kwargs: object) -> None:
        raise ZeroDivisionError("float division by zero")

    monkeypatch.setattr(pipeline_module, "load_isolated", broken)
    for debug in (False, True):
        with running_studio(model, None, tmp_path / "out", debug=debug) as server:
            assert server.live_set.snapshot()["status"] == "failed"
        line, *traceback = capsys.readouterr().err.splitlines()
        assert line == (
            f"vesk-studio: error: {model}: unexpected ZeroDivisionError while loading: float division by zero "
            "(a fault of vesk-render: please report it with this model file)"
        )
        if debug:
            assert traceback[0] == "vesk-studio: Traceback (most recent call last):"
            assert 'raise ZeroDivisionError("float division by zero")' in [frame.strip() for frame in traceback]
            assert traceback[-1] == "ZeroDivisionError: float division by zero"
        else:
            assert traceback == []


def studio_command(*args: object) -> subprocess.Popen[str]:
    command = [sys.executable, "-m", "brellin_vesk.studio", *map(str, args)]
    return subprocess.Popen(command, stderr=subprocess.PIPE, text=True, env=ENVIRONMENT)


@pytest.mark.parametrize(
    ("host", "warning"),
    [
        ("127.0.0.1", None),
        (
            "0.0.0.0",
            "vesk-studio: warning: listening on 0.0.0.0: anyone who can reach this machine can see the sprites",
        ),
    ],
)
def test_the_command_prints_its_address_warns_off_loopback_and_stops_on_ctrl_c(tmp_path, host, warning):
    model = write_quad(tmp_path)
    config = tmp_path / "quad.toml"
    config.write_text(QUAD_DESCRIPTION)
    process = studio_command(model, "--config", config, "--host", host, "--port", 0)
    try:
        lines = [process.stderr.readline().rstrip("\n") for _ in range(3 if warning else 2)]
        assert lines[0] == "vesk-studio: 1 sprites rendered in " + lines[0].split(" in ")[1]
        if warning:
            assert lines[1] == warning
        serving = lines[-1]
        assert serving.startswith(f"vesk-studio: serving quad.obj at http://{host}:")
        port = int(serving.split(":")[-1].split("/")[0])
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=SAVE_BOUND_SECONDS)
        connection.request("GET", "/state")
        assert json.loads(connection.getresponse().read())["status"] == "current"
        connection.close()
    finally:
        process.send_signal(signal.SIGINT)
        _, rest = process.communicate(timeout=SAVE_BOUND_SECONDS)
    assert process.returncode == 0
    assert rest.strip() == "vesk-studio: stopped"


@pytest.mark.parametrize(
    ("args", "status", "message"),
    [
        (["missing.obj"], 1, "vesk-studio: error: missing.obj: no such file"),
        (
            ["x.obj", "--port", "70000"],
            2,
            "vesk-studio: error: argument --port: must be a port number from 0 to 65535, not '70000'",
        ),
    ],
)
def test_a_command_that_cannot_start_is_refused_at_once(args, status, message):
    process = studio_command(*args)
    _, errors = process.communicate(timeout=SAVE_BOUND_SECONDS)
    assert process.returncode == status
    assert errors.splitlines()[-1] == message


def test_a_port_in_use_is_one_line_naming_it(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        model = write_quad(tmp_path)
        with pytest.raises(VeskError) as refused, running_studio(model, None, tmp_path / "out", port=port):
            pass
    assert str(refused.value).startswith(f"cannot listen on 127.0.0.1 port {port} (")
    assert str(refused.value).endswith("); try another --port")


@pytest.mark.parametrize(
    ("host", "status"),
    [
        ("127.0.0.1:{port}", 200),
        ("localhost:{port}", 200),
        ("[::1]:{port}", 200),
        ("127.0.0.1", 200),
        ("sprites.example:{port}", 403),
        ("192.168.1.20:{port}", 403),
        ("", 403),
    ],
)
def test_on_loopback_only_requests_naming_a_loopback_host_are_answered(served, host, status):
    # A foreign name pointed at this machine (DNS rebinding) must not read the set.
    port = served.server.server_address[1]
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=SAVE_BOUND_SECONDS)
    try:
        connection.putrequest("GET", "/set/1/quad_00.png", skip_host=True)
        connection.putheader("Host", host.format(port=port))
        connection.endheaders()
        response = connection.getresponse()
        body = response.read()
    finally:
        connection.close()
    assert response.status == status
    if status == 403:
        assert body == b"forbidden: use the address the studio printed\n"


def test_a_studio_started_on_a_broken_description_waits_for_a_good_save(tmp_path):
    model = write_quad(tmp_path)
    config = tmp_path / "quad.toml"
    config.write_text("units_per_tile = 'big'\n")
    with studio(model, config, tmp_path / "out") as running:
        before = running.state()
        assert before["status"] == "failed" and before["generation"] is None and before["manifest"] is None
        assert before["error"] == f"{config}: 'units_per_tile' must be a positive number, not \"big\""
        assert request(running, "GET", "/set/1/quad_00.png")[0] == 404
        save(config, QUAD_DESCRIPTION)
        after = running.wait_for({"status": "current"}, before["version"])
        assert after["generation"] == 1 and after["error"] is None
        assert sprite_indices(running.get(sprite_url(after))).any()


def test_without_watchfiles_the_studio_says_how_to_get_it(monkeypatch):
    real_import = importlib.import_module

    def without_watchfiles(name: str, *args: object) -> object:
        if name == "watchfiles":
            raise ModuleNotFoundError("No module named 'watchfiles'")
        return real_import(name, *args)

    monkeypatch.setattr(importlib, "import_module", without_watchfiles)
    with pytest.raises(
        VeskError, match=r"^vesk-studio watches files with watchfiles: pip install \"brellin-vesk-renderer\[studio\]\"$"
    ):
        watchfiles_module()
