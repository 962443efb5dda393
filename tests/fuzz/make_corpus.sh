#!/usr/bin/env bash
# Makes the seed corpora of the fuzz harnesses in OUTDIR/<harness>/: the hand-made seeds of
# tests/fuzz/corpus, the real recordings of ../shared/data/physionet (read where they are, never
# copied into the tree), and binary seeds written here.
# Usage: make_corpus.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$1
data="$root/../shared/data/physionet"

harnesses=(fuzz_wfdb_header fuzz_wfdb_signal fuzz_wfdb_annotation fuzz_calibration
           fuzz_device_replies fuzz_reply_handling fuzz_edf fuzz_aha fuzz_cse fuzz_native_text)
for h in "${harnesses[@]}"; do
  mkdir -p "$out/$h"
  if [ -d "$here/corpus/$h" ]; then cp "$here/corpus/$h"/* "$out/$h/"; fi
done

# Every header, annotation and calibration file among the recordings.
if [ -d "$data" ]; then
  while IFS= read -r -d '' f; do
    name=$(basename "$f")
    case "$f" in
      *.hea) cp "$f" "$out/fuzz_wfdb_header/$name" ;;
      *.atr) cp "$f" "$out/fuzz_wfdb_annotation/$name" ;;
      *RHEO_DAC*.txt) cp "$f" "$out/fuzz_calibration/$name" ;;
    esac
  done < <(find "$data" -type f -print0)
fi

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
# ---- Loader seeds. Records of real samples come from the first frames of 100s (format 212,
# two signals, ADC zero 1024, 200 units per mV), others in the shapes the unit tests use.

# The first N frames of 100s as "MLII V5" lines in ADC units about zero.
frames100() {
  od -An -v -tu1 -N $(($1 * 3)) "$data/100s.dat" | awk '{
    for (i = 1; i <= NF; ++i) {
      b[n++ % 3] = $i
      if (n % 3 == 0) {
        s0 = b[0] + (b[1] % 16) * 256; s1 = b[2] + int(b[1] / 16) * 256
        print (s0 >= 2048 ? s0 - 4096 : s0) - 1024, (s1 >= 2048 ? s1 - 4096 : s1) - 1024
      }
    }
  }'
}
# The integers on standard input as 16-bit bytes, "le" or "be", each line followed by as many
# zero bytes as the second argument says (none when absent).
int16_bytes() {
  printf "$(awk -v order="$1" -v pad="${2:-0}" '{
    for (i = 1; i <= NF; ++i) {
      v = $i < 0 ? $i + 65536 : $i; lo = v % 256; hi = int(v / 256) % 256
      if (order == "le") printf "\\x%02x\\x%02x", lo, hi; else printf "\\x%02x\\x%02x", hi, lo
    }
    for (i = 0; i < pad; ++i) printf "\\x00"
  }')"
}
# count bytes of file from offset on.
file_bytes() { dd if="$1" iflag=skip_bytes,count_bytes bs=4096 skip="$2" count="$3" status=none; }
# A fixed-width EDF field: the text cut or padded with blanks to width.
field() { printf "%-${2}.${2}s" "$1"; }

# EDF: the head of 100s.edf (its 10 s records cut short inside the first one), and its header
# made into two 1 s records of 360 samples per signal followed by the first samples of each.
# Written files: 1 s records of two signals at 4 and 2 samples, and two mapped leads at 100/s.
e="$out/fuzz_edf"
if [ -f "$data/100s.edf" ]; then
  head -c 4096 "$data/100s.edf" > "$e/100s-cut"
  { file_bytes "$data/100s.edf" 0 236; field 2 8; field 1 8
    file_bytes "$data/100s.edf" 252 436; field 360 8; field 360 8
    file_bytes "$data/100s.edf" 704 64
    for record in 0 1; do
      for signal in 0 1; do file_bytes "$data/100s.edf" $((768 + signal * 7200 + record * 720)) 720; done
    done; } > "$e/100s-1s-records"
fi
edf_header() {  # records duration, then per signal: label digital-minimum samples-per-record
  local records=$1 duration=$2; shift 2
  local n=$(($# / 3)) i
  field 0 8; field patient 80; field recording 80; field 01.01.26 8; field 00.00.00 8
  field $((256 * (n + 1))) 8; field "" 44; field "$records" 8; field "$duration" 8; field $n 4
  local -a labels=() minima=() samples=()
  while [ $# -gt 0 ]; do labels+=("$1"); minima+=("$2"); samples+=("$3"); shift 3; done
  for i in "${labels[@]}"; do field "$i" 16; done
  for i in "${labels[@]}"; do field transducer 80; done
  for i in "${labels[@]}"; do field mV 8; done
  for i in "${labels[@]}"; do field -5 8; done
  for i in "${labels[@]}"; do field 5 8; done
  for i in "${minima[@]}"; do field "$i" 8; done
  for i in "${labels[@]}"; do field 2047 8; done
  for i in "${labels[@]}"; do field prefiltering 80; done
  for i in "${samples[@]}"; do field "$i" 8; done
  for i in "${labels[@]}"; do field "" 32; done
}
{ edf_header 2 1 a -2048 4 b -2048 2; echo 1 2 3 4 10 20 5 6 7 8 30 40 | int16_bytes le; } \
  > "$e/two-rates"
{ edf_header 2 1 a -2048 4 b 0 2; echo 1 2 3 4 10 20 5 6 7 8 30 | int16_bytes le; } \
  > "$e/cut-in-last-signal"
{ edf_header 2 1 I -2048 100 II -2048 100; seq 1 400 | int16_bytes le; } > "$e/two-leads"

# AHA: the first input byte picks the form (bits 0-1: 0 text, 1 binary, 2 refused path,
# 3 conversion) and the earlier waveform's signals (bits 2-4, less one).
a="$out/fuzz_aha"
if [ -f "$data/100s.dat" ]; then
  # 400 AHA units per mV: twice the ADC units of 100s.
  { printf '\x1c'; frames100 150 | awk '{ print 2 * $1 "," 2 * $2 }'; } > "$a/text-100s"
  # Five-byte frames (two samples and an unused byte), the last one cut.
  { printf '\x05'; frames100 150 | awk '{ print 2 * $1, 2 * $2 }' | int16_bytes le 1; } \
    > "$a/binary-100s"
  truncate -s 748 "$a/binary-100s"
  { printf '\x03'; frames100 150 | awk '{ print 2 * $1 "," 2 * $2 ",\"" (NR % 7 ? "N" : "V") }'; } \
    > "$a/convert-100s"
fi
printf '\x00400, -400\n400,,,-400\n\n400 0\n   \n\t\n-400 0\r\n800,0\r1200,0\n3.5,-7 "N"\n5\n,\n' \
  > "$a/text-lines"
printf '\x1d\x90\x01\x00\x80\x7f\x70\xfe\xff\xff\x12\x90\x01' > "$a/binary-frames"
printf '\x02400,400\n' > "$a/refused-over-one-signal"
printf '\x1e400,400\n' > "$a/refused-over-eight-signals"
{ printf '\x0712,-3,"N\r5,6,"V\r2047,-2048,"N\r2048,-2049,"N\r1,2,"N'
  printf '%122s\n3,4,"N\n5,6,"N' ''; } > "$a/convert-lines"
printf '\x031,2,"N\r\n3,4,"N\r\n' > "$a/convert-refused"

# CSE: the first byte picks the layout (bit 0: 1 DCD) and the earlier waveform's signals
# (bits 1-3, less one). Twelve leads made from the two of 100s, in microvolts (5 per ADC unit).
c="$out/fuzz_cse"
leads12='{ a = 5 * $1; b = 5 * $2; print int(a / 2), a, int(a / 2), -a, 0, a, -b, int(b / 2), b, b, b, int(b / 2) }'
if [ -f "$data/100s.dat" ]; then
  { printf '\x00'; frames100 60 | awk "$leads12"; } > "$c/text-100s"
  # DCD: the count field at byte 36 and, from byte 3000, four blocks of three leads.
  { printf '\x01'; head -c 36 /dev/zero; printf '  40'; head -c 2960 /dev/zero
    frames100 40 | awk "$leads12" > "$c/.frames"
    for block in 0 1 2 3; do
      awk -v k=$((block * 3)) '{ print $(k + 1), $(k + 2), $(k + 3) }' "$c/.frames" | int16_bytes be
    done
    printf '\x00'; } > "$c/dcd-100s"
  rm "$c/.frames"
fi
printf '\x0e  1\t2 \t 3\t4 5 6 7 8 9 10 11 12 13 14\r\n-1000 +2500 0 0 0 0 12.9 -0.5 -32768 40000 x7 7x\n \t \n1 1 1 1 1 1 1 1 1 1 1 1\n' \
  > "$c/text-fields"
printf '\x021 2 3 4 5 6 7 8 9 10 11 12\n1 2 3 4 5 6 7 8 9 10 11\n1 2 3 4 5 6 7 8 9 10 11 12' \
  > "$c/text-short-line"
{ printf '\x0f'; head -c 36 /dev/zero; printf '   0'; head -c 2961 /dev/zero; } > "$c/dcd-no-frames"
{ printf '\x01%36s-12  ' ''; } > "$c/dcd-negative-count"

# Native text: rate, count, "start", then sections of one lead each.
n="$out/fuzz_native_text"
if [ -f "$data/100s.dat" ]; then
  frames100 200 > "$n/.frames"
  { printf '360\n200\nstart\nLead II\n'; awk '{ print 5 * $1 }' "$n/.frames"
    printf 'V5\n'; awk '{ print 5 * $2 }' "$n/.frames"; } > "$n/100s"
  rm "$n/.frames"
fi
printf '250\n4\nstart\n123\nLead I\n1000\n-250\nV2\n+12.5\n.5\n3\n4\n5\nV3\r\n1\r\nLEAD II\n5\n6\nlead ii\n8 uV\nabc\n\n   \n V2\n9\nV1 \t\r1V2\rv6\n' \
  > "$n/sections"
printf '\n \n500\r\r\t\n10\n\n\tStart\nV4\n1\n2\n' > "$n/blank-lines"
printf '499.9\r\n10\r\n  start \t\r\n' > "$n/truncated-rate"
printf '500 Hz\n7 samples\nstart' > "$n/text-after-numbers"
printf '500\n10\nbegin\nLead I\n1\n' > "$n/not-start"
printf '5e9\n10\nstart\n' > "$n/rate-beyond-int"
chmod -R u+w "$out"
