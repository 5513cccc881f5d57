"""A window that looks alive, under TkAgg and QtAgg on a virtual X screen: it handles its events
between draws (a resize repaints within a fraction of a second while the run only records), one
Ctrl-C stops the run with KeyboardInterrupt (for a Progress, ten times out of ten at moments of its
own, and for the main job), the window is titled after the label, and
``keep_open`` keeps the last picture until the window is closed, only where stdin is a terminal.

Each case runs in a child process (this process draws on Agg), on the screen of the ``display``
fixture. Skipped without Xvfb or PySide6 (a failure with EVOTRAK_REQUIRE_WINDOW=1); the Tk cases
are skipped where this Python has no tkinter.
"""
import importlib.util
import json
import os
import pty
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import children
from helpers import TESTS_DIR

ROOT = os.path.dirname(TESTS_DIR)
MAIN_JOB = os.path.join(ROOT, "examples", "rastrigin_ga.py")

# For conftest's ``display``: the one binding that the Qt children use (QT_API).
QT_BINDINGS = ("PySide6",)

BACKENDS = [
    "QtAgg",
    pytest.param("TkAgg", marks=pytest.mark.skipif(importlib.util.find_spec("tkinter") is None,
                                                   reason="this Python has no tkinter")),
]

# How soon a resized window repaints while the run only records (the pump comes every 0.05 s).
REPAINTED_WITHIN = 0.5


def child_env(display, backend):
    env = dict(os.environ, DISPLAY=display, MPLBACKEND=backend, QT_QPA_PLATFORM="xcb", QT_API="pyside6",
               PYTHONPATH=TESTS_DIR)
    env.pop("WAYLAND_DISPLAY", None)
    return env


# A window child's limit: several times the longest seen on a busy machine (about 25 s).
CHILD_SECONDS = 240


def start(script, tmp_path, display, backend, *argv, stdin=subprocess.DEVNULL, script_path=None):
    if script_path is None:
        script_path = tmp_path / "child.py"
        script_path.write_text(textwrap.dedent(script))
    return children.start([sys.executable, str(script_path), *argv], cwd=tmp_path, stdin=stdin,
                          env=child_env(display, backend))


REPAINT = """\
    import json
    import sys
    import time

    import matplotlib.pyplot as plt

    from evokit.progress import Progress

    backend, records = sys.argv[1], sys.argv[2] == "records"
    progress = Progress("best objective", every=10 ** 6)  # no live draw but the one asked for
    progress.record(0, 1.0)
    progress.draw()
    figure = plt.gcf()
    draws = []
    figure.canvas.mpl_connect("draw_event", lambda event: draws.append(time.perf_counter()))
    window = figure.canvas.manager.window
    # Resize it through the toolkit, as a user's drag of its corner does.
    if backend == "TkAgg":
        window.geometry("900x700")
    else:
        window.resize(900, 700)
    asked = time.perf_counter()
    generation = 1
    while time.perf_counter() - asked < 2.0:
        busy = time.perf_counter()
        while time.perf_counter() - busy < 0.005:  # 5 ms of the run's own work
            pass
        if records:
            progress.record(generation, 1.0 / generation)
            generation += 1
    width, height = figure.canvas.get_width_height()
    print(json.dumps({"after": [t - asked for t in draws], "size": [width, height]}))
"""


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("records", [True, False], ids=["recording", "not-recording"])
def test_a_resized_window_repaints_between_draws(backend, records, display, tmp_path):
    # Without records nothing runs the window's events: the control shows that the repaint
    # comes from record(), not from the toolkit by itself.
    child = start(REPAINT, tmp_path, display, backend, backend, "records" if records else "idle")
    out, err = children.finish(child, CHILD_SECONDS)
    assert child.returncode == 0, out + err
    report = json.loads(out.strip().splitlines()[-1])
    if records:
        assert report["after"], "no repaint in 2 s of records"
        assert report["after"][0] <= REPAINTED_WITHIN
        assert report["size"][0] > 700  # drawn at the window's new width
    else:
        assert report["after"] == []


INTERRUPTED = """\
    import os
    import signal
    import sys

    import matplotlib.pyplot as plt

    from evokit.progress import Progress

    when = sys.argv[1]
    generations = int(sys.argv[2]) if len(sys.argv) > 2 else 600
    progress = Progress("best objective", every=1)  # every record draws: most time is Tk's or Qt's
    progress.record(0, 1.0)
    if when == "inside a redraw":
        # The signal lands inside the toolkit's redraw callback, where Tk catches everything.
        fired = []

        def interrupt(event):
            fired.append(1)  # first: the interrupt is raised within kill()
            if len(fired) == 4:
                os.kill(os.getpid(), signal.SIGINT)

        plt.gcf().canvas.mpl_connect("draw_event", interrupt)
    print("ready", flush=True)
    try:
        for generation in range(1, generations):
            progress.record(generation, 1.0 / generation)
        print("finished", flush=True)
    finally:
        # The records are kept: a save in a finally: writes the image, in the same window.
        print("saved", progress.save("results").stat().st_size > 0, flush=True)
"""


def assert_stopped_by_one_interrupt(child, saves=False):
    out, err = children.finish(child, CHILD_SECONDS)
    assert "finished" not in out, "the run went on after the Ctrl-C: " + err[-3000:]
    if saves:
        assert "saved True" in out, out + err
    assert child.returncode != 0, out + err
    assert err.rstrip().splitlines()[-1] == "KeyboardInterrupt", err
    assert callback_errors(err) in ([], ["_tkinter.TclError"]), err


def callback_errors(err):
    """The exception of each "Exception in Tkinter callback" report in ``err``.

    Tk must never swallow the Ctrl-C: no report may end in KeyboardInterrupt. A Ctrl-C that lands
    inside Tk's blit can leave its photo image half-made, and Tk then reports a TclError from its
    next idle redraw while the run is already stopping (seen once in the main job); that report
    is noise after a stop, not a swallowed interrupt.
    """
    lines = err.splitlines()
    found = []
    for start, line in enumerate(lines):
        if line == "Exception in Tkinter callback":
            end = start + 2  # past "Traceback (most recent call last):"
            while end < len(lines) and lines[end].startswith(" "):
                end += 1
            found.append(lines[end].split(":")[0] if end < len(lines) else "")
    return found


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("when", ["inside a redraw", "from the terminal"])
def test_one_ctrl_c_stops_a_progress_run(backend, when, display, tmp_path):
    child = start(INTERRUPTED, tmp_path, display, backend, when)
    assert child.stdout.readline().strip() == "ready"
    if when == "from the terminal":
        time.sleep(1.5)  # a few draws in, as a user watching it would
        child.send_signal(signal.SIGINT)
    assert_stopped_by_one_interrupt(child, saves=True)


# Ten runs, each sent one Ctrl-C at its own moment, spread over the first 2 s of drawing: the
# toolkit's event handling, a frame's redraw and blit, the records between frames.
TEN_MOMENTS = [0.2 + 0.2 * i for i in range(10)]


@pytest.mark.parametrize("backend", BACKENDS)
def test_one_ctrl_c_stops_a_progress_run_ten_times_out_of_ten(backend, display, tmp_path):
    children = []
    try:
        for i, delay in enumerate(TEN_MOMENTS):
            folder = tmp_path / ("run%d" % i)
            folder.mkdir()
            # Runs far longer than the test: the first started must not end before its Ctrl-C.
            child = start(INTERRUPTED, folder, display, backend, "from the terminal", "1000000")
            children.append((child, delay))
        for child, delay in children:
            assert child.stdout.readline().strip() == "ready"
        started = time.perf_counter()
        for child, delay in sorted(children, key=lambda pair: pair[1]):
            time.sleep(max(0.0, delay - (time.perf_counter() - started)))
            child.send_signal(signal.SIGINT)
        for child, _ in children:
            assert_stopped_by_one_interrupt(child, saves=True)
    finally:
        for child, _ in children:
            if child.poll() is None:
                child.kill()
                child.communicate()


TITLED = """\
    import matplotlib.pyplot as plt

    from evokit.progress import Progress

    progress = Progress("GA, seed 3", every=1)
    progress.record(0, 1.0)
    progress.record(1, 0.5)
    print(plt.gcf().canvas.manager.get_window_title(), flush=True)
    progress.close()
    closed = Progress("GA, seed 4", every=1)  # a window closed and made anew keeps its title
    closed.record(0, 1.0)
    plt.close(plt.gcf())
    closed.record(1, 0.5)
    print(plt.gcf().canvas.manager.get_window_title(), flush=True)
"""


# The main job, shortened to 3 generations: its window, and the one made anew after a close.
MAIN_JOB_TITLED = """\
    import sys

    import matplotlib.pyplot as plt

    sys.path.insert(0, sys.argv[1])
    import rastrigin_ga as job

    job.GENERATIONS = 3
    assert job.main([sys.argv[2]]) == 0
    print(plt.gcf().canvas.manager.get_window_title(), flush=True)
"""


@pytest.mark.parametrize("backend", BACKENDS)
def test_the_window_is_titled_after_the_label(backend, display, tmp_path):
    child = start(TITLED, tmp_path, display, backend)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 0, out + err
    assert out.splitlines() == ["GA, seed 3", "GA, seed 4"]
    job = start(MAIN_JOB_TITLED, tmp_path, display, backend, os.path.dirname(MAIN_JOB), str(tmp_path / "out"))
    out, err = job.communicate(timeout=60)
    assert job.returncode == 0, out + err
    assert out.splitlines()[-1] == "best objective"


@pytest.mark.parametrize("backend", BACKENDS)
def test_one_ctrl_c_stops_the_main_job(backend, display, tmp_path):
    child = start(None, tmp_path, display, backend, str(tmp_path / "results"), script_path=MAIN_JOB)
    time.sleep(4.0)  # imports, the window, and a few of its 200 draws
    assert child.poll() is None, children.finish(child, CHILD_SECONDS)
    child.send_signal(signal.SIGINT)
    assert_stopped_by_one_interrupt(child)


KEPT_OPEN = """\
    import sys
    import time

    import matplotlib.pyplot as plt

    from evokit.progress import Progress

    with Progress("best objective", every=1) as progress:
        for generation in range(5):
            progress.record(generation, 1.0 / (1 + generation))
        # The user closes the window 1.5 s after the run, through the figure's own timer.
        figure = plt.gcf()
        timer = figure.canvas.new_timer(interval=1500)
        timer.single_shot = True
        timer.add_callback(plt.close, figure)
        timer.start()
        started = time.perf_counter()
        progress.keep_open()
        print("kept open for %.3f s" % (time.perf_counter() - started), flush=True)
"""


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("terminal", [True, False], ids=["stdin-a-terminal", "stdin-devnull"])
def test_keep_open_waits_for_the_window_only_at_a_terminal(backend, terminal, display, tmp_path):
    if terminal:
        main, other = pty.openpty()
        child = start(KEPT_OPEN, tmp_path, display, backend, stdin=other)
        os.close(other)
    else:
        child = start(KEPT_OPEN, tmp_path, display, backend)
    try:
        out, err = children.finish(child, CHILD_SECONDS)
    finally:
        if terminal:
            os.close(main)
    assert child.returncode == 0, out + err
    lines = out.strip().splitlines()
    kept = float(lines[-1].split()[3])
    if terminal:
        assert lines[:-1] == ["close the window to finish"]
        assert kept >= 1.4
    else:
        assert lines[:-1] == []
        assert kept < 0.5


def test_keep_open_returns_at_once_without_a_window(events):
    # Headless (this process draws on Agg) it neither waits nor draws, live or not.
    from evokit.progress import Progress

    progress = Progress(live=True, every=1)
    for generation in range(3):
        progress.record(generation, 1.0 / (1 + generation))
    drawn = len(events.all)
    progress.keep_open()
    assert len(events.all) == drawn
    progress.close()
