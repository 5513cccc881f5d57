"""Many runs compared on one plot: per group of runs the median best-so-far and the band between
its quartiles, against generations or evaluations, drawn once, saved, or live as the logs grow.

A group is a set of runs of one algorithm or setting (seeds, say). Groups come from a folder, each
immediate sub-folder a group named after it and its ``*.csv`` run logs the runs, or are given in
code, as ``Progress`` objects and log paths under a group name::

    from evokit.compare import Comparison

    comparison = Comparison.from_folder("runs")          # runs/GA/*.csv, runs/DE/*.csv, ...
    comparison.save("results")                           # -> results/<label>.png and .csv

and from a shell, ``python -m evokit.compare runs --save results`` (``--live`` to watch the runs as
they go, ``--x evaluations``, ``--yscale log``).

What is drawn. A run's best-so-far at x is the best of its records with x' <= x (the lowest for
"min", the highest for "max"), defined from its first record's x to its last's. At each x recorded
by a run of the group, the group's median, 25th and 75th percentiles are ``numpy.percentile``'s
(its default method) over the runs defined there; where fewer than half of the group's runs
(rounded up) are defined, the group has no point, so a curve never rests on a few long runs.

Live, the comparison reads only what was appended to each log since its last read and picks up new
logs and groups as they appear; it redraws within ``LIVE_SHARE`` of the wall time, as ``Progress``
does, until its ``stop`` is set, no log has grown for ``idle`` seconds, its window is closed, or
Ctrl-C. It never writes to a log. pyplot is imported only to draw.

The parts: ``_runs`` finds the runs (folders, groups), ``_statistics`` computes (numpy only),
``_comparison`` holds the Comparison object, ``_drawing`` its picture and CSV, ``_live`` its live
loop and window, and ``__main__`` the command line.
"""
from __future__ import annotations

from typing import Optional, Sequence

from evokit.progress._pacing import LIVE_SHARE
from evokit.compare._comparison import X_AXES, YSCALES, Comparison
from evokit.compare._drawing import CSV_COLUMNS, DPI, FIGURE_SIZE
from evokit.compare._statistics import Curve, group_curve

__all__ = ["CSV_COLUMNS", "DPI", "FIGURE_SIZE", "LIVE_SHARE", "X_AXES", "YSCALES", "Comparison",
           "Curve", "group_curve", "main"]


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line (``python -m evokit.compare``); returns the exit status."""
    # Imported here: importing the package's __main__ with the package would make runpy warn
    # when ``python -m evokit.compare`` runs it again as __main__.
    from evokit.compare.__main__ import main as command

    return command(argv)
