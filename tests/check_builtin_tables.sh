#!/usr/bin/env bash
# The table generator is deterministic: two more runs write byte for byte the sources the
# library was built from.
set -euo pipefail
generator="$1"
built="$2"
chunks=$(find "$built" -maxdepth 1 -name 'CTSCSE_Database_*.cpp' | wc -l)
work=$(mktemp -d /tmp/rheo-tables-XXXXXX)
trap 'rm -rf "$work"' EXIT
for run in first second; do
  mkdir "$work/$run"
  "$generator" "$work/$run" "$chunks"
done
diff -r -q "$work/first" "$work/second"
diff -r -q "$work/first" "$built"
echo "tables ok: $(ls "$built" | wc -l) files, the same on every run"
