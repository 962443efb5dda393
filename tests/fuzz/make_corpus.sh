#!/usr/bin/env bash
# Makes the seed corpora of the fuzz harnesses in OUTDIR/<harness>/: the hand-made seeds of
# tests/fuzz/corpus, the real recordings of ../shared/data/physionet and the test fixtures (both
# read where they are, never copied into the tree), and binary seeds written here.
# Usage: make_corpus.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$1
data="$root/../shared/data/physionet"
fixtures="$root/tests/fixtures"

harnesses=(fuzz_wfdb_header fuzz_wfdb_signal fuzz_wfdb_annotation fuzz_calibration
           fuzz_device_replies fuzz_reply_handling)
for h in "${harnesses[@]}"; do
  mkdir -p "$out/$h"
  if [ -d "$here/corpus/$h" ]; then cp "$here/corpus/$h"/* "$out/$h/"; fi
done

# Every header, annotation and calibration file among the recordings and fixtures.
for dir in "$data" "$fixtures"; do
  [ -d "$dir" ] || continue
  while IFS= read -r -d '' f; do
    name=$(basename "$f")
    case "$f" in
      *.hea) cp "$f" "$out/fuzz_wfdb_header/$name" ;;
      *.atr) cp "$f" "$out/fuzz_wfdb_annotation/$name" ;;
      *RHEO_DAC*.txt) cp "$f" "$out/fuzz_calibration/$name" ;;
    esac
  done < <(find "$dir" -type f -print0)
done

# Signal seeds: the harness's control bytes (format, signals, samples per frame, declared frames
# as 16 bits, frequency, operation count, operations) and the first bytes of a real signal file.
# Operations: seek to frame 10, read 20 frames, seek to second 1, read 8 as ADC values, read one
# frame without DAC, reopen from a missing directory.
ops='\x03\x0a\x00\x00\x13\x00\x02\x01\x00\x01\x07\x00\x04\x00\x00\x05\x00\x00'
signal_seed() {  # name control-bytes file
  [ -f "$3" ] || return 0
  { printf "$2$ops"; head -c 3000 "$3"; } > "$out/fuzz_wfdb_signal/$1"
}
signal_seed 100s-212 '\x01\x01\x00\x60\x54\xfa\x06' "$data/100s.dat"
signal_seed s0010-16 '\x00\x0b\x00\xe8\x03\xfa\x06' "$data/s0010_re.dat"
signal_seed 100s-16-mixed-frames '\x00\x02\x09\x64\x00\x10\x06' "$data/100s.dat"
signal_seed s0010-212-three '\x01\x02\x24\x00\x01\x01\x06' "$data/s0010_re.dat"
if [ -d "$fixtures" ]; then
  while IFS= read -r -d '' f; do
    signal_seed "fixture-$(basename "$f")" '\x01\x00\x00\x40\x00\x0a\x06' "$f"
  done < <(find "$fixtures" -type f -name '*.dat' -print0)
fi

# A calibration table long enough to reach the rows that full-scale levels use (48 to 4048).
for code in $(seq 0 99); do
  echo "$code, $((code + 1)).5, $((code - 2)), $code,$code,$code, $code, $code"
done > "$out/fuzz_calibration/table-100-rows.txt"

# Device replies: lengths of the identification, block and model replies, then the replies.
d="$out/fuzz_device_replies"
{ printf '\x12\x55\xaa\x00\x00\x00AB\x14\x05\x10\x00\x7b\x03\x01\x02'
  head -c 32 /dev/zero; printf 'MFG-0123456789AB'; } > "$d/.block"
model='RHEO2.0  TR1605123 '
{ printf '\x05\x40\x13RH20\x00'; cat "$d/.block"; printf '%s' "$model"; } > "$d/with-block"
{ printf '\x05\x00\x13RH20\x00%s' "$model"; } > "$d/model-only"
{ printf '\x07\x28\x12RH20\x00ZZ'; head -c 40 "$d/.block"; printf '%s' "$model"; } > "$d/cut-block"
rm "$d/.block"

# Reader input: read size, then requests, a delay report, a status report and unknown bytes.
printf '\x1f''N\x00X\x01\x02S\x00\x02\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x03N\x00Q' \
  > "$out/fuzz_reply_handling/replies"
printf '\x02''N\x00N\x00X\x00\x07X\x01' > "$out/fuzz_reply_handling/split"
chmod -R u+w "$out"
