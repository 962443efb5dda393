#!/usr/bin/env bash
# The example plan of examples/plans/ plays and passes on a virtual simulator, unattended, with
# every output written: what docs/plans.md promises a new user. The simulator's summary then shows
# one connection and its steps played one after the other, each within 0.2 s of the one before
# (from the last sample of one to the first of the next: a few milliseconds here, so the bound,
# a time on a shared machine, has room to spare).
#
# check_example_plan.sh RHEO RHEO_DEVSIM PLAN ANSWERS pdf|no-pdf    (pdf: rheo writes PDF reports)
set -euo pipefail
rheo=$1 devsim=$2 plan=$3 answers=$4 pdf=$5
work=$(mktemp -d /tmp/rheo-example-plan-XXXXXX)
devsim_pid=
cleanup() {
  if [ -n "$devsim_pid" ]; then kill "$devsim_pid" 2>/dev/null || true; wait "$devsim_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/dev" "$work/lock" "$work/dac"
export RHEO_DEV_DIR=$work/dev RHEO_LOCK_DIR=$work/lock RHEO_DAC_DIR=$work/dac
"$devsim" --capture "$work/capture.csv" --summary "$work/summary.json" >"$work/devsim.out" 2>&1 &
devsim_pid=$!
for _ in $(seq 100); do grep -q '^ready ' "$work/devsim.out" && break; sleep 0.05; done
grep -q '^ready ' "$work/devsim.out" || { echo "rheo-devsim did not start" >&2; exit 1; }
outputs=(--junit "$work/results.xml" --json "$work/results.json")
[ "$pdf" = pdf ] && outputs+=(--report "$work/report.pdf")
"$rheo" run "$plan" --answers "$answers" --capture "$work/capture.csv" "${outputs[@]}"
grep -q '"passed":true' "$work/results.json"
[ "$pdf" != pdf ] || [ -s "$work/report.pdf" ]
kill "$devsim_pid"
wait "$devsim_pid" || true
devsim_pid=
summary=$(cat "$work/summary.json")
steps=$(grep -c '^\[\[step\]\]' "$plan")
fail() { echo "check_example_plan: $1 in the simulator's summary: $summary" >&2; exit 1; }
grep -q '"identify":1,' <<<"$summary" || fail "not one connection"
gaps=$(grep -o '"gap_before_ms":[0-9.]*' <<<"$summary" | cut -d: -f2)
[ "$(wc -w <<<"$gaps")" -eq $((steps - 1)) ] || fail "not one gap between each two of $steps steps"
for gap in $gaps; do
  awk -v gap="$gap" 'BEGIN { exit !(gap <= 200) }' || fail "a gap of $gap ms"
done
echo "gaps between steps on the simulator: $(echo $gaps) ms"
