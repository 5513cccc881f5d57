#!/usr/bin/env python3
"""What a live frame of a Progress costs against a frame through evotrak itself, and what the opening
before the first frame costs.

    python bench/live_frame.py                   # Agg: the drawing and its render, no window
    python bench/live_frame.py --backend QtAgg   # in a window, on an Xvfb screen of its own
    python bench/live_frame.py --backend TkAgg

Frames: a run's column of 120 generations, the window of the last 50 drawn, in pairs whose order
alternates: the reference is ``evotrak(column, label, False, None, gen)`` as a caller calls it (its
pyplot pause of 0.1 s included: under a window the pause draws and shows the frame; on Agg it draws
it), the other a Progress's frame on its own figure, as ``record`` makes it (the line of evotrak's
last drawing moved to the new window, and the display's putting it on screen: under a window the
canvas redrawn and the window's events handled; on Agg the canvas drawn, as the pause would).
Printed: the medians of each and their ratio.

The opening: a fresh interpreter makes a ``Progress`` under the backend and records one generation
every ms for 2 s; printed are what its opening cost (the imports of pyplot and evotrak, the window,
its first empty draw: the time from the first record until the opening ended, which the pacing does
not charge), when the first frame came after the first record, and the frames' own costs.

Needs the installed package; with a window backend Xvfb and PySide6 (tests/screens.py starts the
screen, as the window tests do). A benchmark, not a test: pytest never collects it.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import textwrap
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))

OPENING_CHILD = textwrap.dedent(
    """\
    import json
    import sys
    import time

    started = time.perf_counter()
    from evokit.progress import Progress

    progress = Progress("best objective")
    pacing = progress._pacing
    first_frame = None
    costs = []
    first = time.perf_counter()
    g = 0
    while time.perf_counter() - first < 2.0:
        busy = time.perf_counter()
        while time.perf_counter() - busy < 0.001:
            pass
        frames = pacing.frames
        progress.record(g, 1.0 / (1 + g))
        if pacing.frames > frames:
            costs.append(pacing.cost)
            if first_frame is None:
                first_frame = time.perf_counter() - first
        g += 1
    print(json.dumps({"opening": pacing.opening_seconds, "first_frame": first_frame,
                      "frames": costs, "backend": __import__("matplotlib").get_backend()}))
    """
)


def frames(backend, pairs):
    import matplotlib

    matplotlib.use(backend)
    import matplotlib.pyplot as plt
    import numpy as np

    from evokit._records import Column
    from evokit.evotrak import evotrak
    from evokit.progress._display import Display
    from evokit.progress._figure import OwnFigure

    plt.ion()
    display = Display(True)
    window = display.kind() == "window"
    figure = plt.figure()
    own = OwnFigure(display, "best objective")
    own.open()
    rng = np.random.default_rng(1)
    column = np.minimum.accumulate(100.0 / np.arange(1, 121) + rng.random(120)).reshape(-1, 1)
    generations = np.arange(120, dtype=np.int64)

    def reference(gen):
        evotrak(column, "best objective", False, None, gen)
        if window:
            # What the pause left to the window (Tk's idle redraw) is this frame's, not the next
            # one's: handling the events of one window handles every window's.
            figure.canvas.flush_events()

    def progress(gen):
        own.frame(Column(generations[:gen], column[:gen, 0]), gen)
        if not window:
            own.shown.canvas.draw()  # as the pause would, on Agg

    for call in (reference, progress):  # warm
        call(100)
    times = {"reference": [], "progress": []}
    for pair in range(pairs):
        order = (reference, progress) if pair % 2 == 0 else (progress, reference)
        for call in order:
            gen = 60 + pair % 60
            start = time.perf_counter()
            call(gen)
            times[call.__name__].append(time.perf_counter() - start)
    own.close()
    plt.close(figure)
    return {name: statistics.median(values) for name, values in times.items()}


def opening(backend, env):
    out = subprocess.run([sys.executable, "-c", OPENING_CHILD], env=dict(env, MPLBACKEND=backend),
                         capture_output=True, text=True, timeout=120)
    if out.returncode:
        sys.exit(out.stderr)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--backend", default="Agg")
    parser.add_argument("--pairs", type=int, default=30)
    parser.add_argument("--openings", type=int, default=3)
    args = parser.parse_args()
    env = dict(os.environ)
    if args.backend.lower() != "agg":
        import screens

        env.update(QT_API="pyside6", QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        try:
            with screens.screen(("PySide6",)) as screen:
                env["DISPLAY"] = screen
                os.environ.update(env)
                return report(args, env)
        except (screens.Missing, screens.NotStarted) as problem:
            sys.exit(str(problem))
    return report(args, env)


def report(args, env):
    medians = frames(args.backend, args.pairs)
    ratio = medians["progress"] / medians["reference"]
    print(f"Python {sys.version.split()[0]}, backend {args.backend}, {args.pairs} interleaved pairs of frames "
          "of 50 points")
    print(f"a frame through evotrak (its pause included): median {medians['reference'] * 1e3:.1f} ms")
    print(f"a Progress's frame (on its own figure, put on screen): median {medians['progress'] * 1e3:.1f} ms "
          f"({ratio:.3f} of the other)")
    runs = [opening(args.backend, env) for _ in range(args.openings)]
    openings = [run["opening"] for run in runs]
    firsts = [run["first_frame"] for run in runs if run["first_frame"] is not None]
    costs = [cost for run in runs for cost in run["frames"]]
    print(f"the opening ({runs[0]['backend']}, a fresh interpreter, {len(runs)} runs): "
          + ", ".join(f"{seconds:.3f}" for seconds in openings) + " s")
    print("the first frame after the first record: "
          + (", ".join(f"{seconds:.3f}" for seconds in firsts) + " s" if firsts else "none in 2 s"))
    if costs:
        print(f"the frames in those runs: {len(costs)}, median {statistics.median(costs) * 1e3:.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
