#!/usr/bin/env bash
# The sample's round trip with the Windows build under Wine
# (build-windows/brivasto-cli.exe) beside the same with the Linux build
# (build/brivasto-cli): the export of a copy of the sample document, Talvenor's
# sample solution put beside the tables, the import. The six tables must be
# the same bytes (apart from the header's date of the day they were written)
# and the imported documents too; the script ends with status 1 otherwise.
# Then the hostile-input catalogue through both (scripts/compare-windows.py).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -x build/brivasto-cli ]]; then
  cmake -S . -B build
  cmake --build build -j "$(nproc)" --target brivasto-cli
fi
[[ -f build-windows/brivasto-cli.exe ]] || bash scripts/build-windows.sh --no-tests
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
# One wineserver for all the runs below, instead of Wine starting anew each time.
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver64 -p 2>/dev/null || true  # or one runs already
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT

out=build-windows/demo
rm -rf "$out"
for side in linux windows; do
  mkdir -p "$out/$side/zwork"
  cp samples/saga-ejemplo.xml "$out/$side/"
done
run() {
  local side=$1
  shift
  if [[ $side == linux ]]; then
    build/brivasto-cli "$@"
  else
    "$wine" build-windows/brivasto-cli.exe "$@"
  fi
}
for side in linux windows; do
  echo "== $side: export"
  run "$side" --zwork "$out/$side/zwork" export "$out/$side/saga-ejemplo.xml"
done
python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
bad = []
for name in ["ASIGNOMT", "PROFT", "AULAT", "GRUPOST", "ASIGT", "DIASHORAST"]:
    a = open(f"{out}/linux/zwork/{name}.DBF", "rb").read()
    b = open(f"{out}/windows/zwork/{name}.DBF", "rb").read()
    # Bytes 1 to 3 of the header are the date the table was written.
    if a[:1] + a[4:] != b[:1] + b[4:]:
        bad.append(name)
print("Tablas iguales en Linux y en Windows." if not bad else "Tablas distintas: " + ", ".join(bad))
sys.exit(1 if bad else 0)
PY
for side in linux windows; do
  cp samples/talvenor/DIASHORAST.DBF samples/talvenor/SOLUC.DBF "$out/$side/zwork/"
  echo "== $side: import"
  run "$side" --zwork "$out/$side/zwork" import "$out/$side/saga-ejemplo.xml"
done
if cmp "$out/linux/saga-ejemplo.xml" "$out/windows/saga-ejemplo.xml"; then
  echo "Documento importado igual en Linux y en Windows."
else
  echo "El documento importado difiere entre Linux y Windows." >&2
  exit 1
fi

python3 scripts/compare-windows.py
