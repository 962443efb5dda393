#!/bin/sh
# Runs every benchmark and prints one table: figure, yardstick measured in the same run, ratio,
# and the goal. Times are medians of REPEATS runs (default 5) of the whole task; the playback row
# is one run of OUTPUT_SECONDS (default 30) on the virtual simulator; the day-long record's rows one
# run of DAY_HOURS (default 24; its 1.56 GB record is written to a temporary folder and removed).
# The tools' rows run whole processes (bench_tools): an hour's PDF and CSV once each, the record
# tools' start-up against the field's own tools 4 x REPEATS + 1 times in turn.
# Usage: table.sh BIN_DIR
set -eu
bin=${1:?usage: table.sh BIN_DIR}
repeats=${REPEATS:-5}
seconds=${OUTPUT_SECONDS:-30}
work=$(mktemp -d /tmp/rheo-bench-table-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

run() {  # program -> CSV of the medians in $work/program.csv
  "$bin/$1" --benchmark_repetitions="$repeats" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null >"$work/$1.csv"
}

# The median's row, or with REPEATS=1 (no aggregates) the one run's.
counter() {  # program benchmark -> the last column (its counter) of the median
  awk -F, -v name="\"$2_median\"" -v one="\"$2\"" '$1 == name || $1 == one { print $NF; exit }' \
    "$work/$1.csv"
}

# ms of CPU per second of output that building the packets of 1000 samples/s takes alone
packet_cost() {
  awk -v t="$(median bench_packets "$1")" -v n="$(counter bench_packets "$1")" \
    'BEGIN { printf "%.4f", (n > 0) ? t * 1000 / n / 10 : 0 }'
}

median() {  # program benchmark -> real time of the median, in ms
  awk -F, -v name="\"$2_median\"" -v one="\"$2\"" '$1 == name || $1 == one {
      t = $3; u = $5
      if (u == "ns") t /= 1e6; else if (u == "us") t /= 1e3; else if (u == "s") t *= 1e3
      printf "%.3f", t; exit }' "$work/$1.csv"
}

row() {  # label figure yardstick unit goal
  awk -v l="$1" -v f="$2" -v y="$3" -v u="$4" -v g="$5" 'BEGIN {
      r = (y > 0) ? sprintf("%.2f", f / y) : "-"
      printf "%-44s %10.3f %10.3f %-7s %7s   %s\n", l, f, y, u, r, g }'
}

run bench_wfdb_read
run bench_nst
run bench_packets
"$bin/bench_edf2mit" "$repeats" >"$work/edf.txt"
"$bin/bench_output_cpu" "$seconds" >"$work/output.txt"
# Output of a twelve-lead record: six minutes of the day-long record's kind, looping.
mkdir "$work/record"
"$bin/bench_day_record" 0.1 "$work/record" >/dev/null &&
  "$bin/bench_output_cpu" "$seconds" "$work/record/day.hea" >"$work/record.txt" || true
rm -rf "$work/record"
"$bin/bench_day_record" "${DAY_HOURS:-24}" >"$work/day.txt" || true
"$bin/bench_tools" "$bin" "$repeats" >"$work/tools.txt" || true

frames=648000  # the reading benchmarks' record: 30 min at 360 frames/s
per_frame() { awk -v t="$1" -v n="$frames" 'BEGIN { printf "%.3f", t * 1e6 / n }'; }
yard=$(median bench_wfdb_read BM_YardstickDecode)
codes=$(median bench_wfdb_read BM_YardstickDecodeCodes)
edf() {  # warm|cold conversion|copy -> ms, from "warm cache: conversion A ms, copy B ms ..."
  awk -v state="$1" -v what="$2" '$1 == state {
      for (k = 1; k < NF; ++k) if ($k == what || $k == what ",") { printf "%s", $(k + 1); exit } }
    ' "$work/edf.txt"
}

printf "%-44s %10s %10s %-7s %7s   %s\n" "figure" "value" "yardstick" "unit" "ratio" "goal"
row "WFDBNextSample, one frame per call" "$(per_frame "$(median bench_wfdb_read BM_ReadWholeRecord/1)")" \
  "$(per_frame "$yard")" "ns/frm" "ratio <= 1.5 (yardstick: decode into doubles)"
row "WFDBNextSample, blocks of 360 frames" "$(per_frame "$(median bench_wfdb_read BM_ReadWholeRecord/360)")" \
  "$(per_frame "$yard")" "ns/frm" "ratio <= 1.2 (yardstick: decode into doubles)"
row "RHEOLoadMITDatabase, 30 min, 2 signals" "$(median bench_wfdb_read BM_LoadMITDatabase)" \
  "$codes" "ms" "ratio <= 1.1 (yardstick: decode into int16)"
row "noise stress test, 30 min, 2 signals" "$(median bench_nst BM_NoiseStressTest)" \
  "$(median bench_nst BM_YardstickMix)" "ms" "ratio <= 2 (yardstick: decode+mix+encode)"
row "EDF conversion, 1 h, 8 signals, warm cache" "$(edf warm conversion)" "$(edf warm copy)" "ms" \
  "ratio <= 2 (yardstick: copy; processes)"
row "EDF conversion, 1 h, 8 signals, cold cache" "$(edf cold conversion)" "$(edf cold copy)" "ms" \
  "ratio <= 2 (yardstick: copy; processes)"

cpu=$(sed -n 's/.*(\([0-9.]*\) % of a core).*/\1/p' "$work/output.txt")
wakeups=$(sed -n 's/.* \([0-9.]*\) wake-ups per second$/\1/p' "$work/output.txt")
p99=$(sed -n 's/.*"p99":\([0-9.]*\).*/\1/p' "$work/output.txt")
row "playback CPU, sine at 1000/s" "$cpu" "$(packet_cost BM_Packet12BitSine)" "% core" \
  "reported (yardstick: building its packets)"
recordCpu=$(sed -n 's/.*(\([0-9.]*\) % of a core).*/\1/p' "$work/record.txt")
row "playback CPU, 12-lead record at 1000/s" "${recordCpu:-0}" \
  "$(packet_cost BM_Packet12BitRecord)" "% core" "reported (yardstick: building its packets)"
row "playback request-to-packet latency, p99" "$p99" \
  "$(awk -v t="$(median bench_packets BM_Packet12BitSine)" 'BEGIN { printf "%.4f", t }')" "ms" \
  "reported (yardstick: building one packet)"
row "playback wake-ups of the library threads" "$wakeups" 0 "per s" "reported"

load=$(sed -n 's/^RHEOLoadMITDatabase load: \([0-9.]*\) s,.*/\1/p' "$work/day.txt")
perSample=$(sed -n 's/^RHEOLoadMITDatabase load: .*: \([0-9.]*\) bytes per sample$/\1/p' "$work/day.txt")
preview=$(sed -n 's/^RHEOStreamMITDatabase preview .* in \([0-9.]*\) ms.*/\1/p' "$work/day.txt")
previewRss=$(sed -n 's/^RHEOStreamMITDatabase preview .* resident set \([0-9.]*\) MB.*/\1/p' "$work/day.txt")
playRss=$(sed -n 's/^RHEOStreamMITDatabase play .* resident set at most \([0-9.]*\) MB.*/\1/p' "$work/day.txt")
row "${DAY_HOURS:-24} h, 12 leads, 1000/s: load time" "${load:-0}" 0 "s" "reported"
row "${DAY_HOURS:-24} h, 12 leads, 1000/s: memory per sample" "${perSample:-0}" 2 "bytes" \
  "ratio <= 1 (yardstick: 2 bytes)"
row "${DAY_HOURS:-24} h, 12 leads: streamed preview of 10 s" "${preview:-0}" 50 "ms" \
  "ratio <= 1 (goal: 50 ms)"
row "${DAY_HOURS:-24} h, 12 leads: resident set after it" "${previewRss:-0}" 64 "MB" \
  "ratio <= 1 (goal: 64 MB)"
row "${DAY_HOURS:-24} h, 12 leads: resident set, streamed play" "${playRss:-0}" 64 "MB" \
  "ratio <= 1 (goal: 64 MB)"

tools() {  # sed expression -> the figure it captures from bench_tools
  sed -n "$1" "$work/tools.txt"
}
pdfTime=$(tools 's/^pdf of 1 h: \([0-9.]*\) s,.*/\1/p')
pdfMemory=$(tools 's/^pdf of 1 h: .* s, \([0-9.]*\) MB resident.*/\1/p')
pdfFile=$(tools 's/^pdf of 1 h: .* resident, \([0-9.]*\) MB file$/\1/p')
csvTime=$(tools 's/^csv of 1 h: \([0-9.]*\) s,.*/\1/p')
csvMemory=$(tools 's/^csv of 1 h: .* s, \([0-9.]*\) MB resident.*/\1/p')
samples=$(tools 's/^record samples of 1 h: \([0-9.]*\) MB$/\1/p')
row "PDF of 1 h, 12 leads, 1000/s: time" "${pdfTime:-0}" 5 "s" "ratio <= 1 (yardstick: 5 s)"
row "PDF of 1 h, 12 leads, 1000/s: peak memory" "${pdfMemory:-0}" 200 "MB" \
  "ratio <= 1 (yardstick: 200 MB)"
row "PDF of 1 h, 12 leads, 1000/s: file" "${pdfFile:-0}" 25 "MB" "ratio <= 1 (yardstick: 25 MB)"
row "CSV of 1 h, 12 leads, 1000/s: time" "${csvTime:-0}" 0 "s" "reported"
row "CSV of 1 h, 12 leads, 1000/s: peak memory" "${csvMemory:-0}" "${samples:-0}" "MB" \
  "ratio <= 1.5 (yardstick: the record's samples)"
for tool in sigamp ann nst; do
  ours=$(tools "s/^start-up $tool: \([0-9.]*\) ms, peer.*/\1/p")
  theirs=$(tools "s/^start-up $tool: .* ms, peer \([0-9.]*\) ms$/\1/p")
  row "rheo $tool, 30 min record, whole process" "${ours:-0}" "${theirs:-0}" "ms" \
    "ratio <= 1.5 (yardstick: WFDB's)"
done
