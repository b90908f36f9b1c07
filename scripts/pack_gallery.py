"""Builds the example pack (examples/pack.toml) locally and on a LocalCluster
of two worker processes, checks that both wrote the same bytes, and saves the
pack's gallery as docs/pack_gallery.png for the README.

    .venv/bin/python scripts/pack_gallery.py
"""

from __future__ import annotations

import shutil
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

from brellin_vesk.build.pack_build import GALLERY_NAME, BuildOptions, build_pack  # noqa: E402 -- once sys.path has this tree's package first
from brellin_vesk.description.pack import load_pack  # noqa: E402 -- once sys.path has this tree's package first

EXAMPLE = ROOT / "examples" / "pack.toml"
PICTURE = ROOT / "docs" / "pack_gallery.png"


def tree_bytes(directory: Path) -> dict[str, bytes]:
    return {p.relative_to(directory).as_posix(): p.read_bytes() for p in sorted(directory.rglob("*")) if p.is_file()}


def main() -> None:
    from distributed import Client, LocalCluster

    pack = load_pack(EXAMPLE)
    with tempfile.TemporaryDirectory(prefix="vesk-pack-") as temp:
        local, remote = Path(temp) / "local", Path(temp) / "cluster"
        report = build_pack(pack, local, BuildOptions(jobs=4))
        with (
            LocalCluster(n_workers=2, processes=True, host="127.0.0.1", dashboard_address=None) as cluster,
            Client(cluster) as client,
        ):
            build_pack(pack, remote, client=client)
        if report.failed or tree_bytes(local) != tree_bytes(remote):
            raise SystemExit("pack_gallery: the local and the cluster build differ")
        PICTURE.parent.mkdir(exist_ok=True)
        shutil.copyfile(local / GALLERY_NAME, PICTURE)
    print(f"{len(report.objects)} objects at {report.units_per_tile:g} units per tile, same bytes on the cluster")
    print(f"wrote {PICTURE.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
