#!/usr/bin/env python3
"""The cost of ``Progress.record`` against ``list.append((g, v))``, the least a record can cost.

    python bench/record_cost.py                  # 100,000 records a run, 15 rounds
    python bench/record_cost.py --records 200000 --rounds 21

Headless (Agg), so no record draws: what is timed is the check, the lock and the store. In each
round every kind of run is timed once, the kinds in turn (interleaved, so a change in the machine's
speed touches them alike); each line prints the median time per record and its ratio to the
median of the list appends. The kinds: an int generation with a Python float, with a numpy
float64 (the fast path), and with a numpy float32 (the full checks, for comparison); and the
acquire and release of the lock that each record takes, alone in the same loop.
"""
import argparse
import os
import statistics
import threading
import time

os.environ["MPLBACKEND"] = "Agg"

import numpy as np  # noqa: E402

from evokit.progress import Progress  # noqa: E402


def appends(n, value):
    out = []
    append = out.append
    started = time.perf_counter()
    for g in range(n):
        append((g, value))
    return time.perf_counter() - started


def locked(n, value):
    lock = threading.RLock()
    acquire, release = lock.acquire, lock.release
    started = time.perf_counter()
    for g in range(n):
        acquire()
        release()
    return time.perf_counter() - started


def records(n, value):
    progress = Progress(live=False)
    record = progress.record
    started = time.perf_counter()
    for g in range(n):
        record(g, value)
    return time.perf_counter() - started


KINDS = [
    ("list.append((g, v)), float", appends, 0.5),
    ("RLock acquire(); release()", locked, 0.5),
    ("record(g, float)", records, 0.5),
    ("record(g, np.float64)", records, np.float64(0.5)),
    ("record(g, np.float32)", records, np.float32(0.5)),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    times = {name: [] for name, _, _ in KINDS}
    for _ in range(args.rounds):
        for name, run, value in KINDS:
            times[name].append(run(args.records, value))
    reference = statistics.median(times[KINDS[0][0]])
    for name, _, _ in KINDS:
        median = statistics.median(times[name])
        print(f"{name:30s} {median / args.records * 1e9:8.1f} ns  {median / reference:5.2f} x")


if __name__ == "__main__":
    main()
