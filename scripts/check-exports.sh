#!/usr/bin/env bash
# Checks that every shared library built by movara_add_shared_library exports
# exactly the symbols its build names, and nothing else.
# Usage: check-exports.sh <folder of *.exports files>
set -euo pipefail
dir=${1:?usage: check-exports.sh <exports folder>}
status=0 checked=0
for listing in "$dir"/*.exports; do
  [ -e "$listing" ] || continue
  lib=$(head -n 1 "$listing")
  expected=$(tail -n +2 "$listing" | sed '/^$/d' | sort -u)
  if [ ! -f "$lib" ]; then
    echo "missing library: $lib"; status=1; continue
  fi
  # Defined global or weak symbols of the dynamic table; versions cut off.
  actual=$(readelf --dyn-syms --wide "$lib" |
           awk '$5 ~ /GLOBAL|WEAK/ && $7 != "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)
  if [ "$actual" != "$expected" ]; then
    echo "$lib exports differ from its build's list:"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /' || true
    status=1
  fi
  checked=$((checked + 1))
done
if [ "$checked" -eq 0 ]; then
  echo "no shared libraries to check in $dir"; exit 1
fi
echo "checked the exports of $checked shared libraries"
exit $status
