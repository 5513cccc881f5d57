#!/usr/bin/env python3
"""What watching logs that do not grow costs: the CPU time of a comparison's watch over its wall
time, against a minimal poller (an ``os.stat`` of every log every 0.5 s) in the same run.

    python bench/compare_idle.py                       # 1,000 and 10,000 logs, 20 s each way
    python bench/compare_idle.py --logs 1000 --seconds 20

The logs (10 groups, 20 records each) are written into a temporary folder and read once by the
comparison, which then watches them for ``--warm`` seconds (20) before the clock starts: what is
measured is a watch that has been waiting a while for the runs to go on (``Comparison.watch``
with ``live=False``: it only reads, its interval the default 0.5 s; a log quiet for long is
looked at every 5 s), measured by the watch's own stop test. The two take turns (``--repeats``
times each, 1 by default); printed is each one's share of a core (CPU seconds / wall seconds, the
median) and their ratio. It is a benchmark, not a test:
pytest never collects it.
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


def watched_share(root: pathlib.Path, warm: float, seconds: float) -> float:
    """The share of a core that one watch takes from ``warm`` seconds after its start for
    ``seconds``, measured by its own stop test (called once per read)."""
    comparison = Comparison.from_folder(root, live=False)
    comparison.refresh()
    begin = time.perf_counter() + warm
    marks = []

    def stop() -> bool:
        now = time.perf_counter()
        if not marks and now >= begin:
            marks.append((time.process_time(), now))
        if marks and now >= marks[0][1] + seconds:
            marks.append((time.process_time(), now))
            return True
        return False

    comparison.watch(stop)
    (cpu0, wall0), (cpu1, wall1) = marks
    return (cpu1 - cpu0) / (wall1 - wall0)


def polled_share(paths: list, seconds: float) -> float:
    """The share of a core of an os.stat of every log every 0.5 s."""
    cpu, wall = time.process_time(), time.perf_counter()
    end = wall + seconds
    while time.perf_counter() < end:
        for path in paths:
            os.stat(path).st_size
        time.sleep(0.5)
    return (time.process_time() - cpu) / (time.perf_counter() - wall)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--logs", type=int, action="append",
                        help="how many logs (repeatable; default 1,000 and 10,000)")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--warm", type=float, default=20.0)
    parser.add_argument("--repeats", type=int, default=1)
    arguments = parser.parse_args()
    for count in arguments.logs or [1000, 10000]:
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            paths = write_logs(root, count)
            watched, polled = [], []
            for _ in range(arguments.repeats):
                watched.append(watched_share(root, arguments.warm, arguments.seconds))
                polled.append(polled_share(paths, arguments.seconds))
        mine, minimal = statistics.median(watched), statistics.median(polled)
        print(f"{count:,} idle logs in {GROUPS} groups, {arguments.seconds:g} s each way:")
        print(f"  the watch:          {100 * mine:.2f}% of a core")
        print(f"  a minimal poller:   {100 * minimal:.2f}% of a core")
        print(f"  ratio:              {mine / minimal:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
