#!/usr/bin/env python3
"""The share of a run's time that live drawing takes: a run fed into a ``Progress`` in a real window
against the same run fed into a ``Progress`` that does not draw live.

    python bench/progress_share.py                          # 15,000 generations of 1 ms, 5 pairs
    taskset -c 0,1 python bench/progress_share.py           # pinned to two cores
    taskset -c 0,1 python bench/progress_share.py --load 1  # two cores, one of them kept busy
    taskset -c 0,1 python bench/progress_share.py --events-interval inf  # no event handling between draws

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
being measured. ``--load N`` runs N busy processes beside it for the whole measurement (they share the
cores that taskset gives).

Two runs of the same generations are timed, in pairs, their order alternating from pair to pair:

- the reference: the work, each generation recorded by ``Progress("best objective", live=False)``
  (the records' own bookkeeping, no drawing);
- the run with live drawing on as a user gets it by default: ``Progress("best objective")``
  (``every=None``, ``live=None``, so live on QtAgg), ``record`` after each generation's work. Its live
  draws and the window's event handling between them are the difference. ``save`` is not timed: it
  draws no live frame, only its image (its own cost is printed apart, once).

The verdict: the share ``LIVE_SHARE`` = s is what live drawing may take of the run's time, so

    ratio of the medians <= 1 / (1 - s)

Printed beside it: the share of the run spent in draws and in event handling (from the object's own
count), the interval between frames, and the cost of each event handling.

Exit status 0 when the ratio is within that share, 1 when it is not, 2 when nothing was drawn.
"""

import os
import sys

os.environ.pop("MPLBACKEND", None)
os.environ.setdefault("QT_API", "pyside6")
os.environ["QT_QPA_PLATFORM"] = "xcb"
os.environ.pop("WAYLAND_DISPLAY", None)

import argparse  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

# The Xvfb helper of the window tests, so that the benchmark's screen is started as theirs is.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
import screens  # noqa: E402



def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--generations", type=int, default=15000)
    parser.add_argument("--work-ms", type=float, default=1.0, help="work per generation, in ms")
    parser.add_argument("--repeats", type=int, default=5, help="timed pairs (each: one run of each kind)")
    parser.add_argument("--load", type=int, default=0, help="busy processes running beside it")
    parser.add_argument("--events-interval", type=float, default=None,
                        help="seconds between the window's event handlings (default: the package's; "
                        "inf: none, to see what they cost the run)")
    args = parser.parse_args()

    load = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.load)]
    try:
        with screens.screen(("PySide6",)) as display:
            os.environ["DISPLAY"] = display
            return measure(args)
    except (screens.Missing, screens.NotStarted) as problem:
        sys.exit(str(problem))
    finally:
        for busy in load:
            busy.kill()
            busy.wait()


def measure(args):
    import matplotlib

    matplotlib.use("QtAgg")
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.backends import qt_compat

    import evokit.progress._pacing as pacing_module
    import evokit.progress as progress_module
    from evokit.progress import Progress

    share = progress_module.LIVE_SHARE
    if args.events_interval is not None:
        pacing_module.EVENTS_INTERVAL = args.events_interval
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
        progress = Progress("best objective", live=False)
        start = clock()
        for g in range(generations):
            progress.record(g, generation(g))
        return {"time": clock() - start}

    def work_alone():
        # The generations' work alone, timed as the run with Progress times it (outside record).
        spent = 0.0
        for g in range(generations):
            before = clock()
            generation(g)
            spent += clock() - before
        return spent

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
        # The generations' own work in this run: what record() did not take.
        work = loop - sum(records)
        pacing = progress._pacing
        result = {
            "time": loop,
            "work": work,
            "draws": pacing.frames,
            "drawing": pacing.spent - pacing.event_seconds,
            "event_rounds": pacing.event_rounds,
            "event_seconds": pacing.event_seconds,
            "opening": pacing.opening_seconds,
            "progress": progress,
        }
        return result

    def save_cost(progress):
        with tempfile.TemporaryDirectory() as folder:
            before = clock()
            progress.save(folder)
            return clock() - before

    print(f"evokit.progress.LIVE_SHARE = {share}; matplotlib {matplotlib.__version__}, backend "
          f"{matplotlib.get_backend()}, {qt_compat.QT_API} (Qt {qt_compat.QtCore.qVersion()}), "
          f"Python {sys.version.split()[0]}; cores {sorted(os.sched_getaffinity(0))}, "
          f"{args.load} busy processes beside it; the window's events every {pacing_module.EVENTS_INTERVAL} s")
    print(f"work: Rastrigin of {len(population)} x 10 per generation, median {work_time * 1e3:.3f} ms "
          f"(time.sleep(0.001) here: median {statistics.median(sleeps) * 1e3:.3f} ms, "
          f"max {max(sleeps) * 1e3:.3f} ms)")
    print(f"{generations} generations, {args.repeats} pairs in alternating order, after one warm-up run of each")

    reference()
    warm = with_progress()
    warm["progress"].close()
    if warm["draws"] == 0:
        print("the run with Progress drew nothing: live drawing is not on under this backend, or the run "
              "is too short for its first frame (try more --generations)")
        return 2

    pairs = []
    saves = []
    for r in range(args.repeats):
        if r % 2 == 0:
            ref = reference()
            obj = with_progress()
        else:
            obj = with_progress()
            ref = reference()
        saves.append(save_cost(obj["progress"]))  # not timed with the run
        obj.pop("progress").close()
        ref["work"] = work_alone()  # not part of the pair's times
        pairs.append((ref, obj))
        print(f"  pair {r + 1}: reference {ref['time']:.3f} s, with Progress {obj['time']:.3f} s "
              f"(ratio {obj['time'] / ref['time']:.3f}; {obj['draws']} draws, {obj['drawing']:.3f} s; "
              f"{obj['event_rounds']} event handlings, {obj['event_seconds'] * 1e3:.1f} ms; the work itself {obj['work']:.3f} s "
              f"there, {ref['work']:.3f} s without a window; save afterwards {saves[-1]:.3f} s)")

    ref_median = statistics.median(p[0]["time"] for p in pairs)
    obj_median = statistics.median(p[1]["time"] for p in pairs)
    ratio = obj_median / ref_median
    allowed = 1.0 / (1.0 - share)
    drawing_share = statistics.median(p[1]["drawing"] / p[1]["time"] for p in pairs)
    events_share = statistics.median(p[1]["event_seconds"] / p[1]["time"] for p in pairs)
    per_round = statistics.median(p[1]["event_seconds"] / max(1, p[1]["event_rounds"]) for p in pairs)
    interval = statistics.median(p[1]["time"] / p[1]["draws"] for p in pairs)
    print()
    print(f"median time: reference {ref_median:.3f} s ({ref_median / generations * 1e3:.3f} ms per generation), "
          f"with Progress {obj_median:.3f} s")
    print(f"share of the run spent drawing (median): {drawing_share:.4f}; a frame every {interval:.2f} s")
    print(f"share of the run spent handling the window's events (median): {events_share:.4f}, "
          f"{per_round * 1e6:.0f} us each")
    slower = statistics.median(p[1]["work"] / p[0]["work"] for p in pairs)
    print(f"the generations' own work, outside record(), beside the window: {slower:.3f} times as long as alone "
          "(the toolkit and the X server sharing the cores, caches)")
    print(f"save() of the run afterwards (600 dpi): median {statistics.median(saves):.3f} s, "
          f"{min(saves):.3f} to {max(saves):.3f} s")
    print(f"ratio of the medians: {ratio:.3f}; LIVE_SHARE = {share} allows at most 1 / (1 - {share}) = {allowed:.3f}")
    within = ratio <= allowed
    print("within LIVE_SHARE" if within else "NOT within LIVE_SHARE")
    return 0 if within else 1


if __name__ == "__main__":
    sys.exit(main())
