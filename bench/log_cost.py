#!/usr/bin/env python3
"""The cost of a logged record (``Progress(log=PATH)``) against an unlogged one.

    python bench/log_cost.py                     # 20,000 records a run, 11 rounds
    python bench/log_cost.py --records 50000 --rounds 21

Headless (Agg). Each round times one run of each kind, in turn (interleaved); printed are the median
time per record and the ratio of the logged run's median to the unlogged one's. A logged record is
written whole to the operating system at once (one write call per record); the log lives in a
temporary folder of the machine's own, which is what the ratio depends on.
"""
import argparse
import os
import statistics
import tempfile
import time
from pathlib import Path

os.environ["MPLBACKEND"] = "Agg"

from evokit.progress import Progress  # noqa: E402


def run(n, log):
    progress = Progress(live=False, log=log)
    record = progress.record
    started = time.perf_counter()
    for g in range(n):
        record(g, 1.0 / (1.0 + g), 20 * g)
    elapsed = time.perf_counter() - started
    progress.close()
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=20_000)
    parser.add_argument("--rounds", type=int, default=11)
    args = parser.parse_args()
    plain, logged = [], []
    with tempfile.TemporaryDirectory() as folder:
        for i in range(args.rounds):
            plain.append(run(args.records, None))
            logged.append(run(args.records, Path(folder) / f"run {i}.csv"))
    per = {name: statistics.median(t) / args.records * 1e6 for name, t in (("plain", plain), ("logged", logged))}
    print(f"unlogged record  {per['plain']:7.2f} us")
    print(f"logged record    {per['logged']:7.2f} us")
    print(f"ratio            {per['logged'] / per['plain']:7.2f} x")


if __name__ == "__main__":
    main()
