#!/usr/bin/env python3
"""The cost of reading a run log's new lines, with 10^3, 10^4 and 10^5 lines already read.

    python bench/log_read_cost.py                     # 1,000 new lines per poll, 9 repeats
    python bench/log_read_cost.py --new 200 --repeats 15

A ``LogFollower`` keeps the byte offset of what it has read, so a poll reads and parses only the
lines appended since the last one: its cost per new line must not grow with the lines read before.
For each size N a log of N lines is read by a follower; then ``--new`` lines are appended and the
poll that reads them is timed. The reference, measured in the same run, is the same poll by a
follower of a log that held no records before. The sizes and the reference take turns within each
repeat (interleaved), and each figure is the median of the repeats. Printed: microseconds per new
line for each, and the ratio to the reference. It is a benchmark, not a test: pytest never
collects it. Exit status 1 when the ratio at the largest size exceeds 1.5 (the cost grew).
"""

import argparse
import pathlib
import statistics
import sys
import tempfile
import time

from evokit._runlog import LogFollower, RunLog

SIZES = (1_000, 10_000, 100_000)
GROWN = 1.5


def prepared(folder: pathlib.Path, name: str, lines: int):
    """A log of ``lines`` records, a follower that has read them all, and the open log."""
    run = RunLog(folder / f"{name}.csv", "best objective", "min")
    for generation in range(lines):
        run.append(generation, 1000.0 / (generation + 1), 20 * (generation + 1))
    follower = LogFollower(run.path)
    follower.poll()
    return run, follower, lines


def timed_poll(state, new: int) -> float:
    """Append ``new`` lines, then time the poll that reads them; seconds per line."""
    run, follower, written = state
    for generation in range(written, written + new):
        run.append(generation, 1000.0 / (generation + 1), 20 * (generation + 1))
    started = time.perf_counter()
    got = follower.poll()
    elapsed = time.perf_counter() - started
    assert got == new, (got, new)
    state[2] = written + new
    return elapsed / new


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--new", type=int, default=1000, help="lines appended before each poll")
    parser.add_argument("--repeats", type=int, default=9)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        states = {size: list(prepared(pathlib.Path(folder), str(size), size)) for size in SIZES}
        states[0] = list(prepared(pathlib.Path(folder), "reference", 0))
        times = {size: [] for size in states}
        order = [0, *SIZES]
        for repeat in range(arguments.repeats):
            # The reference restarts from an empty log each time, so it never has lines read before.
            states[0][0].close()
            states[0] = list(prepared(pathlib.Path(folder), f"reference {repeat}", 0))
            turn = order if repeat % 2 == 0 else order[::-1]
            for size in turn:
                times[size].append(timed_poll(states[size], arguments.new))
        for state in states.values():
            state[0].close()
    reference = statistics.median(times[0])
    print(f"{arguments.new} new lines per poll, median of {arguments.repeats} interleaved repeats")
    print(f"  reference (nothing read before): {reference * 1e6:.2f} us per line")
    ratio = 1.0
    for size in SIZES:
        median = statistics.median(times[size])
        ratio = median / reference
        print(f"  {size:>7,} lines read before:      {median * 1e6:.2f} us per line, "
              f"ratio {ratio:.2f}")
    return 0 if ratio <= GROWN else 1


if __name__ == "__main__":
    sys.exit(main())
