#!/usr/bin/env bash
# Fuzz smoke run: builds the libFuzzer harnesses (clang 14, RHEO_FUZZ=ON) and runs each one for
# a fixed time on fresh seed corpora, several at once. Fails when any harness finds a crash, a
# sanitizer report, a broken check, a leak or a hang; the input is kept as
# WORK/artifacts/<harness>-crash-* and the harness's output as WORK/<harness>.log.
# Environment: RHEO_FUZZ_BUILD (build folder, default build-fuzz), RHEO_FUZZ_SECONDS (per harness,
# default 20), RHEO_FUZZ_JOBS (build jobs), RHEO_FUZZ_PARALLEL (harnesses at once, default the
# processor count), CXX (default clang++-14), RHEO_WERROR (ON: warnings are errors, as in CI).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${RHEO_FUZZ_BUILD:-$root/build-fuzz}
seconds=${RHEO_FUZZ_SECONDS:-20}
jobs=${RHEO_FUZZ_JOBS:-$(nproc)}
parallel=${RHEO_FUZZ_PARALLEL:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++-14}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRHEO_FUZZ=ON -DBUILD_TESTING=OFF \
  -DRHEO_WERROR="${RHEO_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target rheo_fuzzers -j "$jobs"

work="$build/fuzz-work"
rm -rf "$work"
mkdir -p "$work/artifacts" "$work/tmp"
"$here/make_corpus.sh" "$work/corpus"

# Largest input per harness: room for the biggest seed and its mutations.
declare -A max_len=(
  [fuzz_wfdb_header]=4096 [fuzz_wfdb_signal]=4096 [fuzz_wfdb_annotation]=2048
  [fuzz_calibration]=4096 [fuzz_device_replies]=512 [fuzz_reply_handling]=1024
  [fuzz_edf]=4096 [fuzz_aha]=2048 [fuzz_cse]=4096 [fuzz_native_text]=4096)
harnesses=(fuzz_wfdb_header fuzz_wfdb_signal fuzz_wfdb_annotation fuzz_calibration
           fuzz_device_replies fuzz_reply_handling fuzz_edf fuzz_aha fuzz_cse fuzz_native_text)

# One harness, its output in WORK/<harness>.log and its exit status in WORK/<harness>.status.
run_harness() {
  local harness=$1 status=0
  mkdir -p "$work/tmp/$harness"
  TMPDIR="$work/tmp/$harness" ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/$harness" "$work/corpus/$harness" -max_total_time="$seconds" \
    -max_len="${max_len[$harness]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$harness-" >"$work/$harness.log" 2>&1 || status=$?
  echo "$status" >"$work/$harness.status"
}

# The harnesses run side by side, at most one per processor (RHEO_FUZZ_PARALLEL).
echo "== ${#harnesses[@]} harnesses, ${seconds} s each, $parallel at a time"
for harness in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_harness "$harness" &
done
wait

failed=()
for harness in "${harnesses[@]}"; do
  if [ "$(cat "$work/$harness.status" 2>/dev/null)" != 0 ]; then
    echo "== $harness: FAILED"
    failed+=("$harness")
    tail -n 60 "$work/$harness.log"
  else
    echo "== $harness: passed"
    grep -E '^stat::number_of_executed_units|^Done' "$work/$harness.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz smoke run failed: ${failed[*]}; inputs in $work/artifacts" >&2
  exit 1
fi
rm -rf "$work"
echo "fuzz smoke run passed"
