#!/usr/bin/env python3
"""The cost of ``Progress.record`` against ``list.append((g, v))``, the least a record can cost.

    python bench/record_cost.py                  # 100,000 records a run, 15 rounds
    python bench/record_cost.py --records 200000 --rounds 21
    python bench/record_cost.py --callgrind      # instructions per record, under valgrind

Headless (Agg), so no record draws: what is timed is the check, the lock and the store. In each
round every kind of run is timed once, the kinds in turn (interleaved, so a change in the machine's
speed touches them alike); each line prints the median time per record and its ratio to the
median of the list appends. The kinds: an int generation with a Python float, with a numpy
float64 (the fast path), and with a numpy float32 (the full checks, for comparison); and the
acquire and release of the lock that a logged or live record takes, alone in the same loop.

With --callgrind each kind runs in a child interpreter under ``valgrind --tool=callgrind`` twice,
with 20,000 and with 120,000 records (a fixed hash seed, one BLAS thread: an idle one spins): the difference of the two instruction
totals over the 100,000 records between is each record's count, start-up and imports cancelled,
and it repeats from run to run, however busy the machine.
"""
import argparse
import os
import shutil
import subprocess
import statistics
import sys
import tempfile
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


COUNTED = (20_000, 120_000)


def instructions(kind, records, folder):
    out = os.path.join(folder, f"callgrind.{kind}.{records}")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
                    os.path.abspath(__file__), "--child", str(kind), str(records)],
                   env=dict(os.environ, PYTHONHASHSEED="0", OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"),
                   check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as file:
        for line in file:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in {out}")


def counted():
    if shutil.which("valgrind") is None:
        sys.exit("valgrind not found")
    from concurrent.futures import ThreadPoolExecutor

    jobs = [(kind, n) for kind in range(len(KINDS)) for n in COUNTED]
    with tempfile.TemporaryDirectory() as folder, ThreadPoolExecutor(4) as pool:
        totals = dict(zip(jobs, pool.map(lambda job: instructions(*job, folder), jobs)))
    per = {kind: (totals[kind, COUNTED[1]] - totals[kind, COUNTED[0]]) / (COUNTED[1] - COUNTED[0])
           for kind in range(len(KINDS))}
    print(f"instructions per record under callgrind (Python {sys.version.split()[0]})")
    for kind, (name, _, _) in enumerate(KINDS):
        print(f"{name:30s} {per[kind]:8.0f}  {per[kind] / per[0]:5.2f} x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--child", nargs=2, type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        kind, records = args.child
        _, run, value = KINDS[kind]
        run(records, value)
        return
    if args.callgrind:
        counted()
        return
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
