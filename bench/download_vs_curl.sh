#!/usr/bin/env bash
# Downloads a 200 MB body from tavik-fake-service with `curl -o` and with our
# own download path (output_download_bench), alternately, in the same run,
# and prints the throughput of both, our peak memory growth and the load
# average beside each round.
#
#   bench/download_vs_curl.sh [--busy] [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR must hold the tests and the benchmarks (a Release build, for
# example: cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release; the
# default). With --busy every core also runs a busy loop for the whole
# measurement, as on a machine that is doing other work. Goals, quiet and
# busy: ours >= 1.0 x curl's throughput, peak growth < 16 MB.
set -euo pipefail

busy=0
if [[ ${1:-} == --busy ]]; then
  busy=1
  shift
fi
build=${1:-build-release}
rounds=${2:-3}
bytes=$((200 * 1024 * 1024))
fake="$build/tests/fake_service/tavik-fake-service"
ours="$build/bench/output_download_bench"
for program in "$fake" "$ours"; do
  [[ -x $program ]] || { echo "missing $program: build $build with tests and benchmarks" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

work=$(mktemp -d)
"$fake" --port 0 >"$work/announce" &
fake_pid=$!
busy_pids=()
cleanup() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  kill "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 100); do
  [[ -s $work/announce ]] && break
  sleep 0.1
done
origin=$(head -1 "$work/announce" | sed -E 's|^listening on (http://[^/]+)/?$|\1|')
[[ $origin == http://* ]] || { echo "the fake service did not start" >&2; exit 1; }

curl -fsS -X POST "$origin/__control/script" -H 'Content-Type: application/json' \
  -d "{\"method\":\"GET\",\"path\":\"/files/large.png\",\"responses\":[{\"generatedBytes\":$bytes,\"contentType\":\"image/png\"}]}" >/dev/null
url="$origin/files/large.png"

if ((busy)); then
  # One busy loop per core, each ended by its own PID.
  for _ in $(seq 1 "$(nproc)"); do
    (while :; do :; done) &
    busy_pids+=($!)
  done
fi
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

curl_rates=()
our_rates=()
growths=()
for round in $(seq 1 "$rounds"); do
  curl_seconds=$(curl -fsS -o "$work/curl.bin" -w '%{time_total}' "$url")
  curl_rates+=("$(awk -v b="$bytes" -v s="$curl_seconds" 'BEGIN { printf "%.1f", b / s / 1e6 }')")
  rm -f "$work/curl.bin"

  line=$("$ours" "$url" "$work/out")
  our_rates+=("$(sed -E 's/.*mb_per_s=([0-9.]+).*/\1/' <<<"$line")")
  growths+=("$(sed -E 's/.*peak_growth_kb=(-?[0-9]+).*/\1/' <<<"$line")")
  rm -rf "$work/out"
  echo "round $round: curl ${curl_rates[-1]} MB/s, ours ${our_rates[-1]} MB/s, peak growth ${growths[-1]} kB" \
    "(load average $(loadavg))"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
curl_median=$(median "${curl_rates[@]}")
our_median=$(median "${our_rates[@]}")
growth_max=$(printf '%s\n' "${growths[@]}" | sort -g | tail -1)
ratio=$(awk -v o="$our_median" -v c="$curl_median" 'BEGIN { printf "%.2f", o / c }')
mode=$( ((busy)) && echo "busy, $(nproc) busy loops" || echo quiet)
echo "median ($mode): curl $curl_median MB/s, ours $our_median MB/s (ratio $ratio, goal >= 1.00);" \
  "largest peak growth $growth_max kB (goal < 16384 kB); load average $(loadavg)"
