#!/usr/bin/env bash
# Peak memory and time of the program's image decoding, measured on the
# loopback shell (the program's back end) under /usr/bin/time -v, with the
# pictures of decode_fixtures placed in its input folder. Each image job
# decodes its reference picture and then fails at the request (the service
# address refuses connections), so a job's time is its decode.
#
#   bench/decode_memory.sh [BUILD_DIR] [ROUNDS] [CORES] [OTHER_LOOPBACK]
#
# With OTHER_LOOPBACK (the loopback shell of another build, an older one, say)
# every case runs on both programs in each round, the order rotated from round
# to round, both pinned to the same cores; each line names its side.
#
# Cases, each a fresh program and data folder, run in turn ROUNDS times:
#   six-wide    6 image jobs at once on wide.webp (a few KB, 524 MB decoded)
#   claims      1 image job on claims.webp (68 bytes claiming a large animation)
#   frames      1 image job on frames.webp (a 64 x 64 animation of a million frames)
#   sigterm     1 image job on slow.png (a 484 MB decode), SIGTERM once the
#               decode has run for 2 s: the time from the signal to the end
# CASES (an environment variable, default all four) names the cases to run.
# Each line gives the case, the file size, the wall time of the jobs (or of
# the end after SIGTERM), the peak RSS and the load average at the start.
# BUILD_DIR must hold the loopback shell and the benchmarks (a Release build
# with -DTAVIK_TEST_MODE=ON; build-rel by default). CORES (default 0-3) pins
# the program with taskset.
set -euo pipefail

build=${1:-build-rel}
rounds=${2:-5}
cores=${3:-0-3}
other=${4:-}
cases=" ${CASES:-six-wide claims frames sigterm} "
loopback="$build/tests/loopback/tavik-oculo-loopback"
sides=(this)
[[ -n $other ]] && sides=(this other)
fixtures="$build/bench/decode_fixtures"
for program in "$loopback" "$fixtures" ${other:+"$other"}; do
  [[ -x $program ]] || { echo "missing $program: build $build with tests and benchmarks" >&2; exit 1; }
done
for tool in curl jq taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
program=
cleanup() {
  if [[ -n $program ]]; then kill "$program" 2>/dev/null || true; fi
  if [[ -n $pid ]]; then wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$fixtures" "$work/fixtures" >/dev/null

now() { date +%s.%N; }
program_of() { if [[ $1 == other ]]; then echo "$other"; else echo "$loopback"; fi; }
since() { echo "$(now) - $1" | bc; }

# Starts a fresh program of side $side on a fresh data folder holding the
# given pictures.
start_program() {
  local data="$work/data"
  rm -rf "$data"
  local app="$data/com.tavik.oculo"
  mkdir -p "$app/input/images"
  for name in "$@"; do cp "$work/fixtures/$name" "$app/input/images/"; done
  cat >"$app/settings.json" <<'JSON'
{"apiBaseUrl":"http://127.0.0.1:9/v1","apiKey":"sk-bench","defaultImageModel":"m","defaultVideoModel":"v",
 "outputDir":"","pollingIntervalSeconds":2,"autoSyncLimitMinutes":0,"videoTaskCreateTimeoutSeconds":600,
 "autoDownload":false,"saveRawParams":true,"schemaVersion":3}
JSON
  images="$app/input/images"
  : >"$work/announce"
  XDG_DATA_HOME="$data" /usr/bin/time -v -o "$work/time" taskset -c "$cores" \
    "$(program_of "$side")" --port 0 --token bench >"$work/announce" 2>"$work/stderr" &
  pid=$!
  # /usr/bin/time runs the program as its child; the signals go to the program.
  for _ in $(seq 1 200); do
    program=$(pgrep -P "$pid" || true)
    [[ -n $program ]] && break
    sleep 0.05
  done
  for _ in $(seq 1 200); do
    [[ -s $work/announce ]] && break
    sleep 0.05
  done
  origin=$(head -1 "$work/announce" | sed -E 's|^listening on (http://[^/]+)/?$|\1|')
  [[ $origin == http://* ]] || { echo "the program did not start" >&2; cat "$work/stderr" >&2; exit 1; }
}

call() {
  curl -fsS -X POST "$origin/invoke/$1" -H 'content-type: application/json' -H 'x-shell-token: bench' -d "$2"
}

generate() {
  call generate_image "{\"input\":{\"model\":\"m\",\"prompt\":\"p\",\"localImagePath\":\"$images/$1\"}}" >/dev/null
}

# Waits until every job has ended; prints the first job error's message.
wait_jobs() {
  while :; do
    local stats
    stats=$(call get_job_stats '{}')
    [[ $(jq .running <<<"$stats") == 0 ]] && break
    sleep 0.05
  done
  call list_jobs_page '{"limit":1}' | jq -r '.items[0].error.message // "no error"'
}

stop_program() {
  kill -TERM "$program"
  wait "$pid" || true
  pid=
  program=
}

peak_mb() { awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time"; }
size_of() { stat -c %s "$work/fixtures/$1"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

report() {
  printf '%-5s %-9s file %10s B  %8.2f s  peak %6s MB  load %s  (%s)\n' "$side" "$1" "$2" "$3" "$(peak_mb)" "$4" "$5"
}

wanted() { [[ $cases == *" $1 "* ]]; }

for round in $(seq 1 "$rounds"); do
  echo "round $round"
  order=("${sides[@]}")
  if (( ${#sides[@]} == 2 && round % 2 == 0 )); then order=(other this); fi
  for side in "${order[@]}"; do
    if wanted six-wide; then
      l=$(load)
      start_program wide.webp
      t0=$(now)
      for _ in 1 2 3 4 5 6; do generate wide.webp & done
      wait $(jobs -p | grep -vx "$pid") 2>/dev/null || true
      message=$(wait_jobs)
      elapsed=$(since "$t0")
      stop_program
      report six-wide "$(size_of wide.webp)" "$elapsed" "$l" "$message"
    fi

    for case in claims frames; do
      wanted "$case" || continue
      l=$(load)
      start_program "$case.webp"
      t0=$(now)
      generate "$case.webp"
      message=$(wait_jobs)
      elapsed=$(since "$t0")
      stop_program
      report "$case" "$(size_of "$case.webp")" "$elapsed" "$l" "$message"
    done

    if wanted sigterm; then
      l=$(load)
      start_program slow.png
      generate slow.png
      sleep 2
      running=$(call get_job_stats '{}' | jq .running)
      t0=$(now)
      stop_program
      elapsed=$(since "$t0")
      report sigterm "$(size_of slow.png)" "$elapsed" "$l" "jobs running at the signal: $running"
    fi
  done
done
