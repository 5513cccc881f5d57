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
import warnings
from typing import TYPE_CHECKING, Any, Callable, Optional, Tuple, Type, Union

from evokit import _hooks
from evokit._display import Display
from evokit._figure import OwnFigure, check_folder
from evokit._pacing import LIVE_SHARE, Pacing
from evokit._records import MAX_GENERATION, Records, check_count, check_label, check_sense

if TYPE_CHECKING:
    from typing import SupportsFloat, SupportsIndex

    import numpy as np
    from numpy.typing import NDArray

__all__ = ["LIVE_SHARE", "MAX_GENERATION", "Progress"]


class Progress:
    """The progress of one run: (generation, value) records, drawn live and saved with evotrak.

    ``label`` is the legend text and the image's file name stem. ``every=k`` draws live at most
    at every k-th record; by default live drawing is spaced so that it takes about ``LIVE_SHARE``
    of the run's wall time. ``live`` True or False forces live drawing on or off; by default it is
    on unless the matplotlib backend is one of its non-interactive ones (Agg, PDF, SVG, ...), so
    in a window or a notebook's inline backend. ``sense`` ("min" or "max", default "min") says
    whether the value is minimised or maximised; a library's hook sets it where the library says.
    ``save=FOLDER`` makes the ``with`` block save into FOLDER when it ends, however it ends
    (Ctrl-C or an exception too), as ``save(FOLDER)`` does.
    """

    def __init__(self, label: str = "best objective", *, every: Optional[int] = None,
                 live: Optional[bool] = None, sense: Optional[str] = None,
                 save: Optional[Union[str, os.PathLike[str]]] = None) -> None:
        self._label = check_label(label)
        pacing_every = None if every is None else check_count("every", every)
        if live is not None and not isinstance(live, bool):
            raise TypeError(f"live must be True, False or None, not {type(live).__name__}")
        self._save_folder = None if save is None else check_folder(save)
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
            self._pacing.start()
        if self._display.is_live() and self._pacing.due(records.count):
            self._draw_live()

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
        self._figure.call(self._records.column(), self._label, generation=last[0] + 1)
        self._pacing.drew(len(self), started)

    # -- saving and closing ---------------------------------------------------------------

    def save(self, folder: Union[str, os.PathLike[str]] = "results") -> pathlib.Path:
        """Write ``<folder>/<label>.png``, every recorded generation, 3840 x 2880 pixels at
        600 dpi whatever the window's size; return its path.

        The folder is made (parents too). When live, the last recorded generation is drawn
        first if it has not been yet. The image is written beside the old one and renamed onto
        it, so a failed or interrupted save leaves the old image whole (and the records as they
        were); the error reaches the caller.
        """
        path = check_folder(folder)
        if not len(self):
            raise ValueError("nothing recorded yet: there is no image to save")
        if self._pacing.drawn != len(self) and self._display.is_live():
            self._draw_live()
        target = pathlib.Path(path)
        target.mkdir(parents=True, exist_ok=True)
        image = target / (self._label + ".png")
        self._figure.save(self._records.column(), self._label, image)
        return image

    def close(self) -> None:
        """Close this object's figure; recording and saving go on (on a new figure)."""
        self._figure.close()

    def __enter__(self) -> Progress:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: object) -> None:
        """Save into the ``save=`` folder (if given and anything was recorded), however the block
        ends, then close. A failing save while the block's own exception propagates leaves that
        exception first: the save's error is added to it as a note."""
        try:
            if self._save_folder is not None and len(self):
                try:
                    self.save(self._save_folder)
                except Exception as failure:
                    if error is None:
                        raise
                    _add_note(error, f"and saving into {self._save_folder!r} failed: "
                              f"{type(failure).__name__}: {failure}")
        finally:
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


def _add_note(error: BaseException, note: str) -> None:
    """``note`` added to ``error``'s traceback (3.11+); before 3.11, which shows no notes, a
    warning says it."""
    add = getattr(error, "add_note", None)
    if add is not None:
        add(note)
    else:
        warnings.warn(note, RuntimeWarning, stacklevel=3)
