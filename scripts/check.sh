#!/usr/bin/env bash
# The static checks: the package's import layers (import-linter, .importlinter),
# ruff's lint and format over the repository's Python files, mypy over the
# package, and the documentation site built with warnings as errors. Every
# check runs; any that fails fails the script. Run scripts/install.sh --dev first.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

PATH="$VENV/bin:$PATH"
cd "$ROOT"
failed=()

# check NAME COMMAND...
check() {
    local name="$1"
    shift
    echo "check.sh: $name"
    "$@" || failed+=("$name")
}

# The layers of this tree's package, not of the copy pip installed.
if [ -f .importlinter ]; then check lint-imports env PYTHONPATH="$ROOT/python" lint-imports; fi
# One line a finding; ruff format --diff shows the changes. No path: ruff finds
# the files from here, with pyproject.toml's settings and exclusions.
check "ruff check" ruff check --output-format concise
check "ruff format" ruff format --check
check mypy mypy
if [ -f mkdocs.yml ]; then check "mkdocs build" mkdocs build --strict --quiet; fi

if [ "${#failed[@]}" -ne 0 ]; then
    echo "check.sh: failed: ${failed[*]}" >&2
    exit 1
fi
echo "check.sh: all checks passed"
