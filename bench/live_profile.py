#!/usr/bin/env python3
"""Where a real live call of evotrak spends its time, and what the final 600 dpi save costs.

    python bench/live_profile.py                  # 120 generations, the last 70 measured
    python bench/live_profile.py --rows 200 --skip 50

Real pyplot on Agg, the installed module, the loop of a run: a column of ``--rows`` values
that starts as NaN, one call per generation with the target returned by the previous call.
Every call from generation ``--skip`` + 1 on is measured (with the default 50, only calls
that draw the window of 50 generations).

Each operation that the module calls on pyplot (``cla``, ``plot``, ``xlabel``, ``grid``,
``legend``, ``pause``, ``show``) and the ``rcParams`` stores are wrapped in a timer, and
inside ``pause`` so are the canvas draw and the sleep. Nothing is sampled: each share is
the measured time of that operation over the measured time of the whole calls. What no
wrapper covers is the module's own code (with the row slice, the inversion of the NaN mask
and the length that it takes through numpy's operators) and the timers' own cost; it is
printed as that remainder, and once more less the timers' cost as measured around an empty
function. Between redraws the caches are cold, so the timers cost more than that, and the
remainder is an upper bound on the module's own time; bench/run.py counts the module's own
instructions exactly. The numpy calls (``array``, ``isnan``, ``where``) are
timed through the module's global ``np``, which the module looks up at every use.

After the loop one call without ``gen`` and with ``saveFlag`` True draws all rows and saves
them at 600 dpi into a temporary folder; its drawing and its PNG encoding are timed the same
way.

The shares depend on the machine (a faster one draws faster; the sleep stays 0.1 s), so the
medians per call are printed beside them. This is not a test and never runs under pytest.
"""

import os

os.environ["MPLBACKEND"] = "Agg"

import argparse
import functools
import shutil
import statistics
import sys
import tempfile
import time
import types
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import PIL.Image  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402

clock = time.perf_counter_ns

# ns spent in each wrapped operation during the current call. An operation reached inside
# another one (the canvas draw inside pause or savefig, the show inside pause) is booked
# as "outer: inner", so that only what the module calls itself adds up to the call.
spent = {}
running = []


def timed(name, function):
    @functools.wraps(function)
    def wrapper(*args, **kwargs):
        key = f"{running[-1]}: {name}" if running else name
        running.append(name)
        start = clock()
        try:
            return function(*args, **kwargs)
        finally:
            spent[key] = spent.get(key, 0) + clock() - start
            running.pop()
    return wrapper


def wrapper_cost(rounds=200_000):
    """ns that one timer adds around an empty function: median of 15 paired runs."""
    def empty():
        return None

    wrapped = timed("calibration", empty)
    costs = []
    for _ in range(15):
        start = clock()
        for _ in range(rounds):
            empty()
        bare = clock() - start
        start = clock()
        for _ in range(rounds):
            wrapped()
        costs.append((clock() - start - bare) / rounds)
    spent.clear()
    return statistics.median(costs)


def install_timers(module):
    for name in ("cla", "plot", "scatter", "xlabel", "grid", "legend", "savefig", "pause", "show"):
        setattr(plt, name, timed(name, getattr(plt, name)))
    # Inside pause on Agg: the draw of the stale canvas, then the sleep of the event loop;
    # inside savefig: the draw at 600 dpi, then the PNG encoding (done by Pillow).
    FigureCanvasAgg.draw = timed("canvas draw", FigureCanvasAgg.draw)
    time.sleep = timed("sleep", time.sleep)
    PIL.Image.Image.save = timed("PNG encoding", PIL.Image.Image.save)
    rc_type = type(matplotlib.rcParams)
    rc_type.__setitem__ = timed("rcParams stores", rc_type.__setitem__)
    # The module looks its global np up at every use, so a namespace of timed numpy
    # functions in its place times the numpy calls without touching numpy itself.
    module.np = types.SimpleNamespace(**{name: timed("numpy " + name, getattr(np, name))
                                         for name in ("array", "isnan", "where")})


def measure_call(call):
    spent.clear()
    start = clock()
    result = call()
    return result, clock() - start, dict(spent)


def report(title, totals, parts, timers_per_call, cost):
    whole = sum(totals)
    print(f"\n== {title}: {len(totals)} call(s), median {statistics.median(totals) / 1e6:.2f} ms "
          f"(min {min(totals) / 1e6:.2f}, max {max(totals) / 1e6:.2f})")
    print(f"   {'':46s} {'share':>10s} {'median ms':>10s}")

    def row(name, values):
        print(f"   {name:46s} {100 * sum(values) / whole:9.4f}% {statistics.median(values) / 1e6:10.4f}")

    for name, values in parts.items():
        row(("  " if ": " in name else "") + name, values)
    direct = [n for n in parts if ": " not in n]
    rest = [t - sum(parts[n][i] for n in direct) for i, t in enumerate(totals)]
    row("the rest: module's own code, timers (bound)", rest)
    row(f"  the rest less the timers ({timers_per_call} x {cost:.0f} ns)",
        [r - timers_per_call * cost for r in rest])


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--rows", type=int, default=120, help="generations of the run (default 120)")
    p.add_argument("--skip", type=int, default=50, help="first generations not measured (default 50)")
    args = p.parse_args()
    if not 0 <= args.skip < args.rows:
        p.error("--skip must be at least 0 and below --rows")

    import evokit.evotrak as module
    from evokit.evotrak import evotrak

    print(f"Python {sys.version.split()[0]}, numpy {np.__version__}, matplotlib {matplotlib.__version__}, "
          f"backend {matplotlib.get_backend()}")
    print(f"module {module.__file__}")
    cost = wrapper_cost()
    install_timers(module)

    rng = np.random.default_rng(20181015)
    best = np.minimum.accumulate(100.0 / np.arange(1, args.rows + 1) + rng.random(args.rows))
    values = np.full((args.rows, 1), np.nan)
    live_order = ("rcParams stores", "cla", "numpy array", "numpy isnan", "numpy where", "plot",
                  "scatter", "xlabel", "grid", "legend", "pause", "pause: canvas draw", "pause: sleep",
                  "show")
    totals, parts = [], {name: [] for name in live_order}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # show() on Agg warns that it cannot show
        ax = None
        for gen in range(1, args.rows + 1):
            values[gen - 1, 0] = best[gen - 1]
            ax, total, used = measure_call(lambda: evotrak(values, "best objective", False, ax, gen))
            if gen > args.skip:
                totals.append(total)
                for name in live_order:
                    parts[name].append(used.get(name, 0))
        # Timers the module reaches directly in each call: three stores, cla, three numpy
        # calls, plot, xlabel, grid, legend, pause, show.
        report(f"live call, generations {args.skip + 1} to {args.rows}", totals,
               {n: v for n, v in parts.items() if any(v)}, 13, cost)

        folder = tempfile.mkdtemp(prefix="evotrak-live-")
        try:
            _, total, used = measure_call(
                lambda: evotrak(values, "best objective", True, save_path=folder + os.sep))
            save_order = ("rcParams stores", "cla", "numpy array", "numpy isnan", "numpy where", "plot",
                          "xlabel", "grid", "legend", "savefig", "savefig: canvas draw",
                          "savefig: PNG encoding", "pause", "pause: canvas draw", "pause: sleep", "show")
            report(f"final call, all {args.rows} rows, saved at 600 dpi", [total],
                   {n: [used[n]] for n in save_order if n in used}, 14, cost)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
