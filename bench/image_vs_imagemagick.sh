#!/usr/bin/env bash
# Our image steps against ImageMagick's convert and libvips doing the same
# steps on the same 4096 x 4096 photo-like picture, once as JPEG and once as
# PNG, in one run:
#   decode                      convert photo null:          vips avg photo
#   decode, resize              ... -filter Box -resize 1024x1024! null:
#                                                             vips thumbnail ... 1024 --size force
#   decode, PNG encode          ... PNG24:out.png (zlib level 1, adaptive filters)
#                                                             vips copy photo out.png[compression=1,filter=all]
#   decode, resize, PNG encode  ... -resize 1024x1024! PNG24:out.png
#                                                             vipsthumbnail photo -s 1024x1024! -o cell.png[...]
#   data URL                    (ours only for convert)       vips copy photo .png[...] | base64 -w0
#   compose four                a white 2048 x 2048 canvas, four photos resized
#                               to 1024 x 1024 drawn over it, PNG32:out.png
#                                                             vips thumbnail x4, vips arrayjoin --across 2
# Each outside figure is the median wall time of RUNS runs and includes the
# start of the process (given separately), with the median peak resident
# memory of the processes of a step. Ours come from Google Benchmark, and our
# peak memory from running each benchmark alone in its own process.
# convert and vips run once with one thread (ours is single-threaded) and once
# with their default thread count.
#
# Needs ImageMagick, libvips-tools and GNU time (apt-get install imagemagick
# libvips-tools time); they are benchmark tools only, not dependencies of the
# program, so scripts/install-deps.sh does not install them.
# Usage: bench/image_vs_imagemagick.sh [build dir]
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
# A plasma fractal has the smooth shading and fine detail of a photograph.
"$convert" -seed 7 -size 4096x4096 plasma:fractal -blur 0x1 -quality 90 "$work/photo.jpg"
"$convert" "$work/photo.jpg" -define png:compression-level=1 PNG24:"$work/photo.png"
for photo in "$work/photo.jpg" "$work/photo.png"; do
  echo "photo: $(stat -c %s "$photo") bytes, $("$convert" "$photo" -format '%m %wx%h %[colorspace]' info:)"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) (a shared machine: other work may run beside this)"

png_options=(-define png:compression-level=1 -define png:compression-filter=5 -strip)
vips_png='[compression=1,filter=all,strip]'

# Median wall time (ms) and median peak resident memory (MB) of a shell
# command over RUNS runs; the memory is that of the largest process it starts.
median_step() {
  local times=() peaks=() out
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -o "$work/time" -f '%e %M' bash -c "$1" >/dev/null 2>&1
    out=$(tail -1 "$work/time")
    times+=("$(awk '{printf "%d", $1 * 1000}' <<<"$out")")
    peaks+=("$(awk '{printf "%d", $2 / 1024}' <<<"$out")")
  done
  local mid=$(((runs + 1) / 2))
  printf '%6s ms %6s MB' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "${mid}p")" \
    "$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n "${mid}p")"
}

row() { printf '  %-28s %s\n' "$1" "$(median_step "$2")"; }

run_convert() {
  local photo=$1 label=$2 c=$convert
  row "start only" "$c -size 1x1 xc:white null:"
  row "decode" "$c $photo null:"
  row "decode, resize" "$c $photo -filter Box -resize '1024x1024!' null:"
  row "decode, PNG encode" "$c $photo ${png_options[*]} PNG24:$work/full.png"
  row "decode, resize, PNG encode" "$c $photo -filter Box -resize '1024x1024!' ${png_options[*]} PNG24:$work/cell.png"
  local cells="" at
  for at in +0+0 +1024+0 +0+1024 +1024+1024; do
    cells+=" ( $photo -filter Box -resize 1024x1024! ) -geometry $at -composite"
  done
  row "compose four" "$c -size 2048x2048 xc:white $cells ${png_options[*]} PNG32:$work/grid.png"
  echo "  ($label)"
}

run_vips() {
  local photo=$1 label=$2
  row "start only" "vips --version"
  row "decode" "vips avg $photo"
  row "decode, resize" "vips thumbnail $photo $work/cell.v 1024 --height 1024 --size force"
  row "decode, PNG encode" "vips copy $photo '$work/full.png$vips_png'"
  row "decode, resize, PNG encode" "vipsthumbnail $photo -s '1024x1024!' -o '$work/cell.png$vips_png'"
  row "data URL" "vips copy $photo '.png$vips_png' | base64 -w0"
  local cells="" i
  for i in 1 2 3 4; do
    cells+="vips thumbnail $photo $work/c$i.v 1024 --height 1024 --size force && "
  done
  row "compose four" "$cells vips arrayjoin '$work/c1.v $work/c2.v $work/c3.v $work/c4.v' '$work/grid.png$vips_png' --across 2"
  echo "  ($label)"
}

ours() {
  local photo=$1
  TAVIK_BENCH_PHOTO=$photo "$build/bench/image_bench" --benchmark_min_time=2 2>/dev/null
  echo "  peak memory of each benchmark run alone:"
  local name
  for name in Decode DecodeResize DecodeEncodePng DecodeResizeEncodePng PngDataUrl ComposeFour; do
    row "$name" "TAVIK_BENCH_PHOTO=$photo $build/bench/image_bench --benchmark_filter='^BM_$name\$' --benchmark_min_time=0.01"
  done
}

for photo in "$work/photo.jpg" "$work/photo.png"; do
  echo
  echo "=== ${photo##*/} ==="
  echo "ImageMagick $("$convert" -version | sed -n '1s/^Version: ImageMagick \([^ ]*\).*/\1/p'), median of $runs runs:"
  MAGICK_THREAD_LIMIT=1 run_convert "$photo" "one thread"
  run_convert "$photo" "default threads: $(nproc) processors"
  echo "  full-size PNG: $(stat -c %s "$work/full.png") bytes"
  echo "$(vips --version), median of $runs runs:"
  VIPS_CONCURRENCY=1 run_vips "$photo" "one thread"
  run_vips "$photo" "default threads: $(nproc) processors"
  echo "  full-size PNG: $(stat -c %s "$work/full.png") bytes"
  echo "Ours:"
  ours "$photo"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
done
