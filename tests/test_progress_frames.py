"""A Progress's live frames show what evotrak draws of each window: the line's data, the single
point, the legend, the "gen" label, the grid and the limits, whether the frame moved the line of the
last drawing in place or evotrak drew it; what anyone changed on the figure in between is gone at
the next frame, as evotrak's clear leaves it; a rebinding of evotrak's globals is used by the next
frame; and the tick labels stay inside the figure as they grow."""
import matplotlib.pyplot as plt
import numpy as np
import pytest

import evokit.evotrak as evotrak_module
from evokit.evotrak import evotrak
from evokit.progress import Progress
from progress_support import Clock

LABEL = "best objective"


def numbers(values):
    """``values`` as a list that compares equal where they do, NaN included."""
    return [None if np.isnan(v) else v for v in np.asarray(values, float).ravel().tolist()]


def picture(figure):
    """What ``figure``'s one axes show, once drawn."""
    figure.canvas.draw()
    (axes,) = figure.axes
    legend = axes.get_legend()
    return {
        "lines": [(numbers(line.get_xdata()), numbers(line.get_ydata())) for line in axes.lines],
        "points": [numbers(points.get_offsets()) for points in axes.collections],
        "legend": [text.get_text() for text in legend.get_texts()] if legend else None,
        "xlabel": axes.get_xlabel(),
        "grid": [line.get_visible() for line in axes.xaxis.get_gridlines() + axes.yaxis.get_gridlines()],
        "limits": (axes.get_xlim(), axes.get_ylim()),
    }


def evotraks_picture(reference, generations, values):
    """evotrak's own drawing, on ``reference``, of the window ending at the last record: the
    column holds the records and, between them, the line joining them."""
    rows = np.arange(generations[-1] + 1)
    column = np.interp(rows, generations, values, left=np.nan).reshape(-1, 1)
    plt.figure(reference.number)
    evotrak(column, LABEL, False, None, len(rows))
    return picture(reference)


class LiveRun:
    """A live Progress on Agg, a frame at every record (its own clock, ``every=1``), beside a
    reference figure on which evotrak draws the same windows."""

    def __init__(self):
        plt.close("all")
        self.reference = plt.figure()
        self.progress = Progress(LABEL, live=True, every=1, get_time=Clock())
        self.generations, self.values = [], []

    def record(self, g, value):
        self.generations.append(g)
        self.values.append(value)
        self.progress.record(g, value)

    @property
    def figure(self):
        (number,) = [n for n in plt.get_fignums() if n != self.reference.number]
        return plt.figure(number)

    def pictures(self):
        """The Progress's picture and evotrak's of the same window (the Progress's first: drawing
        the reference makes it current)."""
        own = picture(self.figure)
        return own, evotraks_picture(self.reference, self.generations, self.values)


@pytest.fixture
def live_run():
    run = LiveRun()
    yield run
    run.progress.close()
    plt.close("all")


RUNS = {
    "every generation": [(g, 10.0 / (1.0 + g)) for g in range(80)],
    "sparse, from a single point": [(10, 4.0), (11, 3.5), (30, 3.0), (31, 2.0), (90, 1.5), (91, 1.0)],
    "values that change scale": [(g, v) for g, v in enumerate(
        [1.0] * 10 + [1e-5] * 10 + [12345.678] * 10 + list(np.linspace(-3e6, 2.5, 30)))],
    "a flat run": [(g, 7.0) for g in range(70)],
}


@pytest.mark.parametrize("records", RUNS.values(), ids=RUNS.keys())
def test_every_frame_shows_what_evotrak_draws_of_its_window(live_run, records):
    # Compared at every 4th record (evotrak's reference pauses 0.1 s), the last included; every
    # record makes a frame.
    for i, (g, value) in enumerate(records):
        live_run.record(g, value)
        if i % 4 == 0 or i == len(records) - 1:
            own, evotraks = live_run.pictures()
            assert own == evotraks, f"at generation {g}"


def test_whatever_was_added_to_the_figure_goes_at_the_next_frame(live_run):
    for g in range(60):
        live_run.record(g, 1.0 / (1 + g))
    (axes,) = live_run.figure.axes
    axes.plot([0, 1], [5, 6])
    axes.set_ylim(-10, 10)
    axes.set_title("someone's")
    live_run.record(60, 0.01)
    own, evotraks = live_run.pictures()
    assert own == evotraks
    assert live_run.figure.axes[0].get_title() == ""


def test_evotraks_rebound_globals_draw_the_next_frame(live_run, monkeypatch):
    for g in range(60):
        live_run.record(g, 1.0 / (1 + g))
    clears = []

    class Pyplot:
        def __getattr__(self, name):
            return getattr(plt, name)

        def cla(self):
            clears.append(True)
            plt.cla()

    monkeypatch.setattr(evotrak_module, "plt", Pyplot())
    for g in range(60, 63):
        live_run.record(g, 0.001)
    assert len(clears) == 3


def test_tick_labels_stay_inside_the_figure_as_they_grow(live_run):
    # Each scale's labels are wider than the last's: the margin has to follow them.
    for g, value in enumerate([1.0] * 5 + [0.5] * 5 + [1e-4] * 5 + [123456.789] * 5 + [-98765.4321] * 5):
        live_run.record(g, value + g * 1e-9)
        figure = live_run.figure
        figure.canvas.draw()
        (axes,) = figure.axes
        box, inside = axes.get_tightbbox(figure.canvas.get_renderer()), figure.bbox
        assert inside.x0 <= box.x0 and box.x1 <= inside.x1, g
        assert inside.y0 <= box.y0 and box.y1 <= inside.y1, g
