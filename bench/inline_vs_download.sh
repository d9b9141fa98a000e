#!/usr/bin/env bash
# A 12 MB picture taken two ways, side by side: downloaded from an address
# (the download path) and sent inline as base64 in an image answer (read,
# parsed, written as a file, the job bounded and written as its event), both
# by inline_output_bench against tavik-fake-service, which serves the picture
# and the answer from files.
#
#   bench/inline_vs_download.sh [--cores LIST] [--server-cores LIST]
#                               [--picture-bytes N] [--pictures K]
#                               [--before BUILD_DIR] [BUILD_DIR] [ROUNDS]
#
# --picture-bytes sets the picture's size (12000000 unless told); with
# --pictures the answer holds K different pictures of that size and the
# request asks for K (the download side still fetches one, so the processor
# times then compare K pictures with one), so that answers of tens or
# hundreds of megabytes can be measured.
#
# BUILD_DIR holds the tests and the benchmarks of a Release build (default
# build-release). --before names a second build of the same benchmark (an
# older commit), whose two sides run in the same rounds. Every side runs
# pinned to the same cores (default 2,3), the service to others (default
# 4,5); the order of the sides rotates from round to round. 7 rounds unless
# told otherwise; medians are reported, with the load average beside each
# round and each median.
# Goals: inline processor time <= 3 x the download's; inline peak growth
# <= 3 x the answer.
set -euo pipefail

# shellcheck source=bench/download_rounds.sh
source "$(dirname "$0")/download_rounds.sh"

cores=2,3
server_cores=4,5
before=${BEFORE:-}
picture_bytes=12000000
pictures=
while (($#)); do
  case $1 in
    --cores) cores=$2; shift 2 ;;
    --server-cores) server_cores=$2; shift 2 ;;
    --picture-bytes) picture_bytes=$2; shift 2 ;;
    --pictures) pictures=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
build=${1:-build-release}
rounds=${2:-7}

fake="$build/tests/fake_service/tavik-fake-service"
ours="$build/bench/inline_output_bench"
programs=("$fake" "$ours")
if [[ -n $before ]]; then programs+=("$before/bench/inline_output_bench"); fi
for program in "${programs[@]}"; do
  [[ -x $program ]] || { echo "missing $program: build it with tests and benchmarks" >&2; exit 1; }
done
for tool in curl taskset python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
taskset -c "$server_cores" "$fake" --port 0 >"$work/announce" &
fake_pid=$!
cleanup() {
  kill "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
origin=$(wait_for_address "$work/announce")
[[ $origin == http://* ]] || { echo "the fake service did not start" >&2; exit 1; }

# Whole PNGs (signature, one chunk of random bytes, the end chunk) and the
# answer that carries them inline; the first is the one downloaded.
python3 - "$work" "$picture_bytes" "${pictures:-1}" <<'PY'
import base64, os, struct, sys
work, size, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(f"{work}/answer.json", "wb") as answer:
    answer.write(b'{"created":1,"data":[')
    for i in range(count):
        fill = os.urandom(size - 8 - 12 - 12)
        png = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(fill)) + b"zfIl" + fill + b"CRC!" + b"\0\0\0\0IEND\xaeB`\x82"
        if i == 0:
            open(f"{work}/picture.png", "wb").write(png)
        answer.write((b"," if i else b"") + b'{"b64_json":"' + base64.b64encode(png) + b'"}')
    answer.write(b"]}")
PY
answer_bytes=$(stat -c %s "$work/answer.json")
script() {
  curl -fsS -X POST "$origin/__control/script" -H 'Content-Type: application/json' \
    -d "{\"method\":\"$1\",\"path\":\"$2\",\"responses\":[{\"bodyFile\":\"$3\",\"contentType\":\"$4\"}]}" >/dev/null
}
script GET /files/picture.png "$work/picture.png" image/png
script POST /v1/images/generations "$work/answer.json" application/json

sides=(download inline)
if [[ -n $before ]]; then sides+=(before-download before-inline); fi

# One run of one side; sets cpu (ms) and growth (kB).
run_side() {
  local side=$1 program=$ours mode line
  [[ $side == before-* ]] && program="$before/bench/inline_output_bench"
  mode=${side#before-}
  rm -rf "$work/out"
  if [[ $mode == download ]]; then
    line=$(taskset -c "$cores" "$program" download "$origin/files/picture.png" "$work/out")
  else
    line=$(taskset -c "$cores" "$program" inline "$origin/v1" "$work/out" ${pictures:+"$pictures"})
  fi
  cpu=$(sed -E 's/.*cpu_seconds=([0-9.]+).*/\1/' <<<"$line" | awk '{ printf "%.1f", $1 * 1000 }')
  growth=$(sed -E 's/.*peak_growth_kb=(-?[0-9]+).*/\1/' <<<"$line")
  rm -rf "$work/out"
}

declare -A cpus=() growths=()
for round in $(seq 1 "$rounds"); do
  order=()
  for i in $(seq 0 $((${#sides[@]} - 1))); do order+=("${sides[$(((round - 1 + i) % ${#sides[@]}))]}"); done
  report="round $round:"
  for side in "${order[@]}"; do
    run_side "$side"
    cpus[$side]+="$cpu "
    growths[$side]+="$growth "
    report+=" $side cpu $cpu ms, growth $growth kB;"
  done
  echo "$report load average $(loadavg)"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "medians of $rounds rounds (sides on cores $cores, the service on $server_cores), picture $picture_bytes bytes," \
  "answer $answer_bytes bytes (${pictures:-1} pictures):"
for side in "${sides[@]}"; do
  # shellcheck disable=SC2086
  echo "  $side: processor time $(median ${cpus[$side]}) ms, peak growth $(median ${growths[$side]}) kB"
done
for prefix in "" before-; do
  [[ -z $prefix || -n $before ]] || continue
  # shellcheck disable=SC2086
  awk -v i="$(median ${cpus[${prefix}inline]})" -v d="$(median ${cpus[${prefix}download]})" \
    -v g="$(median ${growths[${prefix}inline]})" -v a="$answer_bytes" -v who="${prefix:-ours-}" \
    'BEGIN { printf "  %sinline: %.2f x the download'"'"'s processor time (goal <= 3), peak growth %.2f x the answer (goal <= 3)\n", who, i / d, g * 1024 / a }'
done
echo "load average $(loadavg)"
