#!/usr/bin/env python3
"""The share of a run's time that live drawing takes: a run fed into a ``Progress`` in a real window
against the same run without it.

    python bench/progress_share.py                    # 2,000 generations of 1 ms, 7 pairs
    python bench/progress_share.py --repeats 11 --generations 4000

Needs Xvfb and PySide6 (the script starts its own Xvfb screen with tests/screens.py, as the window
tests do, and draws under QtAgg) and the installed package. It is a benchmark, not a test: pytest
never collects it.

Each generation is 1 ms of real work: a numpy evaluation of the Rastrigin function on a population, its
size calibrated at start so that one evaluation takes about 1 ms here (the reference's own time per
generation is printed). The population moves from generation to generation by a shift of at most 0.5,
not by a scale: numpy's cosine is faster for small arguments, so a shrinking population would make the
later generations cheaper. A computation rather than ``time.sleep(0.001)``, because a generation of an
evolutionary run is computation on the thread that also draws, and because a sleep of 1 ms oversleeps by
the kernel's timer slack (printed at start), a part of the generation that varies as much as the share
being measured.

Two runs of the same generations are timed, in pairs, their order alternating from pair to pair:

- the reference: the work alone;
- the run with live drawing on as a user gets it by default: ``Progress("best objective")``
  (``every=None``, ``live=None``, so live on QtAgg), ``record`` after each generation's work, and at
  the end the draw of the last generation if the run has not shown it yet (``save`` makes this draw
  before the final image; the 600 dpi image itself is not live drawing and is not timed).

The verdict: the share ``LIVE_SHARE`` = s is what live drawing may take of the run's time. The run with
drawing takes the work W, the records that did not draw (r, microseconds each: bookkeeping, not
drawing; measured in the same run and printed) and the draws; the draws may take at most s of it, so

    ratio of the medians <= (1 + r / W) / (1 - s)

The draw of the last generation that ``save`` would make comes within that share, since a user's run
pays for it too. Printed for information beside it: the share of the run spent in draws, and what a
spacing of the draws alone would guarantee. After a draw of c seconds a policy that waits until the run
has spent c * (1 - s) / s seconds outside drawing keeps every draw but its last one within the share,
but its last draw (c_last), which no later work pays for, and the forced draw of the last generation
(c_forced) come on top: (1 + r / W) / (1 - s) + (c_last + c_forced) / W. On a run of a few seconds those
two draws of about 0.1 s each are most of the drawing, so that bound says little about the share. A draw
is a ``record`` call that took 50 ms or more: every draw includes evotrak's pause of 0.1 s, and a record
without a draw takes microseconds.

Exit status 0 when the ratio is within that share, 1 when it is not, 2 when nothing was drawn or a draw
took less than evotrak's pause (the window was not drawing).
"""

import os
import sys

os.environ.pop("MPLBACKEND", None)
os.environ.setdefault("QT_API", "pyside6")
os.environ["QT_QPA_PLATFORM"] = "xcb"
os.environ.pop("WAYLAND_DISPLAY", None)

import argparse  # noqa: E402
import statistics  # noqa: E402
import time  # noqa: E402

# The Xvfb helper of the window tests, so that the benchmark's screen is started as theirs is.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
import screens  # noqa: E402

DRAW_THRESHOLD = 0.05  # s: a record call this long drew (each draw pauses 0.1 s)
PAUSE = 0.1  # s: evotrak's pause at every draw; a draw in a working window takes at least this


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--generations", type=int, default=2000)
    parser.add_argument("--work-ms", type=float, default=1.0, help="work per generation, in ms")
    parser.add_argument("--repeats", type=int, default=7, help="timed pairs (each: one run of each kind)")
    args = parser.parse_args()

    try:
        with screens.screen(("PySide6",)) as display:
            os.environ["DISPLAY"] = display
            return measure(args)
    except (screens.Missing, screens.NotStarted) as problem:
        sys.exit(str(problem))


def measure(args):
    import matplotlib

    matplotlib.use("QtAgg")
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.backends import qt_compat

    import evokit.progress as progress_module
    from evokit.progress import Progress

    share = progress_module.LIVE_SHARE
    clock = time.perf_counter
    rng = np.random.default_rng(1)

    def evaluate(population):
        return float(np.min(10.0 * population.shape[1]
                            + np.sum(population**2 - 10.0 * np.cos(2.0 * np.pi * population), axis=1)))

    def median_time(population, rounds=300):
        times = []
        for r in range(rounds):
            start = clock()
            evaluate(population + 0.5 * (r % 2))
            times.append(clock() - start)
        return statistics.median(times)

    # Qt first, then the calibration: once a window has drawn, the same evaluation ran about 40%
    # faster here (1.0 ms before, 0.58 ms after), so a population calibrated before would make the
    # generations much shorter than --work-ms.
    warm_up = Progress("warm-up", every=1)
    for g in range(3):
        warm_up.record(g, float(g))
    warm_up.close()

    # Calibrate the population so that one evaluation takes --work-ms.
    size = 64
    while median_time(rng.uniform(-5.12, 5.12, (size, 10))) < args.work_ms / 1000.0 / 2.0:
        size *= 2
    low, high = size // 2, size * 2
    while high - low > max(1, low // 100):
        middle = (low + high) // 2
        if median_time(rng.uniform(-5.12, 5.12, (middle, 10))) < args.work_ms / 1000.0:
            low = middle
        else:
            high = middle
    population = rng.uniform(-5.12, 5.12, (low, 10))
    work_time = median_time(population)

    sleeps = []
    for _ in range(200):
        start = clock()
        time.sleep(0.001)
        sleeps.append(clock() - start)

    generations = args.generations
    # One set of populations, made before timing: the two kinds of run do the same work.
    shifts = 0.5 * np.sin(np.arange(generations) / 40.0)

    def generation(g):
        return evaluate(population + shifts[g])

    def reference():
        start = clock()
        for g in range(generations):
            generation(g)
        return {"time": clock() - start}

    def last_generation_shown():
        if not plt.get_fignums():
            return False
        axes = plt.gcf().axes
        if not axes:
            return False
        lines = axes[0].get_lines()
        return bool(lines) and float(lines[0].get_xdata()[-1]) == generations - 1

    def with_progress():
        progress = Progress("best objective")
        records = []
        start = clock()
        for g in range(generations):
            value = generation(g)
            before = clock()
            progress.record(g, value)
            records.append(clock() - before)
        loop = clock() - start
        # Not timed: a look at what the window shows (microseconds).
        shown = last_generation_shown()
        forced = 0.0
        if not shown:
            before = clock()
            progress.draw()
            forced = clock() - before
        progress.close()
        draws = [d for d in records if d >= DRAW_THRESHOLD]
        return {
            "time": loop + forced,
            "draws": len(draws),
            "drawing": sum(draws),
            "last_draw": draws[-1] if draws else 0.0,
            "forced": forced,
            "shortest": min(draws + ([forced] if forced else []), default=PAUSE),
            "recording": sum(d for d in records if d < DRAW_THRESHOLD),
        }

    print(f"evokit.progress.LIVE_SHARE = {share}; matplotlib {matplotlib.__version__}, backend "
          f"{matplotlib.get_backend()}, {qt_compat.QT_API} (Qt {qt_compat.QtCore.qVersion()}), "
          f"Python {sys.version.split()[0]}")
    print(f"work: Rastrigin of {len(population)} x 10 per generation, median {work_time * 1e3:.3f} ms "
          f"(time.sleep(0.001) here: median {statistics.median(sleeps) * 1e3:.3f} ms, "
          f"max {max(sleeps) * 1e3:.3f} ms)")
    print(f"{generations} generations, {args.repeats} pairs in alternating order, after one warm-up run of each")

    reference()
    warm = with_progress()
    if warm["draws"] == 0 and warm["forced"] == 0.0:
        print("the run with Progress drew nothing: live drawing is not on under this backend")
        return 2

    pairs = []
    for r in range(args.repeats):
        if r % 2 == 0:
            ref = reference()
            obj = with_progress()
        else:
            obj = with_progress()
            ref = reference()
        pairs.append((ref, obj))
        if obj["shortest"] < PAUSE:
            # Qt carries on without its X server, and then a draw skips the pause's event loop.
            print(f"a draw took {obj['shortest']:.3f} s, less than evotrak's pause of {PAUSE} s: the window "
                  "is not drawing (did the X server go away?); no verdict")
            return 2
        print(f"  pair {r + 1}: reference {ref['time']:.3f} s, with Progress {obj['time']:.3f} s "
              f"(ratio {obj['time'] / ref['time']:.3f}; {obj['draws']} draws in the run, "
              f"{obj['drawing']:.3f} s, the last {obj['last_draw']:.3f} s; forced last draw "
              f"{obj['forced']:.3f} s; records without a draw {obj['recording'] * 1e3:.1f} ms)")

    ref_median = statistics.median(p[0]["time"] for p in pairs)
    obj_median = statistics.median(p[1]["time"] for p in pairs)
    unpaid = statistics.median(p[1]["last_draw"] + p[1]["forced"] for p in pairs)
    recording = statistics.median(p[1]["recording"] for p in pairs)
    ratio = obj_median / ref_median
    allowed = (1.0 + recording / ref_median) / (1.0 - share)
    # What the spacing of the draws alone would guarantee (see the docstring), for information.
    spacing = allowed + unpaid / ref_median
    drawing_share = statistics.median((p[1]["drawing"] + p[1]["forced"]) / p[1]["time"] for p in pairs)
    print()
    print(f"median time: reference {ref_median:.3f} s ({ref_median / generations * 1e3:.3f} ms per generation), "
          f"with Progress {obj_median:.3f} s")
    print(f"share of the run spent drawing (median): {drawing_share:.3f}")
    print(f"records without a draw: {recording * 1e3:.1f} ms per run ({recording / ref_median:.2%} of the reference)")
    print(f"a spacing of the draws alone would guarantee at most (1 + {recording / ref_median:.4f}) / (1 - {share}) "
          f"+ {unpaid:.3f} s / {ref_median:.3f} s = {spacing:.3f}")
    print(f"ratio of the medians: {ratio:.3f}; LIVE_SHARE = {share} allows at most "
          f"(1 + {recording / ref_median:.4f}) / (1 - {share}) = {allowed:.3f}")
    within = ratio <= allowed
    print("within LIVE_SHARE" if within else "NOT within LIVE_SHARE")
    return 0 if within else 1


if __name__ == "__main__":
    sys.exit(main())
