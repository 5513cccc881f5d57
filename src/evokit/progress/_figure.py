"""The figure a Progress owns, what it shows, and the drawing calls made on it: the opening, the live
frames and the saved image.

matplotlib.pyplot and ``evokit.evotrak`` are imported at the opening (or the first save), so that a
backend can still be chosen after ``evokit.progress`` is imported; an interrupt in that first use
leaves nothing half-imported or half-made behind (``_imports``), so the next draw or save starts
afresh. A save, and a frame that evotrak has to draw, are evotrak's own drawing, run by
``evokit._native.evotrak_unpaused`` without evotrak's pause of 0.1 s: the frame is put on screen by
the display, which lets the window handle its events between frames anyway. The other frames move
the line of evotrak's last drawing to the new window (``_LiveLine``): the same picture.

Each call hands pyplot's current figure back to the user afterwards, so that ``plt.plot`` between
records lands on the user's figure. The image is written beside its target and renamed into place,
from a figure of 6.4 x 4.8 inches whatever size a window gave it (3840 x 2880 at evotrak's 600 dpi).
"""
from __future__ import annotations

import functools
import os
import pathlib
import sys
from contextlib import contextmanager
from types import ModuleType
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

import numpy as np

from evokit.progress._display import Display, raise_tk_interrupt, title_window, watch_tk_interrupts
from evokit._files import folder_beside, write_beside
from evokit.progress._imports import uninterrupted
from evokit._records import Column

#: The saved figure's size in inches: pyplot's default, 3840 x 2880 pixels at evotrak's 600 dpi.
IMAGE_INCHES = (6.4, 4.8)

# Made with the figure: its tick labels are laid out inside it (a long "0.0001600" was clipped at
# the left edge), at the image's size.
_FIGURE_RC: Dict[str, Any] = {"figure.autolayout": True, "figure.figsize": IMAGE_INCHES}

# Around each evotrak call (read when its clear() makes the axis formatter, and by savefig): tick
# labels say the values as they are, never as an offset ("1e-13+2.17132e-6"), and in plain digits
# from 1e-7 to 1e7; the image is the whole figure, whatever the user's savefig.bbox. Only these
# keys are put back afterwards: the style evotrak itself sets stays, as it would without evokit.
_CALL_RC: Dict[str, Any] = {
    "axes.formatter.useoffset": False,
    "axes.formatter.limits": [-7, 7],
    "savefig.bbox": "standard",
}


# Whether a call has ended well in this process: whether matplotlib and evotrak are in use.
_settled = False


def _pyplot() -> ModuleType:
    import matplotlib.pyplot as plt

    return plt


def _evotrak() -> Callable[..., Any]:
    """evotrak's drawing without its pause, called as (ValueSet, Label, saveFlag, ax, gen,
    save_path). A frame cost 113 ms through evotrak, 100 ms of it the pause (bench/live_frame.py
    measures both)."""
    from evokit._native import evotrak_unpaused

    return evotrak_unpaused


@contextmanager
def _settings(plt: ModuleType, settings: Dict[str, Any]) -> Iterator[None]:
    """``settings`` in rcParams for the block, then each key's value before it."""
    params = plt.rcParams
    before = {key: params[key] for key in settings}
    params.update(settings)
    try:
        yield
    finally:
        params.update(before)


class _LiveLine:
    """The line of evotrak's last drawing on a figure, moved to the next live window in place.

    evotrak clears the axes and draws them anew at each call: most of a frame's cost was that
    rebuilding (the axes' ticks made again, then laid out), not the render. Where the figure still
    holds exactly what evotrak left (one axes with its one line, its legend and its "gen" label,
    linear and autoscaled, nothing added since), the next window is the same picture with that
    line's data replaced and the limits taken again; with the layout kept (``_keep_layout``) a
    frame costs about a quarter of one through evotrak (bench/live_frame.py). Anything else (a
    first frame, a single point, which evotrak draws as a scatter at 0, or axes that someone
    changed) goes through evotrak itself.
    """

    def __init__(self) -> None:
        self._axes: Any = None
        self._line: Any = None
        self._seen: Tuple[Any, ...] = ()

    @staticmethod
    def _state(axes: Any) -> Tuple[Any, ...]:
        """What evotrak's clear would reset, or its drawing change, beside the line's data."""
        return (len(axes.get_children()), axes.get_legend(), axes.get_xlabel(), axes.get_ylabel(),
                axes.get_title("left"), axes.get_title("center"), axes.get_title("right"),
                axes.get_xscale(), axes.get_yscale(), axes.get_autoscalex_on(),
                axes.get_autoscaley_on(), len(axes.lines), len(axes.collections))

    def drawn(self, figure: Any) -> None:
        """After evotrak drew on ``figure``: its line, if it drew one line and nothing else."""
        self._axes = self._line = None
        (axes, *others) = figure.axes or [None]
        if (axes is None or others or len(axes.lines) != 1 or axes.collections
                or axes.get_legend() is None):
            return
        self._axes, self._line = axes, axes.lines[0]
        self._seen = self._state(axes)

    def update(self, plt: ModuleType, figure: Any, column: Column, generation: int) -> bool:
        """The window ending at ``generation`` drawn by moving the line, where that shows what
        evotrak would draw; False where evotrak has to draw it."""
        axes, line = self._axes, self._line
        if axes is None or figure.axes != [axes] or axes.lines[:1] != [line]:
            return False
        if not _evotrak_draws_with(plt):
            return False   # its globals rebound: the next call is to use them
        if self._state(axes) != self._seen:
            return False
        start = generation - 50 if generation >= 50 else 0   # evotrak's window of 50
        values = column[start:generation][:, 0]
        if int(values.size - np.count_nonzero(np.isnan(values))) < 2:
            return False   # evotrak draws a single point (or nothing) its own way
        line.set_data(np.arange(start, generation), values)
        axes.relim()
        axes.autoscale_view()
        return True


def _evotrak_draws_with(plt: ModuleType) -> bool:
    """Whether evotrak's globals ``plt``, ``np`` and ``matplotlib`` are pyplot, numpy and
    matplotlib themselves, as it looks them up at each call."""
    module = sys.modules.get("evokit.evotrak")
    names = vars(module) if module is not None else {}
    return (names.get("plt") is plt and names.get("np") is np
            and names.get("matplotlib") is sys.modules.get("matplotlib"))


def _widest_tick_label(axis: Any) -> int:
    """The characters in the longest major tick label that a draw of ``axis`` will show."""
    low, high = sorted(axis.get_view_interval())
    ticks = [tick for tick in axis.get_major_locator()() if low <= tick <= high]
    return max((len(label) for label in axis.get_major_formatter().format_ticks(ticks)), default=0)


def _layout_key(figure: Any) -> Tuple[Any, ...]:
    """What the tight layout of a figure of evotrak's depends on: its size, its dpi, and each
    axes' texts around it. Of the tick labels, only the y axis's longest sets a margin (the left
    one, by its width). A label of as many characters differs by a glyph's width or so, and the
    overhang of the x labels at the ends by less than half a label: both well within the layout's
    padding of 1.08 font sizes, so nothing is clipped, and the axes no longer shift sideways at
    each frame as the labels change."""
    return (tuple(figure.get_size_inches()), figure.dpi) + tuple(
        (_widest_tick_label(axes.yaxis), axes.get_xlabel(), axes.get_ylabel(), axes.get_title())
        for axes in figure.axes)


def _keep_layout(figure: Any) -> None:
    """Have ``figure`` laid out tightly only where the layout may have moved (``_layout_key``),
    and afresh for each saved image. Laying out was half of a live frame's cost once the line is
    moved in place, since it measures every tick label's extent before the draw measures them
    again (bench/live_frame.py). With matplotlib 3.5 (the last for CPython 3.7), which has no
    layout engines, it stays laid out at every draw."""
    if not hasattr(figure, "set_layout_engine"):
        return
    from matplotlib.layout_engine import TightLayoutEngine

    class KeptLayout(TightLayoutEngine):
        last: Optional[Tuple[Any, ...]] = None

        def execute(self, fig: Any) -> None:
            key = _layout_key(fig)
            if key != self.last or fig.canvas.is_saving():  # a saved image is laid out afresh
                super().execute(fig)
                self.last = key

    figure.set_layout_engine(KeptLayout())


class OwnFigure:
    """The figure of one Progress, shown where its Display says, and what it shows.

    ``showing`` is the number of records in the picture on it (a live frame's, or the saved
    image's), 0 before any; ``saved`` is (folder, records) of the last image written.
    """

    def __init__(self, display: Display, label: str) -> None:
        self._display = display
        self._label = label
        self._figure: Any = None
        self._line = _LiveLine()
        self.showing = 0
        self.saved: Optional[Tuple[str, int]] = None

    def _current(self, plt: ModuleType) -> Any:
        """This object's figure, made current; a new one if it was closed (its window, say)."""
        figure = self._figure
        number = getattr(figure, "number", None)
        if figure is not None and number is not None and plt.fignum_exists(number):
            if plt.figure(number) is figure:
                return figure
        with plt.rc_context(_FIGURE_RC):
            self._figure = figure = plt.figure()
        _keep_layout(figure)
        self.showing = 0
        title_window(figure, self._label)
        watch_tk_interrupts(figure)
        return figure

    def open(self) -> None:
        """The opening, once before the first frame: pyplot and evotrak imported and, in a window,
        the figure made (its window titled after the label and shown) and drawn once with empty
        axes, so that the first frame costs what the others do (the first text drawn loads the
        fonts). In a notebook each frame's figure is made and closed by the frame itself: one
        made here would be shown empty at the cell's end."""
        def opening(plt: ModuleType, draw: Callable[..., Any]) -> None:
            if self._display.kind() == "inline":
                return
            figure = self._current(plt)
            figure.gca()  # the axes that evotrak's first cla() would make
            window = self._display.kind() == "window"
            if window:
                interactive = plt.isinteractive()
                plt.ion()  # a window that is not interactive would wait in its show()
                try:
                    figure.show(warn=False)
                finally:
                    if not interactive:
                        plt.ioff()
            figure.canvas.draw()
            if window:
                figure.canvas.flush_events()
                raise_tk_interrupt(figure)

        self._in_turn(opening, hold=True)

    def frame(self, column: Column, count: int) -> None:
        """The live frame of the last 50 generations, ``count`` records."""
        generation = column.shape[0]  # the window ends at the last recorded generation
        self._in_turn(lambda plt, draw: self._draw(plt, draw, column, generation, None))
        self.showing = count

    def _in_turn(self, call: Callable[[ModuleType, Callable[..., Any]], None],
                 hold: bool = False) -> None:
        """``call(plt, draw)`` on this object's figure, the user's current figure given back after.

        Ctrl-C waits for the end of the process's first call (the imports and first uses of
        matplotlib, its backend and evotrak) and, with ``hold``, of this one (a save: the first
        imports PIL's)."""
        global _settled
        hold = hold or not _settled
        with uninterrupted(hold):
            plt = _pyplot()
            draw = _evotrak()
        numbers: List[int] = plt.get_fignums()
        # plt.gcf() would make a figure where there is none.
        previous = plt.gcf() if numbers else None
        done = False
        try:
            with uninterrupted(hold):
                call(plt, draw)
                done = _settled = True
        except BaseException:
            if done:  # a Ctrl-C held back until the call's end: the figure is whole
                raise
            # An interrupted first draw: figures half-made by it (maybe before this object
            # learnt of them) go, so that the next call makes its own afresh.
            for number in plt.get_fignums():
                if number not in numbers:
                    plt.close(number)
            if self._figure is not None and not plt.fignum_exists(self._figure.number):
                self._figure = None
                self.showing = 0
            raise
        finally:
            if (previous is not None and previous is not self._figure
                    and plt.fignum_exists(previous.number)):
                plt.figure(previous.number)

    def _draw(self, plt: ModuleType, draw: Callable[..., Any], column: Column,
              generation: Optional[int], folder: Optional[str]) -> None:
        """One drawing on this object's figure: the live window ending at ``generation``, or the
        saved image of every row into ``folder`` (a path ending in its separator)."""
        figure = self._current(plt)
        saving = folder is not None
        label = self._label
        call: Callable[[], None]
        if saving:
            call = functools.partial(draw, column, label, True, None, None, folder)
        else:
            call = functools.partial(draw, column, label, False, None, generation, "")
        # A window's size (and a screen's dpi, as Tk sets it) would change the image's pixels.
        shown_size = figure.get_size_inches().copy() if saving else None
        if shown_size is not None:
            figure.set_size_inches(IMAGE_INCHES, forward=False)
        try:
            with _settings(plt, _CALL_RC):
                if self._display.kind() == "inline":
                    self._display.call_inline(plt, figure, call, saving, redraw=True)
                    return
                if generation is not None and self._line.update(plt, figure, column, generation):
                    self._display.present(figure)
                    return
                interactive = plt.isinteractive()
                if not interactive:
                    plt.ion()  # else evotrak's show() would block the run until the window is closed
                try:
                    call()
                finally:
                    if not interactive:
                        plt.ioff()
                self._line.drawn(figure)
        finally:
            if shown_size is not None and plt.fignum_exists(figure.number):
                figure.set_size_inches(shown_size, forward=False)
                # Redrawn at the window's size when its events are next handled; handled here,
                # they would have the window's size overwrite the figure's (a Tk dpi change).
                figure.canvas.draw_idle()
        raise_tk_interrupt()
        if not saving:
            self._display.present(figure)

    def save(self, column: Column, count: int, target: pathlib.Path) -> None:
        """The image of every row, ``count`` records, written beside ``target``
        (``<folder>/<label>.png``) and renamed onto it: a failed or interrupted save leaves the
        previous image whole.

        A figure shown nowhere (not live) is closed afterwards, so that pyplot's figures are
        the user's alone between saves.
        """
        label = self._label

        def write(temporary: pathlib.Path) -> None:
            # evotrak writes <save_path><label>.png itself: into a hidden folder beside the target.
            with folder_beside(target) as folder:
                self._in_turn(lambda plt, draw: self._draw(plt, draw, column, None,
                                                           os.path.join(str(folder), "")), hold=True)
                os.replace(os.path.join(str(folder), label + ".png"), str(temporary))

        try:
            write_beside(target, write)
            self.showing = count
            self.saved = (os.path.abspath(str(target.parent)), count)
        finally:
            if not self._display.is_live():
                self.close()

    @property
    def shown(self) -> Any:
        """This object's figure while pyplot still holds it (its window not closed), else None."""
        figure = self._figure
        if figure is None or not _pyplot().fignum_exists(figure.number):
            return None
        return figure

    def close(self) -> None:
        figure, self._figure = self._figure, None
        self.showing = 0
        if figure is not None:
            _pyplot().close(figure)
