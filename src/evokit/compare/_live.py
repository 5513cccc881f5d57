"""The comparison's live view: the loop that reads the logs and redraws within the drawing share,
and the figure it draws on (a window, or one updating image in a notebook)."""
from __future__ import annotations

import math
import threading
import time
from typing import TYPE_CHECKING, Any, Callable, Optional, Union

from evokit._display import Display
from evokit._pacing import DRAW, Pacing
from evokit.compare._drawing import new_figure, show_png

if TYPE_CHECKING:
    from evokit.compare._comparison import Comparison

__all__ = ["POLL_INTERVAL", "LiveFigure", "Stop", "stop_test", "watch"]

# Seconds between two reads of the logs while live: each read is a stat-and-read per log, cheap
# beside a redraw, and half a second keeps the picture fresh enough for runs of minutes.
POLL_INTERVAL = 0.5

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
        first = figure is None
        if figure is None:
            figure = self.figure = plt.figure()
        elif not plt.fignum_exists(figure.number):
            return False
        comparison.draw(figure, waiting=True)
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
        figure, self.figure = self.figure, None
        if figure is not None and getattr(figure, "number", None) is not None:
            import matplotlib.pyplot as plt

            plt.close(figure)


def watch(comparison: Comparison, view: LiveFigure, stop: Optional[Stop], idle: Optional[float],
          interval: float) -> None:
    """Comparison.watch's loop (its docstring says what it does)."""
    stopped = stop_test(stop)
    for name, seconds in (("interval", interval), ("idle", idle)):
        if seconds is not None and not (isinstance(seconds, (int, float))
                                        and 0 < seconds < math.inf):
            raise ValueError(f"{name} must be a number of seconds above 0, not {seconds!r}")
    live = view.display.is_live()
    pacing = Pacing()
    pacing.start()
    shown = -1            # records drawn at the last draw
    read = comparison.refresh()
    last_growth = time.monotonic()
    try:
        while True:
            if live and read != shown and (shown < 0 or pacing.due() == DRAW):
                started = pacing.get_time()
                if not view.draw(comparison):
                    return   # its window was closed
                pacing.drew(started)
                shown = read
            if stopped() or (idle is not None and time.monotonic() - last_growth >= idle):
                break
            if view.closed():
                return
            view.wait(interval, live)
            grown = comparison.refresh()
            if grown:
                read += grown
                last_growth = time.monotonic()
        read += comparison.refresh()   # what came before the stop
        if live and read != shown:
            view.draw(comparison)
    except KeyboardInterrupt:
        pass
