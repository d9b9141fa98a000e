#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the checked-in .clang-format;
# with --check, changes nothing and fails listing the files that differ.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
if [[ -n $mode && $mode != --check ]]; then
  echo "usage: scripts/format.sh [--check]" >&2
  exit 2
fi
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $formatter ]]; then
  echo "clang-format is not installed (scripts/install-deps.sh installs it)." >&2
  exit 1
fi
# The source folders only, so build folders stay out; found without git, which
# a copy of the sources (or a fresh machine) may not have.
mapfile -d '' files < <(find src tests bench tools -name node_modules -prune -o \
  -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)
if [[ $mode == --check ]]; then
  report=$(mktemp)
  trap 'rm -f "$report"' EXIT
  # One clang-format per processor; each reports the lines it would change.
  if ! printf '%s\0' "${files[@]}" |
    xargs -0 -n 16 -P "$(nproc)" "$formatter" --style=file --dry-run -Werror 2>"$report"; then
    grep -o '^[^:]*\.[ch]pp' "$report" | sort -u | sed 's/^/not formatted: /' >&2
    echo "Run scripts/format.sh to format them." >&2
    exit 1
  fi
  echo "formatting: ${#files[@]} files as .clang-format says"
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$formatter" --style=file -i
fi
