#!/usr/bin/env bash
# Builds the JSON reader fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for the given number of seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out" "$out/corpus"
sources=(src/platform/json/json_*.cpp src/models/app_error.cpp src/models/generation_error.cpp
         src/models/job_enumerations.cpp tests/fuzz/json_reader_fuzz.cpp src/platform/text/utf8.cpp src/platform/text/debug_text.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc "${sources[@]}" -o "$out/json_reader_fuzz"
cp -n tests/fuzz/seeds/* "$out/corpus/" 2>/dev/null || true
"$out/json_reader_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$out/corpus" 2>"$out/fuzz.log" || { tail -50 "$out/fuzz.log"; exit 1; }
grep -E '^(stat::number_of_executed_units|Done)' "$out/fuzz.log" || tail -3 "$out/fuzz.log"
echo "fuzzing: no finding in ${seconds}s"
