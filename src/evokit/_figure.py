"""The figure a Progress owns, and the evotrak calls made on it: the live window or the saved image.

matplotlib.pyplot and ``evokit.evotrak`` are imported at the first draw or save, so that a backend
can still be chosen after ``evokit.progress`` is imported.
"""
from __future__ import annotations

import functools
from types import ModuleType
from typing import Any, Callable, Optional

from evokit._display import Display, raise_tk_interrupt, watch_tk_interrupts
from evokit._records import Column


def _pyplot() -> ModuleType:
    import matplotlib.pyplot as plt

    return plt


def _evotrak() -> Callable[..., Any]:
    from evokit.evotrak import evotrak

    return evotrak


class OwnFigure:
    """The figure of one Progress, shown where its Display says."""

    def __init__(self, display: Display) -> None:
        self._display = display
        self._figure: Any = None

    def _current(self, plt: ModuleType) -> Any:
        """This object's figure, made current; a new one if it was closed (its window, say)."""
        figure = self._figure
        number = getattr(figure, "number", None)
        if figure is not None and number is not None and plt.fignum_exists(number):
            if plt.figure(number) is figure:
                return figure
        self._figure = plt.figure()
        return self._figure

    def call(self, column: Column, label: str, generation: Optional[int] = None,
             folder: Optional[str] = None) -> None:
        """One evotrak call on this object's figure: the live window ending at ``generation``,
        or the saved image of every row into ``folder`` (a path ending in its separator)."""
        plt = _pyplot()
        evotrak = _evotrak()
        figure = self._current(plt)
        watch_tk_interrupts(figure)
        saving = folder is not None
        call: Callable[[], None]
        if saving:
            call = functools.partial(evotrak, column, label, True, None, save_path=folder)
        else:
            call = functools.partial(evotrak, column, label, False, None, generation)
        if self._display.kind() == "inline":
            self._display.call_inline(plt, figure, call, saving)
            return
        interactive = plt.isinteractive()
        if not interactive:
            plt.ion()  # else evotrak's show() would block the run until the window is closed
        try:
            call()
        finally:
            if not interactive:
                plt.ioff()
        raise_tk_interrupt()

    @property
    def shown(self) -> Any:
        """This object's figure while pyplot still holds it (its window not closed), else None."""
        figure = self._figure
        if figure is None or not _pyplot().fignum_exists(figure.number):
            return None
        return figure

    def close(self) -> None:
        figure, self._figure = self._figure, None
        if figure is not None:
            _pyplot().close(figure)
