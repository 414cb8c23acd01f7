#!/usr/bin/env bash
# The end-to-end test of the Windows programs under Wine on a real X server:
# Xvfb, openbox, BUILD/brivasto.exe driven with xdotool in Spanish, then the
# installer installed, used and removed silently (tests/desktop). The
# screenshots of the window and of each dialog stay in BUILD/desktop-test/.
# Usage: scripts/desktop-test-windows.sh [BUILD_DIR] (default build-windows,
# configured by scripts/build-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-windows}"
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  echo "desktop-test-windows: $dir no está configurado; ejecute scripts/build-windows.sh" >&2
  exit 2
fi
cmake --build "$dir" -j 2 --target brivasto brivasto-cli brivasto_setup
# Bounded: a dialog that never comes fails each wait after 30 seconds, and
# the whole test (the first start of its Wine prefix included) after ten
# minutes.
timeout --kill-after=10 600 /usr/bin/python3 tests/desktop/desktop_test_windows.py "$dir"
