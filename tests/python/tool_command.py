"""Running `vesk-render` as a user does, in a process of its own, from this source tree."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# The command under test is the source tree's, not a copy installed earlier,
# with the module the test run uses (scripts/test.sh puts its build first).
ENVIRONMENT = {
    **os.environ,
    "PYTHONPATH": os.pathsep.join(filter(None, [str(ROOT / "python"), os.environ.get("PYTHONPATH")])),
}


def command(*args: object) -> list[str]:
    return [sys.executable, "-m", "brellin_vesk", *map(str, args)]


def vesk_render(*args: object, cwd: Path | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run(command(*args), capture_output=True, text=True, cwd=cwd, timeout=300, env=ENVIRONMENT)
