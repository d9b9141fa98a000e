# The rounds of a download comparison and their medians, shared by the
# download benches. Each bench defines `sides` (curl first), `rounds`,
# `cores`, `server_cores`, `busy` and `run_side SIDE`, which sets `rate`
# (MB/s), `csw` (voluntary/involuntary context switches), `cpu` (seconds)
# and `growth` (kB, or - where the side does not measure it).
# shellcheck shell=bash disable=SC2154,SC2034

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# The address a program announces on its first line.
wait_for_address() {
  for _ in $(seq 1 300); do
    [[ -s $1 ]] && break
    sleep 0.1
  done
  head -1 "$1" | sed -E 's|^listening on (http://[^/]+)/?$|\1|'
}

# big_endian_u32 N: N as four bytes, most significant first.
big_endian_u32() {
  local escaped
  escaped=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)))
  # shellcheck disable=SC2059
  printf "$escaped"
}

# write_png_of_random_bytes FILE BYTES: a PNG's signature, chunks of random
# bytes (at most 1 GiB each) and its end chunk, BYTES bytes in all (at least
# the 32 bytes of signature, one chunk head and end chunk). Only the chunk
# heads are PNG: no decoder shows it, the download's check follows them.
write_png_of_random_bytes() {
  local left=$(($2 - 8 - 12)) piece
  {
    printf '\x89PNG\r\n\x1a\n'
    while ((left > 12)); do
      piece=$((left - 12))
      ((piece > 1073741824)) && piece=1073741824
      big_endian_u32 "$piece"
      printf 'IDAT'
      head -c "$piece" /dev/urandom
      printf 'CRC!'
      left=$((left - 12 - piece))
    done
    printf '\0\0\0\0IEND\xae\x42\x60\x82'
  } >"$1"
}

# script_download_body ORIGIN FILE BYTES: writes a PNG of about BYTES bytes
# (random bytes in its chunks) to FILE and has the fake service at ORIGIN
# answer GET /files/large.png with it: a download keeps only a whole picture.
# The service reads the body from the file as it sends it, as a plain file
# server does: made on the fly, byte by byte, it held the client back (0.74
# times a plain file server's pace).
script_download_body() {
  write_png_of_random_bytes "$2" "$3"
  curl -fsS -X POST "$1/__control/script" -H 'Content-Type: application/json' \
    -d "{\"method\":\"GET\",\"path\":\"/files/large.png\",\"responses\":[{\"bodyFile\":\"$2\",\"contentType\":\"image/png\"}]}" >/dev/null
}

# read_download_bench_options "$@": [--busy] [--cores LIST] [--server-cores LIST]
# [--before DIR] [BUILD_DIR [ROUNDS]], into busy, cores, server_cores,
# before, build and rounds.
read_download_bench_options() {
  busy=0
  cores=2,3
  server_cores=4,5
  before=${BEFORE:-}
  while (($#)); do
    case $1 in
      --busy) busy=1; shift ;;
      --cores) cores=$2; shift 2 ;;
      --server-cores) server_cores=$2; shift 2 ;;
      --before) before=$2; shift 2 ;;
      --*) echo "unknown option $1" >&2; exit 2 ;;
      *) break ;;
    esac
  done
  build=${1:-build-release}
  rounds=${2:-7}
}

# run_download_rounds [WHAT]: WHAT goes after "medians of N rounds".
run_download_rounds() {
  local -A rates=() switches=() growths=() cpus=()
  local round i side report order rate csw cpu growth mode curl_median line
  for round in $(seq 1 "$rounds"); do
    # Round r starts with side r mod n, so each side leads in turn.
    order=()
    for i in $(seq 0 $((${#sides[@]} - 1))); do order+=("${sides[$(((round - 1 + i) % ${#sides[@]}))]}"); done
    report="round $round:"
    for side in "${order[@]}"; do
      run_side "$side"
      rates[$side]+="$rate "
      switches[$side]+="$csw "
      cpus[$side]+="$cpu "
      report+=" $side $rate MB/s (cpu $cpu s, csw vol/invol $csw"
      if [[ $growth != - ]]; then
        growths[$side]+="$growth "
        report+=", growth $growth kB"
      fi
      report+=");"
    done
    echo "$report load average $(loadavg)"
  done

  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  # The median of the voluntary and of the involuntary switches, each on its own.
  median_switches() {
    local vol=() invol=() pair
    for pair in "$@"; do
      vol+=("${pair%/*}")
      invol+=("${pair#*/}")
    done
    echo "$(median "${vol[@]}")/$(median "${invol[@]}")"
  }
  mode=$( ((busy)) && echo "busy, a busy loop on each of cores $cores" || echo quiet)
  # shellcheck disable=SC2086
  curl_median=$(median ${rates[curl]})
  echo "medians of $rounds rounds$1 ($mode; sides on cores $cores, the service on $server_cores):"
  for side in "${sides[@]}"; do
    # shellcheck disable=SC2086
    rate=$(median ${rates[$side]})
    # shellcheck disable=SC2086
    line="  $side: $rate MB/s, ratio to curl $(awk -v o="$rate" -v c="$curl_median" 'BEGIN { printf "%.2f", o / c }')"
    # shellcheck disable=SC2086
    line+=", context switches vol/invol $(median_switches ${switches[$side]})"
    # shellcheck disable=SC2086
    line+=", processor time $(median ${cpus[$side]}) s"
    if [[ -n ${growths[$side]:-} ]]; then
      # shellcheck disable=SC2086
      line+=", largest peak growth $(printf '%s\n' ${growths[$side]} | sort -g | tail -1) kB (goal < 16384 kB)"
    fi
    echo "$line"
  done
  echo "goal: ours >= 1.00 x curl; load average $(loadavg)"
}
