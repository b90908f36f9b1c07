"""Building a pack on a Dask cluster of two worker processes on loopback: the
same bytes as a local build, workers that share no files with the client, and
a worker that dies under its task."""

from __future__ import annotations

import os
import time
from pathlib import Path

import pytest

from brellin_vesk.build.pack_build import BuildOptions, build_pack
from brellin_vesk.description.pack import load_pack, with_scale
from brellin_vesk.output.sprite_set import DEFAULT_OUTPUT
from pack_files import REAL_OBJECTS, box_model, textured_obj, tree_bytes, write_pack

distributed = pytest.importorskip("distributed")

SHARED = """
units_per_tile = 6.0
anchor = "base"
[views]
rotations = 2
"""
GENERATED = """
[[objects]]
model = "made/crate/crate.obj"
[[objects]]
model = "made/pillar.stl"
"""


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    # Workers of their own folder: test runs side by side must not tidy up each other's.
    with (
        distributed.LocalCluster(
            n_workers=2,
            threads_per_worker=2,
            processes=True,
            host="127.0.0.1",
            dashboard_address=":0",
            local_directory=tmp_path_factory.mktemp("dask"),
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        yield client


def _generated(tmp_path: Path) -> None:
    textured_obj(tmp_path / "made" / "crate")
    box_model(tmp_path / "made" / "pillar.stl", 3.0)


def _local_and_cluster(tmp_path: Path, client, pack_path: Path):
    local = build_pack(load_pack(pack_path), tmp_path / "local", BuildOptions(jobs=4))
    remote = build_pack(load_pack(pack_path), tmp_path / "cluster", client=client)
    return local, remote


def test_real_and_generated_models_build_to_the_same_bytes_as_locally(tmp_path, client):
    _generated(tmp_path)
    path = write_pack(tmp_path, SHARED + REAL_OBJECTS + GENERATED)
    local, remote = _local_and_cluster(tmp_path, client, path)
    assert len(local.objects) > 20
    assert [(r.name, r.status) for r in remote.objects] == [(r.name, "built") for r in local.objects]
    assert {r.status for r in local.objects} == {"built"}
    assert tree_bytes(tmp_path / "cluster") == tree_bytes(tmp_path / "local")
    # Nothing changed: no task is sent.
    again = build_pack(load_pack(path), tmp_path / "cluster", client=client)
    assert {r.status for r in again.objects} == {"unchanged"}


def test_files_a_model_refers_to_anew_are_sent_on_the_next_build(tmp_path, client):
    _generated(tmp_path)
    path = write_pack(tmp_path, SHARED + GENERATED)
    _local_and_cluster(tmp_path, client, path)
    # The material now names a texture its last set did not read.
    textured_obj(tmp_path / "made" / "crate", texture_name="stripes/wood.png")
    _local, remote = _local_and_cluster(tmp_path, client, path)
    assert [r.status for r in remote.objects] == ["built", "unchanged"]
    assert tree_bytes(tmp_path / "cluster") == tree_bytes(tmp_path / "local")
    assert remote.objects[0].warnings == []


def test_a_failed_object_is_reported_with_the_clients_paths(tmp_path, client):
    _generated(tmp_path)
    (tmp_path / "made" / "broken.ply").write_bytes(b"ply\nformat nonsense\n")
    path = write_pack(tmp_path, SHARED + GENERATED + '[[objects]]\nmodel = "made/broken.ply"\n')
    local, remote = _local_and_cluster(tmp_path, client, path)
    assert [r.status for r in remote.objects] == ["built", "built", "failed"]
    assert remote.objects[2].error == local.objects[2].error
    assert remote.objects[2].error.startswith(f"{tmp_path}/made/broken.ply: cannot read the model")


class KillOnce(distributed.WorkerPlugin):
    """Ends its worker's process the first time a task starts there, so that
    the scheduler must hand the task to another worker."""

    def __init__(self, marker: str) -> None:
        self.marker = marker

    def transition(self, key, start, finish, **kwargs):
        if finish == "executing":
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL))
            except FileExistsError:
                return
            os._exit(1)


def test_a_worker_killed_during_a_task_costs_only_a_retry(tmp_path, client):
    _generated(tmp_path)
    path = write_pack(tmp_path, SHARED + GENERATED)
    marker = tmp_path / "killed"
    client.register_plugin(KillOnce(str(marker)), name="kill-once")
    try:
        _local, remote = _local_and_cluster(tmp_path, client, path)
    finally:
        client.unregister_worker_plugin("kill-once")
    assert marker.is_file()
    assert [r.status for r in remote.objects] == ["built", "built"]
    assert tree_bytes(tmp_path / "cluster") == tree_bytes(tmp_path / "local")
    client.wait_for_workers(2)


def test_the_command_builds_on_a_scheduler_like_it_builds_here(tmp_path, client, capsys):
    from brellin_vesk.cli.render_command import main

    _generated(tmp_path)
    path = write_pack(tmp_path, SHARED + GENERATED)
    assert main(["--pack", str(path), "--out", str(tmp_path / "local"), "--quiet"]) == 0
    remote = ["--pack", str(path), "--out", str(tmp_path / "cluster"), "--scheduler", client.scheduler.address]
    assert main(remote) == 0
    assert capsys.readouterr().out.splitlines()[:2] == [
        f"crate: 2 sprites in {tmp_path / 'cluster' / 'crate'}",
        f"pillar: 2 sprites in {tmp_path / 'cluster' / 'pillar'}",
    ]
    assert tree_bytes(tmp_path / "cluster") == tree_bytes(tmp_path / "local")


def test_an_interrupt_cancels_every_task_not_yet_done(tmp_path, client):
    from brellin_vesk.build.cluster import run_on_cluster
    from brellin_vesk.build.set_render import SetJob

    for k in range(6):
        box_model(tmp_path / f"box{k}.ply", 1.0 + k)
    pack = load_pack(write_pack(tmp_path, SHARED + '[[objects]]\nmodel = "box*.ply"\n'))
    jobs = [SetJob(o.model, with_scale(o, 4.0), o.name, DEFAULT_OUTPUT, max_size=2048) for o in pack.objects]
    done = []

    def interrupt(i, files):
        done.append(i)
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        run_on_cluster(client, jobs, [None] * len(jobs), interrupt)
    assert len(done) == 1
    # Only the finished task is left, holding its result until the client lets go of it. The
    # scheduler handles the cancellation after the call returns, so its state is awaited.
    assert _settled_states(client, ([], ["memory"])) in ([], ["memory"])


def _settled_states(client, wanted, patience=60.0):
    """The scheduler's task states once they are one of WANTED, or as they are after PATIENCE seconds."""
    deadline = time.monotonic() + patience
    while True:
        states = client.run_on_scheduler(lambda dask_scheduler: [t.state for t in dask_scheduler.tasks.values()])
        if states in wanted or time.monotonic() > deadline:
            return states
        time.sleep(0.05)


def test_only_the_regular_files_among_a_models_inputs_are_shipped(tmp_path):
    from brellin_vesk.build.cluster import _shipment
    from brellin_vesk.build.set_render import SetJob
    from brellin_vesk.description.settings import ObjectConfig

    model = textured_obj(tmp_path / "made" / "crate")
    (model.parent / "notes").mkdir()
    inputs = ["crate.obj", "crate.mtl", "../textures/checker.png"]
    # What a manifest edited by hand, or one older than the files, may name besides.
    others = ["gone.png", "notes", os.path.relpath("/dev/null", model.parent), str(model.parent / "crate.mtl")]
    job = SetJob(model, ObjectConfig(), "crate", DEFAULT_OUTPUT, max_size=2048)
    shipped = _shipment(job, inputs + others).files
    assert shipped == {name: (model.parent / name).read_bytes() for name in inputs}


def test_a_worker_names_the_files_read_from_outside_the_models_folder_as_the_client_has_them(tmp_path):
    from brellin_vesk.build.cluster import _read_files, _shipment, render_shipment
    from brellin_vesk.build.set_render import SetJob, render_set_files

    model = textured_obj(tmp_path / "made" / "crate")
    pack = load_pack(write_pack(tmp_path, SHARED + '[[objects]]\nmodel = "made/crate/crate.obj"\n'))
    (obj,) = pack.objects
    job = SetJob(obj.model, with_scale(obj, 6.0), obj.name, DEFAULT_OUTPUT, max_size=2048)
    remote = render_shipment(_shipment(job, _read_files(job)))
    texture = (model.parent / "../textures/checker.png").resolve()
    assert remote.result.warnings == [f"{obj.model}: reads {texture} from outside the model's folder"]
    assert remote.result.warnings == render_set_files(job).result.warnings
