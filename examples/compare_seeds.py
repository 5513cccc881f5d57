"""Run seeds of two pymoo algorithms in parallel and compare them live, then save the comparison.

    python examples/compare_seeds.py [FOLDER] [--seeds N] [--dask ADDRESS] [--save DIR]

Each run is one seeded pymoo minimisation of the 5-dimensional Rastrigin function, a genetic
algorithm ("GA") or differential evolution ("DE"), writing its records as it goes into the run
log ``FOLDER/<algorithm>/seed<k>.csv`` (default FOLDER: "runs"). The runs go to a
``concurrent.futures.ProcessPoolExecutor`` on this machine, or with ``--dask`` to the workers of
the Dask scheduler at ADDRESS (e.g. tcp://scheduler:8786), which must all see FOLDER. Meanwhile
this process draws the comparison of the two groups as their logs grow (in a window where there
is one), and saves it into DIR (default "results": ``best f.png`` and ``best f.csv``) once every
run has ended. A run that Dask retries after its worker died starts its log anew
(``if_exists="restart"``); the folder is made absolute here, so every worker writes where this
process reads.

``run`` is at module level so that worker processes can import it (this file's folder must be on
their ``sys.path``, e.g. through PYTHONPATH, for a Dask worker).
"""
from __future__ import annotations

import argparse
import contextlib
import multiprocessing
import os
import pathlib
from concurrent.futures import Executor, Future, ProcessPoolExecutor
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple

if TYPE_CHECKING:
    from evokit.compare import Comparison

LABEL = "best f"
ALGORITHMS = ("GA", "DE")
GENERATIONS = 25
POPULATION = 16
VARIABLES = 5

# One record as pymoo keeps it in res.history: (n_gen, opt[0].F[0], evaluator.n_eval).
Record = Tuple[int, float, int]
# The submitted runs, and their records once done, by (algorithm, seed).
Runs = Dict[Tuple[str, int], "Future[List[Record]]"]
Records = Dict[Tuple[str, int], List[Record]]


def log_path(folder: str, algorithm: str, seed: int) -> str:
    """Where the run of ``algorithm`` with ``seed`` writes its log: a group folder per algorithm."""
    return os.path.join(folder, algorithm, f"seed{seed}.csv")


def run(folder: str, algorithm: str, seed: int) -> List[Record]:
    """One seeded pymoo run, logged through Progress's pymoo hook; returns pymoo's own record of
    it, one (n_gen, best objective, evaluations) per generation, read from ``res.history``."""
    from pymoo.algorithms.soo.nonconvex.de import DE
    from pymoo.algorithms.soo.nonconvex.ga import GA
    from pymoo.optimize import minimize
    from pymoo.problems import get_problem

    from evokit.progress import Progress

    kinds: Dict[str, Callable[..., Any]] = {"GA": GA, "DE": DE}
    with Progress(LABEL, log=log_path(folder, algorithm, seed), live=False,
                  if_exists="restart") as progress:
        result = minimize(get_problem("rastrigin", n_var=VARIABLES),
                          kinds[algorithm](pop_size=POPULATION), ("n_gen", GENERATIONS),
                          seed=seed, save_history=True, callback=progress.pymoo(), verbose=False)
    return [(int(entry.n_gen), float(entry.opt[0].F[0]), int(entry.evaluator.n_eval))
            for entry in result.history]


def submit_all(pool: Executor, folder: str, seeds: Sequence[int]) -> Runs:
    """Every (algorithm, seed) run submitted to ``pool``, by (algorithm, seed)."""
    return {(algorithm, seed): pool.submit(run, folder, algorithm, seed)
            for algorithm in ALGORITHMS for seed in seeds}


def watch(comparison: Comparison, futures: Runs) -> Records:
    """Draw ``comparison`` live until every future is done; their results, by (algorithm, seed).
    A run that failed raises here."""
    comparison.watch(lambda: all(future.done() for future in futures.values()))
    return {key: future.result() for key, future in futures.items()}


def compare(folder: str, seeds: Sequence[int], *, dask: Optional[str] = None,
            save: str = "results", live: Optional[bool] = None) -> Tuple[pathlib.Path, Records]:
    """Run every (algorithm, seed) in a process pool, or on the Dask scheduler at ``dask``, while
    drawing their comparison live; save it into ``save``. The saved PNG's path, and pymoo's
    records of the runs by (algorithm, seed)."""
    from evokit.compare import Comparison

    folder = os.path.abspath(folder)     # not each worker's own working folder
    os.makedirs(folder, exist_ok=True)   # the comparison takes up group folders as they come
    comparison = Comparison.from_folder(folder, live=live)
    try:
        with contextlib.ExitStack() as stack:
            pool: Executor
            if dask:
                from distributed import Client

                # The client's executor is a concurrent.futures.Executor: the same code on Dask.
                client = stack.enter_context(Client(dask))  # type: ignore[no-untyped-call]
                pool = stack.enter_context(client.get_executor())
            else:
                # spawn: each worker starts from this process's sys.path, on every platform and
                # version (3.14's forkserver would keep the sys.path of its own first start).
                spawn = multiprocessing.get_context("spawn")
                pool = stack.enter_context(ProcessPoolExecutor(mp_context=spawn))
            records = watch(comparison, submit_all(pool, folder, seeds))
        return comparison.save(save), records
    finally:
        comparison.close()


def main(argv: Optional[Sequence[str]] = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", nargs="?", default="runs")
    parser.add_argument("--seeds", type=int, default=4, help="seeds per algorithm (default 4)")
    parser.add_argument("--dask", metavar="ADDRESS", help="the Dask scheduler to run on")
    parser.add_argument("--save", metavar="DIR", default="results",
                        help="where the comparison's PNG and CSV go (default results)")
    args = parser.parse_args(argv)
    image, _ = compare(args.folder, range(args.seeds), dask=args.dask, save=args.save)
    print(image)


if __name__ == "__main__":
    main()
