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
:meth:`Progress.cma`. The libraries are imported only inside their hook, and matplotlib.pyplot
and ``evokit.evotrak`` only when the object first draws or saves, so that a backend can still be
chosen after this module is imported.
"""
from __future__ import annotations

import functools
import importlib
import math
import numbers
import operator
import os
import pathlib
import time
from types import ModuleType
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Tuple, Union, cast

import numpy as np

if TYPE_CHECKING:
    from typing import SupportsFloat, SupportsIndex

    from numpy.typing import NDArray

__all__ = ["LIVE_SHARE", "MAX_GENERATION", "Progress"]

#: With ``every=None``, the share of the run's wall time that live drawing may take.
LIVE_SHARE = 0.1

#: The largest generation number accepted: the saved image spans every number from 0 to the last.
MAX_GENERATION = 10**7

# A first guess at a live draw's cost, before one has been measured: evotrak pauses 0.1 s at each.
_FIRST_DRAW_COST = 0.15

# The default spacing aims at this part of LIVE_SHARE, so that a draw dearer than the last one
# measured (the estimate of the next) still leaves the run within the share.
_AIM = 0.9

# Backends that draw for nobody: live drawing would cost its pauses and show nothing.
_HEADLESS = frozenset(["agg", "pdf", "svg", "ps", "pgf", "cairo", "template"])

# The notebook's inline backend, under the names matplotlib and IPython have used for it.
_INLINE = frozenset([
    "module://matplotlib_inline.backend_inline",
    "module://ipykernel.pylab.backend_inline",
    "inline",
])


class _Column:
    """What evotrak reads as its ValueSet: one row per generation number, 0 to the last recorded.

    Only the records are stored; a slice of rows is built when evotrak asks for it, with the
    generations between two records on the straight line joining them (a column with NaN between
    its values would draw nothing) and NaN before the first record. So a live draw costs the 50
    rows of its window, whatever the generation numbers.
    """

    def __init__(self, generations: NDArray[np.int64], values: NDArray[np.float64]) -> None:
        self._generations = generations
        self._values = values
        self.shape: Tuple[int, int] = (int(generations[-1]) + 1, 1)

    def __getitem__(self, rows: slice) -> NDArray[np.float64]:
        if not isinstance(rows, slice):
            raise TypeError("a recorded column is read by slices of rows")
        start, stop, step = rows.indices(self.shape[0])
        wanted = np.arange(start, stop, step, dtype=np.int64)
        if step != 1 or wanted.size == 0:
            # evotrak slices with step None; anything else is answered exactly too.
            return self._rows(wanted)
        # Only the records around the window take part: a live draw stays 50 rows of work.
        low = max(int(np.searchsorted(self._generations, start, side="right")) - 1, 0)
        high = int(np.searchsorted(self._generations, stop - 1, side="left")) + 1
        return self._rows(wanted, low, high)

    def _rows(self, wanted: NDArray[np.int64], low: int = 0,
              high: Optional[int] = None) -> NDArray[np.float64]:
        generations = self._generations[low:high]
        values = self._values[low:high]
        column: NDArray[np.float64] = np.interp(
            wanted.astype(np.float64), generations.astype(np.float64), values,
            left=np.nan, right=np.nan)
        # The recorded rows carry the recorded values bit for bit, not an interpolation of them.
        if wanted.size and generations.size:
            first = int(wanted[0])
            if wanted.size == 1 or int(wanted[1]) - first == 1:
                inside = (generations >= first) & (generations <= int(wanted[-1]))
                column[generations[inside] - first] = values[inside]
        return column.reshape(-1, 1)


def _pyplot() -> ModuleType:
    import matplotlib.pyplot as plt

    return plt


def _evotrak() -> Callable[..., Any]:
    from evokit.evotrak import evotrak

    return evotrak


def _backend() -> str:
    import matplotlib

    return str(matplotlib.get_backend())


def _check_label(label: object) -> str:
    if not isinstance(label, str):
        raise TypeError(f"label must be a str, not {type(label).__name__}")
    if not label:
        raise ValueError("label must not be empty: it is the image's file name")
    separators = [sep for sep in ("/", os.sep, os.altsep) if sep]
    if any(sep in label for sep in separators) or "\0" in label:
        raise ValueError(f"label {label!r} holds a path separator or NUL: it is the image's file name "
                         "and the folder is given to save()")
    return label


def _integer(name: str, value: object) -> int:
    """An int, a numpy integer or anything with __index__, but not a bool; else TypeError."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not a bool")
    try:
        return operator.index(cast(Any, value))
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _check_count(name: str, value: object) -> int:
    count = _integer(name, value)
    if count < 1:
        raise ValueError(f"{name} must be 1 or more, not {count}")
    return count


def _check_value(value: object) -> float:
    """The value as a float64, exactly as given, or TypeError / ValueError."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("value must be a real number, not a bool")
    number: float
    if isinstance(value, np.ndarray):
        if value.ndim != 0:
            raise TypeError(f"value must be a scalar, not an array of shape {value.shape}: "
                            "record the best value itself (for example values.min())")
        if value.dtype.kind not in "iuf":
            raise TypeError(f"value must be a real number, not an array of dtype {value.dtype}")
        number = float(value)
    elif isinstance(value, np.generic):
        if value.dtype.kind not in "iuf":
            raise TypeError(f"value must be a real number, not {type(value).__name__}")
        number = float(cast(Any, value))
    elif isinstance(value, numbers.Real):
        try:
            number = float(value)
        except OverflowError:
            raise ValueError(f"value {value!r} is too large for a float64") from None
    else:
        raise TypeError(f"value must be a real number (int, float, numpy scalar or 0-d array), "
                        f"not {type(value).__name__}")
    if not math.isfinite(number):
        raise ValueError(f"value must be finite, not {number!r}: nothing was recorded")
    return number


class Progress:
    """The progress of one run: (generation, value) records, drawn live and saved with evotrak.

    ``label`` is the legend text and the image's file name stem. ``every=k`` draws live at most
    at every k-th record; by default live drawing is spaced so that it takes about ``LIVE_SHARE``
    of the run's wall time. ``live`` True or False forces live drawing on or off; by default it is
    on only under an interactive matplotlib backend or a notebook's inline backend.
    """

    def __init__(self, label: str = "best objective", *, every: Optional[int] = None,
                 live: Optional[bool] = None) -> None:
        self._label = _check_label(label)
        self._every = None if every is None else _check_count("every", every)
        if live is not None and not isinstance(live, bool):
            raise TypeError(f"live must be True, False or None, not {type(live).__name__}")
        self._live = live
        self._generations: NDArray[np.int64] = np.empty(16, dtype=np.int64)
        self._values: NDArray[np.float64] = np.empty(16, dtype=np.float64)
        self._count = 0
        self._figure: Any = None
        self._inline: Optional[bool] = None
        self._display: Any = None          # the notebook's display handle, once shown
        self._display_cell: Any = None     # the execution count of the cell that shows it
        self._drawn = 0                    # records present at the last live draw
        self._started = 0.0                # perf_counter time of the first record
        self._drawing = 0.0                # seconds spent in live draws so far
        self._cost = _FIRST_DRAW_COST      # the last live draw's cost, the estimate of the next one

    # -- reading --------------------------------------------------------------------------

    @property
    def label(self) -> str:
        return self._label

    @property
    def generations(self) -> NDArray[np.int64]:
        """The recorded generation numbers, in order (a copy)."""
        return self._generations[:self._count].copy()

    @property
    def values(self) -> NDArray[np.float64]:
        """The recorded values, in order (a copy)."""
        return self._values[:self._count].copy()

    @property
    def last(self) -> Optional[Tuple[int, float]]:
        """(generation, value) of the last record, or None before the first."""
        if not self._count:
            return None
        return int(self._generations[self._count - 1]), float(self._values[self._count - 1])

    def __len__(self) -> int:
        return self._count

    def __repr__(self) -> str:
        last = self.last
        tail = "" if last is None else f", last generation {last[0]}: {last[1]!r}"
        return f"<Progress {self._label!r}: {self._count} records{tail}>"

    # -- recording ------------------------------------------------------------------------

    def record(self, generation: SupportsIndex, value: SupportsFloat) -> None:
        """Record the library's ``value`` for its generation number ``generation``.

        Generation numbers are integers from 0 to MAX_GENERATION, each above the last recorded
        one (gaps are fine). The value is a finite real scalar, stored as given. A rejected
        record raises and changes nothing.
        """
        number = self._check_generation(generation)
        stored = _check_value(value)
        if self._count == self._generations.size:
            self._grow()
        self._generations[self._count] = number
        self._values[self._count] = stored
        # Counted last: an interruption before this line leaves the record out, never half in.
        self._count += 1
        if self._count == 1:
            self._started = time.perf_counter()
        if self._due():
            self._draw_live()

    def _check_generation(self, generation: object) -> int:
        number = _integer("generation", generation)
        if number < 0:
            raise ValueError(f"generation must be 0 or more, not {number}")
        if number > MAX_GENERATION:
            raise ValueError(f"generation {number} is above MAX_GENERATION ({MAX_GENERATION}): "
                             "the image would span every generation number up to it")
        if self._count:
            last = int(self._generations[self._count - 1])
            if number <= last:
                word = "repeats" if number == last else "goes back from"
                raise ValueError(f"generation {number} {word} the last recorded generation {last}: "
                                 "each record needs a higher generation number")
        return number

    def _grow(self) -> None:
        size = 2 * self._generations.size
        generations = np.empty(size, dtype=np.int64)
        values = np.empty(size, dtype=np.float64)
        generations[:self._count] = self._generations[:self._count]
        values[:self._count] = self._values[:self._count]
        self._generations, self._values = generations, values

    # -- drawing --------------------------------------------------------------------------

    def _is_live(self) -> bool:
        if self._live is None:
            # The notebook's inline backend is not among the headless ones: it draws under the cell.
            self._live = _backend().lower() not in _HEADLESS
        return self._live

    def _due(self) -> bool:
        if not self._is_live():
            return False
        if self._every is not None:
            return self._count % self._every == 0
        # A draw now, and the draw of the last generation that save() makes, must keep live
        # drawing within LIVE_SHARE of the time since the first record.
        elapsed = time.perf_counter() - self._started
        return self._drawing + 2.0 * self._cost <= _AIM * LIVE_SHARE * (elapsed + 2.0 * self._cost)

    def draw(self) -> None:
        """Draw the window of the last 50 generations now, if live (else nothing happens)."""
        if self._count and self._is_live():
            self._draw_live()

    def _column(self) -> _Column:
        return _Column(self._generations[:self._count], self._values[:self._count])

    def _own_figure(self, plt: ModuleType) -> Any:
        """This object's figure, made current; a new one if it was closed (its window, say)."""
        figure = self._figure
        number = getattr(figure, "number", None)
        if figure is not None and number is not None and plt.fignum_exists(number):
            if plt.figure(number) is figure:
                return figure
        self._figure = plt.figure()
        return self._figure

    def _is_inline(self) -> bool:
        if self._inline is None:
            self._inline = _backend().lower() in _INLINE
        return self._inline

    def _call(self, saving: bool, folder: str = "") -> None:
        """One evotrak call on this object's figure: the live window, or the saved image."""
        plt = _pyplot()
        evotrak = _evotrak()
        figure = self._own_figure(plt)
        column = self._column()
        call: Callable[[], None]
        if saving:
            call = functools.partial(evotrak, column, self._label, True, None, save_path=folder)
        else:
            generation = int(self._generations[self._count - 1]) + 1
            call = functools.partial(evotrak, column, self._label, False, None, generation)
        if self._is_inline():
            self._call_inline(plt, figure, call, update=not saving or self._display is not None)
            return
        interactive = plt.isinteractive()
        if not interactive:
            plt.ion()  # else evotrak's show() would block the run until the window is closed
        try:
            call()
        finally:
            if not interactive:
                plt.ioff()

    def _call_inline(self, plt: ModuleType, figure: Any, call: Callable[[], None],
                     update: bool) -> None:
        """Under the notebook's inline backend: one image under the cell, updated in place.

        evotrak's pause and show each display the current figures; those outputs are captured,
        the one of this figure updates the display handle and the others (figures of the user's
        that show() displayed and closed) go out as they would have.
        """
        capture = importlib.import_module("IPython.utils.capture")
        display_module = importlib.import_module("IPython.display")
        with capture.capture_output(stdout=False, stderr=False, display=True) as captured:
            call()
        outputs: List[Any] = list(captured.outputs)
        ours = outputs.pop() if outputs else None
        for other in outputs:
            display_module.display(other.data, metadata=other.metadata, raw=True)
        if update:
            self._show_inline(display_module, figure if ours is None else ours)
        if plt.fignum_exists(getattr(figure, "number", -1)):
            plt.close(figure)  # else the end of the cell would display it once more

    def _show_inline(self, display_module: Any, shown: Any) -> None:
        ipython = importlib.import_module("IPython").get_ipython()
        cell = getattr(ipython, "execution_count", None)
        raw = hasattr(shown, "data")
        data = shown.data if raw else shown
        metadata = shown.metadata if raw else None
        if self._display is None or cell != self._display_cell:
            self._display = display_module.display(data, metadata=metadata, raw=raw, display_id=True)
            self._display_cell = cell
        else:
            self._display.update(data, metadata=metadata, raw=raw)

    def _draw_live(self) -> None:
        started = time.perf_counter()
        self._call(saving=False)
        ended = time.perf_counter()
        self._drawn = self._count
        cost = ended - started
        self._drawing += cost
        self._cost = cost

    # -- saving and closing ---------------------------------------------------------------

    def save(self, folder: Union[str, os.PathLike[str]] = "results") -> pathlib.Path:
        """Write ``<folder>/<label>.png``, every recorded generation at 600 dpi; return its path.

        The folder is made (parents too). When live, the last recorded generation is drawn
        first if it has not been yet.
        """
        path = os.fspath(folder)
        if not isinstance(path, str):
            raise TypeError(f"folder must be a str or os.PathLike[str], not {type(folder).__name__}")
        if not self._count:
            raise ValueError("nothing recorded yet: there is no image to save")
        if self._drawn != self._count and self._is_live():
            self._draw_live()
        target = pathlib.Path(path)
        target.mkdir(parents=True, exist_ok=True)
        self._call(saving=True, folder=os.path.join(path, ""))
        return target / (self._label + ".png")

    def close(self) -> None:
        """Close this object's figure; recording and saving go on (on a new figure)."""
        figure, self._figure = self._figure, None
        if figure is not None:
            _pyplot().close(figure)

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
        if best not in (None, "min", "max"):
            raise ValueError(f"best must be 'min', 'max' or None, not {best!r}")
        tools = importlib.import_module("deap.tools")
        calls = [0]

        def best_of(population: Any) -> float:
            generation = calls[0]
            calls[0] += 1
            fitnesses = [ind.fitness for ind in population if ind.fitness.valid]
            if not fitnesses:
                return math.nan
            way = best or ("min" if fitnesses[0].weights[0] < 0 else "max")
            objectives = [fitness.values[0] for fitness in fitnesses]
            value = min(objectives) if way == "min" else max(objectives)
            self.record(generation, value)
            return float(value)

        # The individuals themselves reach best_of (the identity key): it needs their validity
        # and weights, not only their values.
        stats = tools.Statistics()
        stats.register("best", best_of)
        return stats

    def pymoo(self) -> Any:
        """A ``pymoo.core.callback.Callback`` for ``minimize(..., callback=...)``.

        It records ``algorithm.n_gen``, pymoo's own number for the generation (the one in
        ``res.history``, from 1), and the objective of the first member of ``algorithm.opt``.
        """
        callback_module = importlib.import_module("pymoo.core.callback")

        def notify(algorithm: Any) -> None:
            self.record(algorithm.n_gen, algorithm.opt[0].F[0])

        callback = callback_module.Callback()
        callback.notify = notify
        return callback

    def pygad(self) -> Callable[[Any], None]:
        """An ``on_generation`` function for ``pygad.GA``.

        It records ``ga.generations_completed`` and the highest fitness of that generation's
        population (PyGAD maximises), read from ``ga.last_generation_fitness``: up to date inside
        the hook, and no extra fitness calls as ``best_solution()`` would make.
        """
        importlib.import_module("pygad")

        def on_generation(ga: Any) -> None:
            fitness = np.asarray(ga.last_generation_fitness, dtype=np.float64)
            if fitness.ndim != 1:
                raise ValueError("the PyGAD hook records single-objective runs: this fitness has "
                                 f"shape {fitness.shape}")
            self.record(ga.generations_completed, fitness.max())

        return on_generation

    def nevergrad(self, optimizer: Any, *, population: Optional[int] = None) -> None:
        """Register a "tell" callback on a Nevergrad optimizer.

        A generation is ``population`` tells (default: the optimizer's own population size where
        it has one, else ``optimizer.num_workers``). At the end of generation g, from 0, it
        records g and the lowest loss told since the callback was registered. It works for
        ``optimizer.minimize(f)`` and for an ask/tell loop.
        """
        importlib.import_module("nevergrad")
        # Meta-optimizers (CMA, NGOpt, ...) choose the optimizer they delegate to at the first ask,
        # so the population size is read at the first tell.
        size = [0 if population is None else _check_count("population", population)]
        best = [math.inf]

        def on_tell(optimizer: Any, candidate: Any, loss: float) -> None:
            if not size[0]:
                size[0] = _nevergrad_population(optimizer)
            best[0] = min(best[0], float(loss))
            told = optimizer.num_tell + 1  # num_tell counts this tell only once it returns
            if told % size[0] == 0:
                self.record(told // size[0] - 1, best[0])

        optimizer.register_callback("tell", on_tell)

    def cma(self, es: Any) -> None:
        """Call once per iteration of a ``cma.CMAEvolutionStrategy`` ask/tell loop, after tell.

        It records ``es.countiter`` (1 after the first tell) and ``es.best.f``, the best
        objective so far.
        """
        self.record(es.countiter, es.best.f)


def _nevergrad_population(optimizer: Any) -> int:
    """The population size of the optimizer, or of the one it delegates to, else its workers."""
    current = optimizer
    for _ in range(8):  # meta-optimizers nest a few levels at most
        for owner, name in ((current, "llambda"), (current, "_popsize"),
                            (getattr(current, "popsize", None), "llambda")):
            size = getattr(owner, name, None)
            if isinstance(size, (int, np.integer)) and not isinstance(size, bool) and size >= 1:
                return int(size)
        inner = getattr(current, "_optim", None)
        if inner is None or inner is current:
            break
        current = inner
    return _check_count("optimizer.num_workers", optimizer.num_workers)
