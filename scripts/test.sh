#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzzing
# run, the interface's unit tests, the browser end-to-end tests, the window
# tests, the shipped (Release) program's start, and the formatting check.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
# npm, Vitest and the browser and window tests run under the Node.js the
# install chose.
source scripts/pinned-node.sh
use_pinned_node

jobs=$(nproc)
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT

# Ninja and lld: the build's own time goes to compiling, not to make's
# bookkeeping or to linking the large sanitizer-built programs. Unity batches
# of 16 sources: most of a unit's time is the same headers' templates, parsed
# and generated again in every unit, and the batches halve the processor time
# of both builds.
generator=(-G Ninja -DTAVIK_LINKER=lld -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)

# Each step's title says how far into the run it starts.
started=$SECONDS
step() { echo "== $* (at $((SECONDS - started)) s)"; }

step "Building (AddressSanitizer + UndefinedBehaviorSanitizer)"
# Line tables only (-g1): the sanitizers' reports still name file and line,
# and each unit compiles markedly faster than with full debug information.
cmake "${generator[@]}" -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTAVIK_SANITIZE=ON -DTAVIK_BUILD_BENCH=OFF \
  -DTAVIK_TEST_MODE=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
cmake --build build-test -j"$jobs"

step "Formatting of the C++ sources"
bash scripts/format.sh --check

step "C++ tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The JUnit file keeps every shard's own summary, for the closing line.
(cd build-test && ctest --output-on-failure -j"$jobs" --output-junit "$log_dir/ctest.xml") | tee "$log_dir/ctest.log"

step "Fuzzing the JSON reader"
bash tests/fuzz/run.sh "${TAVIK_FUZZ_SECONDS:-60}"

step "Interface unit tests"
(cd ui && npx vitest run --reporter=default) | tee "$log_dir/vitest.log"

# The shipped (Release) program needs none of the tests, and the browser and
# window tests below spend much of their time waiting on pages and windows: it
# builds meanwhile, at a lower priority so the tests' own processes come first,
# in a session of its own so that it can be ended whole. Its output is kept
# and shown when it fails. Where the kernel schedules by session (autogroup),
# a new session is a scheduling group of its own in which a niceness counts
# only against the group's own processes: the group itself is made nice.
step "Building the shipped program (Release, without the test flags) while the tests below run"
cmake "${generator[@]}" -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF \
  -DTAVIK_BUILD_BENCH=OFF -DTAVIK_TEST_MODE=OFF >/dev/null
release_log=$log_dir/release-build.log
setsid bash -c 'echo 10 >/proc/self/autogroup 2>/dev/null; exec nice -n 10 "$@"' release-build \
  cmake --build build-release -j"$jobs" --target tavik-oculo >"$release_log" 2>&1 </dev/null &
release_build=$!
# A failing test ends the script at once; the build ends with it rather than
# running on unseen.
trap 'kill -- -"$release_build" 2>/dev/null || true; rm -rf "$log_dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step "Browser end-to-end tests"
# Each suite names its test files: Node.js 21 and later read the arguments of
# --test as file patterns, no longer as folders to search.
export TAVIK_LOOPBACK="$root/build-test/tests/loopback/tavik-oculo-loopback"
if [[ -d tests/e2e ]]; then
  node --test --test-reporter=spec tests/e2e/*.test.mjs | tee "$log_dir/e2e.log"
fi

step "Window tests (the real program on a virtual X display)"
# One display for the whole run; the tests start the program one at a time,
# since each reads the window of its own program off the display. One idle X
# client (xprop) stays connected throughout: Xvfb resets itself whenever its
# last client leaves, and a program that connects during that reset cannot
# open the display. Between two tests every process of the earlier program
# has ended, so without it each test would start right into such a reset.
TAVIK_PROGRAM="$root/build-test/tavik-oculo" \
  TAVIK_FAKE_SERVICE="$root/build-test/tests/fake_service/tavik-fake-service" \
  xvfb-run -a -s "-screen 0 1920x1080x24" \
  bash -c 'xprop -root -spy >/dev/null 2>&1 & exec node --test --test-concurrency=1 --test-reporter=spec tests/window/*.test.mjs' |
  tee "$log_dir/window.log"

step "The shipped program: its build"
if ! wait "$release_build"; then
  cat "$release_log" >&2
  echo "The shipped (Release) program did not build." >&2
  exit 1
fi
tail -n 1 "$release_log"

step "The shipped program starts and closes (on a display of its own)"
TAVIK_SHIPPED_PROGRAM="$root/build-release/tavik-oculo" \
  xvfb-run -a -s "-screen 0 1920x1080x24" \
  node --test --test-reporter=spec tests/shipped/*.test.mjs | tee "$log_dir/shipped.log"

# One closing line over every kind of test. A skipped test (and a test marked
# to do) counts as skipped, not as passed; any failure has ended the script
# before this point.
# Sums of one kind of count in a log; 0 when it has none.
total() { sed -n "s/$2/\1/p" "$1" 2>/dev/null | awk '{ n += $1 } END { print n + 0 }'; }
strip_colours() { sed 's/\x1b\[[0-9;]*m//g' "$1" >"$1.plain"; }
# Each gtest shard ends with "[  PASSED  ] N tests." and, when it skipped
# some, "[  SKIPPED ] N tests.".
cpp_passed=$(total "$log_dir/ctest.xml" '^\[  PASSED  \] \([0-9]*\) tests\?\.$')
cpp_skipped=$(total "$log_dir/ctest.xml" '^\[  SKIPPED \] \([0-9]*\) tests\?\.$')
# Vitest's summary: "Tests  12 passed | 2 skipped | 1 todo (15)".
strip_colours "$log_dir/vitest.log"
grep -E '^ *Tests +[0-9]' "$log_dir/vitest.log.plain" | tail -1 | tr '|' '\n' >"$log_dir/vitest.counts"
vitest_passed=$(total "$log_dir/vitest.counts" '.*[^0-9]\([0-9][0-9]*\) passed.*')
vitest_skipped=$(($(total "$log_dir/vitest.counts" '.*[^0-9]\([0-9][0-9]*\) skipped.*') + $(total "$log_dir/vitest.counts" '.*[^0-9]\([0-9][0-9]*\) todo.*')))
# node --test's spec reporter ends with "ℹ pass N", "ℹ skipped N" and "ℹ todo N".
node_passed=0
node_skipped=0
for suite in e2e window shipped; do
  node_passed=$((node_passed + $(total "$log_dir/$suite.log" '^[^a-z]*pass \([0-9]*\)$')))
  node_skipped=$((node_skipped + $(total "$log_dir/$suite.log" '^[^a-z]*skipped \([0-9]*\)$') + $(total "$log_dir/$suite.log" '^[^a-z]*todo \([0-9]*\)$')))
done
skipped=$((cpp_skipped + vitest_skipped + node_skipped))
passed=$((cpp_passed + vitest_passed + node_passed))
echo "all: ${passed} passed, ${skipped} skipped, 0 failed"
echo "($((SECONDS - started)) s in all)"
