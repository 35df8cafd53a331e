#!/usr/bin/env bash
# Reads every shared library of a build: none calls a function it defines itself through its procedure linkage table,
# where the program that loads it would take the call over (cmake/Project.cmake, -Bsymbolic-functions).
# usage: SharedLibraryCalls.sh BUILD_ROOT
set -euo pipefail
root=$1
mapfile -t libraries < <(find "$root" -name '*.so' -type f -not -path '*/CMakeFiles/*' | sort)
if [ ${#libraries[@]} -eq 0 ]; then
  echo "no shared library under $root" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
faults=0
for library in "${libraries[@]}"; do
  readelf -W -r "$library" | awk '$3 ~ /_JUMP_SLOT$/ { print $5 }' | sort -u > "$scratch/calls"
  nm -D --defined-only "$library" | awk '$2 ~ /^[TtWi]$/ { print $3 }' | sort -u > "$scratch/defined"
  comm -12 "$scratch/calls" "$scratch/defined" > "$scratch/own"
  count=$(wc -l < "$scratch/own")
  if [ "$count" -gt 0 ]; then
    echo "$library: $count calls of its own functions through the linkage table, for example:" >&2
    head -3 "$scratch/own" | sed 's/^/  /' >&2
    faults=$((faults + 1))
  fi
done
if [ "$faults" -gt 0 ]; then
  exit 1
fi
echo "${#libraries[@]} shared libraries call their own functions directly"
