#!/usr/bin/env bash
# Our image steps against ImageMagick's convert and libvips doing the same
# steps on the same 4096 x 4096 photo-like picture, once as JPEG and once as
# PNG. Every side is a whole process that reads the picture's file, does the
# step, writes its result and ends (ours is build/bench/image_step):
#   start only                  convert -size 1x1 xc:white null:   vips --version
#   decode                      convert photo null:          vips avg photo
#   decode, resize              ... -filter Box -resize 1024x1024! null:
#                                                             vips thumbnail ... 1024 --size force
#   decode, PNG encode          ... PNG24:out.png (RGB, as ours writes a photo)
#                                                             vips copy photo out.png[...]
#   decode, resize, PNG encode  ... -resize 1024x1024! PNG32:out.png (RGBA, as
#                               ours writes a cell)           vips thumbnail, bandjoin_const 255
#   data URL                    ... PNG24:- | base64 -w0      vips copy photo .png[...] | base64 -w0
#   compose four                a white 2048 x 2048 canvas, four photos resized
#                               to 1024 x 1024 drawn over it, PNG32:- | base64
#                                                             vips thumbnail x4, arrayjoin, bandjoin_const
# Every PNG is written at zlib level 1 with the row filter chosen row by row,
# and in the channels ours writes, so the sizes compare like for like.
#
# The sides of a step run interleaved, the order rotating from round to
# round, all pinned to the same cores with taskset; each figure is the median
# of RUNS rounds (at least 5): wall time, processor time (user + system) and
# peak resident memory of the largest process of the step, with the 1-minute
# load average at the end of the step's rounds beside it. First every side
# runs with one thread on one core (ours is single-threaded); then, unless
# ONE_THREAD=1, convert and vips run with their default thread count on all
# of CORES.
#
# Needs ImageMagick, libvips-tools and GNU time (apt-get install imagemagick
# libvips-tools time); they are benchmark tools only, not dependencies of the
# program, so scripts/install-deps.sh does not install them.
# Usage: bench/image_vs_imagemagick.sh [build dir]
# CORES=2-5 the cores to pin to (the first alone for one thread);
# BEFORE=<build dir of an older commit> adds that build's image_step as a
# side of the same rounds, for before-and-after figures under the same load;
# SKIP_BUILD=1 uses the build dir as it is; MAGICK=0 or VIPS=0 leaves that
# tool out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${RUNS:-5}
((runs >= 5)) || { echo "RUNS must be at least 5" >&2; exit 2; }
cores=${CORES:-2-5}
one_core=$(cut -d, -f1 <<<"${cores%%-*}")
convert=${CONVERT:-/usr/bin/convert}
[[ -x $convert ]] || convert=$(command -v convert)

if [[ ${SKIP_BUILD:-0} != 1 ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j3 --target image_step >/dev/null
fi
for tool in taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
declare -A step_program=([ours]="$build/bench/image_step")
[[ -n ${BEFORE:-} ]] && step_program[before]="$BEFORE/bench/image_step"
for program in "${step_program[@]}"; do
  [[ -x $program ]] || { echo "missing $program: build the benchmarks" >&2; exit 1; }
done
sides=(ours)
[[ -n ${BEFORE:-} ]] && sides+=(before)
[[ ${MAGICK:-1} == 1 ]] && sides+=(convert)
[[ ${VIPS:-1} == 1 ]] && command -v vips >/dev/null && sides+=(vips)
one_thread=${ONE_THREAD:-0}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A plasma fractal has the smooth shading and fine detail of a photograph.
"$convert" -seed 7 -size 4096x4096 plasma:fractal -blur 0x1 -quality 90 "$work/photo.jpg"
"$convert" "$work/photo.jpg" -define png:compression-level=1 PNG24:"$work/photo.png"
for photo in "$work/photo.jpg" "$work/photo.png"; do
  echo "photo: $(stat -c %s "$photo") bytes, $("$convert" "$photo" -format '%m %wx%h %[colorspace]' info:)"
done
echo "sides: ${sides[*]}; $("$convert" -version | sed -n '1s/^Version: \(ImageMagick [^ ]*\).*/\1/p')" \
  "$(command -v vips >/dev/null && vips --version)"

png_options="-define png:compression-level=1 -define png:compression-filter=5 -strip"
vips_png='[compression=1,filter=all,strip]'
steps=(start decode resize png resize-png data-url compose)
declare -A step_title=([start]="start only" [decode]="decode" [resize]="decode, resize"
  [png]="decode, PNG encode" [resize-png]="decode, resize, PNG encode" [data-url]="data URL"
  [compose]="compose four")

# The shell command of one side for one step on one photo.
side_command() {
  local side=$1 step=$2 photo=$3 c=$convert
  case $side in
    ours | before)
      local p=${step_program[$side]}
      case $step in
        png | resize-png) echo "$p $step $photo $work/$side.png" ;;
        *) echo "$p $step $photo" ;;
      esac
      ;;
    convert)
      case $step in
        start) echo "$c -size 1x1 xc:white null:" ;;
        decode) echo "$c $photo null:" ;;
        resize) echo "$c $photo -filter Box -resize '1024x1024!' null:" ;;
        png) echo "$c $photo $png_options PNG24:$work/convert.png" ;;
        resize-png) echo "$c $photo -filter Box -resize '1024x1024!' $png_options PNG32:$work/convert.png" ;;
        data-url) echo "$c $photo $png_options PNG24:- | base64 -w0" ;;
        compose)
          local cells="" at
          for at in +0+0 +1024+0 +0+1024 +1024+1024; do
            cells+=" \\( $photo -filter Box -resize '1024x1024!' \\) -geometry $at -composite"
          done
          echo "$c -size 2048x2048 xc:white $cells $png_options PNG32:- | base64 -w0"
          ;;
      esac
      ;;
    vips)
      local thumb="vips thumbnail $photo $work/cell.v 1024 --height 1024 --size force"
      case $step in
        start) echo "vips --version" ;;
        decode) echo "vips avg $photo" ;;
        resize) echo "$thumb" ;;
        png) echo "vips copy $photo '$work/vips.png$vips_png'" ;;
        resize-png) echo "$thumb && vips bandjoin_const $work/cell.v '$work/vips.png$vips_png' 255" ;;
        data-url) echo "vips copy $photo '.png$vips_png' | base64 -w0" ;;
        compose)
          local cells="" i
          for i in 1 2 3 4; do cells+="vips thumbnail $photo $work/c$i.v 1024 --height 1024 --size force && "; done
          echo "$cells vips arrayjoin '$work/c1.v $work/c2.v $work/c3.v $work/c4.v' $work/grid.v --across 2 &&" \
            "vips bandjoin_const $work/grid.v '.png$vips_png' 255 | base64 -w0"
          ;;
      esac
      ;;
  esac
}

# Runs one side's command once, pinned to `pin`, with the environment that
# sets its threads; appends wall ms, processor ms and peak MB to its lists,
# and keeps the size of what it wrote (its PNG file, else its output).
declare -A walls=() cpus=() peaks=() sizes=()
run_once() {
  local side=$1 step=$2 photo=$3 pin=$4 env=$5 start end out
  start=$EPOCHREALTIME
  # shellcheck disable=SC2086 # env holds assignments, one a word
  if ! taskset -c "$pin" /usr/bin/time -o "$work/time" -f '%M %U %S' env $env bash -o pipefail -c \
    "$(side_command "$side" "$step" "$photo")" >"$work/stdout" 2>"$work/stderr"; then
    echo "$side failed at $step: $(side_command "$side" "$step" "$photo")" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  out=$(tail -1 "$work/time")
  walls[$side]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%d", (b - a) * 1000 }') "
  cpus[$side]+="$(awk '{ printf "%d", ($2 + $3) * 1000 }' <<<"$out") "
  peaks[$side]+="$(awk '{ printf "%d", $1 / 1024 }' <<<"$out") "
  case $step in
    png | resize-png) sizes[$side]=$(stat -c %s "$work/$side.png") ;;
    data-url | compose) sizes[$side]=$(stat -c %s "$work/stdout") ;;
  esac
}

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The rounds of one step: every side once a round, the first side rotating.
compare_step() {
  local photo=$1 step=$2 pin=$3 threads=$4 round i side env="" load
  [[ $threads == default ]] || env="MAGICK_THREAD_LIMIT=$threads VIPS_CONCURRENCY=$threads"
  walls=() cpus=() peaks=() sizes=()
  for ((round = 0; round < runs; round++)); do
    for ((i = 0; i < ${#sides[@]}; i++)); do
      side=${sides[$(((round + i) % ${#sides[@]}))]}
      run_once "$side" "$step" "$photo" "$pin" "$env"
    done
  done
  load=$(cut -d' ' -f1 /proc/loadavg)
  for side in "${sides[@]}"; do
    printf '  %-28s %-8s %6s ms %6s ms cpu %5s MB' "${step_title[$step]}" "$side" \
      "$(median "${walls[$side]}")" "$(median "${cpus[$side]}")" "$(median "${peaks[$side]}")"
    [[ -n ${sizes[$side]:-} ]] && printf ' %10s bytes out' "${sizes[$side]}"
    printf '  (load %s)\n' "$load"
  done
}

for photo in "$work/photo.jpg" "$work/photo.png"; do
  modes=("1 $one_core")
  ((one_thread)) || modes+=("default $cores")
  for mode in "${modes[@]}"; do
    read -r threads pin <<<"$mode"
    echo
    echo "=== ${photo##*/}: $threads thread(s), pinned to $pin, median of $runs rounds," \
      "load average $(cut -d' ' -f1-3 /proc/loadavg) ==="
    for step in "${steps[@]}"; do compare_step "$photo" "$step" "$pin" "$threads"; done
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
