"""The measures by which the field compares algorithms, as pure functions of numpy arrays: a run's
final best-so-far (at its end or at a budget), the runtime to reach each target and the expected
running time (ERT), the empirical distribution of runtimes over (run, target) pairs, rank-sum tests
between groups with Holm's adjustment, the Vargha-Delaney A12 effect size, and ranks across
problems with Friedman's test. Nothing here reads a file or draws; scipy is imported only by the
functions that test.

"Better" follows the sense: lower for "min", higher for "max".
"""
from __future__ import annotations

import dataclasses
import importlib
import math
from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple

import numpy as np

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["FinalRow", "TestRow", "a12", "ecdf", "ert", "final_best", "final_row", "friedman",
           "holm", "mean_ranks", "pairwise_tests", "reached_at"]


def _stats() -> Any:
    """scipy.stats, or an ImportError saying how to install it."""
    try:
        stats = importlib.import_module("scipy.stats")
    except ImportError:
        raise ImportError("the report's tests are scipy's, which is not installed: pip install "
                          "scipy (or evokit[report])") from None
    return stats


def _best(values: NDArray[np.float64], sense: str) -> float:
    return float(values.min() if sense == "min" else values.max())


def final_best(xs: NDArray[np.int64], values: NDArray[np.float64], sense: str,
               budget: Optional[float] = None, finished: bool = False) -> Optional[float]:
    """A run's best-so-far at its end, or at x <= ``budget``; None where it is not known there.

    At a budget a run is known from its first record on, up to its last record, and beyond that
    only if it finished: a run stopped or still running before the budget has no value there.
    """
    if not values.size:
        return None
    if budget is None:
        return _best(values, sense)
    kept = xs <= budget
    if not kept[0] or (not finished and xs[-1] < budget):
        return None
    return _best(values[kept], sense)


@dataclasses.dataclass
class FinalRow:
    """Statistics of one group's final best-so-far values over its runs."""

    runs: int
    median: float
    q25: float
    q75: float
    mean: float
    std: float
    best: float
    worst: float


def final_row(finals: NDArray[np.float64], sense: str) -> FinalRow:
    """The quartiles (numpy.percentile's default method), mean, std (ddof=1), best and worst."""
    q25, median, q75 = np.percentile(finals, [25, 50, 75])
    std = float(np.std(finals, ddof=1)) if finals.size > 1 else math.nan
    worst = "max" if sense == "min" else "min"
    return FinalRow(int(finals.size), float(median), float(q25), float(q75),
                    float(np.mean(finals)), std, _best(finals, sense), _best(finals, worst))


def reached_at(evaluations: NDArray[np.int64], values: NDArray[np.float64], sense: str,
               targets: Sequence[float]) -> NDArray[np.float64]:
    """For each target, the evaluations of the run's first record whose best-so-far is at or
    beyond it (<= for "min", >= for "max"); inf where the run never reaches it."""
    hits = np.full(len(targets), math.inf)
    if not values.size:
        return hits
    if sense == "min":
        best = np.minimum.accumulate(values)
        # best falls: the first index where best <= t, found on the rising -best.
        first = np.searchsorted(-best, -np.asarray(targets, np.float64), side="left")
    else:
        best = np.maximum.accumulate(values)
        first = np.searchsorted(best, np.asarray(targets, np.float64), side="left")
    reached = first < values.size
    hits[reached] = evaluations[first[reached]]
    return hits


def ert(hits: NDArray[np.float64], last: NDArray[np.int64]) -> Tuple[NDArray[np.int64],
                                                                     NDArray[np.float64]]:
    """Per target (columns of ``hits``, one row per run), the successes and the expected running
    time: the evaluations to reach it summed over the runs that did, plus ``last`` (each run's
    last evaluations) over those that did not, divided by the successes; inf without one."""
    reached = np.isfinite(hits)
    successes = np.count_nonzero(reached, axis=0)
    spent = np.where(reached, hits, last[:, None].astype(np.float64)).sum(axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):
        expected = np.where(successes > 0, spent / np.maximum(successes, 1), math.inf)
    return successes.astype(np.int64), expected.astype(np.float64)


def ecdf(hits: NDArray[np.float64], start: int, end: int) -> Tuple[NDArray[np.int64],
                                                                   NDArray[np.int64]]:
    """The pairs reached by each evaluation count: at ``start`` (the runs' first evaluations), at
    each count where a pair is first reached, and at ``end`` (their last). ``hits`` holds one
    value per (run, target) pair, inf where never reached."""
    reached = np.sort(hits[np.isfinite(hits)]).astype(np.int64)
    xs = np.unique(np.concatenate([[start, end], reached]).astype(np.int64))
    counts = np.searchsorted(reached, xs, side="right")
    return xs, counts.astype(np.int64)


def a12(a: NDArray[np.float64], b: NDArray[np.float64], sense: str) -> float:
    """Vargha and Delaney's A12: P(a value of ``a`` is better than one of ``b``) + P(tie) / 2."""
    left, right = a[:, None], b[None, :]
    better = left < right if sense == "min" else left > right
    ties = left == right
    return float((np.count_nonzero(better) + 0.5 * np.count_nonzero(ties)) / (a.size * b.size))


def holm(p: Sequence[float]) -> NDArray[np.float64]:
    """Holm's step-down adjustment of the p-values of a family of tests, in their order."""
    values = np.asarray(p, np.float64)
    count = values.size
    order = np.argsort(values, kind="stable")
    scaled = (count - np.arange(count)) * values[order]
    adjusted = np.empty(count)
    adjusted[order] = np.minimum(np.maximum.accumulate(scaled), 1.0)
    return adjusted


@dataclasses.dataclass
class TestRow:
    """One pair of groups: the rank-sum test of their finals and the effect size."""

    __test__ = False   # not a test class, for pytest's collection

    group_a: str
    group_b: str
    u: float
    p: float
    p_holm: float
    a12: float


def pairwise_tests(finals: Sequence[Tuple[str, NDArray[np.float64]]], sense: str) -> List[TestRow]:
    """Every pair of groups (group_a before group_b by name): scipy's two-sided Mann-Whitney U
    (its default method), Holm's adjustment over all pairs, and A12 of group_a over group_b."""
    stats = _stats()
    ordered = sorted(finals, key=lambda item: item[0])
    rows: List[TestRow] = []
    for index, (name_a, a) in enumerate(ordered):
        for name_b, b in ordered[index + 1:]:
            result = stats.mannwhitneyu(a, b, alternative="two-sided")
            rows.append(TestRow(name_a, name_b, float(result.statistic), float(result.pvalue),
                                math.nan, a12(a, b, sense)))
    for row, adjusted in zip(rows, holm([row.p for row in rows]).tolist()):
        row.p_holm = adjusted
    return rows


def mean_ranks(medians: NDArray[np.float64], sense: str) -> NDArray[np.float64]:
    """Each group's (column's) mean rank over the problems (rows): 1 the best, ties averaged."""
    stats = _stats()
    keyed = medians if sense == "min" else -medians
    ranks: NDArray[np.float64] = np.asarray(stats.rankdata(keyed, axis=1), np.float64)
    means: NDArray[np.float64] = ranks.mean(axis=0)
    return means


def friedman(medians: NDArray[np.float64]) -> Tuple[float, float]:
    """scipy's Friedman test over the groups (columns), the problems (rows) its blocks."""
    stats = _stats()
    with np.errstate(all="ignore"):   # all medians tied: nan, as scipy says, without a warning
        result = stats.friedmanchisquare(*medians.T)
    return float(result.statistic), float(result.pvalue)
