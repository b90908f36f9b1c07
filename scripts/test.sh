#!/usr/bin/env bash
# Builds and runs the C++ unit tests of the core (ctest), then the Python
# tests (pytest) against the installed module. Run scripts/install.sh first.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
BUILD="$ROOT/build/tests"
JOBS="$(nproc)"

PATH="$VENV/bin:$PATH"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVESK_BUILD_TESTS=ON -DVESK_BUILD_MODULE=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

cd "$ROOT"
"$VENV/bin/python" -m pytest -q "$@"
