"""What the tests of ``evokit.progress`` share: a record of every draw and every saved image
(the figure it went to and the data on it at that moment), the column a run's records
stand for, and the reading of a saved image.

A draw is seen where ``evotrak``'s drawing ends every call, at its ``plt.show()``: the module's
``plt`` is a stand-in that hands every other name to pyplot, keeps a snapshot of the current figure
at ``show`` and makes ``pause`` return at once (so that ``evotrak`` itself runs on Agg without the
0.1 s wait; a Progress's frames skip it anyway). A library's own ``plt.show()`` is not one of these.
A saved image is seen at ``Figure.savefig``, which still writes the file.
"""

import threading
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Any, List, Optional

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.figure import Figure

# The image evotrak writes: pyplot's default 6.4 x 4.8 inch figure at 600 dpi.
IMAGE_SIZE = (3840, 2880)


@dataclass
class Snapshot:
    """What one figure showed at a draw or a save: its lines and its single points."""

    kind: str  # "draw" or "save"
    figure: Figure
    lines: List[np.ndarray]  # each an (n, 2) array of x and y
    points: List[np.ndarray]  # each an (n, 2) array of scatter offsets
    path: Optional[str] = None
    thread: threading.Thread = field(default_factory=threading.current_thread)

    @property
    def xy(self):
        """The one line's (x, y); the test fails unless exactly one line was drawn."""
        assert len(self.lines) == 1, f"{len(self.lines)} lines on the figure"
        return self.lines[0][:, 0], self.lines[0][:, 1]

    @property
    def last_x(self):
        """The largest generation shown: the end of the window."""
        xs = [part[:, 0] for part in self.lines + self.points if len(part)]
        return max(float(np.nanmax(x)) for x in xs)


def snapshot(kind, figure, path=None):
    lines = []
    points = []
    for ax in figure.axes:
        for line in ax.get_lines():
            x = np.asarray(line.get_xdata(), dtype=float)
            y = np.asarray(line.get_ydata(), dtype=float)
            lines.append(np.column_stack([x, y]))
        for collection in ax.collections:
            points.append(np.array(collection.get_offsets(), dtype=float))
    return Snapshot(kind, figure, lines, points, path)


@dataclass
class Events:
    """Draws and saves in the order they happened."""

    all: List[Snapshot] = field(default_factory=list)
    error: Optional[BaseException] = None  # raised (once) at the end of the next draw
    seconds: float = 0.0  # a slow window: each draw takes at least this long
    clock: Optional["Clock"] = None  # a test's clock, moved on at each live draw by ``cost``:
    cost: Any = 0.0  # seconds, or a function of the draw's index (from 0) giving them
    spent: float = 0.0  # what the live draws cost on that clock, in all

    @property
    def draws(self):
        return [e for e in self.all if e.kind == "draw"]

    @property
    def saves(self):
        return [e for e in self.all if e.kind == "save"]

    def live_draws(self):
        """The draws before the first save (evotrak also shows once after writing the image)."""
        out = []
        for e in self.all:
            if e.kind == "save":
                break
            out.append(e)
        return out

    def clear(self):
        self.all.clear()


class Clock:
    """A clock of the test's own, for ``Progress(get_time=...)``: it moves only when told."""

    def __init__(self, now=100.0):
        self.now = now  # not 0: nothing may take the clock's zero for the run's start

    def __call__(self):
        return self.now


class WatchedPyplot:
    """evotrak's ``plt`` in the tests that watch draws: pyplot, but for ``show`` and ``pause``."""

    def __init__(self, log):
        self._log = log

    def __getattr__(self, name):
        return getattr(plt, name)

    def pause(self, interval):
        pass

    def show(self, *args, **kwargs):
        import time

        log = self._log
        log.all.append(snapshot("draw", plt.gcf()))
        if log.seconds:
            time.sleep(log.seconds)
        if log.clock is not None and not log.saves:
            cost = log.cost(len(log.draws) - 1) if callable(log.cost) else log.cost
            log.clock.now += cost
            log.spent += cost
        if log.error is not None:
            error, log.error = log.error, None
            raise error
        return plt.show(*args, **kwargs)


@pytest.fixture
def events(monkeypatch):
    """Every draw (at evotrak's ``plt.show``) and every saved image (at ``Figure.savefig``) of the
    test."""
    import evokit.evotrak

    log = Events()
    real_savefig = Figure.savefig

    def savefig(self, fname, *args, **kwargs):
        log.all.append(snapshot("save", self, str(fname)))
        return real_savefig(self, fname, *args, **kwargs)

    monkeypatch.setattr(evokit.evotrak, "plt", WatchedPyplot(log))
    monkeypatch.setattr(Figure, "savefig", savefig)
    return log


@pytest.fixture(autouse=True)
def no_figures_left():
    plt.close("all")
    yield
    plt.close("all")


def column(generations, values):
    """The column that records stand for: index g holds generation g, the recorded points
    joined by straight lines between them, nothing (NaN) before the first."""
    generations = np.asarray(generations, dtype=float)
    values = np.asarray(values, dtype=float)
    last = int(generations[-1])
    out = np.full(last + 1, np.nan)
    first = int(generations[0])
    span = np.arange(first, last + 1, dtype=float)
    out[first:] = np.interp(span, generations, values)
    return out


def window_x(last):
    """The generations of the live window: the last 50 ending at ``last``, or all from 0."""
    return np.arange(max(0, last - 49), last + 1, dtype=float)


def assert_shows(snap, generations, values, x):
    """``snap`` shows one line at generations ``x`` whose y is the recorded runs' column there:
    the recorded values exactly, the joining lines to rounding."""
    got_x, got_y = snap.xy
    np.testing.assert_array_equal(got_x, x)
    expected = column(generations, values)[x.astype(int)]
    np.testing.assert_allclose(got_y, expected, rtol=1e-12, atol=1e-12, equal_nan=True)
    recorded = {int(g): float(v) for g, v in zip(generations, values)}
    for i, g in enumerate(x.astype(int)):
        if g in recorded:
            assert got_y[i] == recorded[g], (g, got_y[i], recorded[g])


def assert_saved(snap, generations, values):
    """The saved image shows every generation from 0 to the last recorded one."""
    assert_shows(snap, generations, values, np.arange(int(generations[-1]) + 1, dtype=float))


def image_size(path):
    from PIL import Image

    with Image.open(path) as image:
        return image.size


def the_save(events, path):
    """The one saved image of a test, written beside ``path`` (in a folder within its folder) and
    renamed onto it; its snapshot, with ``path`` as its path."""
    saves = events.saves
    assert len(saves) == 1, [s.path for s in saves]
    written, target = Path(saves[0].path).resolve(), Path(path).resolve()
    assert written != target and written.name == target.name and target.parent in written.parents
    assert target.is_file() and not written.exists()
    return replace(saves[0], path=str(path))
