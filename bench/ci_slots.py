#!/usr/bin/env python3
"""How many jobs at once get a CI run the most of CPUs that another job keeps busy.

    python bench/ci_slots.py --cores 10,11 [--pairs 5] [--jobs 12]

On the given cores, a busy loop per core (one process group and session, as another job would be) run
throughout. Against them, ``--jobs`` equal jobs of pure CPU work, each in a session of its own as
CI's scheduler starts them, run 2 per core at a time (CI's slots before) and 3 per core at a time
(its slots now), in pairs whose order alternates; then once each with no busy loops. Printed: the
medians of the times of each, and their ratio (3 per core over 2 per core). Linux only (taskset,
setsid).
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from typing import List

# A few seconds of one core's work per job (2.7 s here): a plain Python loop.
WORK = "n = 0\nfor i in range(30_000_000):\n    n += i\n"


def run_jobs(cores: str, at_once: int, jobs: int) -> float:
    def one(_: int) -> None:
        subprocess.run(["taskset", "-c", cores, sys.executable, "-c", WORK], check=True, start_new_session=True)

    began = time.perf_counter()
    with ThreadPoolExecutor(at_once) as pool:
        list(pool.map(one, range(jobs)))
    return time.perf_counter() - began


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cores", required=True, help="two or more CPUs, by commas: 10,11")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=12)
    args = parser.parse_args()
    count = len(args.cores.split(","))
    slow: List[float] = []   # 2 per core
    fast: List[float] = []   # 3 per core
    loops = subprocess.Popen(["taskset", "-c", args.cores, "sh", "-c",
                              "for c in $(seq %d); do while :; do :; done & done; wait" % count],
                             start_new_session=True)
    try:
        time.sleep(1.0)
        for pair in range(args.pairs):
            order = [(slow, 2), (fast, 3)] if pair % 2 == 0 else [(fast, 3), (slow, 2)]
            for times, per_core in order:
                times.append(run_jobs(args.cores, per_core * count, args.jobs))
    finally:
        os.killpg(loops.pid, signal.SIGKILL)
        loops.wait()
    idle_slow = run_jobs(args.cores, 2 * count, args.jobs)
    idle_fast = run_jobs(args.cores, 3 * count, args.jobs)
    print(f"busy cores {args.cores}: {args.jobs} jobs, 2 per core at a time: median {statistics.median(slow):.1f} s "
          f"({', '.join('%.1f' % t for t in slow)})")
    print(f"busy cores {args.cores}: {args.jobs} jobs, 3 per core at a time: median {statistics.median(fast):.1f} s "
          f"({', '.join('%.1f' % t for t in fast)})")
    print(f"ratio, 3 per core over 2 per core: {statistics.median(fast) / statistics.median(slow):.3f}")
    print(f"the same cores idle: {idle_slow:.1f} s 2 per core, {idle_fast:.1f} s 3 per core")


if __name__ == "__main__":
    main()
