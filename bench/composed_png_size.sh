#!/usr/bin/env bash
# The composed reference picture of two builds side by side: the size of its
# PNG and the time of the whole composition (decode, resize, draw, encode,
# base64), with ImageMagick's fast-level PNG of the same canvas beside it.
#   ImageMagick: convert ours.png -define png:compression-level=1
#     -define png:compression-filter=5 -strip PNG32:im.png
#   (zlib level 1; filter 5 is libpng's adaptive choice among all five filters
#   per row; libpng's default strategy for filtered rows, which at level 1 is
#   zlib's default matching)
# Sets: the photo-like plasma picture of bench/image_vs_imagemagick.sh four and
# three times over (the same picture repeated, as the other benches compose
# it), and distinct photographs from PHOTOS (default: the MATE desktop's
# nature backgrounds, apt-get install mate-backgrounds) two, three and four at
# a time.
# Each round runs every build once per set, the order rotated from round to
# round, each process pinned to CORES; the figures are medians of RUNS rounds,
# with the load average at the end of each set.
# Usage: BEFORE=<build dir of an older commit> bench/composed_png_size.sh [build dir]
# Each build dir needs bench/composition_bench (copy this file's
# composition_bench.cpp into an older tree before building it there).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${RUNS:-5}
cores=${CORES:-5}
photos=${PHOTOS:-/usr/share/backgrounds/mate/nature}
convert=${CONVERT:-/usr/bin/convert}
[[ -x $convert ]] || convert=$(command -v convert)
builds=("$build")
[[ -n ${BEFORE:-} ]] && builds=("$BEFORE" "$build")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$convert" -seed 7 -size 4096x4096 plasma:fractal -blur 0x1 -quality 90 "$work/plasma.jpg"
mapfile -t found < <(find "$photos" -maxdepth 1 -name '*.jpg' 2>/dev/null | sort)
p=$work/plasma.jpg
sets=("plasma x4=$p:$p:$p:$p" "plasma x3=$p:$p:$p")
if ((${#found[@]} >= 9)); then
  sets+=("2 photos=${found[0]}:${found[1]}" "3 photos=${found[2]}:${found[3]}:${found[4]}"
    "4 photos=${found[5]}:${found[6]}:${found[7]}:${found[8]}")
fi

# One composition in its own process: "<bytes, rounded> <ms>"; the exact size
# is that of the PNG it leaves in $3.
compose_once() {
  TAVIK_BENCH_COMPOSE=$2 TAVIK_BENCH_COMPOSED_PNG=$3 taskset -c "$cores" "$1/bench/composition_bench" \
    --benchmark_format=csv 2>/dev/null | tr -d '"' | awk -F, '/^BM_ComposeSet/ {printf "%d %s\n", $NF, $3}'
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-10s | %-26s | %10s %10s | %9s | %s\n' set build "PNG bytes" "/ IM" "median ms" "load at end"
for entry in "${sets[@]}"; do
  name=${entry%%=*} files=${entry#*=}
  for ((r = 0; r < runs; r++)); do
    n=${#builds[@]}
    for ((k = 0; k < n; k++)); do
      i=$(((k + r) % n))
      compose_once "${builds[$i]}" "$files" "$work/out$i.png" >>"$work/fig$i"
    done
  done
  "$convert" "$work/out$((${#builds[@]} - 1)).png" -define png:compression-level=1 \
    -define png:compression-filter=5 -strip PNG32:"$work/im.png"
  im=$(stat -c %s "$work/im.png")
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  for ((i = 0; i < ${#builds[@]}; i++)); do
    bytes=$(stat -c %s "$work/out$i.png")
    ms=$(cut -d' ' -f2 "$work/fig$i" | median)
    printf '%-10s | %-26s | %10s %10s | %9.0f | %s\n' "$name" "${builds[$i]}" "$bytes" \
      "$(awk -v a="$bytes" -v b="$im" 'BEGIN {printf "%.2fx", a / b}')" "$ms" "$load"
    rm -f "$work/fig$i"
  done
  printf '%-10s | %-26s | %10s\n' "$name" "ImageMagick level 1" "$im"
done
