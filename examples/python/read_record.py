#!/usr/bin/env python3
"""Reads a WFDB record with the library's record reader: header, samples and annotations.

    read_record.py RECORD        (a header path, a path without .hea, or a record name)
"""
import sys
from collections import Counter

import rheo


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    header, samples = rheo.read_record(sys.argv[1])
    print(f"{header.name}: {len(header.signals)} signals, {header.rate} frames/s, "
          f"{header.frames} frames ({header.frames / header.rate:.1f} s)")
    for signal, column in zip(header.signals, samples.T):
        print(f"  {signal.description:8} format {signal.format}, gain {signal.gain:g}: "
              f"{column.min():+.3f} .. {column.max():+.3f} {signal.units}")
    amplitudes = rheo.sigamp(sys.argv[1])
    print("amplitude (ADC units) " + " ".join(f"{a:.1f}" for a in amplitudes))
    try:
        annotations = rheo.read_annotations(sys.argv[1])
    except FileNotFoundError:
        print("no annotation file")
        return 0
    kinds = Counter(annotations["type"].tolist())
    print(f"{len(annotations)} annotations; codes " +
          ", ".join(f"{code}: {count}" for code, count in sorted(kinds.items())))
    if len(annotations) > 1:
        intervals = (annotations["time"][1:] - annotations["time"][:-1]) / header.rate
        print(f"mean interval {intervals.mean():.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
