#!/usr/bin/env python3
"""What watching logs that do not grow costs: the CPU time of a comparison's watch over its wall
time, against a minimal poller (an ``os.stat`` of every log every 0.5 s) in the same run.

    python bench/compare_idle.py                       # 1,000 and 10,000 logs, 10 s each
    python bench/compare_idle.py --logs 1000 --seconds 20

The logs (10 groups, 20 records each) are written into a temporary folder and read once by the
comparison before the clock starts: what is measured is the watch after its first read, as it
waits for the runs to go on (``Comparison.watch`` with ``live=False``: it only reads, its
interval the default 0.5 s). The two take turns, twice each; printed is each one's share of a
core (CPU seconds / wall seconds, the median of the two) and their ratio. It is a benchmark, not
a test: pytest never collects it.
"""

import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

os.environ["MPLBACKEND"] = "Agg"

from evokit._runlog import write_records  # noqa: E402
from evokit.compare import Comparison  # noqa: E402

GROUPS = 10


def write_logs(root: pathlib.Path, count: int) -> list:
    paths = []
    for index in range(count):
        path = root / f"group {index % GROUPS}" / f"seed {index // GROUPS}.csv"
        write_records(path, "best objective", "min", range(20), [100.0 - g for g in range(20)],
                      [10 * (g + 1) for g in range(20)])
        paths.append(str(path))
    return paths


def share(run, seconds: float) -> float:
    cpu, wall = time.process_time(), time.perf_counter()
    run(seconds)
    return (time.process_time() - cpu) / (time.perf_counter() - wall)


def watcher(root: pathlib.Path):
    comparison = Comparison.from_folder(root, live=False)
    comparison.refresh()

    def run(seconds: float) -> None:
        end = time.perf_counter() + seconds
        comparison.watch(lambda: time.perf_counter() >= end)

    return run


def poller(paths: list):
    def run(seconds: float) -> None:
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            for path in paths:
                os.stat(path).st_size
            time.sleep(0.5)

    return run


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--logs", type=int, action="append",
                        help="how many logs (repeatable; default 1,000 and 10,000)")
    parser.add_argument("--seconds", type=float, default=10.0)
    arguments = parser.parse_args()
    for count in arguments.logs or [1000, 10000]:
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            paths = write_logs(root, count)
            watch, poll = watcher(root), poller(paths)
            watched, polled = [], []
            for turn in range(4):
                if turn % 2 == 0:
                    watched.append(share(watch, arguments.seconds / 2))
                else:
                    polled.append(share(poll, arguments.seconds / 2))
        mine, minimal = statistics.median(watched), statistics.median(polled)
        print(f"{count:,} idle logs in {GROUPS} groups, {arguments.seconds:g} s each way:")
        print(f"  the watch:          {100 * mine:.2f}% of a core")
        print(f"  a minimal poller:   {100 * minimal:.2f}% of a core")
        print(f"  ratio:              {mine / minimal:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
