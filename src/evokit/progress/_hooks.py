"""The EA libraries' hooks: for each library, what it calls per generation and what it reads there.

Each library is imported only inside its own hook. The hooks record through the Progress they were
made by (anything with its ``record``, ``_adopt_sense`` and ``_add_pending``), so this module does
not depend on the Progress class. Every hook passes the library's own count of fitness evaluations.
"""
from __future__ import annotations

import importlib
import math
import sys
from typing import TYPE_CHECKING, Any, Callable, Dict, Optional, Tuple

import numpy as np

from evokit._records import check_count

if TYPE_CHECKING:
    from types import FrameType
    from typing import Protocol, SupportsFloat, SupportsIndex

    class Recorder(Protocol):
        def record(self, generation: SupportsIndex, value: SupportsFloat,
                   evaluations: Optional[SupportsIndex] = None) -> None: ...

        def _adopt_sense(self, sense: str, library: str) -> None: ...

        def _add_pending(self, flush: Callable[[], None]) -> None: ...


def single_objective(library: str, objectives: int) -> None:
    """Refuse a run of more than one objective: its "best" would be one point of a front."""
    if objectives > 1:
        raise ValueError(f"the {library} hook records single-objective runs: this run has "
                         f"{objectives} objectives")


# --- DEAP ------------------------------------------------------------------------------------


def deap(progress: Recorder, best: Optional[str]) -> Any:
    """A ``deap.tools.Statistics`` whose one column "best" records each compile as a generation."""
    if best not in (None, "min", "max"):
        raise ValueError(f"best must be 'min', 'max' or None, not {best!r}")
    if best is not None:
        progress._adopt_sense(best, f"DEAP (best={best!r})")
    tools = importlib.import_module("deap.tools")
    run = _DeapRun(progress, best)
    # The individuals themselves reach compile (the identity key): it needs their validity,
    # weights and fitness objects, not only their values.
    stats = tools.Statistics()
    stats.register("best", run.compile)
    return stats


class _DeapRun:
    """The one run that a Statistics made by ``Progress.deap()`` records."""

    def __init__(self, progress: Recorder, best: Optional[str]) -> None:
        self.progress = progress
        self.best = best
        self.generation = 0
        self.evaluations = 0
        # A fitness evaluated since the last compile holds a new ``wvalues`` tuple; DEAP's clone
        # of an individual shares its parent's (Fitness.__deepcopy__ copies the reference).
        # The tuples themselves are kept, so that their ids stay theirs.
        self.seen: Dict[int, Tuple[float, ...]] = {}
        # The call of a deap.algorithms algorithm that compiles (one per run), else None.
        self.caller: Optional[FrameType] = None

    def compile(self, population: Any) -> float:
        self.check_run()
        fitnesses = [ind.fitness for ind in population if ind.fitness.valid]
        now: Dict[int, Tuple[float, ...]] = {id(f.wvalues): f.wvalues for f in fitnesses}
        evaluations = self.evaluations + self.evaluated(now)
        value = math.nan
        if fitnesses:
            way = self.best
            if way is None:
                weight = fitnesses[0].weights[0]
                way = "min" if weight < 0 else "max"
                self.progress._adopt_sense(way, f"DEAP (first fitness weight {weight!r})")
            objectives = [fitness.values[0] for fitness in fitnesses]
            value = float(min(objectives) if way == "min" else max(objectives))
            self.progress.record(self.generation, value, evaluations)
        # Counted once the record is in: a refused one leaves the run where it was.
        self.generation += 1
        self.evaluations = evaluations
        self.seen = now
        return value

    def check_run(self) -> None:
        """Note the algorithm's call that compiles; a compile from a second call raises.

        A run is one call of an algorithm of ``deap.algorithms``; a loop of one's own may
        compile from any frame, so its compiles are all one run.
        """
        frame = sys._getframe(3)  # 0 is this method, 1 compile, 2 Statistics.compile
        # Out of deap.tools (Statistics, MultiStatistics) to the code that compiles.
        while frame.f_back is not None and _module(frame).startswith("deap.tools"):
            frame = frame.f_back
        algorithm = frame if _module(frame) == "deap.algorithms" else None
        if self.generation and algorithm is not self.caller:
            raise RuntimeError("this Statistics has recorded a run already: make a new one with "
                               "progress.deap() for each run, each with a Progress of its own")
        self.caller = algorithm

    def evaluated(self, now: Dict[int, Tuple[float, ...]]) -> int:
        """The fitness evaluations since the last compile."""
        # DEAP's algorithms log len(invalid_ind) as "nevals": eaMuPlusLambda and
        # eaMuCommaLambda compile only the survivors, so counting the population misses the
        # offspring evaluated and then dropped. eaGenerateUpdate compiles all it evaluates.
        invalid = None if self.caller is None else self.caller.f_locals.get("invalid_ind")
        if isinstance(invalid, list):
            return len(invalid)
        return sum(1 for key in now if key not in self.seen)


def _module(frame: FrameType) -> str:
    name = frame.f_globals.get("__name__", "")
    return name if isinstance(name, str) else ""


# --- pymoo -----------------------------------------------------------------------------------


def pymoo(progress: Recorder) -> Any:
    """A ``pymoo.core.callback.Callback`` recording ``algorithm.n_gen`` and the best objective."""
    callback_module = importlib.import_module("pymoo.core.callback")
    progress._adopt_sense("min", "pymoo")

    def notify(algorithm: Any) -> None:
        single_objective("pymoo", int(algorithm.problem.n_obj))
        progress.record(algorithm.n_gen, algorithm.opt[0].F[0], algorithm.evaluator.n_eval)

    callback = callback_module.Callback()
    callback.notify = notify
    return callback


# --- PyGAD -----------------------------------------------------------------------------------


def pygad(progress: Recorder) -> Callable[[Any], None]:
    """An ``on_generation`` for ``pygad.GA``, recording the generation's highest fitness."""
    importlib.import_module("pygad")
    progress._adopt_sense("max", "PyGAD")
    return _PygadRun(progress).on_generation


class _PygadRun:
    """PyGAD's count of evaluations, over all the run() calls of a GA.

    ``ga.num_fitness_evaluations`` counts the solutions evaluated by the current run() call; a
    second run() goes on with the generations, so its count is added to the earlier calls'.
    Each run() call sets ``ga.run_start_time`` anew: that tells the calls apart.
    """

    def __init__(self, progress: Recorder) -> None:
        self.progress = progress
        self.earlier = 0  # evaluations of the earlier run() calls
        self.count = 0  # the current call's count at the last generation
        self.started: object = None

    def on_generation(self, ga: Any) -> None:
        fitness = np.asarray(ga.last_generation_fitness, dtype=np.float64)
        if fitness.ndim == 2:  # one column per objective
            single_objective("PyGAD", fitness.shape[1])
            fitness = fitness[:, 0]
        if fitness.ndim != 1:
            raise ValueError("the PyGAD hook records single-objective runs: this fitness has "
                             f"shape {fitness.shape}")
        count = getattr(ga, "num_fitness_evaluations", None)  # absent from older PyGAD: unknown
        if not isinstance(count, (int, np.integer)) or isinstance(count, bool):
            self.progress.record(ga.generations_completed, fitness.max())
            return
        started = getattr(ga, "run_start_time", None)
        earlier = self.earlier if started == self.started else self.earlier + self.count
        self.progress.record(ga.generations_completed, fitness.max(), earlier + int(count))
        self.earlier, self.count, self.started = earlier, int(count), started


# --- Nevergrad -------------------------------------------------------------------------------


def nevergrad(progress: Recorder, optimizer: Any, population: Optional[int]) -> None:
    """Register a "tell" callback that records one generation per population of tells."""
    importlib.import_module("nevergrad")
    size = None if population is None else check_count("population", population)
    single_objective("Nevergrad", int(optimizer.num_objectives))
    progress._adopt_sense("min", "Nevergrad")
    run = _NevergradRun(progress, size)
    optimizer.register_callback("tell", run.on_tell)
    progress._add_pending(run.flush)


class _NevergradRun:
    """Generation g ends at tell g * population; a partial last generation is recorded too."""

    def __init__(self, progress: Recorder, population: Optional[int]) -> None:
        self.progress = progress
        # Meta-optimizers (CMA, NGOpt, ...) choose the optimizer they delegate to at the first
        # ask, so the population size is read at the first tell.
        self.size = population or 0
        self.best = math.inf
        self.told = 0  # tells seen, this one included
        self.recorded_tells = 0  # tells behind the last record
        self.recorded_generation = 0

    def on_tell(self, optimizer: Any, candidate: Any, loss: float) -> None:
        single_objective("Nevergrad", int(optimizer.num_objectives))
        if not self.size:
            self.size = _nevergrad_population(optimizer)
        self.best = min(self.best, float(loss))
        self.told = optimizer.num_tell + 1  # num_tell counts this tell only once it returns
        if self.told % self.size == 0:
            generation = self.told // self.size
            # A generation that a save recorded part of goes into the next record.
            if generation > self.recorded_generation:
                self.record(generation)
        elif self.told == optimizer.budget:
            self.flush()  # the run ends inside a generation: minimize() calls nothing after it

    def flush(self) -> None:
        """Record the tells since the last record as the (partial) generation they belong to."""
        if self.told > self.recorded_tells:
            self.record(max(-(-self.told // self.size), self.recorded_generation + 1))

    def record(self, generation: int) -> None:
        self.progress.record(generation, self.best, self.told)
        self.recorded_generation = generation
        self.recorded_tells = self.told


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
    return check_count("optimizer.num_workers", optimizer.num_workers)


# --- cma -------------------------------------------------------------------------------------


class CmaRuns:
    """The iterations of one or more ``CMAEvolutionStrategy`` runs, numbered on across restarts.

    ``cma.fmin2(..., restarts=k)`` makes a new strategy at each restart, whose ``countiter``
    starts again from 0; its ``countevals`` goes on from the last one's total (cma starts it at
    the ``verb_append`` option, which fmin sets to that total), where a strategy made by hand
    starts from 0.
    """

    def __init__(self, progress: Recorder) -> None:
        progress._adopt_sense("min", "cma")
        self.progress = progress
        self.es: Any = None  # the strategy of the last record
        self.iterations = 0  # generations recorded before the current strategy
        self.evaluations = 0  # evaluations to add to the current strategy's countevals
        self.last: Tuple[int, int] = (0, 0)  # (generation, evaluations) of the last record
        self.best = math.inf

    def __call__(self, es: Any) -> None:
        if es is not self.es:
            if self.es is not None:
                # fmin evaluates the last mean after the last callback of each run.
                self.best = min(self.best, float(self.es.best.f))
                # The count that the new strategy starts from, as cma sets it.
                start = es.opts.get("verb_append", 0) if hasattr(es, "opts") else 0
                if isinstance(start, bool) or not isinstance(start, (int, float)):
                    start = 0  # verb_append True or False: append to the files, count from 0
                self.iterations = self.last[0]
                self.evaluations = self.last[1] - max(0, int(start))
            self.es = es
        generation = self.iterations + int(es.countiter)
        evaluations = self.evaluations + int(es.countevals)
        self.best = min(self.best, float(es.best.f))
        self.progress.record(generation, self.best, evaluations)
        self.last = (generation, evaluations)

