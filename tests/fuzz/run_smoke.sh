#!/usr/bin/env bash
# Fuzz smoke run: builds the libFuzzer harnesses (clang 14, RHEO_FUZZ=ON) and runs each one for
# a fixed time on fresh seed corpora. Fails when any harness finds a crash, a sanitizer report, a
# broken check, a leak or a hang; the input is kept as WORK/artifacts/<harness>-crash-*.
# Environment: RHEO_FUZZ_BUILD (build folder, default build-fuzz), RHEO_FUZZ_SECONDS (per harness,
# default 20), RHEO_FUZZ_JOBS (build jobs), CXX (default clang++-14).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${RHEO_FUZZ_BUILD:-$root/build-fuzz}
seconds=${RHEO_FUZZ_SECONDS:-20}
jobs=${RHEO_FUZZ_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++-14}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRHEO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target rheo_fuzzers -j "$jobs"

work="$build/fuzz-work"
rm -rf "$work"
mkdir -p "$work/artifacts" "$work/tmp"
"$here/make_corpus.sh" "$work/corpus"

# Largest input per harness: room for the biggest seed and its mutations.
declare -A max_len=(
  [fuzz_wfdb_header]=4096 [fuzz_wfdb_signal]=4096 [fuzz_wfdb_annotation]=2048
  [fuzz_calibration]=4096 [fuzz_device_replies]=512 [fuzz_reply_handling]=1024)

failed=()
for harness in fuzz_wfdb_header fuzz_wfdb_signal fuzz_wfdb_annotation fuzz_calibration \
               fuzz_device_replies fuzz_reply_handling; do
  echo "== $harness: ${seconds} s"
  if ! TMPDIR="$work/tmp" ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
      UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/$harness" "$work/corpus/$harness" -max_total_time="$seconds" \
      -max_len="${max_len[$harness]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/$harness-" 2>"$work/$harness.log"; then
    failed+=("$harness")
    tail -n 60 "$work/$harness.log"
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/$harness.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz smoke run failed: ${failed[*]}; inputs in $work/artifacts" >&2
  exit 1
fi
rm -rf "$work"
echo "fuzz smoke run passed"
