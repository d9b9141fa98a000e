#!/usr/bin/env bash
# The gallery page of 50 results in an earlier output folder against one in
# the folder in use, and 50 refused paths, at 100,000 stored outputs, with
# and without the outputs' path index (earlier_folder_page_bench.cpp), pinned
# to the same cores throughout; the rounds interleave both databases with the
# order rotated. The load average stands beside every figure.
#
#   bench/earlier_folder_pages.sh BUILD_DIR [ROUNDS] [FILE_BYTES]
#
# BUILD_DIR is a build with -DTAVIK_BUILD_BENCH=ON (a release build for
# figures); TAVIK_BENCH_CORES the cores to pin to (0-1).
set -euo pipefail
(($# >= 1)) || { echo "usage: $0 BUILD_DIR [ROUNDS]" >&2; exit 2; }
program=$1/bench/earlier_folder_page_bench
[[ -x $program ]] || { echo "missing $program" >&2; exit 1; }
command -v taskset >/dev/null || { echo "needs taskset" >&2; exit 1; }
exec taskset -c "${TAVIK_BENCH_CORES:-0-1}" "$program" "${2:-7}" "${3:-1024}"
