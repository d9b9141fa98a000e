#!/usr/bin/env bash
# The program's whole download road against `curl -o`: retry_job_downloads,
# called over the loopback shell, fetches a job's 200 MB output from
# tavik-fake-service (served from a file), interleaved with curl fetching the
# same body. Prints the throughput of each side (the command's whole call for
# the shell: the download, the move into place and the save), the context
# switches and processor time of the call (of every thread of the shell;
# curl's whole process), the shell's peak memory growth during the call and
# the load average beside each round and each median.
#
#   bench/retry_download_vs_curl.sh [--busy] [--cores LIST] [--server-cores LIST]
#                                   [--before BUILD_DIR] [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR must hold the test programs (tests/loopback and tests/fake_service;
# a Release build, build-release by default). --before (or BEFORE=BUILD_DIR)
# adds the loopback shell of a second build as a third side of the same
# rounds. Cores, rotation and --busy as in bench/download_vs_curl.sh: every
# side on --cores (default 2,3), the service on --server-cores (default 4,5),
# the order rotating from round to round, 7 rounds.
set -euo pipefail

# shellcheck source=bench/download_rounds.sh
source "$(dirname "$0")/download_rounds.sh"
read_download_bench_options "$@"
bytes=$((200 * 1024 * 1024))
fake="$build/tests/fake_service/tavik-fake-service"
declare -A shell_programs=([ours]="$build/tests/loopback/tavik-oculo-loopback")
if [[ -n $before ]]; then shell_programs[before]="$before/tests/loopback/tavik-oculo-loopback"; fi
for program in "$fake" "${shell_programs[@]}"; do
  [[ -x $program ]] || { echo "missing $program: build it with the tests" >&2; exit 1; }
done
for tool in curl taskset python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
busy_pids=()
cleanup() {
  for pid in "${busy_pids[@]}" "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}" "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

taskset -c "$server_cores" "$fake" --port 0 >"$work/fake.announce" &
pids+=($!)
origin=$(wait_for_address "$work/fake.announce")
[[ $origin == http://* ]] || { echo "the fake service did not start" >&2; exit 1; }
script_download_body "$origin" "$work/body.bin" "$bytes"
url="$origin/files/large.png"

token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
declare -A shell_origin=() shell_pid=() shell_data=()
# Calls a command of a shell with the arguments in a file (curl's own
# options may follow); prints the answer's body, fails unless 200.
invoke() {
  curl -fsS -X POST "${shell_origin[$1]}/invoke/$2" -H 'Content-Type: application/json' \
    -H "X-Shell-Token: $token" --data-binary "@$3" "${@:4}"
}
for side in "${!shell_programs[@]}"; do
  shell_data[$side]="$work/data-$side"
  mkdir -p "${shell_data[$side]}"
  XDG_DATA_HOME=${shell_data[$side]} taskset -c "$cores" "${shell_programs[$side]}" --port 0 --token "$token" \
    >"$work/$side.announce" 2>"$work/$side.stderr" &
  shell_pid[$side]=$!
  pids+=($!)
  shell_origin[$side]=$(wait_for_address "$work/$side.announce")
  [[ ${shell_origin[$side]} == http://* ]] || { echo "the $side shell did not start" >&2; exit 1; }
  cat >"$work/settings.json" <<EOF
{"input": {"apiBaseUrl": "$origin/v1", "apiKey": "sk-bench-0000", "defaultImageModel": "m",
 "defaultVideoModel": "v", "outputDir": "", "pollingIntervalSeconds": 5, "autoSyncLimitMinutes": 0,
 "videoTaskCreateTimeoutSeconds": 600, "autoDownload": true, "saveRawParams": false}}
EOF
  invoke "$side" save_settings "$work/settings.json" >/dev/null
done

# A finished job whose one output is the large body, not yet downloaded.
now=$(date -u +%Y-%m-%dT%H:%M:%S.000+00:00)
cat >"$work/retry.json" <<EOF
{"job": {"id": "b3c4d5e6-0000-4000-8000-000000000001", "mode": "text-to-image", "provider": "tavik",
 "model": "m", "input": {"prompt": "p", "imageUrls": [], "localImagePaths": []}, "tavikTaskId": null,
 "status": "succeeded", "syncStatus": null, "syncStartedAt": null, "lastSyncedAt": null, "syncMessage": null,
 "progress": 100, "outputs": [{"id": "b3c4d5e6-0000-4000-8000-000000000002",
 "jobId": "b3c4d5e6-0000-4000-8000-000000000001", "outputType": "image", "remoteUrl": "$url",
 "localPath": null, "thumbnailPath": null, "metadata": null, "createdAt": "$now"}],
 "error": null, "rawResponse": null, "createdAt": "$now", "updatedAt": "$now"}}
EOF

expand_cores() {
  tr ',' '\n' <<<"$1" | while IFS=- read -r from to; do seq "$from" "${to:-$from}"; done
}
if ((busy)); then
  for core in $(expand_cores "$cores"); do
    taskset -c "$core" bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
fi

# Voluntary and involuntary context switches summed over a process's threads.
thread_switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches/ { v += $2 } /^nonvoluntary_ctxt_switches/ { n += $2 } END { print v + 0, n + 0 }'
}
# User and system clock ticks of a whole process (fields 14 and 15 of stat,
# counted after the parenthesised name).
process_ticks() { sed -E 's/^.*\) //' /proc/"$1"/stat | awk '{ print $12 + $13 }'; }
status_kb() { awk -v f="$2:" '$1 == f { print $2 }' /proc/"$1"/status; }

sides=(curl ours)
if [[ -n $before ]]; then sides+=(before); fi

run_side() {
  local side=$1 pid seconds answer rss_kb v0 n0 v1 n1 t0 t1
  growth=-
  case $side in
    curl)
      seconds=$(taskset -c "$cores" /usr/bin/time -f '%w %c %U %S' -o "$work/time" \
        curl -fsS -o "$work/curl.bin" -w '%{time_total}' "$url")
      csw=$(tail -1 "$work/time" | awk '{ print $1 "/" $2 }')
      cpu=$(tail -1 "$work/time" | awk '{ printf "%.2f", $3 + $4 }')
      rm -f "$work/curl.bin"
      ;;
    *)
      pid=${shell_pid[$side]}
      echo 5 >/proc/"$pid"/clear_refs
      rss_kb=$(status_kb "$pid" VmRSS)
      read -r v0 n0 < <(thread_switches "$pid")
      t0=$(process_ticks "$pid")
      answer=$(invoke "$side" retry_job_downloads "$work/retry.json" -o "$work/answer.json" -w '%{time_total}')
      read -r v1 n1 < <(thread_switches "$pid")
      t1=$(process_ticks "$pid")
      seconds=$answer
      growth=$(($(status_kb "$pid" VmHWM) - rss_kb))
      csw="$((v1 - v0))/$((n1 - n0))"
      cpu=$(awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }')
      python3 - "$work/answer.json" "$bytes" <<'EOF'
import json, os, sys
job = json.load(open(sys.argv[1]))
path = job["outputs"][0]["localPath"]
if job.get("error") or not path or os.path.getsize(path) != int(sys.argv[2]):
    sys.exit("the retry did not store the whole body: %s" % json.dumps(job.get("error")))
os.remove(path)
EOF
      ;;
  esac
  rate=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { printf "%.1f", b / s / 1e6 }')
}

run_download_rounds " through retry_job_downloads"
