#!/usr/bin/env bash
# Builds the JSON reader fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for the given number of seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out/obj" "$out/corpus"
sources=(src/platform/json/json_*.cpp src/models/app_error.cpp src/models/generation_error.cpp
         src/models/job_enumerations.cpp tests/fuzz/json_reader_fuzz.cpp src/platform/text/utf8.cpp src/platform/text/debug_text.cpp)
# Line tables (-g1) are all a finding's report needs. The commas belong to one
# -fsanitize argument.
# shellcheck disable=SC2054
flags=(-std=c++20 -O1 -g1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
# One compiler per source at once: a single clang++ call compiles them one
# after another. Each object is named after its whole path, since two sources
# may share a file name.
pids=()
objects=()
for source in "${sources[@]}"; do
  object="$out/obj/${source//\//_}.o"
  objects+=("$object")
  clang++ "${flags[@]}" -Isrc -c "$source" -o "$object" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
((failed == 0)) || { echo "fuzzing: the fuzzer did not build" >&2; exit 1; }
clang++ "${flags[@]}" "${objects[@]}" -o "$out/json_reader_fuzz"
cp -n tests/fuzz/seeds/* "$out/corpus/" 2>/dev/null || true
"$out/json_reader_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$out/corpus" 2>"$out/fuzz.log" || { tail -50 "$out/fuzz.log"; exit 1; }
grep -E '^(stat::number_of_executed_units|Done)' "$out/fuzz.log" || tail -3 "$out/fuzz.log"
echo "fuzzing: no finding in ${seconds}s"
