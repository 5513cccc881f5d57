#!/usr/bin/env python3
"""The cost of reading run logs: a first read against pandas, its memory, and a follower's polls.

    python bench/log_read_cost.py                      # all three parts
    python bench/log_read_cost.py --part first         # 120 logs x 10,000 lines, against pandas
    python bench/log_read_cost.py --part memory        # the peak memory of a 4,000,000-line log
    python bench/log_read_cost.py --part poll --new 200 --repeats 15

first: ``read_log`` over each of ``--logs`` logs of ``--lines`` lines (written as a run writes
them, values of 16 and 17 digits), against ``pandas.read_csv(path, comment="#")`` over the same
files, in the same run: the two take turns in each of ``--rounds`` rounds, and the ratio is that of
the medians. Each read must give the values bit for bit as written.

memory: in a fresh interpreter for each, the peak resident size that reading one log of
``--memory-lines`` lines adds, and the peak of the blocks that tracemalloc sees (the store's are
among them), each per record and against the 24 bytes a record's three 8-byte columns hold.

poll: a ``LogFollower`` keeps the byte offset of what it has read, so a poll reads and parses only
the lines appended since the last one: its cost per new line must not grow with the lines read
before. For each size N a log of N lines is read by a follower; then ``--new`` lines are appended
and the poll that reads them is timed. The reference, measured in the same run, is the same poll by
a follower of a log that held no records before. The sizes and the reference take turns within
each repeat (interleaved), and each figure is the median of the repeats.

It is a benchmark, not a test: pytest never collects it. Exit status 1 when a part misses its
mark: the first read above 1.5 times pandas, the peak above twice the 24 bytes, or the poll's cost
at the largest size above 1.5 times the reference (the cost grew).
"""

import argparse
import json
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

from evokit._runlog import LogFollower, RunLog, read_log, write_records

SIZES = (1_000, 10_000, 100_000)
GROWN = 1.5
FIRST_READ = 1.5      # the first read's most, as a multiple of pandas'
PEAK = 2.0            # the peak's most, as a multiple of the 24 bytes of a record
RECORD_BYTES = 24


def run_values(lines: int, seed: int) -> np.ndarray:
    """A best-so-far curve of a run: falling, of 16 and 17 significant digits."""
    rng = np.random.default_rng(seed)
    return np.minimum.accumulate(100.0 * rng.random(lines) + 1000.0 / np.arange(1, lines + 1))


def write_log(path: pathlib.Path, lines: int, seed: int) -> np.ndarray:
    values = run_values(lines, seed)
    generations = list(range(lines))
    write_records(path, "best objective", "min", generations, values.tolist(),
                  [20 * (g + 1) for g in generations])
    return values


def first_read(arguments: argparse.Namespace) -> bool:
    import pandas

    with tempfile.TemporaryDirectory() as folder:
        paths, expected = [], []
        for index in range(arguments.logs):
            path = pathlib.Path(folder) / f"seed {index}.csv"
            expected.append(write_log(path, arguments.lines, index).view(np.uint64))
            paths.append(path)
        # pandas before 3 reads the last bit exactly only with the round-trip parser.
        exact = {} if int(pandas.__version__.split(".")[0]) >= 3 else {"float_precision": "round_trip"}

        def ours() -> None:
            for path, bits in zip(paths, expected):
                assert np.array_equal(read_log(path).values.view(np.uint64), bits)

        def theirs() -> None:
            for path, bits in zip(paths, expected):
                frame = pandas.read_csv(path, comment="#", **exact)
                assert np.array_equal(frame["value"].to_numpy().view(np.uint64), bits)

        times = {"read_log": [], "pandas.read_csv": []}
        for turn in range(arguments.rounds):
            order = [("read_log", ours), ("pandas.read_csv", theirs)]
            for name, read in order if turn % 2 == 0 else order[::-1]:
                started = time.perf_counter()
                read()
                times[name].append(time.perf_counter() - started)
    ours_median = statistics.median(times["read_log"])
    theirs_median = statistics.median(times["pandas.read_csv"])
    ratio = ours_median / theirs_median
    print(f"first read of {arguments.logs} logs x {arguments.lines:,} lines, median of "
          f"{arguments.rounds} interleaved rounds (pandas {pandas.__version__}"
          f"{', float_precision=round_trip' if exact else ''}):")
    print(f"  read_log         {ours_median:.3f} s")
    print(f"  pandas.read_csv  {theirs_median:.3f} s")
    print(f"  ratio {ratio:.2f} (at most {FIRST_READ})")
    return ratio <= FIRST_READ


def memory_child(path: str, how: str) -> None:
    """In a fresh interpreter: what reading the log at ``path`` adds to the peak."""
    if how == "tracemalloc":
        import tracemalloc

        tracemalloc.start()
        records = read_log(path)
        _, peak = tracemalloc.get_traced_memory()
        added = peak
    else:
        before = peak_resident()
        records = read_log(path)
        added = peak_resident() - before
    print(json.dumps({"records": len(records), "added": added}))


def peak_resident() -> int:
    """The process's peak resident size in bytes: Linux's VmHWM, which starts afresh at exec
    (ru_maxrss keeps the parent's peak across it), else ru_maxrss (bytes on macOS)."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def memory(arguments: argparse.Namespace) -> bool:
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "long.csv"
        write_log(path, arguments.memory_lines, 0)
        size = path.stat().st_size
        results = {}
        for how in ("rss", "tracemalloc"):
            child = subprocess.run([sys.executable, __file__, "--memory-child", str(path), how],
                                   stdout=subprocess.PIPE, text=True, check=True)
            results[how] = json.loads(child.stdout.strip().splitlines()[-1])
    print(f"peak memory of read_log over {arguments.memory_lines:,} lines ({size / 2**20:.0f} MiB "
          f"of log), per record, against the {RECORD_BYTES} bytes of its three columns:")
    worst = 0.0
    for how, result in results.items():
        assert result["records"] == arguments.memory_lines
        per_record = result["added"] / result["records"]
        worst = max(worst, per_record / RECORD_BYTES)
        print(f"  {how:12s} {per_record:6.1f} bytes, {per_record / RECORD_BYTES:.2f} times "
              f"(at most {PEAK})")
    return worst <= PEAK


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


def poll(arguments: argparse.Namespace) -> bool:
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
    return ratio <= GROWN


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--part", choices=("first", "memory", "poll", "all"), default="all")
    parser.add_argument("--logs", type=int, default=120, help="first: logs read")
    parser.add_argument("--lines", type=int, default=10_000, help="first: lines of each log")
    parser.add_argument("--rounds", type=int, default=7, help="first: interleaved rounds")
    parser.add_argument("--memory-lines", type=int, default=4_000_000, help="memory: log lines")
    parser.add_argument("--new", type=int, default=1000, help="poll: lines appended before each poll")
    parser.add_argument("--repeats", type=int, default=9, help="poll: interleaved repeats")
    parser.add_argument("--memory-child", nargs=2, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.memory_child:
        memory_child(*arguments.memory_child)
        return 0
    parts = {"first": first_read, "memory": memory, "poll": poll}
    chosen = parts if arguments.part == "all" else {arguments.part: parts[arguments.part]}
    passed = True
    for part in chosen.values():
        passed = part(arguments) and passed
        print()
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
