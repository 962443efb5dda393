#!/usr/bin/env python3
"""Plays a source on the simulator and checks that what the library reports as played equals
the preview of the same source.

    play_and_verify.py [SOURCE] [--port N] [--seconds S]

SOURCE defaults to builtin:ANE20000; an endless waveform or a long record plays S seconds
(default 3). Against a virtual simulator: start `rheo-devsim --port 0` with RHEO_DEV_DIR and
RHEO_LOCK_DIR pointing at private folders (docs/python.md).
"""
import argparse
import sys

import numpy as np

import rheo


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("source", nargs="?", default="builtin:ANE20000")
    parser.add_argument("--port", type=int)
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()

    record = rheo.load(args.source)
    with rheo.connect(port=args.port, timeout=5.0) as sim:
        print(f"{sim.model} {sim.serial}, {sim.dac_bits}-bit DAC, on {sim.node}")
        run = sim.play(record)
        if not run.wait(timeout=args.seconds):
            run.stop()
        played = run.values()
    expected = record.preview(start=0, seconds=len(played) / record.rate)
    if played.shape != expected.shape or not np.array_equal(played, expected):
        print(f"MISMATCH: played {played.shape}, preview {expected.shape}", file=sys.stderr)
        return 1
    peak = np.abs(played).max(axis=0)
    print(f"played {len(played)} samples of {args.source} at {record.rate} samples/s, "
          "equal to the preview")
    print("peak mV  " + "  ".join(f"{lead} {value:.3f}" for lead, value in zip(rheo.LEADS, peak)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
