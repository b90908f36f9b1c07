#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 or 13 machine:
# the system packages (as root), a Python 3.13 virtual environment in .venv,
# and the project itself with its tool and test dependencies.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
APT_PACKAGES=(build-essential pkg-config libembree-dev googletest libgtest-dev assimp-testmodels clang libclang-rt-dev chromium chromium-driver)

have_packages() {
    dpkg-query -W -f='${Status}\n' "$@" 2>/dev/null | grep -c "install ok installed" | grep -qx "$#"
}

install_system_packages() {
    local packages=("${APT_PACKAGES[@]}")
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

install_system_packages
if [ ! -x "$VENV/bin/python" ] || ! "$VENV/bin/python" -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
    rm -rf "$VENV"
    "$(find_python)" -m venv "$VENV"
fi
"$VENV/bin/python" -m pip install -q --upgrade pip
"$VENV/bin/python" -m pip install -q cmake ninja "pybind11>=3" scikit-build-core
"$VENV/bin/python" -m pip install -q "$ROOT[test,cluster]"
echo "install.sh: installed into $VENV ($("$VENV/bin/python" -c 'import _vesk_renderer, sys; print("Python", sys.version.split()[0])'))"
