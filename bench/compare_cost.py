#!/usr/bin/env python3
"""The cost of one redraw of a comparison: 4 groups x 30 runs x 10,000 generations.

    python bench/compare_cost.py                      # 7 interleaved repeats
    python bench/compare_cost.py --repeats 11 --generations 2000
    python bench/compare_cost.py --growth             # live frames of 6,000- and 60,000-line runs

The logs are written once into a temporary folder (``write_records``) and read once by the
comparison, as a live comparison has read them by its redraw. A redraw is what the watcher does at
each draw: the groups' statistics (best-so-far, then the median and quartiles at each generation)
and the drawing of the figure, rendered on Agg at the figure's size (6.4 x 4.8 in, 100 dpi). The
reference, measured in the same run, is one plain matplotlib figure of the same size plotting the
same points: every run's values as its own line (120 lines of 10,000 points), rendered on Agg. The
two take turns, and each figure is the median of the repeats. Printed: seconds of each, the
statistics alone, the first reading of the logs, and the ratio of redraw to reference. It is a
benchmark, not a test: pytest never collects it.

With ``--growth``, two folders of 4 groups x 10 runs are written, of 6,000 and of 60,000 lines a
run, and read once; then a live frame of each (``draw(figure, waiting=True)`` on a figure of the
live window's size, 640 x 480 at 100 dpi) is timed in turns. Printed: the median frame of each
and their ratio, which the README holds to at most 1.3.
"""

import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

os.environ["MPLBACKEND"] = "Agg"

import numpy as np  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from evokit._runlog import write_records  # noqa: E402
from evokit.compare import FIGURE_SIZE, Comparison  # noqa: E402


def write_groups(root: pathlib.Path, groups: int, runs: int, generations: int):
    rng = np.random.default_rng(1)
    curves = []
    for group in range(groups):
        for run in range(runs):
            values = 1000 * np.cumprod(rng.uniform(0.999, 1.0005, generations))
            evaluations = 20 * np.arange(1, generations + 1)
            write_records(root / f"group {group}" / f"seed {run}.csv", "best objective", "min",
                          range(generations), values, evaluations)
            curves.append(values)
    return curves


def reference(curves) -> float:
    started = time.perf_counter()
    figure = Figure(figsize=FIGURE_SIZE)
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    x = np.arange(curves[0].size)
    for values in curves:
        axes.plot(x, values)
    figure.canvas.draw()
    return time.perf_counter() - started


def redraw(comparison: Comparison) -> float:
    started = time.perf_counter()
    comparison.draw(waiting=True)
    return time.perf_counter() - started


def statistics_alone(comparison: Comparison) -> float:
    started = time.perf_counter()
    comparison.curves()
    return time.perf_counter() - started


def live_frame(comparison: Comparison, figure) -> float:
    started = time.perf_counter()
    comparison.draw(figure, waiting=True)
    return time.perf_counter() - started


def growth(arguments: argparse.Namespace) -> int:
    short, long = arguments.generations // 10, arguments.generations
    with tempfile.TemporaryDirectory() as folder:
        comparisons = []
        for generations in (short, long):
            root = pathlib.Path(folder) / str(generations)
            write_groups(root, 4, arguments.runs, generations)
            comparison = Comparison.from_folder(root, live=False)
            comparison.refresh()
            figure = Figure(figsize=FIGURE_SIZE, dpi=100)
            FigureCanvasAgg(figure)
            comparisons.append((comparison, figure))
        frames: list = [[], []]
        for repeat in range(arguments.repeats):
            order = (0, 1) if repeat % 2 == 0 else (1, 0)
            for index in order:
                frames[index].append(live_frame(*comparisons[index]))
    small, large = (statistics.median(times) for times in frames)
    print(f"live frames of 4 groups x {arguments.runs} runs, median of {arguments.repeats} "
          "interleaved repeats")
    print(f"  runs of {short:,} lines:  {small:.3f} s")
    print(f"  runs of {long:,} lines: {large:.3f} s")
    print(f"  ratio:                 {large / small:.2f}")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--groups", type=int, default=4)
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--generations", type=int, default=10_000)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--growth", action="store_true",
                        help="live frames of runs of --generations/10 and --generations lines "
                             "(default 60,000; --runs default 10)")
    arguments = parser.parse_args()
    if arguments.growth:
        if "--generations" not in sys.argv:
            arguments.generations = 60_000
        if "--runs" not in sys.argv:
            arguments.runs = 10
        return growth(arguments)
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        curves = write_groups(root, arguments.groups, arguments.runs, arguments.generations)
        comparison = Comparison.from_folder(root, live=False)
        started = time.perf_counter()
        comparison.refresh()
        reading = time.perf_counter() - started
        redraws, references, alone = [], [], []
        for repeat in range(arguments.repeats):
            if repeat % 2:
                references.append(reference(curves))
                redraws.append(redraw(comparison))
            else:
                redraws.append(redraw(comparison))
                references.append(reference(curves))
            alone.append(statistics_alone(comparison))
    points = arguments.groups * arguments.runs * arguments.generations
    print(f"{arguments.groups} groups x {arguments.runs} runs x {arguments.generations:,} "
          f"generations ({points:,} records), median of {arguments.repeats} interleaved repeats")
    print(f"  first reading of the logs:   {reading:.2f} s")
    print(f"  statistics alone:            {statistics.median(alone):.3f} s")
    print(f"  redraw (statistics + draw):  {statistics.median(redraws):.3f} s")
    print(f"  reference (plain plot):      {statistics.median(references):.3f} s")
    print(f"  ratio redraw / reference:    "
          f"{statistics.median(redraws) / statistics.median(references):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
