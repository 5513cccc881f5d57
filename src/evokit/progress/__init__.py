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
import threading
import warnings
from typing import TYPE_CHECKING, Any, Callable, Optional, Tuple, Type, Union

from evokit.progress import _hooks
from evokit.progress._display import Display, keep_window_open, stdin_is_terminal
from evokit.progress._figure import OwnFigure
from evokit._files import text_path
from evokit.progress._pacing import DRAW, EVENTS, LIVE_SHARE, OPEN, Pacing
from evokit._records import (
    MAX_GENERATION,
    Column,
    Records,
    check_count,
    check_label,
    check_live,
    check_sense,
)
from evokit._runlog import (
    RunLog,
    RunRecords,
    check_if_exists,
    is_run_log,
    read_log,
    write_records,
)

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
    ``log=PATH`` appends each record to a new run log at PATH as it is taken (see ``from_log``);
    ``close()`` or the end of a ``with`` block writes how the run ended there. ``if_exists`` says
    what happens where PATH holds a run log with records already: "error" (the default) refuses
    it, "restart" starts it anew (a retried run, from its first generation), "resume" goes on
    after its last complete record, which this Progress then holds. A log without a record (a run
    killed before its first) is taken over under each of them.
    ``save=FOLDER`` makes the ``with`` block save into FOLDER when it ends, however it ends
    (Ctrl-C or an exception too), as ``save(FOLDER)`` does. ``get_time`` is the clock that paces
    the live frames (by default ``time.perf_counter``), as rich.progress takes it: a test may run a
    run on a clock of its own.

    ``record`` may be called from any thread. Under a window or notebook backend only the main
    thread draws: ``draw`` from another thread does nothing and ``save`` raises RuntimeError, the
    records kept. Records are taken under one
    lock; frames and saves under another, on what the records held when they began, so that a
    record never waits behind a frame or a save.
    """

    def __init__(self, label: str = "best objective", *, every: Optional[int] = None,
                 live: Union[bool, np.bool_, None] = None,
                 log: Union[str, os.PathLike[str], None] = None,
                 sense: Optional[str] = None,
                 save: Union[str, os.PathLike[str], None] = None,
                 if_exists: str = "error",
                 get_time: Optional[Callable[[], float]] = None) -> None:
        self._label = check_label(label)
        check_if_exists(if_exists)
        pacing_every = None if every is None else check_count("every", every)
        chosen = check_live(live)
        self._save_folder = None if save is None else text_path("folder", save)
        self._sense = "min" if sense is None else check_sense(sense)
        self._sense_given = sense is not None
        # The records: taken, read and copied under this lock, and never held across a draw.
        self._lock = threading.RLock()
        # The figure: frames, saves and keep_open in turn (re-entrant: a window's callback may
        # save from inside a frame); ``_turns`` counts the holds, so that a record made inside
        # one does not draw within it.
        self._drawing = threading.RLock()
        self._turns = 0
        self._records = Records()
        # Records that hooks hold back until the curve is drawn or saved (see _add_pending).
        self._pending: list[Callable[[], None]] = []
        self._cma: Optional[_hooks.CmaRuns] = None
        self._pacing = Pacing(pacing_every, get_time=get_time)
        self._started = False  # whether the run's first record has started its pacing
        # No log and no live drawing (known from the first record on): record() is then the
        # store's append alone (see record).
        self._quiet = False
        self._display = Display(chosen)
        self._figure = OwnFigure(self._display, self._label)
        # Made last: a Progress refused for its other arguments leaves no log behind.
        self._log: Optional[RunLog] = None
        if log is not None:
            self._log = self._open_log(pathlib.Path(text_path("log", log)), if_exists)

    def _open_log(self, path: pathlib.Path, if_exists: str) -> RunLog:
        if self._save_folder is not None:
            copy = pathlib.Path(self._save_folder) / (self._label + ".csv")
            if os.path.realpath(copy) == os.path.realpath(path):
                raise ValueError(f"{path}: the log is where save={self._save_folder!r} would write "
                                 "the copy of the records: give the log or the save another folder")

        def take(run: RunRecords) -> None:
            try:
                self._records.load(run.generations, run.values, run.evaluations)
            except ValueError as error:
                raise ValueError(f"{run.path}: {error}") from None

        log = RunLog(path, self._label, self._sense, if_exists, adopt_sense=not self._sense_given,
                     take=take)
        self._sense = log.sense
        return log

    @classmethod
    def from_log(cls, path: Union[str, os.PathLike[str]], *, every: Optional[int] = None,
                 live: Union[bool, np.bool_, None] = None) -> Progress:
        """A Progress holding the records of the run log at ``path``, its label and sense, to draw
        or save them again; it does not write to that log (nor to any other)."""
        run = read_log(pathlib.Path(text_path("log", path)))
        progress = cls(run.label, every=every, live=live, sense=run.sense)
        try:
            progress._records.load(run.generations, run.values, run.evaluations)
        except ValueError as error:
            raise ValueError(f"{run.path}: {error}") from None
        return progress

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
        with self._lock:
            return self._records.generations.copy()

    @property
    def values(self) -> NDArray[np.float64]:
        """The recorded values, in order (a copy)."""
        with self._lock:
            return self._records.values.copy()

    @property
    def evaluations(self) -> NDArray[np.int64]:
        """The recorded evaluation counts, in order, -1 where unknown (a copy)."""
        with self._lock:
            return self._records.evaluations.copy()

    def snapshot(self) -> Tuple[NDArray[np.int64], NDArray[np.float64], NDArray[np.int64]]:
        """(generations, values, evaluations) as recorded so far, copies read at one moment: a
        record that another thread takes meanwhile is in all three or in none."""
        return self._records.snapshot()

    @property
    def last(self) -> Optional[Tuple[int, float]]:
        """(generation, value) of the last record, or None before the first."""
        with self._lock:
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
        one (gaps are fine). The value is a finite real number (anything with ``__float__`` but
        a bool or a complex), stored as a float64. ``evaluations``, where known, is the run's count
        of fitness evaluations so far, never falling. A rejected record raises TypeError or
        ValueError and changes nothing (nor writes to the log). An accepted one is stored and
        logged before any live draw, so an error in the draw (Ctrl-C) leaves it recorded.

        Records from several threads are taken one at a time, each checked against the one
        before: a thread whose generation is not above the last recorded one is refused.
        """
        if self._quiet:
            # The record's fast path: nothing to log or draw, so the store's own append, which
            # checks and stores in one native call that takes records one at a time (under the
            # GIL; a critical section without it), and no lock of ours. Measured with
            # `python bench/record_cost.py --callgrind`: 1.11 to 1.32 times the instructions of a
            # list.append((g, v)) on CPython 3.11 to 3.13, against 4.5 to 4.8 times by the clock
            # for the Python checks under the lock that it replaced.
            self._records.append(generation, value, evaluations)
            return
        # acquire/release in try/finally, not `with`: 0.11 us against 0.23 us (CPython 3.11).
        lock = self._lock
        lock.acquire()
        try:
            records = self._records
            log = self._log
            if log is not None:
                stored = records.check(generation, value, evaluations)
                count, size = records.count, log.size
                try:
                    log.append(*stored)
                    records.add(*stored)
                except BaseException:
                    # One step: a line written whose record was not stored (Ctrl-C landing
                    # between the two) is taken back, so the log holds what the records hold.
                    if records.count == count and log.size != size:
                        log.take_back()
                    raise
            else:
                records.append(generation, value, evaluations)
            count = records.count
            if not self._started:
                self._start()
        finally:
            lock.release()
        # Outside the records' lock: a frame holds its own. A record from another thread (a
        # parallel evaluator's) is stored only: under a window the main thread's next record or
        # draw shows it.
        display = self._display
        if display.live and display.draws_here():
            due = self._pacing.due(count)
            if due:
                self._on_due(due, count)

    def _start(self) -> None:
        """The first record: whether the run is live is read now (the backend may be chosen until
        then), and its time starts."""
        display = self._display
        live = display.is_live()
        self._quiet = not live and self._log is None
        self._pacing.start(events=live and display.kind() == "window", opening=live)
        self._started = True

    def _on_due(self, due: int, count: int) -> None:
        """Do what the pacing says is due, unless a frame or a save is under way (another
        thread's, or the one this record was made from): its picture, or the next frame, shows
        this record."""
        drawing = self._drawing
        if self._turns or not drawing.acquire(blocking=False):
            return
        self._turns += 1
        try:
            pacing = self._pacing
            if due == OPEN:
                self._open()
                due = pacing.due(count)
            if due == DRAW:
                self._frame()
            elif due == EVENTS:
                started = pacing.get_time()
                try:
                    self._display.handle_events(self._figure.shown)
                finally:
                    pacing.handled_events(started)
        finally:
            self._turns -= 1
            drawing.release()

    def _adopt_sense(self, sense: str, library: str) -> None:
        """The sense that ``library`` says its run has; an error if the user gave the other."""
        if self._sense_given and sense != self._sense:
            raise ValueError(f"{library} {'minimises' if sense == 'min' else 'maximises'} this run, "
                             f"but this Progress was made with sense={self._sense!r}")
        if sense != self._sense:
            self._relog(sense)
        self._sense = sense

    def _relog(self, sense: str) -> None:
        """The run log made anew with the sense a hook has learnt from its library.

        The log names its sense in its head, written at construction; until the first record it
        holds nothing but that head, written by this object, so it is replaced.
        """
        with self._lock:
            log = self._log
            if log is None:
                return
            if self._records.count:
                raise ValueError(f"{log.path}: the run's sense became {sense!r} after records "
                                 f"were logged with sense {self._sense!r}")
            log.close()
            # Only a head is there: taken over, the new head renamed onto it.
            self._log = RunLog(log.path, self._label, sense, "restart")

    # -- drawing --------------------------------------------------------------------------

    def draw(self) -> None:
        """Draw the window of the last 50 generations now, if live (else nothing happens, as
        from a thread other than the main one under a window or notebook backend)."""
        with self._drawing:
            self._turns += 1
            try:
                self._run_pending()
                if len(self) and self._display.is_live() and self._display.draws_here():
                    self._frame()
            finally:
                self._turns -= 1

    def _snapshot(self) -> Tuple[Column, int]:
        """What a frame draws: the column of the records in now, and their count."""
        generations, values, _ = self._records.snapshot()
        return Column(generations, values), len(generations)

    def _open(self) -> None:
        """The opening before the first frame (the imports, the window), timed apart."""
        pacing = self._pacing
        started = pacing.get_time()
        try:
            self._figure.open()
        finally:
            pacing.opened(started)

    def _frame(self) -> None:
        """A live frame of the records in now; under the drawing lock."""
        pacing = self._pacing
        if pacing.opening:
            self._open()
        column, count = self._snapshot()
        started = pacing.get_time()
        try:
            self._figure.frame(column, count)
        finally:
            pacing.drew(started)

    # -- saving and closing ---------------------------------------------------------------

    def save(self, folder: Union[str, os.PathLike[str]] = "results") -> pathlib.Path:
        """Write ``<folder>/<label>.png``, every recorded generation, 3840 x 2880 pixels at
        600 dpi whatever the window's size, and beside it ``<folder>/<label>.csv``, the records
        behind it in the run log's format; return the image's path.

        The folder is made (parents too). Where a window is shown, it then shows this image's
        picture of every recorded generation. The image is written beside the old one and renamed
        onto it, so a failed or interrupted save leaves the old image whole (and the records as
        they were); the error reaches the caller.
        """
        path = text_path("folder", folder)
        if not self._display.draws_here():
            raise RuntimeError("save() draws with pyplot, which a window or notebook backend allows "
                               "only in the main thread: save from the main thread (the records "
                               "are kept), or use a non-interactive backend such as Agg")
        with self._drawing:
            self._turns += 1
            try:
                self._run_pending()
                # What the image and the CSV hold: the records in now, one snapshot (a record
                # on the fast path takes no lock of ours).
                generations, values, evaluations = self._records.snapshot()
                count = len(generations)
                if not count:
                    raise ValueError("nothing recorded yet: there is no image to save")
                column = Column(generations, values)
                rows = (generations.tolist(), values.tolist(), evaluations.tolist())
                # No live draw of the last generation first: the saving call below draws every
                # generation on the same figure, and shows it where a window is.
                target = pathlib.Path(path)
                image = target / (self._label + ".png")
                copy = target / (self._label + ".csv")
                self._refuse_writing_over_a_log(image, copy)
                target.mkdir(parents=True, exist_ok=True)
                self._figure.save(column, count, image)
                write_records(copy, self._label, self._sense, *rows, saved_copy=True)
                return image
            finally:
                self._turns -= 1

    def _refuse_writing_over_a_log(self, *paths: pathlib.Path) -> None:
        """ValueError, before anything is written, where a file that save() writes would replace a
        run's log (this run's own, or another's): the rest of a run would go to an unlinked file."""
        own = None if self._log is None else os.path.realpath(self._log.path)
        for path in paths:
            if own is not None and os.path.realpath(path) == own:
                raise ValueError(f"{path}: is this run's own log, which save() never replaces: "
                                 "save into another folder")
            if is_run_log(path):
                raise ValueError(f"{path}: is a run log, which save() never replaces: save into "
                                 "another folder")

    def keep_open(self) -> None:
        """Keep the last picture on screen until the user closes its window.

        Only where a window is shown (a window backend, drawing live, the window not closed) and
        standard input is a terminal, as the main job does: it draws the last record if the window
        does not show it yet (with ``save=``, it saves there first and shows the saved image of
        every generation), prints "close the window to finish" and waits as ``plt.ioff();
        plt.show()`` does. Elsewhere (headless, in a notebook, input from a pipe or a file) it
        returns at once.
        """
        with self._drawing:
            count = len(self)
            if not count or not self._display.is_live():
                return
            if self._display.kind() != "window" or self._figure.shown is None:
                return
            if not stdin_is_terminal():
                return
            if self._save_folder is not None:
                # The picture kept is the saved image of every generation, and the with block's
                # end then has nothing left to save.
                self.save(self._save_folder)
            elif self._figure.showing != count:
                self._turns += 1
                try:
                    self._frame()
                finally:
                    self._turns -= 1
        # Outside the locks: records from other threads may still come while the window is open.
        keep_window_open()

    def close(self) -> None:
        """Close this object's figure and its run log, which then ends with ``# end``; recording
        and saving go on (on a new figure; a closed log refuses further records)."""
        self._close(None)

    def _close(self, stopped_by: Optional[Type[BaseException]]) -> None:
        try:
            with self._drawing:
                self._figure.close()
        finally:
            with self._lock:
                log = self._log
                if log is not None:
                    if stopped_by is None:
                        log.end()
                    else:
                        log.stop(stopped_by.__name__)

    def __enter__(self) -> Progress:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: object) -> None:
        """Save into the ``save=`` folder (if given and anything was recorded), however the block
        ends, then close: the log ends with ``# end``, or ``# stopped: <exception class name>``
        where an exception (Ctrl-C too) left the block. A failing save (or log write) while the
        block's own exception propagates leaves that exception first: the failure is added to it
        as a note."""
        try:
            if self._save_folder is not None and len(self) and not self._saved_whole():
                try:
                    self.save(self._save_folder)
                except Exception as failure:
                    if error is None:
                        raise
                    _add_note(error, f"and saving into {self._save_folder!r} failed: "
                              f"{type(failure).__name__}: {failure}")
        finally:
            try:
                self._close(kind)
            except Exception as failure:
                if error is None:
                    raise
                _add_note(error, f"and ending the run log failed: {type(failure).__name__}: "
                          f"{failure}")

    def _saved_whole(self) -> bool:
        """Whether the save= folder holds the image of every record already (keep_open saved it)."""
        assert self._save_folder is not None
        return self._figure.saved == (os.path.abspath(self._save_folder), len(self))

    # -- hooks ----------------------------------------------------------------------------

    def _add_pending(self, flush: Callable[[], None]) -> None:
        """Have ``flush`` called at the start of each draw() and save().

        A hook whose library has no end-of-run callback (Nevergrad's minimize) records the
        generation it is in, if any of it is unrecorded, there.
        """
        self._pending.append(flush)

    def _run_pending(self) -> None:
        for flush in self._pending:
            flush()

    def deap(self, *, best: Optional[str] = None) -> Any:
        """A ``deap.tools.Statistics`` to pass as ``stats=`` to eaSimple and its siblings.

        Each compile(population) is one generation, counted from 0 (DEAP records the initial
        population as generation 0). It records the best ``fitness.values[0]`` of the valid
        individuals: the minimum when the first fitness weight is negative, else the maximum,
        or as ``best`` ("min" or "max") says, which is then the sense; the logbook gets it in a
        column "best". The evaluations are the logbook's "nevals" summed, read from the DEAP
        algorithm's own count; compiled from a loop of one's own, they are the individuals whose
        fitness was set since the last compile (a clone shares its parent's). One Statistics
        records one call of a DEAP algorithm: a compile from a second call raises.
        """
        return _hooks.deap(self, best)

    def pymoo(self) -> Any:
        """A ``pymoo.core.callback.Callback`` for ``minimize(..., callback=...)``.

        It records ``algorithm.n_gen``, pymoo's own number for the generation (the one in
        ``res.history``, from 1), the objective of the first member of ``algorithm.opt`` and
        ``algorithm.evaluator.n_eval``. The sense is "min"; a problem of more than one
        objective is refused.
        """
        return _hooks.pymoo(self)

    def pygad(self) -> Callable[[Any], None]:
        """An ``on_generation`` function for ``pygad.GA``.

        It records ``ga.generations_completed`` and the highest fitness of that generation's
        population (PyGAD maximises: the sense is "max"), read from
        ``ga.last_generation_fitness``: up to date inside the hook, and no extra fitness calls
        as ``best_solution()`` would make. The evaluations are PyGAD's
        ``num_fitness_evaluations``, summed over the GA's run() calls (unknown with a PyGAD
        that lacks it). A fitness of more than one objective is refused.
        """
        return _hooks.pygad(self)

    def nevergrad(self, optimizer: Any, *, population: Optional[int] = None) -> None:
        """Register a "tell" callback on a Nevergrad optimizer.

        A generation is ``population`` tells (default: the optimizer's own population size where
        it has one, else ``optimizer.num_workers``). At the end of generation g, from 1, it
        records g, the lowest loss told since the callback was registered and the tells so far.
        A last generation cut short is recorded at the budget's last tell, or else at the next
        draw() or save(); if the run goes on after such a save, the rest of that generation is
        recorded with the next. The sense is "min"; multi-objective losses are refused. It works
        for ``optimizer.minimize(f)`` and for an ask/tell loop.
        """
        _hooks.nevergrad(self, optimizer, population)

    def cma(self, es: Any) -> None:
        """Call once per iteration of a ``cma.CMAEvolutionStrategy``, after tell, or pass it as
        ``callback=`` to ``cma.fmin2``.

        It records ``es.countiter`` (1 after the first tell), the best objective so far and
        ``es.countevals``. A new strategy (each restart of ``fmin2(..., restarts=k)``, BIPOP
        too) numbers on from the last generation recorded, and the value stays the best over
        all of them. The sense is "min".
        """
        if self._cma is None:
            self._cma = _hooks.CmaRuns(self)
        self._cma(es)



def _add_note(error: BaseException, note: str) -> None:
    """``note`` added to ``error``'s traceback (3.11+); before 3.11, which shows no notes, a
    warning says it."""
    add = getattr(error, "add_note", None)
    if add is not None:
        add(note)
    else:
        warnings.warn(note, RuntimeWarning, stacklevel=3)
