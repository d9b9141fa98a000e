#!/usr/bin/env bash
# Downloads a 200 MB body from tavik-fake-service (served from a file) with
# `curl -o`, with `curl -o` followed by `sync -d` of curl's file (its data
# on the disk, as ours is before it takes its name) and with our own download
# path (output_download_bench), interleaved in the same run, and prints the throughput of each side, our
# peak memory growth, the context switches and processor time of each process
# and the load average beside each round and each median.
#
#   bench/download_vs_curl.sh [--busy] [--cores LIST] [--server-cores LIST]
#                             [--before BUILD_DIR] [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR must hold the tests and the benchmarks (a Release build, for
# example: cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release; the
# default). --before names a second build of the same benchmark (an older
# commit, say), measured as a third side in the same rounds, so that a change
# is compared before and after under the same load; BEFORE=BUILD_DIR in the
# environment does the same.
#
# Every side runs pinned to the same cores (--cores, default 2,3) and the
# fake service to others (--server-cores, default 4,5). The order of the
# sides rotates from round to round, so none always runs first (warm page
# cache, a quieter moment). With --busy each of the sides' cores also runs a
# busy loop pinned to it for the whole measurement, as on a machine that is
# doing other work. 7 rounds unless told otherwise; medians are reported.
# Goals, quiet and busy: ours >= 1.0 x the throughput of curl followed by its
# sync (ours syncs its file before naming it), peak growth < 16 MB.
set -euo pipefail

# shellcheck source=bench/download_rounds.sh
source "$(dirname "$0")/download_rounds.sh"
read_download_bench_options "$@"
bytes=$((200 * 1024 * 1024))
fake="$build/tests/fake_service/tavik-fake-service"
ours="$build/bench/output_download_bench"
programs=("$fake" "$ours")
if [[ -n $before ]]; then programs+=("$before/bench/output_download_bench"); fi
for program in "${programs[@]}"; do
  [[ -x $program ]] || { echo "missing $program: build it with tests and benchmarks" >&2; exit 1; }
done
for tool in curl sync taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
taskset -c "$server_cores" "$fake" --port 0 >"$work/announce" &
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
origin=$(wait_for_address "$work/announce")
[[ $origin == http://* ]] || { echo "the fake service did not start" >&2; exit 1; }

script_download_body "$origin" "$work/body.bin" "$bytes"
url="$origin/files/large.png"

# The cores of a taskset list, one a line ("2,3" or "2-3").
expand_cores() {
  tr ',' '\n' <<<"$1" | while IFS=- read -r from to; do seq "$from" "${to:-$from}"; done
}
if ((busy)); then
  # One busy loop per pinned core, each ended by its own PID.
  for core in $(expand_cores "$cores"); do
    taskset -c "$core" bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
fi

sides=(curl curl_sync ours)
if [[ -n $before ]]; then sides+=(before); fi

# One download by one side; sets rate (MB/s), growth (kB or -), csw
# ("voluntary/involuntary" context switches of the whole process) and cpu
# (its processor seconds, user and system).
run_side() {
  local side=$1 out line
  rm -rf "$work/out" "$work/curl.bin"
  case $side in
    curl)
      line=$(taskset -c "$cores" /usr/bin/time -f '%w %c %U %S' -o "$work/time" \
        curl -fsS -o "$work/curl.bin" -w '%{time_total}' "$url")
      rate=$(awk -v b="$bytes" -v s="$line" 'BEGIN { printf "%.1f", b / s / 1e6 }')
      growth=-
      ;;
    curl_sync)
      # curl's own time, then the time of the sync of its file (a process of
      # its own, started and ended in a millisecond or two).
      local from to
      line=$(taskset -c "$cores" /usr/bin/time -f '%w %c %U %S' -o "$work/time" \
        curl -fsS -o "$work/curl.bin" -w '%{time_total}' "$url")
      from=$(date +%s%N)
      taskset -c "$cores" sync -d "$work/curl.bin"
      to=$(date +%s%N)
      rate=$(awk -v b="$bytes" -v s="$line" -v n="$((to - from))" 'BEGIN { printf "%.1f", b / (s + n / 1e9) / 1e6 }')
      growth=-
      ;;
    ours | before)
      [[ $side == ours ]] && out=$ours || out="$before/bench/output_download_bench"
      line=$(taskset -c "$cores" /usr/bin/time -f '%w %c %U %S' -o "$work/time" "$out" "$url" "$work/out")
      rate=$(sed -E 's/.*mb_per_s=([0-9.]+).*/\1/' <<<"$line")
      growth=$(sed -E 's/.*peak_growth_kb=(-?[0-9]+).*/\1/' <<<"$line")
      ;;
  esac
  csw=$(tail -1 "$work/time" | awk '{ print $1 "/" $2 }')
  cpu=$(tail -1 "$work/time" | awk '{ printf "%.2f", $3 + $4 }')
  rm -rf "$work/out" "$work/curl.bin"
}

run_download_rounds ""
