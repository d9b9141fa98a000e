#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/pinned-node.sh
use_pinned_node
# Built as the test command builds it: Ninja runs the build, lld links, and
# the sources are compiled in unity batches of 16.
generator=(-G Ninja -DTAVIK_LINKER=lld -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
# A build folder configured earlier with another generator is configured
# afresh; CMake refuses to switch generators in place.
fresh=()
if [[ -f build/CMakeCache.txt ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' build/CMakeCache.txt; then
  fresh=(--fresh)
fi
cmake "${fresh[@]}" "${generator[@]}" -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF \
  -DTAVIK_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tavik-oculo
exec ./build/tavik-oculo "$@"
