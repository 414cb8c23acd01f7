#!/usr/bin/env bash
# Measures the transfers on synthetic schools of scales 1, 10 and 100: the
# wall time and peak memory of `brivasto-cli export` and `brivasto-cli
# import`, beside references measured in the same run: a streaming parse of
# the document the export reads (`xmllint --stream --noout`) and of the
# document the import saves, and a parse into a tree (`xmllint --noout`);
# and the time the window takes to show (offscreen). Then checks the
# targets, and ends with status 1 when one is missed.
#
#   bash scripts/bench.sh                 # scales 1 10 100
#   BENCH_SCALES="0.1 1" bash scripts/bench.sh
#
# Release build in build-release/; the schools are generated once into
# build-release/bench-data/ (or BENCH_DATA; seed BENCH_SEED, 1 by default) and
# reused. The transfers fsync what they write, so the disk under it counts. Each
# figure is the median wall time and the median peak resident memory of
# BENCH_REPEAT runs (by default 10 below scale 5, else 5). Wall times are
# taken around GNU time with the shell's microsecond clock; peak memory is
# GNU time's %M.
set -euo pipefail
cd "$(dirname "$0")/.."

scales=(${BENCH_SCALES:-1 10 100})
seed=${BENCH_SEED:-1}
build=build-release
data=${BENCH_DATA:-$build/bench-data}

for tool in /usr/bin/time xmllint; do
  command -v "$tool" > /dev/null || { echo "Falta $tool: bash scripts/install-deps.sh" >&2; exit 1; }
done

# (An empty CMAKE_CXX_FLAGS drops flags an older tree may have cached.)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRIVASTO_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS= > /dev/null
cmake --build "$build" -j2 --target brivasto-cli brivasto-gen brivasto-window-start > /dev/null
cli=$build/brivasto-cli

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT

# median of numbers, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure REPEAT SETUP COMMAND...: runs SETUP (a shell function, untimed)
# then COMMAND, REPEAT times; sets best_wall (s) and best_peak (KB), the
# medians of the runs.
measure() {
  local repeat=$1 setup=$2
  shift 2
  local walls="" peaks=""
  for ((run = 0; run < repeat; run++)); do
    "$setup"
    local start=$EPOCHREALTIME
    if ! /usr/bin/time -f '%M' -o "$timing" "$@" > /dev/null 2> "$timing.err"; then
      echo "Falló: $*" >&2
      cat "$timing.err" >&2
      exit 1
    fi
    local end=$EPOCHREALTIME
    walls+=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')$'\n'
    peaks+=$(tail -n 1 "$timing")$'\n'
  done
  best_wall=$(printf '%s' "$walls" | median | awk '{ printf "%.3f", $1 }')
  best_peak=$(printf '%s' "$peaks" | median | awk '{ printf "%.0f", $1 }')
  rm -f "$timing.err"
}

nothing() { :; }

declare -A size saved wall peak
for scale in "${scales[@]}"; do
  school=$data/escala-$scale-semilla-$seed
  if [[ ! -f $school/saga.xml || $build/bench/brivasto-gen -nt $school/saga.xml ]]; then
    rm -rf "$school"
    "$build/bench/brivasto-gen" "$scale" "$school" "$seed" > /dev/null
  fi
  work=$school/medida
  doc=$school/saga.xml
  repeat=${BENCH_REPEAT:-$(awk -v s="$scale" 'BEGIN { print (s >= 5) ? 5 : 10 }')}
  size[$scale]=$(stat -c %s "$doc")

  rm -rf "$work"
  mkdir -p "$work/zwork"
  measure "$repeat" nothing xmllint --stream --noout "$doc"
  wall[$scale,stream]=$best_wall peak[$scale,stream]=$best_peak
  measure "$repeat" nothing xmllint --noout "$doc"
  wall[$scale,noout]=$best_wall peak[$scale,noout]=$best_peak

  measure "$repeat" nothing "$cli" export "$doc" --zwork "$work/zwork"
  wall[$scale,export]=$best_wall peak[$scale,export]=$best_peak

  # Talvenor's frame and solution go into the exchange directory after the
  # export, as Talvenor would leave them; each import works on a fresh copy.
  cp "$school/zwork/DIASHORAST.DBF" "$school/zwork/SOLUC.DBF" "$work/zwork/"
  fresh_copy() { cp "$doc" "$work/saga.xml"; rm -f "$work/saga.xml.bak"; }
  measure "$repeat" fresh_copy "$cli" import "$work/saga.xml" --zwork "$work/zwork"
  wall[$scale,import]=$best_wall peak[$scale,import]=$best_peak
  # The document the import saved, parsed as a stream.
  measure "$repeat" nothing xmllint --stream --noout "$work/saga.xml"
  wall[$scale,streamsaved]=$best_wall peak[$scale,streamsaved]=$best_peak
  saved[$scale]=$(stat -c %s "$work/saga.xml")
  rm -rf "$work"
done

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
kb_mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

columns=(stream noout export streamsaved import)
echo
echo "Mediana del tiempo (s) y de la memoria máxima (MB) por escala; documentos en MB"
printf '%-7s %9s %9s | %-14s | %-14s | %-14s | %-14s | %-14s\n' escala documento guardado \
  "stream doc." "xmllint noout" "export" "stream guard." "import"
for scale in "${scales[@]}"; do
  printf '%-7s %9s %9s' "$scale" "$(mb "${size[$scale]}")" "$(mb "${saved[$scale]}")"
  for what in "${columns[@]}"; do
    printf ' | %7s %6s' "${wall[$scale,$what]}" "$(kb_mb "${peak[$scale,$what]}")"
  done
  echo
done

echo
echo "La misma tabla en Markdown (segundos / MB):"
echo "| escala | documento (MB) | guardado (MB) | xmllint --stream --noout del documento |" \
  "xmllint --noout | export | xmllint --stream --noout del guardado | import |"
echo "|---|---|---|---|---|---|---|---|"
for scale in "${scales[@]}"; do
  row="| $scale | $(mb "${size[$scale]}") | $(mb "${saved[$scale]}")"
  for what in "${columns[@]}"; do
    row+=" | ${wall[$scale,$what]} s / $(kb_mb "${peak[$scale,$what]}") MB"
  done
  echo "$row |"
done

# The window: best of three starts, offscreen.
best=""
for run in 1 2 3; do
  shown=$(QT_QPA_PLATFORM=offscreen "$build/bench/brivasto-window-start" 2> /dev/null)
  if [[ -z $best ]] || awk -v a="$shown" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$shown; fi
done
echo "Ventana mostrada (offscreen) a $best s del inicio del proceso"

# A school with more lessons per group (scale 80, SOLUC 1.3 times its
# assigned subjects): the saved document is about three times its input.
# Its import, and the import again into the document it saved (which then
# holds the old timetable the new one is compared with), each against the
# document it reads + 50 MB.
lessons_school=$data/escala-80-sesiones-1.3-semilla-$seed
if [[ ! -f $lessons_school/saga.xml || $build/bench/brivasto-gen -nt $lessons_school/saga.xml ]]; then
  rm -rf "$lessons_school"
  "$build/bench/brivasto-gen" 80 "$lessons_school" "$seed" 1.3 > /dev/null
fi
lessons_work=$lessons_school/medida
rm -rf "$lessons_work"
mkdir -p "$lessons_work"
lessons_size=$(stat -c %s "$lessons_school/saga.xml")
lessons_fresh() { cp "$lessons_school/saga.xml" "$lessons_work/saga.xml"; rm -f "$lessons_work/saga.xml.bak"; }
measure 3 lessons_fresh "$cli" import "$lessons_work/saga.xml" --zwork "$lessons_school/zwork"
lessons_wall=$best_wall lessons_peak=$best_peak
lessons_saved=$(stat -c %s "$lessons_work/saga.xml")
cp "$lessons_work/saga.xml" "$lessons_work/guardado.xml"
lessons_again() { cp "$lessons_work/guardado.xml" "$lessons_work/saga.xml"; rm -f "$lessons_work/saga.xml.bak"; }
measure 3 lessons_again "$cli" import "$lessons_work/saga.xml" --zwork "$lessons_school/zwork"
again_wall=$best_wall again_peak=$best_peak
rm -rf "$lessons_work"
echo
echo "Más sesiones por grupo (escala 80, SOLUC x 1.3): documento $(mb "$lessons_size") MB," \
  "guardado $(mb "$lessons_saved") MB"
echo "  import: $lessons_wall s / $(kb_mb "$lessons_peak") MB;" \
  "import de nuevo en el guardado: $again_wall s / $(kb_mb "$again_peak") MB"

# Inputs that claim more than they hold, or hold one huge text: one run of
# each command, peak memory only (GNU time %M), whatever the exit status
# (refusing such an input with a clear message is a right answer).
hostile=$data/hostil
rm -rf "$hostile"
mkdir -p "$hostile/zwork" "$hostile/saga"
cp samples/saga-ejemplo.xml "$hostile/saga/saga.xml"
"$cli" export "$hostile/saga/saga.xml" --zwork "$hostile/zwork" > /dev/null
cp samples/talvenor/DIASHORAST.DBF samples/talvenor/SOLUC.DBF "$hostile/zwork/"
cp "$hostile/zwork/SOLUC.DBF" "$hostile/SOLUC.DBF"
cp "$hostile/saga/saga.xml" "$hostile/saga.xml"
declare -A hpeak hexit
# run_peak KEY COMMAND...: peak memory (KB) and exit status of one run.
run_peak() {
  local key=$1
  shift
  local status=0
  /usr/bin/time -f '%M' -o "$timing" "$@" > /dev/null 2>&1 || status=$?
  hpeak[$key]=$(tail -n 1 "$timing")
  hexit[$key]=$status
}
# A SOLUC of 2 GB made sparse with truncate: its 399 rows, then zeros; the
# header counts the 399 rows ("sparse"), or every record the size holds
# ("counted").
for claim in sparse counted; do
  cp "$hostile/SOLUC.DBF" "$hostile/zwork/SOLUC.DBF"
  header=$(od -An -tu2 -j8 -N4 "$hostile/SOLUC.DBF")
  read -r header_length record_length <<< "$header"
  records=$(((2 * 1024 * 1024 * 1024 - header_length) / record_length))
  truncate -s $((header_length + 399 * record_length)) "$hostile/zwork/SOLUC.DBF"
  if [[ $claim == counted ]]; then
    printf "$(printf '\\x%02x' $((records & 255)) $((records >> 8 & 255)) $((records >> 16 & 255)) \
      $((records >> 24 & 255)))" | dd of="$hostile/zwork/SOLUC.DBF" bs=1 seek=4 conv=notrunc 2> /dev/null
  fi
  truncate -s $((header_length + records * record_length)) "$hostile/zwork/SOLUC.DBF"
  for command in import check; do
    cp "$hostile/saga.xml" "$hostile/saga/saga.xml"
    run_peak "soluc-$claim,$command" "$cli" "$command" "$hostile/saga/saga.xml" --zwork "$hostile/zwork"
  done
done
cp "$hostile/SOLUC.DBF" "$hostile/zwork/SOLUC.DBF"
# A document whose one teacher has a name of 30 MB.
long=$hostile/nombre-largo.xml
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<document><subjects><subject id="1" name="Física" hours="3"/></subjects><teachers><teacher id="2">'
  head -c $((30 * 1048576)) /dev/zero | tr '\0' 'n'
  printf '</teacher></teachers><groups><group id="3" name="1ESO A"><assigned-subjects><assigned-subject id="1"><assigned-teachers><assigned-teacher id="2"/></assigned-teachers></assigned-subject></assigned-subjects></group></groups></document>\n'
} > "$long"
long_size=$(stat -c %s "$long")
mkdir -p "$hostile/largo"
for command in export check import; do
  cp "$long" "$hostile/largo/saga.xml"
  run_peak "long,$command" "$cli" "$command" "$hostile/largo/saga.xml" --zwork "$hostile/zwork"
done
# One element with 100,000 attributes, and one with 9,990 (with the three of
# the subject, near the most a document may have): the wall time of each
# command, beside the export.
declare -A hwall
for count in 100000 9990; do
  many=$hostile/atributos-$count.xml
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<document><subjects><subject id="1" name="Física" hours="3"'
    seq 1 "$count" | sed 's/.*/ a&="x"/' | tr -d '\n'
    printf '/></subjects><teachers><teacher id="2">Ana</teacher></teachers><groups><group id="3" name="1ESO A"><assigned-subjects><assigned-subject id="1"><assigned-teachers><assigned-teacher id="2"/></assigned-teachers></assigned-subject></assigned-subjects></group></groups></document>\n'
  } > "$many"
  for command in export check import; do
    cp "$many" "$hostile/largo/saga.xml"
    start=$EPOCHREALTIME
    run_peak "attributes-$count,$command" "$cli" "$command" "$hostile/largo/saga.xml" --zwork "$hostile/zwork"
    hwall[attributes-$count,$command]=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
  done
done
echo
echo "Entradas hostiles: memoria máxima (MB) y estado de salida"
for key in soluc-sparse,import soluc-sparse,check soluc-counted,import soluc-counted,check \
  long,export long,check long,import; do
  echo "  $key: $(kb_mb "${hpeak[$key]}") MB, salida ${hexit[$key]}"
done
for key in attributes-100000 attributes-9990; do
  for command in export check import; do
    echo "  $key,$command: ${hwall[$key,$command]} s, $(kb_mb "${hpeak[$key,$command]}") MB," \
      "salida ${hexit[$key,$command]}"
  done
done
rm -rf "$hostile"

# Targets.
# verdict VALUE LIMIT: "cumple" or "NO CUMPLE"; a missed target is also
# written to $missed, so that the script ends with status 1.
missed=$(mktemp)
trap 'rm -f "$timing" "$missed"' EXIT
verdict() {
  if awk -v v="$1" -v limit="$2" 'BEGIN { exit !(v <= limit) }'; then
    echo cumple
  else
    echo NO CUMPLE
    echo x >> "$missed"
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
echo
echo "Objetivos"
has() { local s; for s in "${scales[@]}"; do [[ $s == "$1" ]] && return 0; done; return 1; }
if has 100; then
  r=$(ratio "${wall[100,export]}" "${wall[100,stream]}")
  echo "  export a escala 100 / stream del documento:     $r (<= 3)    $(verdict "$r" 3)"
  r=$(ratio "${wall[100,import]}" "${wall[100,streamsaved]}")
  echo "  import a escala 100 / stream del guardado:      $r (<= 1.5)  $(verdict "$r" 1.5)"
  if has 1; then
    r=$(ratio "${wall[100,export]}" "${wall[1,export]}")
    echo "  export escala 100 / escala 1:                   $r (<= 120)  $(verdict "$r" 120)"
    r=$(ratio "${wall[100,import]}" "${wall[1,import]}")
    echo "  import escala 100 / escala 1:                   $r (<= 120)  $(verdict "$r" 120)"
  fi
fi
for scale in "${scales[@]}"; do
  limit=$(awk -v b="${size[$scale]}" 'BEGIN { printf "%.0f", (b + 50 * 1048576) / 1024 }')
  for what in export import; do
    echo "  memoria de $what a escala $scale: $(kb_mb "${peak[$scale,$what]}") MB" \
      "(<= documento + 50 MB = $(kb_mb "$limit") MB)  $(verdict "${peak[$scale,$what]}" "$limit")"
  done
done
limit=$(awk -v b="$lessons_size" 'BEGIN { printf "%.0f", (b + 50 * 1048576) / 1024 }')
echo "  memoria de import con más sesiones por grupo: $(kb_mb "$lessons_peak") MB" \
  "(<= documento + 50 MB = $(kb_mb "$limit") MB)  $(verdict "$lessons_peak" "$limit")"
limit=$(awk -v b="$lessons_saved" 'BEGIN { printf "%.0f", (b + 50 * 1048576) / 1024 }')
echo "  memoria de import de nuevo en el guardado: $(kb_mb "$again_peak") MB" \
  "(<= documento + 50 MB = $(kb_mb "$limit") MB)  $(verdict "$again_peak" "$limit")"
echo "  ventana mostrada en $best s (<= 0.5)  $(verdict "$best" 0.5)"
for key in soluc-sparse,import soluc-sparse,check soluc-counted,import soluc-counted,check; do
  echo "  memoria con SOLUC de 2 GB ($key): $(kb_mb "${hpeak[$key]}") MB (<= 256 MB)" \
    " $(verdict "${hpeak[$key]}" $((256 * 1024)))"
done
limit=$(awk -v b="$long_size" 'BEGIN { printf "%.0f", (8 * b + 64 * 1048576) / 1024 }')
for command in export check import; do
  echo "  memoria con un nombre de 30 MB ($command): $(kb_mb "${hpeak[long,$command]}") MB" \
    "(<= 8 x documento + 64 MB = $(kb_mb "$limit") MB)  $(verdict "${hpeak[long,$command]}" "$limit")"
done
for count in 100000 9990; do
  for command in check import; do
    # (The export's time counted as at least 0.1 s: below it, the start of
    # a process is most of what is measured.)
    export_wall=$(awk -v w="${hwall[attributes-$count,export]}" 'BEGIN { print (w < 0.1) ? 0.1 : w }')
    r=$(ratio "${hwall[attributes-$count,$command]}" "$export_wall")
    echo "  $count atributos, $command / export: $r (<= 3)  $(verdict "$r" 3)"
  done
done
if [[ -s $missed ]]; then
  echo "$(wc -l < "$missed") objetivo(s) sin cumplir." >&2
  exit 1
fi
