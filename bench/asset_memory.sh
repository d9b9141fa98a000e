#!/usr/bin/env bash
# Memory and time of the paths that carry a whole file or a whole answer,
# measured on the loopback shell of one or more builds, interleaved with the
# order rotated from round to round, all pinned to the same cores:
#
#   load        peak RSS of the shell while load_output_asset answers a 1 GiB
#               output (a sparse file: its pages cost no disk) and the time
#               the answer took
#   sigterm     seconds from SIGTERM to the end of the shell while that load
#               is under way (sent once the shell holds 200 MB)
#   answer      peak RSS while generate_image takes a 210 MB answer of the
#               service (JSON: one inline image of 210 MB), and the sizes of
#               the job's event-free page answer and of its stored row
#   message     the same for a 400 answer whose error message has 50,000,000
#               characters
#
#   window      the same 1 GiB load in the desktop program (its test build,
#               on the display of xvfb-run): peak RSS of the program's own
#               process (WebKit's web process, which holds what the page
#               receives, is not counted) and the page's time for it
#   window-term seconds from SIGTERM to the end of the desktop program while
#               that load is under way
#
#   bench/asset_memory.sh [ROUNDS] BUILD_DIR...
#
# Each BUILD_DIR needs tests/loopback/tavik-oculo-loopback and tavik-oculo
# built with -DTAVIK_TEST_MODE=ON. Needs curl, python3 (a stand-in service
# that answers 210 MB), GNU time and xvfb-run. The load average is printed
# beside every figure. TAVIK_BENCH_ONLY="load answer" (for example) runs
# only the named measurements; TAVIK_BENCH_CORES the cores to pin to (0-3).
set -euo pipefail

rounds=5
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  rounds=$1
  shift
fi
(($# > 0)) || { echo "usage: $0 [ROUNDS] BUILD_DIR..." >&2; exit 2; }
builds=("$@")
for build in "${builds[@]}"; do
  [[ -x $build/tests/loopback/tavik-oculo-loopback ]] || { echo "missing $build/tests/loopback/tavik-oculo-loopback" >&2; exit 1; }
done
command -v curl >/dev/null && command -v python3 >/dev/null && [[ -x /usr/bin/time ]] ||
  { echo "needs curl, python3 and /usr/bin/time" >&2; exit 1; }
cores=${TAVIK_BENCH_CORES:-0-3}
token=bench-token-0123456789
answer_bytes=210000000
message_characters=50000000

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
# One figure of one round, for the medians at the end: measurement, build,
# name of the figure, value.
record() { printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$(loadavg)" >>"$work/figures"; }

# The stand-in service: every POST is answered with one inline image whose
# base64 text makes the answer $answer_bytes long; under /error/ with status
# 400 and an error message of $message_characters characters.
cat >"$work/service.py" <<'PY'
import http.server, sys
size = int(sys.argv[1])
head = b'{"data":[{"b64_json":"'
tail = b'"}]}'
image = head + b"A" * (size - len(head) - len(tail)) + tail
error = b'{"error":{"message":"' + b"E" * int(sys.argv[2]) + b'"}}'
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = error if self.path.startswith("/error/") else image
        self.send_response(400 if body is error else 200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("listening on http://127.0.0.1:%d/" % server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/service.py" "$answer_bytes" "$message_characters" >"$work/service.announce" &
pids+=($!)
for _ in $(seq 1 600); do
  [[ -s $work/service.announce ]] && break
  sleep 0.1
done
service=$(sed -E 's|^listening on (http://[^/]+)/$|\1|' "$work/service.announce")
[[ $service == http://* ]] || { echo "the stand-in service did not start" >&2; exit 1; }

# Starts a shell of build $1 on data folder $2 under GNU time; sets shell_pid
# and origin.
start_shell() {
  local build=$1 data=$2
  mkdir -p "$data"
  XDG_DATA_HOME=$data taskset -c "$cores" /usr/bin/time -v -o "$data/time.txt" \
    "$build/tests/loopback/tavik-oculo-loopback" --port 0 --token "$token" >"$data/announce" 2>"$data/stderr" &
  shell_pid=$!
  for _ in $(seq 1 300); do
    [[ -s $data/announce ]] && break
    sleep 0.1
  done
  origin=$(sed -E 's|^listening on (http://[^/]+)/$|\1|' "$data/announce")
  [[ $origin == http://* ]] || { echo "the shell of $build did not start" >&2; cat "$data/stderr" >&2; exit 1; }
}
# The process that time runs: the shell itself.
shell_child() { pgrep -P "$shell_pid" | head -1; }
stop_shell() {
  kill -TERM "$(shell_child)" 2>/dev/null || true
  wait "$shell_pid" || true
}
peak_mb() { awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$1/time.txt"; }
invoke() {
  curl -sS -o "$3" -w '%{http_code} %{time_total} %{size_download}' -X POST "$origin/invoke/$1" \
    -H "X-Shell-Token: $token" -H 'Content-Type: application/json' -d "$2"
}
output_file() {
  local data=$1
  mkdir -p "$data/com.tavik.oculo/output/videos"
  truncate -s 1G "$data/com.tavik.oculo/output/videos/large.mp4"
  echo "$data/com.tavik.oculo/output/videos/large.mp4"
}

measure_load() {
  local build=$1 data=$work/load-$RANDOM$RANDOM
  mkdir -p "$data"
  local file
  file=$(output_file "$data")
  start_shell "$build" "$data"
  local answered
  answered=$(invoke load_output_asset "{\"localPath\":\"$file\"}" /dev/null)
  stop_shell
  echo "load    $build: 1 GiB file, answer $answered (status s bytes), peak RSS $(peak_mb "$data") MB (load average $(loadavg))"
  record load "$build" "peak RSS MB" "$(peak_mb "$data")"
  record load "$build" "answer s" "$(cut -d' ' -f2 <<<"$answered")"
  rm -rf "$data"
}

measure_sigterm() {
  local build=$1 data=$work/term-$RANDOM$RANDOM
  mkdir -p "$data"
  local file
  file=$(output_file "$data")
  start_shell "$build" "$data"
  local child
  child=$(shell_child)
  invoke load_output_asset "{\"localPath\":\"$file\"}" /dev/null >/dev/null 2>&1 &
  local request=$!
  for _ in $(seq 1 3000); do
    local rss
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$child/status" 2>/dev/null || echo 0)
    ((rss > 200 * 1024)) && break
    sleep 0.01
  done
  local sent ended
  sent=$(date +%s.%N)
  kill -TERM "$child"
  wait "$shell_pid" || true
  ended=$(date +%s.%N)
  wait "$request" 2>/dev/null || true
  echo "sigterm $build: $(awk -v a="$sent" -v b="$ended" 'BEGIN { printf "%.3f", b - a }') s from SIGTERM to exit" \
    "(load average $(loadavg))"
  record sigterm "$build" "s to exit" "$(awk -v a="$sent" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')"
  rm -rf "$data"
}

# Runs one image generation against the stand-in under base path $2 and
# waits for its end; sets run_status, run_seconds, page and row.
run_generation() {
  local data=$1 base=$2
  invoke save_settings "{\"input\":{\"apiBaseUrl\":\"$service$base\",\"apiKey\":\"sk-bench\",\"outputDir\":\"\",
    \"defaultImageModel\":\"m\",\"defaultVideoModel\":\"v\",\"pollingIntervalSeconds\":5,\"autoSyncLimitMinutes\":0,
    \"videoTaskCreateTimeoutSeconds\":600,\"autoDownload\":false,\"saveRawParams\":true}}" /dev/null >/dev/null
  local started ended status=unknown
  started=$(date +%s.%N)
  invoke generate_image '{"input":{"prompt":"p","model":"m","n":1}}' /dev/null >/dev/null
  for _ in $(seq 1 1200); do
    invoke list_jobs_page '{"limit":1}' "$data/page.json" >/dev/null
    status=$(python3 -c '
import json, sys
job = json.load(open(sys.argv[1]))["items"][0]
error = job.get("error") or {}
print(job["status"] + ("" if not error else " (%s: %s)" % (error.get("code"), error.get("message", "")[:120])))
' "$data/page.json" 2>/dev/null || echo unknown)
    [[ $status == running || $status == unknown ]] || break
    sleep 0.1
  done
  ended=$(date +%s.%N)
  page=$(invoke list_jobs_page '{"limit":20}' /dev/null)
  row=$(python3 -c '
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(db.execute("SELECT ifnull(length(raw_response_json),0) + ifnull(length(error_json),0) FROM generation_jobs").fetchone()[0])
' "$data/com.tavik.oculo/tavik.db")
  run_status=$status
  run_seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }')
}

measure_answer() {
  local build=$1 data=$work/answer-$RANDOM$RANDOM
  start_shell "$build" "$data"
  run_generation "$data" /v1
  stop_shell
  echo "answer  $build: $answer_bytes B answer, job $run_status after $run_seconds s," \
    "page answer $page (status s bytes), stored row $row B, peak RSS $(peak_mb "$data") MB (load average $(loadavg))"
  record answer "$build" "peak RSS MB" "$(peak_mb "$data")"
  record answer "$build" "s to the job's end" "$run_seconds"
  record answer "$build" "page bytes" "$(cut -d' ' -f3 <<<"$page")"
  record answer "$build" "row bytes" "$row"
  rm -rf "$data"
}

measure_message() {
  local build=$1 data=$work/message-$RANDOM$RANDOM
  start_shell "$build" "$data"
  run_generation "$data" /error/v1
  stop_shell
  echo "message $build: $message_characters-character error message, job $run_status after $run_seconds s," \
    "page answer $page (status s bytes), stored row $row B, peak RSS $(peak_mb "$data") MB (load average $(loadavg))"
  record message "$build" "row bytes" "$row"
  record message "$build" "page bytes" "$(cut -d' ' -f3 <<<"$page")"
  record message "$build" "peak RSS MB" "$(peak_mb "$data")"
  rm -rf "$data"
}

# Starts the desktop program of build $1 on data folder $2, with a page
# script that loads the 1 GiB output; sets program_pid (GNU time's).
start_program() {
  local build=$1 data=$2 file=$3
  cat >"$data/script.js" <<JS
for (let frames = 0; !document.documentElement.hasAttribute('data-app-ready-ms'); frames++) {
  if (frames > 3000) throw new Error('the interface did not mount');
  await new Promise((resolve) => requestAnimationFrame(resolve));
}
const started = performance.now();
const bytes = await window.__TAVIK_SHELL__.invoke('load_output_asset', { localPath: '$file' });
return { bytes: bytes.byteLength, ms: Math.round(performance.now() - started) };
JS
  XDG_DATA_HOME=$data XDG_CONFIG_HOME=$data/config NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0 \
    xvfb-run -a taskset -c "$cores" /usr/bin/time -v -o "$data/time.txt" \
    "$build/tavik-oculo" --test-mode --test-script "$data/script.js" --test-close-after-script \
    >"$data/out" 2>"$data/stderr" &
  program_pid=$!
}
program_pid_of() {
  for _ in $(seq 1 600); do
    local pid
    pid=$(sed -nE 's/^TEST-PID ([0-9]+)$/\1/p' "$1/out")
    [[ -n $pid ]] && { echo "$pid"; return; }
    sleep 0.1
  done
}

measure_window() {
  local build=$1 data=$work/window-$RANDOM$RANDOM
  mkdir -p "$data"
  local file
  file=$(output_file "$data")
  start_program "$build" "$data" "$file"
  wait "$program_pid" || true
  echo "window  $build: 1 GiB file, page result $(sed -nE 's/^TEST-RESULT //p' "$data/out")," \
    "peak RSS $(peak_mb "$data") MB (load average $(loadavg))"
  record window "$build" "peak RSS MB" "$(peak_mb "$data")"
  rm -rf "$data"
}

measure_window_term() {
  local build=$1 data=$work/window-term-$RANDOM$RANDOM
  mkdir -p "$data"
  local file
  file=$(output_file "$data")
  start_program "$build" "$data" "$file"
  local pid
  pid=$(program_pid_of "$data")
  for _ in $(seq 1 6000); do
    local rss
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    ((rss > 400 * 1024)) && break
    sleep 0.01
  done
  local sent ended
  sent=$(date +%s.%N)
  kill -TERM "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.005; done
  ended=$(date +%s.%N)
  wait "$program_pid" || true
  echo "window-term $build: $(awk -v a="$sent" -v b="$ended" 'BEGIN { printf "%.3f", b - a }') s from SIGTERM to exit" \
    "(load average $(loadavg))"
  record window-term "$build" "s to exit" "$(awk -v a="$sent" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')"
  rm -rf "$data"
}

for round in $(seq 1 "$rounds"); do
  echo "round $round"
  # Rotate the order of the builds each round.
  count=${#builds[@]}
  for i in $(seq 0 $((count - 1))); do
    build=${builds[$(((i + round) % count))]}
    for measurement in ${TAVIK_BENCH_ONLY:-load sigterm answer message window window-term}; do
      "measure_${measurement//-/_}" "$build"
    done
  done
done

# Medians over the rounds, with the lowest and highest 1-minute load average
# seen while the figures were taken.
echo "medians of $rounds rounds"
python3 - "$work/figures" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    measurement, build, name, value, load = line.rstrip("\n").split("\t")
    try:
        number = float(value)
    except ValueError:
        continue
    rows.setdefault((measurement, build, name), []).append((number, float(load.split()[0])))
for (measurement, build, name), figures in rows.items():
    values = [v for v, _ in figures]
    loads = [l for _, l in figures]
    print("%-11s %s: %s median %g (of %d: %g to %g), 1-minute load average %g to %g"
          % (measurement, build, name, statistics.median(values), len(values), min(values), max(values),
             min(loads), max(loads)))
PY
