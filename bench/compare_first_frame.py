#!/usr/bin/env python3
"""How soon a comparison's watch shows its first frame: the seconds from ``watch()`` being called
to the end of its first frame, in a fresh interpreter (pyplot not imported yet), against the same
interpreter's import of pyplot alone.

    python bench/compare_first_frame.py                   # 4 groups x 10 runs x 1,000 lines, 5 runs
    python bench/compare_first_frame.py --lines 10000 --repeats 3

The logs are written once into a temporary folder; each repeat starts a new interpreter that makes
``Comparison.from_folder(folder, live=True)`` on Agg (drawn as a window would be, no display) and
calls ``watch(stop)``: its stop test is first called after the first frame, and the time then is
printed. The opening (pyplot's import, the figure) is part of it. Printed: the median and the range
over the repeats. It is a benchmark, not a test: pytest never collects it.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

import numpy as np

from evokit._runlog import write_records

CHILD = """\
import sys, time
from evokit.compare import Comparison
comparison = Comparison.from_folder(sys.argv[1], live=True)
seen = []
def stop():
    seen.append(time.perf_counter())
    return True
started = time.perf_counter()
comparison.watch(stop)
print(seen[0] - started)
"""

IMPORT = """\
import time
started = time.perf_counter()
import matplotlib.pyplot
print(time.perf_counter() - started)
"""


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--groups", type=int, default=4)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--lines", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=5)
    arguments = parser.parse_args()
    env = {**os.environ, "MPLBACKEND": "Agg"}
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for group in range(arguments.groups):
            for run in range(arguments.runs):
                values = 1000 * np.cumprod(rng.uniform(0.999, 1.0005, arguments.lines))
                write_records(root / f"group {group}" / f"seed {run}.csv", "best objective",
                              "min", range(arguments.lines), values,
                              20 * np.arange(1, arguments.lines + 1))
        frames, imports = [], []
        for _ in range(arguments.repeats):
            frames.append(float(subprocess.run([sys.executable, "-c", CHILD, folder], env=env,
                                               capture_output=True, text=True,
                                               check=True).stdout))
            imports.append(float(subprocess.run([sys.executable, "-c", IMPORT], env=env,
                                                capture_output=True, text=True,
                                                check=True).stdout))
    print(f"{arguments.groups} groups x {arguments.runs} runs x {arguments.lines:,} lines, "
          f"{arguments.repeats} fresh interpreters each")
    print(f"  watch() to its first frame: median {statistics.median(frames):.2f} s "
          f"({min(frames):.2f} to {max(frames):.2f})")
    print(f"  import matplotlib.pyplot:   median {statistics.median(imports):.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
