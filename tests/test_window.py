"""A real window: the live loop under QtAgg on a virtual X screen.

The test starts Xvfb itself and runs the loop in a child process (this process
draws on Agg), with the Qt binding that matplotlib picks (`pip install ".[window]"`
brings PySide6, or PySide2 on CPython 3.7, whose matplotlib 3.5 cannot drive the
PySide6 that pip picks there); it prints which. It is skipped when Xvfb or every
Qt binding is missing, unless EVOTRAK_REQUIRE_WINDOW=1 is set (as the CI steps that
install them do), which turns the skip into a failure.
"""
import json
import textwrap

import pytest

from helpers import run_python

GENERATIONS = 60
WINDOW = 50
# The bindings that matplotlib's Qt backend looks for.
QT_BINDINGS = ("PyQt6", "PySide6", "PyQt5", "PySide2")

# matplotlib's first colour, which the one line of the plot takes.
LINE_RGB = (0x1F, 0x77, 0xB4)

CHILD = textwrap.dedent(
    """\
    import json
    import sys

    import matplotlib
    matplotlib.use("QtAgg")
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.backends import qt_compat
    from matplotlib.backends.qt_compat import QtCore, QtGui

    from evokit.evotrak import evotrak

    generations, out = int(sys.argv[1]), sys.argv[2]

    plt.ion()
    fig = plt.figure()
    draws = []
    fig.canvas.mpl_connect("draw_event", lambda event: draws.append(event.name))

    # A falling curve with a wobble, so that it crosses the plot area.
    gens = np.arange(generations)
    curve = 100.0 * np.exp(-gens / 25.0) + 5.0 * np.sin(gens / 3.0)
    values = np.full((generations, 1), np.nan)

    per_call = []
    ax = None
    for gen in range(1, generations + 1):
        values[gen - 1, 0] = curve[gen - 1]
        before = len(draws)
        ax = evotrak(values, "best objective", False, ax, gen)
        per_call.append(len(draws) - before)

    canvas = fig.canvas
    canvas.grab().toImage().save(out + "/canvas.png")
    origin = canvas.mapToGlobal(QtCore.QPoint(0, 0))
    QtGui.QGuiApplication.primaryScreen().grabWindow(0).toImage().save(out + "/screen.png")

    axes = plt.gca()
    line = axes.get_lines()[0]
    width, height = fig.canvas.get_width_height(physical=True)
    points = axes.transData.transform(np.column_stack([line.get_xdata(), line.get_ydata()]))
    box = axes.get_window_extent()
    binding = sys.modules[qt_compat.QtCore.__name__.split(".")[0]]
    report = {
        "backend": matplotlib.get_backend(),
        "binding": "%s %s, Qt %s, matplotlib %s" % (
            binding.__name__, getattr(binding, "__version__", None) or QtCore.PYQT_VERSION_STR,
            QtCore.qVersion(), matplotlib.__version__),
        "returned_pyplot": ax is plt,
        "same_figure": plt.gcf() is fig,
        "visible": bool(canvas.window().isVisible()),
        "per_call": per_call,
        "line_x": [float(v) for v in line.get_xdata()],
        "line_y": [float(v) for v in line.get_ydata()],
        "expected_y": [float(v) for v in curve[generations - 50:generations]],
        "canvas_size": [width, height],
        "ratio": canvas.devicePixelRatioF(),
        "origin": [origin.x(), origin.y()],
        # Image coordinates: matplotlib counts y from the bottom, images from the top.
        "points": [[float(px), float(height - py)] for px, py in points],
        "plot_area": [box.x0, height - box.y1, box.x1, height - box.y0],
    }
    with open(out + "/report.json", "w") as handle:
        json.dump(report, handle)
    """
)


def is_line_colour(rgb):
    """Near the line's blue, allowing for antialiasing against white and grey."""
    r, g, b = rgb[:3]
    return b - r >= 40 and b >= 120 and abs(r - LINE_RGB[0]) + abs(g - LINE_RGB[1]) < 200


def curve_hits(image, points, offset=(0, 0), reach=2):
    """How many of ``points`` have a pixel of the line's colour within ``reach`` pixels."""
    hits = 0
    for x, y in points:
        cx, cy = round(x) + offset[0], round(y) + offset[1]
        found = any(
            is_line_colour(image.getpixel((cx + dx, cy + dy)))
            for dx in range(-reach, reach + 1)
            for dy in range(-reach, reach + 1)
        )
        hits += found
    return hits


def line_pixel_share(image, area, offset=(0, 0)):
    """Share of the plot area's pixels that have the line's colour."""
    x0, y0, x1, y1 = (round(v) for v in area)
    total = blue = 0
    for y in range(y0 + offset[1] + 1, y1 + offset[1] - 1):
        for x in range(x0 + offset[0] + 1, x1 + offset[0] - 1):
            total += 1
            blue += is_line_colour(image.getpixel((x, y)))
    return blue / total


@pytest.fixture(scope="module")
def live_run(display, tmp_path_factory):
    """One run of the loop in the window; the tests read its report and grabs."""
    tmp_path = tmp_path_factory.mktemp("window")
    run_python(CHILD, tmp_path, argv=(str(GENERATIONS), str(tmp_path)), timeout=180,
               env={"DISPLAY": display, "MPLBACKEND": "QtAgg", "QT_QPA_PLATFORM": "xcb", "WAYLAND_DISPLAY": None})
    with open(tmp_path / "report.json") as handle:
        report = json.load(handle)
    print("\nwindow drawn with", report["binding"])
    return report, tmp_path


def test_live_loop_draws_the_window_at_every_call(live_run):
    report, _ = live_run
    assert report["backend"].lower() == "qtagg"
    assert report["visible"] and report["returned_pyplot"] and report["same_figure"]
    assert len(report["per_call"]) == GENERATIONS
    assert min(report["per_call"]) >= 1, report["per_call"]
    # After the loop the window holds the last 50 generations.
    assert report["line_x"] == [float(g) for g in range(GENERATIONS - WINDOW, GENERATIONS)]
    assert report["line_y"] == pytest.approx(report["expected_y"])


@pytest.mark.parametrize("grab", ["canvas", "screen"])
def test_grab_after_the_loop_shows_the_curve(live_run, grab):
    Image = pytest.importorskip("PIL.Image")
    report, folder = live_run
    assert report["ratio"] == 1.0
    image = Image.open(folder / f"{grab}.png").convert("RGB")
    offset = (0, 0) if grab == "canvas" else tuple(report["origin"])
    if grab == "canvas":
        assert list(image.size) == report["canvas_size"]
    points = report["points"]
    assert len(points) == WINDOW
    assert curve_hits(image, points, offset) >= WINDOW - 2
    # The line is a thin stroke, not a filled area: most of the plot area is not blue.
    assert 0.002 < line_pixel_share(image, report["plot_area"], offset) < 0.1
