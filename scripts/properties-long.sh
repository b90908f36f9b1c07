#!/usr/bin/env bash
# The long run of the property tests: tests/python/test_properties.py with the
# "long" Hypothesis profile of tests/python/conftest.py (25,000 examples per
# property, random seeds).
#
#   bash scripts/properties-long.sh [PYTEST ARGS]         the installed module
#   bash scripts/properties-long.sh --asan [PYTEST ARGS]  build-asan, with the
#       AddressSanitizer preloaded (build it with: bash scripts/sanitize.sh asan)
#
# Failures found are kept in .hypothesis/ and replayed first by later runs.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export HYPOTHESIS_PROFILE=long
TESTS=("$ROOT/tests/python/test_properties.py" --hypothesis-show-statistics)

if [ "${1:-}" = --asan ]; then
    shift
    exec bash "$ROOT/scripts/sanitize.sh" asan-pytest "${TESTS[@]}" "$@"
fi
cd "$ROOT"
exec "$ROOT/.venv/bin/python" -m pytest -q "${TESTS[@]}" "$@"
