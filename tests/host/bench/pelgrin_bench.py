#!/usr/bin/env python3
"""Throughput and latency of pelgrin on the test instrument.

Renders 16 jobs of 10 s each with 1, 2, 4 and 8 workers and prints the wall time, the
speed-up and the parallel efficiency (speed-up divided by workers), the mean time of one job
and the workers' occupancy (time spent in jobs divided by workers times wall time: what the
host loses to loading, hand-out and waiting, apart from how fast the machine runs each job
in parallel); then measures the latency of one-job serve requests on an already loaded
instance.

usage: pelgrin_bench.py <pelgrin> <bundle.vst3> [repeats]
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

RATE = 48000
SECONDS = 10
JOBS = 16
WORKERS = (1, 2, 4, 8)


def chord_job(folder, i, frames):
    # A 16-voice chord keeps the instrument busy, so rendering outweighs loading.
    notes = [{"key": 40 + i + 2 * n, "at": 37 * n, "off": frames} for n in range(16)]
    return {"frames": frames, "out": os.path.join(folder, f"{i}.wav"), "notes": notes}


def render_seconds(pelgrin, bundle, folder, workers):
    jobs = [chord_job(folder, i, RATE * SECONDS) for i in range(JOBS)]
    job_file = os.path.join(folder, f"bench{workers}.json")
    with open(job_file, "w") as f:
        json.dump({"plugin": bundle, "rate": RATE, "block": 512, "workers": workers, "jobs": jobs}, f)
    start = time.perf_counter()
    done = subprocess.run([pelgrin, "render", job_file], check=True, stdout=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    job_ms = [job["ms"] for job in json.loads(done.stdout)["jobs"]]
    return wall, statistics.mean(job_ms), sum(job_ms) / 1000.0 / (workers * wall)


def serve_latencies(pelgrin, bundle, folder, frames, count):
    process = subprocess.Popen([pelgrin, "serve", bundle, "--workers", "1"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True, bufsize=1)
    process.stdout.readline()  # ready line
    request = json.dumps({"jobs": [chord_job(folder, 0, frames)]}) + "\n"
    latencies = []
    for _ in range(count):
        start = time.perf_counter()
        process.stdin.write(request)
        process.stdin.flush()
        process.stdout.readline()
        latencies.append((time.perf_counter() - start) * 1000.0)
    process.stdin.write('{"cmd": "quit"}\n')
    process.stdin.close()
    process.wait(timeout=60)
    return latencies


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    pelgrin, bundle = sys.argv[1], os.path.abspath(sys.argv[2])
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    print(f"logical processors: {os.cpu_count()}")
    with tempfile.TemporaryDirectory(prefix="pelgrin-bench-") as folder:
        runs = {w: min(render_seconds(pelgrin, bundle, folder, w) for _ in range(repeats)) for w in WORKERS}
        print(f"render: {JOBS} jobs of {SECONDS} s, best of {repeats} (wall time of the whole command)")
        for w in WORKERS:
            wall, job_ms, occupancy = runs[w]
            speedup = runs[1][0] / wall
            print(f"  workers {w}: {wall:.3f} s  speed-up {speedup:.2f}  efficiency {speedup / w:.2f}  "
                  f"mean job {job_ms:.1f} ms  occupancy {occupancy:.2f}")
        for frames, label in ((4800, "0.1 s"), (RATE * SECONDS, "10 s")):
            lat = sorted(serve_latencies(pelgrin, bundle, folder, frames, 50 if frames < RATE else 10))
            p95 = lat[min(len(lat) - 1, int(0.95 * len(lat)))]
            print(f"serve latency, one {label} job: median {statistics.median(lat):.2f} ms  "
                  f"p95 {p95:.2f} ms  min {lat[0]:.2f} ms")


if __name__ == "__main__":
    main()
