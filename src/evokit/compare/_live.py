"""The comparison's live view: the loop that reads the logs and redraws within the drawing share,
and the figure it draws on (a window, or one updating image in a notebook)."""
from __future__ import annotations

import math
import pathlib
import threading
import time
from typing import TYPE_CHECKING, Any, Callable, Optional, Union

from evokit.progress._display import Display, title_window
from evokit.progress._imports import uninterrupted
from evokit.progress._pacing import DRAW, Pacing
from evokit.compare._drawing import new_figure, show_png

if TYPE_CHECKING:
    from evokit.compare._comparison import Comparison

__all__ = ["FILE_FRAME_EVERY", "POLL_INTERVAL", "LiveFigure", "Stop", "stop_test", "watch"]

# Seconds between two reads of the logs while live: each read is a stat per log (and a read of a
# log that grew), cheap beside a redraw; half a second keeps the picture fresh for runs of minutes.
POLL_INTERVAL = 0.5

# Seconds between two listings of the folders whatever their stat says (a new log or group is
# otherwise seen by its folder's changed stat at the next read).
FORCED_SCAN = 5.0

#: Without a display, with a folder to save into: the frames are written there, at least this
#: often (s) while the logs grow, at FRAME_DPI (640 x 480) and FRAME_COLUMNS x's at most.
FILE_FRAME_EVERY = 10.0

# Tries at the final save that Ctrl-C cut short before its hold was in place.
_SAVE_TRIES = 3
FRAME_DPI = 100
FRAME_COLUMNS = 640

Stop = Union[threading.Event, Callable[[], bool]]


def stop_test(stop: Optional[Stop]) -> Callable[[], bool]:
    if stop is None:
        return lambda: False
    if isinstance(stop, threading.Event):
        return stop.is_set
    if callable(stop):
        return lambda: bool(stop())
    raise TypeError(f"stop must be a threading.Event or a callable, not {type(stop).__name__}")


class LiveFigure:
    """The figure a comparison draws on live: opened at its first draw, kept until ``close``."""

    def __init__(self, display: Display) -> None:
        self.display = display
        self.figure: Any = None

    def open(self, comparison: Comparison) -> None:
        """The one-time opening: pyplot imported and, under a window backend, the figure made."""
        with uninterrupted():
            import matplotlib.pyplot as plt
        if self.figure is None and self.display.kind() != "inline":
            self.figure = plt.figure()
            self._new = True

    _new = False      # whether the figure made by open() has not been shown yet
    _titled = False   # whether its window has been titled after the label

    def draw(self, comparison: Comparison) -> bool:
        """One live redraw; False where the window it was in has been closed."""
        kind = self.display.kind()
        if kind == "inline":
            import matplotlib.pyplot as plt

            figure = self.figure if self.figure is not None else new_figure()
            self.figure = figure
            self.display.call_inline(plt, figure,
                                     lambda: show_png(comparison.draw(figure, waiting=True)),
                                     False)
            return True
        import matplotlib.pyplot as plt

        figure = self.figure
        first = figure is None or self._new
        self._new = False
        if figure is None:
            figure = self.figure = plt.figure()
        elif not plt.fignum_exists(figure.number):
            return False
        comparison.draw(figure, waiting=True)
        if not self._titled:
            label = comparison._label()
            if label:   # the window is titled after the runs' label once a log's head is read
                title_window(figure, label)
                self._titled = True
        if first and kind == "window":
            figure.show()   # once: showing again would raise the window over the user's others
        return True

    def closed(self) -> bool:
        figure = self.figure
        if figure is None or self.display.kind() != "window":
            return False
        import matplotlib.pyplot as plt

        return not plt.fignum_exists(figure.number)

    def wait(self, seconds: float, live: bool) -> None:
        figure = self.figure
        if live and figure is not None and self.display.kind() == "window":
            figure.canvas.start_event_loop(seconds)   # the window repaints meanwhile
        else:
            time.sleep(seconds)

    def close(self) -> None:
        self._titled = False
        figure, self.figure = self.figure, None
        if figure is not None and getattr(figure, "number", None) is not None:
            import matplotlib.pyplot as plt

            plt.close(figure)


def watch(comparison: Comparison, view: LiveFigure, stop: Optional[Stop], idle: Optional[float],
          interval: float, save: Optional[pathlib.Path],
          get_time: Optional[Callable[[], float]] = None) -> Optional[pathlib.Path]:
    """Comparison.watch's loop (its docstring says what it does)."""
    stopped = stop_test(stop)
    for name, seconds in (("interval", interval), ("idle", idle)):
        if seconds is not None and not (isinstance(seconds, (int, float))
                                        and 0 < seconds < math.inf):
            raise ValueError(f"{name} must be a number of seconds above 0, not {seconds!r}")
    live = view.display.is_live()
    # Without anybody to see a window, frames go to the files (a smaller image between).
    to_files = save is not None and not live
    pacing = Pacing(get_time=get_time)
    shown = -1            # the comparison's changes at the last frame (-1: none yet)
    had_records = False   # whether the last frame showed a record
    comparison._refresh(waiting=True)
    last_growth = time.monotonic()
    last_frame = -math.inf
    last_scan = time.monotonic()
    started = False
    try:
        while True:
            changes = comparison._changes
            if (live or to_files) and changes != shown:
                records = comparison._has_records()
                first = not started or (records and not had_records)
                overdue = to_files and time.monotonic() - last_frame >= FILE_FRAME_EVERY
                if first or overdue or pacing.due() == DRAW:
                    if not started:
                        # The one-time opening (pyplot's import, the window) is not charged
                        # to the drawing share: the pacing starts after it.
                        if live:
                            view.open(comparison)
                        pacing.start()
                        started = True
                    began = pacing.get_time()
                    if to_files:
                        assert save is not None
                        comparison._save(save, waiting=True, dpi=FRAME_DPI,
                                         columns=FRAME_COLUMNS)
                    elif not view.draw(comparison):
                        break   # its window was closed
                    pacing.drew(began)
                    last_frame = time.monotonic()
                    shown, had_records = changes, records
            if stopped() or (idle is not None and time.monotonic() - last_growth >= idle):
                break
            if view.closed():
                break
            view.wait(interval, live)
            force = time.monotonic() - last_scan >= FORCED_SCAN
            if force:
                last_scan = time.monotonic()
            before = comparison._changes
            comparison._refresh(waiting=True, force=force, every=False)
            if comparison._changes != before:
                last_growth = time.monotonic()
        comparison._refresh(waiting=True)   # what came before the end
        if live and comparison._changes != shown and not view.closed():
            view.draw(comparison)
    except KeyboardInterrupt:
        pass
    if save is None:
        return None
    # The image and CSVs of what was read, at full size and with every x, however the watch
    # ended: a second Ctrl-C waits for them to be written, then ends the program. One that comes
    # before the hold is in place starts the save again, held.
    interrupted = False
    saved: Optional[pathlib.Path] = None
    for _ in range(_SAVE_TRIES):
        try:
            with uninterrupted():
                comparison._refresh(waiting=True)
                saved = comparison._save(save, waiting=True)
        except KeyboardInterrupt:
            if saved is not None:
                raise   # written: the Ctrl-C held meanwhile ends the program
            interrupted = True
            continue
        if interrupted:
            raise KeyboardInterrupt
        return saved
    raise KeyboardInterrupt
