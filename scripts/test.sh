#!/usr/bin/env bash
# Builds the core, its C++ unit tests and the module in build/tests, runs the
# unit tests (ctest), then the Python tests (pytest) against the module just
# built, not the one pip installed earlier. Run scripts/install.sh --dev first.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
BUILD="$ROOT/build/tests"
JOBS="$(nproc)"

PATH="$VENV/bin:$PATH"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON -DVESK_BUILD_MODULE=ON \
    -DPython_EXECUTABLE="$VENV/bin/python" -Dpybind11_DIR="$("$VENV/bin/python" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

cd "$ROOT"
# This tree's module comes first on the path, for pytest and for every
# interpreter the tests start; pytest takes the tool package from python/.
export PYTHONPATH="$BUILD${PYTHONPATH:+:$PYTHONPATH}"
"$VENV/bin/python" -c 'import sys, _vesk_renderer as m
if not m.__file__.startswith(sys.argv[1]): sys.exit(f"test.sh: {m.__file__} is not the module built in {sys.argv[1]}")' "$BUILD"
"$VENV/bin/python" -m pytest -q "$@"
