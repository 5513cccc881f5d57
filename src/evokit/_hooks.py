"""The EA libraries' hooks: for each library, what it calls per generation and what it reads there.

Each library is imported only inside its own hook. The hooks record through the Progress they were
made by (anything with its ``record``), so this module does not depend on the Progress class.
"""
from __future__ import annotations

import importlib
import math
from typing import TYPE_CHECKING, Any, Callable, Optional

import numpy as np

from evokit._records import check_count

if TYPE_CHECKING:
    from typing import Protocol, SupportsFloat, SupportsIndex

    class Recorder(Protocol):
        def record(self, generation: SupportsIndex, value: SupportsFloat) -> None: ...


def deap(progress: Recorder, best: Optional[str]) -> Any:
    """A ``deap.tools.Statistics`` whose one column "best" records each compile as a generation."""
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
        progress.record(generation, value)
        return float(value)

    # The individuals themselves reach best_of (the identity key): it needs their validity
    # and weights, not only their values.
    stats = tools.Statistics()
    stats.register("best", best_of)
    return stats


def pymoo(progress: Recorder) -> Any:
    """A ``pymoo.core.callback.Callback`` recording ``algorithm.n_gen`` and the best objective."""
    callback_module = importlib.import_module("pymoo.core.callback")

    def notify(algorithm: Any) -> None:
        progress.record(algorithm.n_gen, algorithm.opt[0].F[0])

    callback = callback_module.Callback()
    callback.notify = notify
    return callback


def pygad(progress: Recorder) -> Callable[[Any], None]:
    """An ``on_generation`` for ``pygad.GA``, recording the generation's highest fitness."""
    importlib.import_module("pygad")

    def on_generation(ga: Any) -> None:
        fitness = np.asarray(ga.last_generation_fitness, dtype=np.float64)
        if fitness.ndim != 1:
            raise ValueError("the PyGAD hook records single-objective runs: this fitness has "
                             f"shape {fitness.shape}")
        progress.record(ga.generations_completed, fitness.max())

    return on_generation


def nevergrad(progress: Recorder, optimizer: Any, population: Optional[int]) -> None:
    """Register a "tell" callback that records one generation per population of tells."""
    importlib.import_module("nevergrad")
    # Meta-optimizers (CMA, NGOpt, ...) choose the optimizer they delegate to at the first ask,
    # so the population size is read at the first tell.
    size = [0 if population is None else check_count("population", population)]
    best = [math.inf]

    def on_tell(optimizer: Any, candidate: Any, loss: float) -> None:
        if not size[0]:
            size[0] = _nevergrad_population(optimizer)
        best[0] = min(best[0], float(loss))
        told = optimizer.num_tell + 1  # num_tell counts this tell only once it returns
        if told % size[0] == 0:
            progress.record(told // size[0] - 1, best[0])

    optimizer.register_callback("tell", on_tell)


def cma(progress: Recorder, es: Any) -> None:
    """One record per iteration of a ``cma.CMAEvolutionStrategy``, called after its tell."""
    progress.record(es.countiter, es.best.f)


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
