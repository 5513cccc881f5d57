"""The report of a comparison: its tables and the ECDF image, computed by ``_field`` from the runs'
records and written beside their targets.

    <label>-final.csv    group,runs,median,q25,q75,mean,std,best,worst
    <label>-tests.csv    group_a,group_b,u,p,p_holm,a12
    <label>-targets.csv  group,target,runs,successes,ert
    <label>-ecdf.csv     group,evaluations,reached,pairs,share
    <label>-ecdf.png

and, over many problems (``FOLDER/<problem>/<group>/*.csv``), ``ranks.csv``
(``group,problems,mean_rank,friedman_chi2,friedman_p``) and the ECDF pooled over the problems,
``ecdf.csv`` and ``ecdf.png``. Numbers are written as ``repr(float)``; ``inf`` where no run reached
a target, ``nan`` where a statistic has too few runs, an empty field where a test was not made.
Group names are written by the csv module, which quotes what would split a row; the comparison
refuses, when a group is made, a name that a spreadsheet would run as a formula.
"""
from __future__ import annotations

import csv
import dataclasses
import io
import math
import numbers
import os
import pathlib
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from evokit._files import write_beside
from evokit._records import check_label
from evokit._runlog import RunRecords
from evokit._style import evotrak_style
from evokit.compare import _field
from evokit.compare._drawing import write_text
from evokit.compare._runs import FINISHED

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["ECDF_COLUMNS", "FINAL_COLUMNS", "RANKS_COLUMNS", "TARGETS_COLUMNS", "TESTS_COLUMNS",
           "GroupResult", "Report", "ReportRun", "check_budget", "check_targets", "compute",
           "ecdf_figure", "ecdf_groups", "file_name", "parse_targets", "pooled_ecdf", "report_of",
           "report_paths", "report_problems", "require_evaluations", "targets_title",
           "write_ranks", "write_report", "write_text_beside"]

FINAL_COLUMNS = ("group", "runs", "median", "q25", "q75", "mean", "std", "best", "worst")
TESTS_COLUMNS = ("group_a", "group_b", "u", "p", "p_holm", "a12")
TARGETS_COLUMNS = ("group", "target", "runs", "successes", "ert")
ECDF_COLUMNS = ("group", "evaluations", "reached", "pairs", "share")
RANKS_COLUMNS = ("group", "problems", "mean_rank", "friedman_chi2", "friedman_p")

# The files of a report, after the label; and the pooled files beside the problems' folders.
_SUFFIXES = ("-final.csv", "-tests.csv", "-targets.csv", "-ecdf.csv", "-ecdf.png")
POOLED_NAMES = ("ranks.csv", "ecdf.csv", "ecdf.png")

# The saved image's size and resolution, as the comparison's.
_FIGURE_SIZE = (6.4, 4.8)
_DPI = 600


@dataclasses.dataclass
class ReportRun:
    """One run as the report sees it: a name for errors (its log), its records, whether it ended
    with ``# end``."""

    name: str
    records: RunRecords
    finished: bool


@dataclasses.dataclass
class GroupResult:
    """One group's numbers: finals (at its end or the budget), hits per run and target."""

    name: str
    finals: NDArray[np.float64]
    final_names: List[str]      # the runs behind ``finals``, for errors
    runs: int                   # runs with records
    hits: NDArray[np.float64]   # runs x targets, inf where not reached
    first: int                  # the runs' smallest first evaluations
    last: NDArray[np.int64]     # each run's last evaluations


@dataclasses.dataclass
class Report:
    label: str
    sense: str
    targets: List[float]
    groups: List[GroupResult]
    tests: List[_field.TestRow]


# -- checks ---------------------------------------------------------------------------------

def file_name(text: str, what: str, suffixes: Sequence[str]) -> str:
    """``text`` as the start of file names ending in ``suffixes``: checked as a Progress's label
    is for its image (no separator, not dots only, one line, within the file system's limit), so
    nothing is written outside the folder given."""
    try:
        check_label(text)
        longest = max(suffixes, key=lambda suffix: len(os.fsencode(suffix)))
        check_label(text + longest)   # the length with the longest suffix
    except ValueError as error:
        raise ValueError(f"the {what} {text!r} cannot name a file: {error}") from None
    return text


def check_targets(targets: object) -> List[float]:
    """The targets as floats; a ValueError unless they are one or more finite numbers."""
    if isinstance(targets, (str, bytes)) or not isinstance(targets, Iterable):
        raise TypeError(f"targets are a sequence of numbers, not {type(targets).__name__}")
    checked = []
    for target in targets:
        if isinstance(target, bool) or not isinstance(target, numbers.Real):
            raise ValueError(f"target {target!r} is not a number")
        value = float(target)
        if not math.isfinite(value):
            raise ValueError(f"target {target!r} is not finite")
        checked.append(value)
    if not checked:
        raise ValueError("a report needs at least one target")
    return checked


def parse_targets(text: str) -> List[float]:
    """``--targets T1,T2,...`` as numbers."""
    values = []
    for part in text.split(","):
        try:
            values.append(float(part))
        except ValueError:
            raise ValueError(f"--targets: {part.strip()!r} is not a number") from None
    return check_targets(values)


def check_budget(budget: object) -> Optional[float]:
    if budget is None:
        return None
    if isinstance(budget, bool) or not isinstance(budget, numbers.Real) \
            or not 0 <= float(budget) < math.inf:
        raise ValueError(f"budget must be a number of x at or above 0, not {budget!r}")
    return float(budget)


def require_evaluations(name: str, records: RunRecords, why: str) -> None:
    """A ValueError naming the run and the first generation without an evaluation count."""
    unknown = np.flatnonzero(records.evaluations < 0)
    if unknown.size:
        raise ValueError(f"{name}: no evaluation count at generation "
                         f"{int(records.generations[unknown[0]])}; {why} needs every record's "
                         "count")


# -- the numbers ----------------------------------------------------------------------------

def compute(label: str, sense: str, groups: Sequence[Tuple[str, Sequence[ReportRun]]], x: str,
            targets: Sequence[float], budget: Optional[float] = None) -> Report:
    """The report's numbers: ``x`` ("generation" or "evaluations") is the axis of ``budget``."""
    results = []
    for name, runs in groups:
        for run in runs:
            require_evaluations(run.name, run.records, "a report (its targets are reached at "
                                "evaluation counts)")
        recorded = [run for run in runs if len(run.records)]
        finals: List[float] = []
        final_names: List[str] = []
        for run in recorded:
            xs = run.records.generations if x == "generation" else run.records.evaluations
            final = _field.final_best(xs, run.records.values, sense, budget, run.finished)
            if final is not None:
                finals.append(final)
                final_names.append(run.name)
        if not finals:
            where = runs[0].name if runs else f"group {name!r}"
            at = "" if budget is None else f" at x <= {budget!r}"
            raise ValueError(f"{where}: no run of group {name!r} has a final best-so-far{at}")
        hits = np.array([_field.reached_at(run.records.evaluations, run.records.values, sense,
                                           targets) for run in recorded], np.float64)
        hits = hits.reshape(len(recorded), len(targets))
        first = min(int(run.records.evaluations[0]) for run in recorded)
        last = np.array([int(run.records.evaluations[-1]) for run in recorded], np.int64)
        results.append(GroupResult(name, np.array(finals, np.float64), final_names,
                                   len(recorded), hits, first, last))
    if len(results) > 1:
        for result in results:
            if result.finals.size < 2:
                at = "" if budget is None else f" known at x <= {budget!r}"
                raise ValueError(f"{result.final_names[0]}: the only run of group "
                                 f"{result.name!r}{at}; a test between groups needs at least "
                                 "two runs in each")
    tests = _field.pairwise_tests([(result.name, result.finals) for result in results], sense)
    return Report(label, sense, list(targets), results, tests)


def report_of(comparison: Any, targets: Sequence[float], budget: Optional[float]) -> Report:
    """The report of a Comparison's runs as read so far."""
    label, sense, groups = comparison.runs()
    made = []
    for name, runs in groups:
        taken = []
        for run in runs:
            records = run.records()
            taken.append(ReportRun(run.name, records, run.state(records) == FINISHED))
        made.append((name, taken))
    return compute(label, sense, made, comparison.x, targets, budget)


def report_problems(folder: pathlib.Path, problems: Sequence[Tuple[str, Any]],
                    targets: Sequence[float], budget: Optional[float]) -> pathlib.Path:
    """Each (problem, Comparison)'s image and report under ``folder/<problem>/``, then the ranks
    and the pooled ECDF in ``folder``; ranks.csv's path. Everything is computed and checked
    before the first file is written."""
    reports = []
    for problem, comparison in problems:
        file_name(problem, "problem", [""])
        if problem in POOLED_NAMES:
            raise ValueError(f"the problem {problem!r} cannot name a folder: {problem} is the "
                             "name of a file of the report over all problems")
        comparison.refresh()
        reports.append(report_of(comparison, targets, budget))
        file_name(reports[-1].label, "runs' label", _SUFFIXES)
    for (problem, _), report in zip(problems, reports):
        if report.sense != reports[0].sense:
            raise ValueError(f"problems compared together share their sense, but problem "
                             f"{problems[0][0]!r} has {reports[0].sense!r} and {problem!r} has "
                             f"{report.sense!r}")
    names = [problem for problem, _ in problems]
    ranks = _ranks(names, reports)
    for (problem, comparison), report in zip(problems, reports):
        comparison._check_target(folder / problem, report_paths(folder / problem, report.label))
    for (problem, comparison), report in zip(problems, reports):
        comparison.save(folder / problem)
        write_report(folder / problem, report)
    return write_ranks(folder, ranks, reports)


def pooled_ecdf(reports: Sequence[Report]) -> List[Tuple[str, NDArray[np.float64], int, int]]:
    """Per group (by name), the hits of its (problem, run, target) pairs, first and last
    evaluations, pooled over the problems' reports."""
    pooled: Dict[str, List[GroupResult]] = {}
    for report in reports:
        for result in report.groups:
            pooled.setdefault(result.name, []).append(result)
    rows = []
    for name in sorted(pooled):
        parts = pooled[name]
        hits = np.concatenate([part.hits.ravel() for part in parts])
        rows.append((name, hits, min(part.first for part in parts),
                     max(int(part.last.max()) for part in parts)))
    return rows


# -- the files ------------------------------------------------------------------------------

def _number(value: float) -> str:
    return repr(float(value))


def _csv(header: Sequence[str], rows: Iterable[Sequence[object]]) -> str:
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)
    return out.getvalue()


def write_text_beside(path: pathlib.Path, text: str) -> None:
    """``text`` as UTF-8 in ``path``, written beside it and renamed into place."""
    write_beside(path, lambda temporary: write_text(temporary, text))


def _ecdf_rows(groups: Sequence[Tuple[str, NDArray[np.float64], int, int]]) -> List[List[object]]:
    rows: List[List[object]] = []
    for name, hits, first, last in groups:
        xs, reached = _field.ecdf(hits, first, last)
        pairs = int(hits.size)
        for at, count in zip(xs.tolist(), reached.tolist()):
            rows.append([name, at, count, pairs, _number(count / pairs)])
    return rows


def ecdf_figure(title: str, groups: Sequence[Tuple[str, NDArray[np.float64], int, int]]) -> Any:
    """A figure of the saved image's size, out of pyplot's sight, with one step line per group:
    the share of its (run, target) pairs reached against evaluations, on a log x axis."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=_FIGURE_SIZE)
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    for name, hits, first, last in groups:
        xs, reached = _field.ecdf(hits, first, last)
        axes.step(xs, reached / hits.size, where="post", label=f"{name} ({hits.size} pairs)")
    # A count of 0 has no place on a log axis: its step starts at the next count.
    axes.set_xscale("log", nonpositive="mask")
    axes.set_ylim(-0.02, 1.02)
    axes.set_xlabel("evaluations")
    axes.set_ylabel("share of (run, target) pairs reached")
    axes.set_title(title)
    axes.legend()
    axes.grid(True)
    return figure


def _draw_ecdf(path: pathlib.Path, title: str,
               groups: Sequence[Tuple[str, NDArray[np.float64], int, int]]) -> None:
    with evotrak_style():
        figure = ecdf_figure(title, groups)
        write_beside(path, lambda temporary: figure.savefig(str(temporary), dpi=_DPI,
                                                            format="png"))


def targets_title(report: Report) -> str:
    reach = "<=" if report.sense == "min" else ">="
    return f"{report.label} {reach} " + ", ".join(f"{target:g}" for target in report.targets)


def report_paths(folder: pathlib.Path, label: str) -> List[pathlib.Path]:
    """The files that a report of runs labelled ``label`` writes into ``folder``."""
    return [folder / (label + suffix) for suffix in _SUFFIXES]


def ecdf_groups(report: Report) -> List[Tuple[str, NDArray[np.float64], int, int]]:
    """Per group, its (run, target) pairs' hits and its runs' first and last evaluations."""
    return [(result.name, result.hits.ravel(), result.first, int(result.last.max()))
            for result in report.groups]


def write_report(folder: pathlib.Path, report: Report) -> pathlib.Path:
    """Write the report's four tables and its ECDF image into ``folder``; the image's path."""
    label = file_name(report.label, "runs' label", _SUFFIXES)
    folder.mkdir(parents=True, exist_ok=True)
    final_rows = []
    for result in report.groups:
        row = _field.final_row(result.finals, report.sense)
        final_rows.append([result.name, row.runs] + [
            _number(value) for value in (row.median, row.q25, row.q75, row.mean, row.std,
                                         row.best, row.worst)])
    write_text_beside(folder / (label + "-final.csv"), _csv(FINAL_COLUMNS, final_rows))
    write_text_beside(folder / (label + "-tests.csv"), _csv(TESTS_COLUMNS, (
        [row.group_a, row.group_b, _number(row.u), _number(row.p),
         _number(row.p_holm), _number(row.a12)] for row in report.tests)))
    target_rows = []
    for result in report.groups:
        successes, expected = _field.ert(result.hits, result.last)
        for target, count, value in zip(report.targets, successes.tolist(), expected.tolist()):
            target_rows.append([result.name, _number(target), result.runs, count,
                                _number(value)])
    write_text_beside(folder / (label + "-targets.csv"), _csv(TARGETS_COLUMNS, target_rows))
    groups = ecdf_groups(report)
    write_text_beside(folder / (label + "-ecdf.csv"), _csv(ECDF_COLUMNS, _ecdf_rows(groups)))
    image = folder / (label + "-ecdf.png")
    _draw_ecdf(image, targets_title(report), groups)
    return image


def _ranks(problems: Sequence[str], reports: Sequence[Report]) -> List[List[object]]:
    """The rows of ranks.csv: each group's mean rank of its median final over the problems, and
    Friedman's test where there are 3 groups and 2 problems. Every group must be on every
    problem."""
    names = sorted({result.name for report in reports for result in report.groups})
    medians = np.empty((len(reports), len(names)))
    for row, (problem, report) in enumerate(zip(problems, reports)):
        by_name = {result.name: result for result in report.groups}
        for column, name in enumerate(names):
            if name not in by_name:
                raise ValueError(f"problem {problem!r} has no group {name!r}: ranks across "
                                 "problems need every group on every problem")
            medians[row, column] = float(np.percentile(by_name[name].finals, 50))
    sense = reports[0].sense
    ranks = _field.mean_ranks(medians, sense)
    chi2: Any = ""
    p: Any = ""
    if len(names) >= 3 and len(reports) >= 2:
        statistic, pvalue = _field.friedman(medians)
        chi2, p = _number(statistic), _number(pvalue)
    return [[name, len(reports), _number(rank), chi2, p]
            for name, rank in zip(names, ranks.tolist())]


def write_ranks(folder: pathlib.Path, ranks: Sequence[Sequence[object]],
                reports: Sequence[Report]) -> pathlib.Path:
    """Write ``ranks.csv`` and the ECDF pooled over the problems; ranks.csv's path."""
    path = folder / "ranks.csv"
    folder.mkdir(parents=True, exist_ok=True)
    write_text_beside(path, _csv(RANKS_COLUMNS, ranks))
    groups = pooled_ecdf(reports)
    sense = reports[0].sense
    write_text_beside(folder / "ecdf.csv", _csv(ECDF_COLUMNS, _ecdf_rows(groups)))
    reach = "<=" if sense == "min" else ">="
    targets = ", ".join(f"{target:g}" for target in reports[0].targets)
    _draw_ecdf(folder / "ecdf.png", f"{len(reports)} problems, {reach} {targets}", groups)
    return path
