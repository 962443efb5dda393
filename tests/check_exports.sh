#!/usr/bin/env bash
# The shared library exports the public API only: every dynamic symbol it defines is an RHEO
# function (C linkage, plain name). Later exports with C++ linkage are added here by name.
set -euo pipefail
library="$1"
symbols=$(nm -D --defined-only "$library" | awk '{print $3}')
[ -n "$symbols" ] || { echo "no exported symbols in $library"; exit 1; }
bad=$(printf '%s\n' "$symbols" | grep -v '^RHEO[A-Za-z_]*$' || true)
if [ -n "$bad" ]; then
  echo "unexpected exports in $library:"
  printf '  %s\n' $bad
  exit 1
fi
for required in RHEOInit RHEOConnect RHEOFree RHEOGetVersion; do
  printf '%s\n' "$symbols" | grep -qx "$required" || { echo "missing export $required"; exit 1; }
done
echo "exports ok: $(printf '%s\n' "$symbols" | wc -l) symbols"
