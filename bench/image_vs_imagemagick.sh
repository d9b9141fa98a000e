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
# start of the process (given separately), with the median processor time
# and the median peak resident memory of the processes of a step. Ours are
# Google Benchmark's medians of RUNS repetitions, and our peak memory comes
# from running each benchmark alone in its own process (which also holds the
# photo's file, four times over for the composition, as its caller would).
# convert and vips run once with one thread (ours is single-threaded) and once
# with their default thread count.
#
# Needs ImageMagick, libvips-tools and GNU time (apt-get install imagemagick
# libvips-tools time); they are benchmark tools only, not dependencies of the
# program, so scripts/install-deps.sh does not install them.
# Usage: bench/image_vs_imagemagick.sh [build dir]
# BEFORE=<build dir of an older commit> also runs that build's image_bench in
# the same run, for before-and-after figures under the same load;
# SKIP_BUILD=1 uses the build dir as it is; MAGICK=0 leaves ImageMagick out
# and ONE_THREAD=1 runs the outside tools with one thread only, for a shorter
# run on a busy machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${RUNS:-5}
convert=${CONVERT:-/usr/bin/convert}
[[ -x $convert ]] || convert=$(command -v convert)

if [[ ${SKIP_BUILD:-0} != 1 ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j3 --target image_bench >/dev/null
fi
builds=("$build")
[[ -n ${BEFORE:-} ]] && builds=("$BEFORE" "$build")
magick=${MAGICK:-1}
one_thread=${ONE_THREAD:-0}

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

# Median wall time (ms), median processor time (user + system, ms) and
# median peak resident memory (MB) of a shell command over RUNS runs; the
# memory is that of the largest process it starts. On a loaded machine the
# processor time moves far less than the wall time.
median_step() {
  local times=() cpus=() peaks=() out
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -o "$work/time" -f '%e %M %U %S' bash -c "$1" >/dev/null 2>&1
    out=$(tail -1 "$work/time")
    times+=("$(awk '{printf "%d", $1 * 1000}' <<<"$out")")
    cpus+=("$(awk '{printf "%d", ($3 + $4) * 1000}' <<<"$out")")
    peaks+=("$(awk '{printf "%d", $2 / 1024}' <<<"$out")")
  done
  local mid=$(((runs + 1) / 2))
  printf '%6s ms %6s ms cpu %6s MB' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "${mid}p")" \
    "$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "${mid}p")" \
    "$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n "${mid}p")"
}

row() { printf '  %-28s %s  (load %s)\n' "$1" "$(median_step "$2")" "$(cut -d' ' -f1 /proc/loadavg)"; }

run_convert() {
  local photo=$1 label=$2 c=$convert
  row "start only" "$c -size 1x1 xc:white null:"
  row "decode" "$c $photo null:"
  row "decode, resize" "$c $photo -filter Box -resize '1024x1024!' null:"
  row "decode, PNG encode" "$c $photo ${png_options[*]} PNG24:$work/full.png"
  row "decode, resize, PNG encode" "$c $photo -filter Box -resize '1024x1024!' ${png_options[*]} PNG24:$work/cell.png"
  local cells="" at
  for at in +0+0 +1024+0 +0+1024 +1024+1024; do
    cells+=" \\( $photo -filter Box -resize '1024x1024!' \\) -geometry $at -composite"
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

# Our median time of RUNS repetitions of each benchmark, then the median peak
# memory of each run alone.
ours() {
  local photo=$1 bin=$2/bench/image_bench
  TAVIK_BENCH_PHOTO=$photo "$bin" --benchmark_min_time=0.5 --benchmark_repetitions="$runs" \
    --benchmark_display_aggregates_only=true 2>/dev/null | grep -E '^(BM_.*_median|Benchmark|-)'
  echo "  peak memory of each benchmark run alone:"
  local name
  for name in Decode DecodeResize DecodeEncodePng DecodeResizeEncodePng PngDataUrl ComposeFour; do
    row "$name" "TAVIK_BENCH_PHOTO=$photo $bin --benchmark_filter='^BM_$name\$' --benchmark_min_time=0.01"
  done
}

for photo in "$work/photo.jpg" "$work/photo.png"; do
  echo
  echo "=== ${photo##*/} ==="
  ((magick)) && echo "ImageMagick $("$convert" -version | sed -n '1s/^Version: ImageMagick \([^ ]*\).*/\1/p'), median of $runs runs:"
  if ((magick)); then
    MAGICK_THREAD_LIMIT=1 run_convert "$photo" "one thread"
    ((one_thread)) || run_convert "$photo" "default threads: $(nproc) processors"
    echo "  full-size PNG: $(stat -c %s "$work/full.png") bytes"
  fi
  echo "$(vips --version), median of $runs runs:"
  VIPS_CONCURRENCY=1 run_vips "$photo" "one thread"
  ((one_thread)) || run_vips "$photo" "default threads: $(nproc) processors"
  echo "  full-size PNG: $(stat -c %s "$work/full.png") bytes"
  for b in "${builds[@]}"; do
    echo "Ours ($b), load average $(cut -d' ' -f1-3 /proc/loadavg):"
    ours "$photo" "$b"
  done
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
done
