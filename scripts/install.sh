#!/usr/bin/env bash
# Installs the project on a fresh Debian 12 or 13 machine: the system packages
# (as root), a Python 3.13 virtual environment in .venv, and the project in it.
#
#   bash scripts/install.sh           what vesk-render needs: the compiler,
#                                     libembree-dev, libassimp-dev, .venv and
#                                     the project
#   bash scripts/install.sh --models  also Debian's assimp-testmodels, the real
#                                     models scripts/demo.sh renders
#   bash scripts/install.sh --dev     also what scripts/test.sh, check.sh and
#                                     sanitize.sh use: googletest, clang and its
#                                     sanitizer runtimes, Chromium and its
#                                     driver, the test models, and ".[dev]"
#
# Run again, it installs only what is missing or changed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
# The source tree the installed project was built from, and with which extras.
STAMP="$VENV/.installed-from"
BUILT_FROM=(pyproject.toml CMakeLists.txt README.md core module importer python)
APT_PACKAGES=(build-essential pkg-config libembree-dev libassimp-dev)
MODEL_PACKAGES=(assimp-testmodels)
DEV_PACKAGES=(googletest libgtest-dev clang libclang-rt-dev chromium chromium-driver "${MODEL_PACKAGES[@]}")
# What scripts/test.sh and sanitize.sh build with, outside pip's own builds.
DEV_BUILD_TOOLS=(cmake ninja "pybind11>=3" scikit-build-core)
USAGE="usage: bash scripts/install.sh [--models] [--dev]"

have_packages() {
    dpkg-query -W -f='${Status}\n' "$@" 2>/dev/null | grep -c "install ok installed" | grep -qx "$#"
}

install_system_packages() {
    local packages=("$@")
    # Debian 13 ships Python 3.13 itself; its venv and headers are separate packages.
    if [ -x /usr/bin/python3.13 ]; then packages+=(python3.13-dev python3.13-venv); fi
    if have_packages "${packages[@]}"; then return; fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "install.sh: missing system packages; run as root: apt-get install ${packages[*]}" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
}

find_python() {
    if [ -x /usr/bin/python3.13 ]; then echo /usr/bin/python3.13; return; fi
    if command -v pyenv >/dev/null 2>&1; then
        local candidate
        candidate="$(pyenv root)/versions/3.13.0/bin/python3.13"
        if [ -x "$candidate" ]; then echo "$candidate"; return; fi
    fi
    if PYENV_VERSION=3.13.0 python3.13 -c 'import sys' >/dev/null 2>&1; then
        PYENV_VERSION=3.13.0 python3.13 -c 'import sys; print(sys.executable)'
        return
    fi
    echo "install.sh: Python 3.13 not found (Debian 13: apt-get install python3.13; Debian 12: pyenv install 3.13.0)" >&2
    exit 1
}

make_venv() {
    if [ -x "$VENV/bin/python" ] && "$VENV/bin/python" -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
        return
    fi
    rm -rf "$VENV"
    "$(find_python)" -m venv "$VENV"
    "$VENV/bin/python" -m pip install -q --upgrade pip
}

source_digest() {
    (cd "$ROOT" && find "${BUILT_FROM[@]}" -type f ! -path '*/__pycache__/*' -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
}

# Builds and installs the project unless this very source tree is installed
# already with these extras (or with all of them, ".[dev]").
install_project() {
    local extras="$1" digest
    digest="$(source_digest)"
    if [ -f "$STAMP" ] && grep -qxF -e "$digest $extras" -e "$digest [dev]" "$STAMP"; then return; fi
    "$VENV/bin/python" -m pip install -q "$ROOT$extras"
    echo "$digest $extras" >"$STAMP"
}

packages=("${APT_PACKAGES[@]}")
extras=""
for argument in "$@"; do
    case "$argument" in
        --models) packages+=("${MODEL_PACKAGES[@]}") ;;
        --dev) packages+=("${DEV_PACKAGES[@]}"); extras="[dev]" ;;
        -h | --help) echo "$USAGE"; exit 0 ;;
        *) echo "install.sh: unknown option '$argument'; $USAGE" >&2; exit 2 ;;
    esac
done

mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
install_system_packages "${packages[@]}"
make_venv
if [ -n "$extras" ]; then "$VENV/bin/python" -m pip install -q "${DEV_BUILD_TOOLS[@]}"; fi
install_project "$extras"
echo "install.sh: installed into $VENV ($("$VENV/bin/python" -c 'import _vesk_renderer, sys; print("Python", sys.version.split()[0])'))"
