#!/usr/bin/env bash
# Our image steps against ImageMagick's convert doing the same steps on the
# same 4096 x 4096 photo-like JPEG, in one run:
#   decode                      convert photo.jpg null:
#   decode, resize              ... -filter Box -resize 1024x1024! null:
#   decode, PNG encode          ... PNG24:out.png (zlib level 1, adaptive filters)
#   decode, resize, PNG encode  ... -resize 1024x1024! PNG24:out.png
#   compose four                a white 2048 x 2048 canvas, four photos resized
#                               to 1024 x 1024 drawn over it, PNG32:out.png
# Each convert figure is the median wall time of RUNS runs and includes the
# start of the process (given separately); ours come from Google Benchmark.
# convert runs once with one thread (ours is single-threaded) and once with
# its default thread count.
#
# Needs ImageMagick (apt-get install imagemagick); it is a benchmark tool only,
# not a dependency of the program. Usage: bench/image_vs_imagemagick.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${RUNS:-5}
convert=${CONVERT:-/usr/bin/convert}
[[ -x $convert ]] || convert=$(command -v convert)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target image_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photo=$work/photo.jpg
# A plasma fractal has the smooth shading and fine detail of a photograph.
"$convert" -seed 7 -size 4096x4096 plasma:fractal -blur 0x1 -quality 90 "$photo"
echo "photo: $(stat -c %s "$photo") bytes, $("$convert" "$photo" -format '%wx%h %[colorspace]' info:)"

png_options=(-define png:compression-level=1 -define png:compression-filter=5 -strip)

median_ms() {
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

run_convert() {
  local label=$1
  shift
  printf '  %-28s %6s ms\n' "start only" "$(median_ms "$convert" -size 1x1 xc:white null:)"
  printf '  %-28s %6s ms\n' "decode" "$(median_ms "$convert" "$photo" null:)"
  printf '  %-28s %6s ms\n' "decode, resize" "$(median_ms "$convert" "$photo" -filter Box -resize '1024x1024!' null:)"
  printf '  %-28s %6s ms\n' "decode, PNG encode" \
    "$(median_ms "$convert" "$photo" "${png_options[@]}" "PNG24:$work/full.png")"
  printf '  %-28s %6s ms\n' "decode, resize, PNG encode" \
    "$(median_ms "$convert" "$photo" -filter Box -resize '1024x1024!' "${png_options[@]}" "PNG24:$work/cell.png")"
  local cells=()
  local at
  for at in +0+0 +1024+0 +0+1024 +1024+1024; do
    cells+=('(' "$photo" -filter Box -resize '1024x1024!' ')' -geometry "$at" -composite)
  done
  printf '  %-28s %6s ms\n' "compose four" \
    "$(median_ms "$convert" -size 2048x2048 xc:white "${cells[@]}" "${png_options[@]}" "PNG32:$work/grid.png")"
  echo "  ($label)"
}

echo
echo "ImageMagick $("$convert" -version | sed -n '1s/^Version: ImageMagick \([^ ]*\).*/\1/p'), median of $runs runs:"
MAGICK_THREAD_LIMIT=1 run_convert "one thread"
run_convert "default threads: $(nproc) processors"
echo "  full-size PNG: $(stat -c %s "$work/full.png") bytes"

echo
echo "Ours:"
TAVIK_BENCH_PHOTO=$photo "$build/bench/image_bench" --benchmark_min_time=2 2>/dev/null
