#!/usr/bin/env bash
# Builds the Windows programs in build-windows/ (brivasto-cli.exe, the
# window brivasto.exe and the installer Brivasto-VERSION-setup.exe) and runs
# the Windows tests under Wine: prepares the libraries first
# (scripts/prepare-windows-deps.sh, reused from its cache), configures with
# cmake/windows-x86_64.cmake, builds, then runs ctest through Wine with a
# wineserver kept up for the whole run. With --no-tests, only builds.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-windows
deps=$(bash scripts/prepare-windows-deps.sh | tail -1)
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x86_64.cmake \
  -DBRIVASTO_WINDOWS_DEPS="$deps" -DBRIVASTO_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Release
# The Wine prefix of the build tree, and its server, up before the build:
# the test programs are listed through Wine as they are built.
export WINEPREFIX="$PWD/$dir/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
[[ -x $server ]] || server=$(command -v wineserver)
mkdir -p "$WINEPREFIX"
"$server" -p 2>/dev/null || true  # or one runs already
trap '"$server" -k 2>/dev/null || true' EXIT
"$wine" cmd /c exit >/dev/null 2>&1 || true
cmake --build "$dir" -j "$(nproc)"
[[ "${1:-}" == "--no-tests" ]] && exit 0
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
