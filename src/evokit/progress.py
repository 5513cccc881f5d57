"""Record an evolutionary run generation by generation and draw it with ``evokit.evotrak``.

A :class:`Progress` is fed (generation, value) pairs, one per generation or every k-th, under the
library's own generation numbers. It grows as the records arrive, draws the window of the last 50
generations live where someone can see it (a window, or one updating image in a notebook), and
saves the 600 dpi image of every recorded generation::

    from evokit.progress import Progress

    progress = Progress("best objective")
    for gen in range(200):
        ...                                  # one generation of the run
        progress.record(gen, best)
    progress.save("results")                 # -> results/best objective.png
    progress.keep_open()                     # with a window: until the user closes it

Each EA library gets a hook that reads the right counter and value for it: :meth:`Progress.deap`,
:meth:`Progress.pymoo`, :meth:`Progress.pygad`, :meth:`Progress.nevergrad` and
:meth:`Progress.cma`.

This class is the entry point; its parts live beside it: the records and their checks
(``_records``), when to draw (``_pacing``), where the run is shown, window or notebook
(``_display``), the figure drawn on and saved (``_figure``) and the libraries' hooks (``_hooks``).
"""
from __future__ import annotations

import os
import pathlib
from typing import TYPE_CHECKING, Any, Callable, Optional, Tuple, Union

from evokit import _hooks
from evokit._display import Display, keep_window_open, stdin_is_terminal
from evokit._figure import OwnFigure
from evokit._pacing import DRAW, LIVE_SHARE, PUMP, Pacing
from evokit._records import MAX_GENERATION, Records, check_count, check_label, check_sense

if TYPE_CHECKING:
    from typing import SupportsFloat, SupportsIndex

    import numpy as np
    from numpy.typing import NDArray

__all__ = ["LIVE_SHARE", "MAX_GENERATION", "Progress"]


class Progress:
    """The progress of one run: (generation, value) records, drawn live and saved with evotrak.

    ``label`` is the legend text and the image's file name stem. ``every=k`` draws live at most
    at every k-th record; by default the live frames come evenly spaced, live drawing taking at
    most ``LIVE_SHARE`` of the run's wall time at every moment of it. Between frames, in a window,
    ``record`` lets the window handle its events, so it moves, resizes and repaints. ``live``
    True or False forces live drawing on or off; by default it is on unless the matplotlib
    backend is one of its non-interactive ones (Agg, PDF, SVG, ...), so in a window or a
    notebook's inline backend. ``sense`` ("min" or "max", default "min") says
    whether the value is minimised or maximised; a library's hook sets it where the library says.
    """

    def __init__(self, label: str = "best objective", *, every: Optional[int] = None,
                 live: Optional[bool] = None, sense: Optional[str] = None) -> None:
        self._label = check_label(label)
        pacing_every = None if every is None else check_count("every", every)
        if live is not None and not isinstance(live, bool):
            raise TypeError(f"live must be True, False or None, not {type(live).__name__}")
        self._sense = "min" if sense is None else check_sense(sense)
        self._sense_given = sense is not None
        self._records = Records()
        self._pacing = Pacing(pacing_every)
        self._display = Display(live)
        self._figure = OwnFigure(self._display)

    # -- reading --------------------------------------------------------------------------

    @property
    def label(self) -> str:
        return self._label

    @property
    def sense(self) -> str:
        """"min" or "max": whether the recorded value is minimised or maximised."""
        return self._sense

    @property
    def generations(self) -> NDArray[np.int64]:
        """The recorded generation numbers, in order (a copy)."""
        return self._records.generations.copy()

    @property
    def values(self) -> NDArray[np.float64]:
        """The recorded values, in order (a copy)."""
        return self._records.values.copy()

    @property
    def evaluations(self) -> NDArray[np.int64]:
        """The recorded evaluation counts, in order, -1 where unknown (a copy)."""
        return self._records.evaluations.copy()

    @property
    def last(self) -> Optional[Tuple[int, float]]:
        """(generation, value) of the last record, or None before the first."""
        return self._records.last

    def __len__(self) -> int:
        return self._records.count

    def __repr__(self) -> str:
        last = self.last
        tail = "" if last is None else f", last generation {last[0]}: {last[1]!r}"
        return f"<Progress {self._label!r}: {len(self)} records{tail}>"

    # -- recording ------------------------------------------------------------------------

    def record(self, generation: SupportsIndex, value: SupportsFloat,
               evaluations: Optional[SupportsIndex] = None) -> None:
        """Record the library's ``value`` for its generation number ``generation``.

        Generation numbers are integers from 0 to MAX_GENERATION, each above the last recorded
        one (gaps are fine). The value is a finite real scalar, stored as given. ``evaluations``,
        where known, is the run's count of fitness evaluations so far, never falling. A rejected
        record raises and changes nothing.
        """
        records = self._records
        record = records.check(generation, value, evaluations)
        records.add(*record)
        if records.count == 1:
            self._pacing.start(pump=self._display.is_live() and self._display.kind() == "window")
        if self._display.is_live():
            due = self._pacing.due(records.count)
            if due == DRAW:
                self._draw_live()
            elif due == PUMP:
                started = self._pacing.clock()
                self._display.pump(self._figure.shown)
                self._pacing.pumped(started)

    def _adopt_sense(self, sense: str, library: str) -> None:
        """The sense that ``library`` says its run has; an error if the user gave the other."""
        if self._sense_given and sense != self._sense:
            raise ValueError(f"{library} {'minimises' if sense == 'min' else 'maximises'} this run, "
                             f"but this Progress was made with sense={self._sense!r}")
        self._sense = sense

    # -- drawing --------------------------------------------------------------------------

    def draw(self) -> None:
        """Draw the window of the last 50 generations now, if live (else nothing happens)."""
        if len(self) and self._display.is_live():
            self._draw_live()

    def _draw_live(self) -> None:
        started = self._pacing.clock()
        last = self.last
        assert last is not None
        try:
            self._figure.call(self._records.column(), self._label, generation=last[0] + 1)
        finally:
            self._pacing.drew(len(self), started)

    # -- saving and closing ---------------------------------------------------------------

    def save(self, folder: Union[str, os.PathLike[str]] = "results") -> pathlib.Path:
        """Write ``<folder>/<label>.png``, every recorded generation at 600 dpi; return its path.

        The folder is made (parents too). Where a window is shown, it then shows this image's
        picture of every recorded generation.
        """
        path = os.fspath(folder)
        if not isinstance(path, str):
            raise TypeError(f"folder must be a str or os.PathLike[str], not {type(folder).__name__}")
        if not len(self):
            raise ValueError("nothing recorded yet: there is no image to save")
        # No live draw of the last generation first: the saving call below draws every generation
        # on the same figure, and shows it where a window is.
        target = pathlib.Path(path)
        target.mkdir(parents=True, exist_ok=True)
        self._figure.call(self._records.column(), self._label, folder=os.path.join(path, ""))
        self._pacing.drawn = len(self)
        return target / (self._label + ".png")

    def keep_open(self) -> None:
        """Keep the last picture on screen until the user closes its window.

        Only where a window is shown (a window backend, drawing live, the window not closed) and
        standard input is a terminal, as the main job does: it draws the last record if the window
        does not show it yet, prints "close the window to finish" and waits as ``plt.ioff();
        plt.show()`` does. Elsewhere (headless, in a notebook, input from a pipe or a file) it
        returns at once.
        """
        if not len(self) or not self._display.is_live() or self._display.kind() != "window":
            return
        if self._figure.shown is None or not stdin_is_terminal():
            return
        if self._pacing.drawn != len(self):
            self._draw_live()
        keep_window_open()

    def close(self) -> None:
        """Close this object's figure; recording and saving go on (on a new figure)."""
        self._figure.close()

    def __enter__(self) -> Progress:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    # -- hooks ----------------------------------------------------------------------------

    def deap(self, *, best: Optional[str] = None) -> Any:
        """A ``deap.tools.Statistics`` to pass as ``stats=`` to eaSimple and its siblings.

        Each compile(population) is one generation, counted from 0 (DEAP records the initial
        population as generation 0). It records the best ``fitness.values[0]`` of the valid
        individuals: the minimum when the first fitness weight is negative, else the maximum,
        or as ``best`` ("min" or "max") says; the logbook gets it in a column "best".
        """
        return _hooks.deap(self, best)

    def pymoo(self) -> Any:
        """A ``pymoo.core.callback.Callback`` for ``minimize(..., callback=...)``.

        It records ``algorithm.n_gen``, pymoo's own number for the generation (the one in
        ``res.history``, from 1), and the objective of the first member of ``algorithm.opt``.
        """
        return _hooks.pymoo(self)

    def pygad(self) -> Callable[[Any], None]:
        """An ``on_generation`` function for ``pygad.GA``.

        It records ``ga.generations_completed`` and the highest fitness of that generation's
        population (PyGAD maximises), read from ``ga.last_generation_fitness``: up to date inside
        the hook, and no extra fitness calls as ``best_solution()`` would make.
        """
        return _hooks.pygad(self)

    def nevergrad(self, optimizer: Any, *, population: Optional[int] = None) -> None:
        """Register a "tell" callback on a Nevergrad optimizer.

        A generation is ``population`` tells (default: the optimizer's own population size where
        it has one, else ``optimizer.num_workers``). At the end of generation g, from 0, it
        records g and the lowest loss told since the callback was registered. It works for
        ``optimizer.minimize(f)`` and for an ask/tell loop.
        """
        _hooks.nevergrad(self, optimizer, population)

    def cma(self, es: Any) -> None:
        """Call once per iteration of a ``cma.CMAEvolutionStrategy`` ask/tell loop, after tell.

        It records ``es.countiter`` (1 after the first tell) and ``es.best.f``, the best
        objective so far.
        """
        _hooks.cma(self, es)
