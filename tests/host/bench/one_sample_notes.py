#!/usr/bin/env python3
"""Time pelgrin takes for many notes at one sample, which all land in one block.

Renders one job of 512 frames whose notes all start and end at sample 0, for 25,000, 50,000
and 100,000 notes, and prints the wall time of each and its ratio to the one before: about 2
when the block's MIDI is filled in linear time, about 4 when it is quadratic.

usage: one_sample_notes.py <pelgrin> <bundle.vst3> [repeats]
"""

import json
import os
import subprocess
import sys
import tempfile
import time

COUNTS = (25000, 50000, 100000)


def render_seconds(pelgrin, bundle, folder, count):
    notes = [{"key": 60, "at": 0, "off": 0}] * count
    job = {"frames": 512, "out": os.path.join(folder, "notes.wav"), "notes": notes}
    job_file = os.path.join(folder, f"notes{count}.json")
    with open(job_file, "w") as f:
        json.dump({"plugin": bundle, "rate": 48000, "block": 512, "jobs": [job]}, f)
    start = time.perf_counter()
    subprocess.run([pelgrin, "render", job_file], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    pelgrin, bundle = sys.argv[1], os.path.abspath(sys.argv[2])
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    with tempfile.TemporaryDirectory() as folder:
        previous = None
        for count in COUNTS:
            seconds = min(render_seconds(pelgrin, bundle, folder, count) for _ in range(repeats))
            ratio = f"  x{seconds / previous:.2f}" if previous else ""
            print(f"{count:7d} notes at one sample: {seconds:7.3f} s (best of {repeats}){ratio}")
            previous = seconds


if __name__ == "__main__":
    main()
