#!/usr/bin/env bash
# The shared library exports exactly the symbols listed in tests/exports.txt (demangled, sorted):
# the RHEO functions with plain names and the extra functions under their C++ names. Changing
# the list is a deliberate act.
set -euo pipefail
library="$1"
expected="$2"
nm="${3:-nm}"  # a cross build passes its target's nm
actual=$("$nm" -D --defined-only "$library" | awk '{print $3}' | c++filt | LC_ALL=C sort)
if ! diff <(LC_ALL=C sort "$expected") <(printf '%s\n' "$actual"); then
  echo "exports of $library differ from $expected (< expected, > exported)"
  exit 1
fi
echo "exports ok: $(printf '%s\n' "$actual" | wc -l) symbols"
