#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/pinned-node.sh
use_pinned_node
# Built as the test command builds it: Ninja runs the build, lld links.
generator=(-G Ninja -DTAVIK_LINKER=lld)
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
