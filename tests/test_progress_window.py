"""A real window for ``evokit.progress``: a run fed into ``Progress`` under QtAgg on a virtual X screen.

As in tests/test_window.py, the test starts Xvfb itself and runs the run in a child process
(this process draws on Agg). The child does not turn on pyplot's interactive mode: a script
that feeds a ``Progress`` does not either, so a draw that blocked in ``show`` would hang it.
Skipped when Xvfb or PySide6 is missing, unless EVOTRAK_REQUIRE_WINDOW=1 turns the skip into a
failure; the run of a real library is skipped when that library is missing.

After every record the child reads the window of the Progress's figure; during the run
it makes a figure of its own current (as a library's plot would) and later closes the window
as a user would, by closing it through Qt.
"""
import importlib.util
import json
import textwrap

import pytest

from helpers import run_python
from progress_support import IMAGE_SIZE, window_x

WINDOW = 50
# The records (counted from 1) after which the child makes another figure current, and after
# which it closes the window through Qt.
OTHER_FIGURE_AT = 25
CLOSE_AT = 60

CHILD = textwrap.dedent(
    """\
    import inspect
    import json
    import sys

    import matplotlib
    matplotlib.use("QtAgg")
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib._pylab_helpers import Gcf
    from matplotlib.backends import qt_compat

    from evokit.progress import Progress

    source, out, other_at, close_at = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

    progress = Progress("best objective", every=1)
    snapshots = []
    events = []
    other = None


    tags = iter(range(1, 1000))


    def window_of(figure):
        # A tag of our own rather than id(): a closed figure's id may be reused by the next one.
        if not hasattr(figure, "test_tag"):
            figure.test_tag = next(tags)
            # The canvas's own count of the draws that reach the window from now on.
            figure.test_draws = []
            figure.canvas.mpl_connect("draw_event", lambda event, seen=figure.test_draws: seen.append(1))
        window = figure.canvas.manager.window if figure.canvas.manager is not None else None
        return {
            "tag": figure.test_tag,
            "number": figure.number,
            "draws": len(figure.test_draws),
            "managed": plt.fignum_exists(figure.number),
            "visible": bool(window is not None and window.isVisible()),
        }


    def after_record(gen, value):
        # Read what the window shows now; then, at the given records, disturb the run.
        global other
        entry = {"gen": int(gen), "value": float(value), "figure": None}
        # The Progress's figure: the open one other than the user's (which is current again
        # after each draw); none before the first draw.
        own = [m.canvas.figure for m in Gcf.get_all_fig_managers() if m.canvas.figure is not other]
        assert len(own) <= 1, own
        figure = own[0] if own else None
        entry["current_is_other"] = other is not None and plt.gcf() is other
        axes = figure.axes if figure is not None else []
        if figure is not None:
            entry["figure"] = window_of(figure)
        if axes:
            lines = axes[0].get_lines()
            entry["lines"] = len(lines)
            entry["xlim"] = [float(v) for v in axes[0].get_xlim()]
            entry["xlabel"] = axes[0].get_xlabel()
            legend = axes[0].get_legend()
            entry["legend"] = [t.get_text() for t in legend.get_texts()] if legend is not None else None
            if lines:
                entry["x"] = [float(v) for v in lines[0].get_xdata()]
                entry["y"] = [None if np.isnan(v) else float(v) for v in lines[0].get_ydata()]
            # A lone value is drawn as one point (a scatter), not as a line.
            entry["points"] = [[float(x), float(y)] for c in axes[0].collections for x, y in c.get_offsets()]
        if other is not None:
            other_lines = other.axes[0].get_lines()
            entry["other"] = {
                "lines": len(other_lines),
                "x": [float(v) for v in other_lines[0].get_xdata()],
                "y": [float(v) for v in other_lines[0].get_ydata()],
                "legend": other.axes[0].get_legend() is not None,
                "managed": plt.fignum_exists(other.number),
            }
        snapshots.append(entry)
        count = len(snapshots)
        if count == other_at:
            # A plot of the library's or the user's own, made current between two records.
            other = plt.figure()
            plt.plot([0.0, 1.0], [5.0, 5.0])
            events.append({"after": count, "event": "other figure", "current": window_of(plt.gcf())["tag"]})
        if count == close_at:
            # The user closes the window through Qt, as its close button does.
            number = entry["figure"]["number"]
            plt.figure(number).canvas.manager.window.close()
            qt_compat.QtWidgets.QApplication.processEvents()
            events.append({"after": count, "event": "closed", "number": number,
                           "still_managed": plt.fignum_exists(number)})


    if source == "one-based":
        # A library that numbers its first generation 1 (as pymoo does), run for 80 generations.
        for gen in range(1, 81):
            value = 100.0 * np.exp(-gen / 25.0) + 5.0 * np.sin(gen / 3.0) + 10.0
            progress.record(gen, value)
            after_record(gen, value)
    elif source == "pymoo":
        from pymoo.algorithms.soo.nonconvex.ga import GA
        from pymoo.core.callback import Callback
        from pymoo.optimize import minimize
        from pymoo.problems import get_problem

        hook = progress.pymoo()


        class Watch(Callback):
            # The hook, then a look at the window after each of pymoo's generations.

            def notify(self, algorithm):
                before = len(progress)
                hook(algorithm)
                assert len(progress) == before + 1, "the hook recorded nothing"
                after_record(*progress.last)


        res = minimize(get_problem("rastrigin", n_var=5), GA(pop_size=20), ("n_gen", 80),
                       callback=Watch(), seed=1, save_history=True)
        events.append({"event": "pymoo history", "n_gen": [int(a.n_gen) for a in res.history]})
    else:
        raise SystemExit("unknown source " + source)

    generations = [int(g) for g in progress.generations]
    values = [float(v) for v in progress.values]

    # save() must return once the image is written, window or not. A timer looks, whenever Qt's events
    # are processed, whether that happens inside pyplot's blocking show (matplotlib's
    # start_main_loop); if so it notes it and leaves that loop (its windows stay open), so that the
    # rest of the run is still reported.
    blocked = []


    def watch_for_blocking_show():
        if any(frame.function == "start_main_loop" for frame in inspect.stack()):
            blocked.append(True)
            qt_compat.QtWidgets.QApplication.instance().exit(0)


    watchdog = qt_compat.QtCore.QTimer()
    watchdog.timeout.connect(watch_for_blocking_show)
    watchdog.start(250)
    # What the saved image spans: after save, the figure holds every recorded generation.
    path = progress.save(out + "/results")
    watchdog.stop()
    (final,) = [m.canvas.figure for m in Gcf.get_all_fig_managers() if m.canvas.figure is not other]
    final_lines = final.axes[0].get_lines()
    final_x = [float(x) for x, y in zip(final_lines[0].get_xdata(), final_lines[0].get_ydata()) if not np.isnan(y)]
    report = {
        "backend": matplotlib.get_backend(),
        "binding": qt_compat.QT_API,
        "binding_version": getattr(qt_compat.QtCore, "__version__", "?"),
        "qt_version": qt_compat.QtCore.qVersion(),
        "snapshots": snapshots,
        "events": events,
        "generations": generations,
        "values": values,
        "saved": str(path),
        "save_blocked": bool(blocked),
        "saved_x": [final_x[0], final_x[-1], len(final_x)],
    }
    with open(out + "/report.json", "w") as handle:
        json.dump(report, handle)
    """
)


# For conftest's ``display``: the one binding that the child asks for (QT_API).
QT_BINDINGS = ("PySide6",)


@pytest.fixture(scope="module", params=["one-based", "pymoo"])
def run(request, display, tmp_path_factory):
    """One run fed into a Progress in a window; the tests read the child's report."""
    source = request.param
    if source != "one-based" and importlib.util.find_spec(source) is None:
        pytest.skip(f"{source} is not installed")
    tmp_path = tmp_path_factory.mktemp(source)
    run_python(CHILD, tmp_path, argv=(source, str(tmp_path), str(OTHER_FIGURE_AT), str(CLOSE_AT)), timeout=240,
               env={"DISPLAY": display, "MPLBACKEND": "QtAgg", "QT_QPA_PLATFORM": "xcb", "QT_API": "pyside6",
                    "WAYLAND_DISPLAY": None})
    with open(tmp_path / "report.json") as handle:
        report = json.load(handle)
    return source, report


def expected_window(gen, recorded):
    """What the window shows after generation ``gen``: the x values of the last 50 generations
    ending at ``gen`` (from 0 while fewer than 50 exist), and the value at each, None where no
    generation was recorded."""
    xs = window_x(gen).tolist()
    return xs, [recorded.get(int(x)) for x in xs]


def test_the_window_is_qt_and_says_which_binding(run, capsys):
    source, report = run
    with capsys.disabled():
        print(f"\n[{source}] Qt binding: {report['binding']} {report['binding_version']} "
              f"(Qt {report['qt_version']}), backend {report['backend']}")
    assert report["backend"].lower() == "qtagg"
    assert report["binding"] == "PySide6"


def test_the_window_slides_with_the_library_generation_numbers(run):
    source, report = run
    snapshots = report["snapshots"]
    if source == "pymoo":
        # pymoo numbers its generations from 1, as its own history does.
        assert report["generations"] == report["events"][-1]["n_gen"]
    assert report["generations"][0] == 1
    assert [s["gen"] for s in snapshots] == report["generations"]
    # The first record is drawn at once, as one point at the library's first generation number.
    first = snapshots[0]
    assert first["lines"] == 0 and first["points"] == [[first["gen"], pytest.approx(first["value"])]]
    assert first["xlim"][0] < first["gen"] < first["xlim"][1]
    recorded = {first["gen"]: first["value"]}
    for snap in snapshots[1:]:
        recorded[snap["gen"]] = snap["value"]
        gen = snap["gen"]
        xs, ys = expected_window(gen, recorded)
        assert snap["lines"] == 1 and snap["points"] == [], snap
        assert snap["x"] == xs, f"after generation {gen}"
        assert snap["y"] == pytest.approx(ys), f"after generation {gen}"
        assert snap["xlabel"] == "gen"
        assert snap["legend"] == ["best objective"]
        # The x axis spans the drawn generations, ending at this one, plus matplotlib's margin of
        # 5% on each side (generation 0 of a 1-based run is NaN, so not drawn).
        finite = [x for x, y in zip(xs, ys) if y is not None]
        assert finite[-1] == gen
        margin = 0.05 * (finite[-1] - finite[0])
        assert snap["xlim"] == pytest.approx([finite[0] - margin, gen + margin]), f"after generation {gen}"
    last = snapshots[-1]
    assert len(last["x"]) == WINDOW and last["x"][-1] == report["generations"][-1]


def test_the_figure_is_its_own_after_another_was_made_current(run):
    _, report = run
    snapshots = report["snapshots"]
    (made,) = [e for e in report["events"] if e["event"] == "other figure"]
    assert made["after"] == OTHER_FIGURE_AT
    before, after = snapshots[OTHER_FIGURE_AT - 1], snapshots[OTHER_FIGURE_AT]
    # The next record draws on its own figure again, not on the other one ...
    assert made["current"] != before["figure"]["tag"]
    assert after["figure"]["tag"] == before["figure"]["tag"]
    for snap in snapshots[OTHER_FIGURE_AT:]:
        # ... and gives the other figure back as pyplot's current one.
        assert snap["current_is_other"]
        assert snap["figure"]["tag"] != made["current"]
        # The other figure keeps exactly what was drawn on it, and no legend of ours.
        assert snap["other"] == {"lines": 1, "x": [0.0, 1.0], "y": [5.0, 5.0], "legend": False, "managed": True}
        assert snap["lines"] == 1 and snap["legend"] == ["best objective"]


def test_a_window_closed_mid_run_comes_back_at_the_next_draw(run):
    _, report = run
    snapshots = report["snapshots"]
    (closed,) = [e for e in report["events"] if e["event"] == "closed"]
    old = snapshots[CLOSE_AT - 1]["figure"]
    assert closed["number"] == old["number"] and not closed["still_managed"]
    assert all(s["figure"]["tag"] == old["tag"] and s["figure"]["visible"] for s in snapshots[:CLOSE_AT])
    new = snapshots[CLOSE_AT]["figure"]
    # A new figure with a window of its own, shown and known to pyplot's figure manager.
    assert new["tag"] != old["tag"] and new["managed"] and new["visible"]
    for snap in snapshots[CLOSE_AT:]:
        assert snap["figure"]["tag"] == new["tag"] and snap["figure"]["visible"]
    assert snapshots[CLOSE_AT]["x"][-1] == snapshots[CLOSE_AT]["gen"]


def test_the_saved_image_spans_every_recorded_generation(run):
    Image = pytest.importorskip("PIL.Image")
    _, report = run
    with Image.open(report["saved"]) as image:
        assert image.size == IMAGE_SIZE
    generations = report["generations"]
    assert report["saved_x"] == [generations[0], generations[-1], len(generations)]


def test_every_record_redraws_the_window(run):
    # Progress("...", every=1): each record reaches the window as a draw of its canvas.
    _, report = run
    snapshots = report["snapshots"]
    for before, after in zip(snapshots, snapshots[1:]):
        if before["figure"]["tag"] == after["figure"]["tag"]:
            assert after["figure"]["draws"] > before["figure"]["draws"], (before["gen"], after["gen"])


def test_save_returns_without_waiting_for_the_window_to_be_closed(run):
    _, report = run
    assert not report["save_blocked"]
