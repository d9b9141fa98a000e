#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzzing
# run, the interface's unit tests and the browser end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh

jobs=$(nproc)
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT

echo "== Building (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTAVIK_SANITIZE=ON -DTAVIK_BUILD_BENCH=OFF \
  -DTAVIK_TEST_MODE=ON >/dev/null
cmake --build build-test -j"$jobs"

echo "== C++ tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-test && ctest --output-on-failure -j"$jobs") | tee "$log_dir/ctest.log"

echo "== Fuzzing the JSON reader"
bash tests/fuzz/run.sh "${TAVIK_FUZZ_SECONDS:-60}"

echo "== Interface unit tests"
(cd ui && npx vitest run --reporter=default) | tee "$log_dir/vitest.log"

echo "== Browser end-to-end tests"
export TAVIK_LOOPBACK="$root/build-test/tests/loopback/tavik-oculo-loopback"
if [[ -d tests/e2e ]]; then
  node --test --test-reporter=spec tests/e2e/ | tee "$log_dir/e2e.log"
fi

echo "== Window tests (the real program on a virtual X display)"
# One display for the whole run; the tests start the program one at a time,
# since each reads the window of its own program off the display.
TAVIK_PROGRAM="$root/build-test/tavik-oculo" \
  TAVIK_FAKE_SERVICE="$root/build-test/tests/fake_service/tavik-fake-service" \
  xvfb-run -a -s "-screen 0 1920x1080x24" \
  node --test --test-concurrency=1 --test-reporter=spec tests/window/ | tee "$log_dir/window.log"

# One closing line over every kind of test.
cpp_total=$(build-test/tests/tavik_tests --gtest_list_tests | grep -c '^  ')
vitest_passed=$(sed 's/\x1b\[[0-9;]*m//g' "$log_dir/vitest.log" | sed -n 's/^ *Tests *\([0-9]*\) passed.*/\1/p' | tail -1)
e2e_passed=$(sed -n 's/^[^a-z]*pass \([0-9]*\)$/\1/p' "$log_dir/e2e.log" 2>/dev/null | tail -1)
window_passed=$(sed -n 's/^[^a-z]*pass \([0-9]*\)$/\1/p' "$log_dir/window.log" 2>/dev/null | tail -1)
passed=$((cpp_total + ${vitest_passed:-0} + ${e2e_passed:-0} + ${window_passed:-0}))
echo "all: ${passed} passed, 0 failed"
