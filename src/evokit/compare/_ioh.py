"""The runs written in the format that the ``ioh`` package's Analyzer logger writes, which
IOHanalyzer and ``iohinspector`` read: per group and problem a JSON file naming the algorithm, the
problem and the sense, beside a ``.dat`` file of ``evaluations raw_y`` lines, one block per run::

    DIR/<group>/IOHprofiler_f<id>_<problem>.json
    DIR/<group>/data_f<id>_<problem>/IOHprofiler_f<id>_DIM<dimension>.dat

Problems are numbered 1, 2, ... in the order of their names. Values are written as ``repr(float)``,
which reads back to the same float. Those readers start a run at the line whose evaluations are 1,
so each block has one line per evaluation count (the best value recorded at that count) and starts
at 1: a record at 0 evaluations counts as reached by the first, and a run whose first record comes
later (a population of 25 is first known at 25) starts with a line at 1 of an infinite value in the
sense's direction, which claims nothing. Every record needs its evaluation count; a log without one
stops the export before anything is written.
"""
from __future__ import annotations

import dataclasses
import json
import math
import pathlib
from typing import TYPE_CHECKING, Any, List, Sequence, Tuple

import numpy as np

from evokit._runlog import RunRecords
from evokit.compare._report import file_name, require_evaluations, write_text_beside

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["FORMATS", "IohProblem", "block_lines", "export", "export_ioh"]

#: The formats that ``--export`` writes.
FORMATS = ("ioh",)

# The ioh release whose Analyzer output these files follow, written as their "version".
_FORMAT_VERSION = "0.4.2"
# What ioh writes as the suite of a problem that comes from none.
_NO_SUITE = "unknown_suite"
# Every run is of one instance of its problem: the seeds differ, not the problem.
_INSTANCE = 1


@dataclasses.dataclass
class IohProblem:
    """One problem's runs: per group (in order) the names (for errors) and records of its runs."""

    name: str
    sense: str
    groups: List[Tuple[str, List[Tuple[str, RunRecords]]]]


def block_lines(records: RunRecords) -> Tuple[List[str], int, int, float]:
    """A run's lines of the ``.dat`` block (without its header), its last evaluations, and the
    evaluations and value of its best record."""
    counts = np.maximum(records.evaluations, 1)
    values = records.values
    starts = np.flatnonzero(np.concatenate([[True], counts[1:] != counts[:-1]]))
    reduce = np.minimum if records.sense == "min" else np.maximum
    best_at_count: NDArray[np.float64] = reduce.reduceat(values, starts)
    lines = [f"{count} {value!r}" for count, value in zip(counts[starts].tolist(),
                                                           best_at_count.tolist())]
    if counts[0] > 1:
        nothing = math.inf if records.sense == "min" else -math.inf
        lines.insert(0, f"1 {nothing!r}")
    best = int(np.argmin(values) if records.sense == "min" else np.argmax(values))
    return lines, int(counts[-1]), int(counts[best]), float(values[best])


def export(folder: pathlib.Path, problems: Sequence[IohProblem], label: str,
           dimension: int = 0) -> List[pathlib.Path]:
    """Write every problem's runs under ``folder`` (names already checked); the JSON files.

    ``dimension`` is the problems' dimension as the readers show it (0: not known). Runs without
    records have nothing to write and are left out.
    """
    written: List[pathlib.Path] = []
    for number, problem in enumerate(sorted(problems, key=lambda p: p.name), start=1):
        for group, runs in problem.groups:
            blocks: List[str] = []
            described = []
            for _, records in runs:
                if not len(records):
                    continue
                lines, last, best_at, best = block_lines(records)
                blocks.append("evaluations raw_y\n" + "".join(line + "\n" for line in lines))
                described.append({"instance": _INSTANCE, "evals": last,
                                  "best": {"evals": best_at, "y": best, "x": []}})
            if not described:
                continue
            data_name = f"data_f{number}_{problem.name}"
            dat_name = f"IOHprofiler_f{number}_DIM{dimension}.dat"
            head = {
                "version": _FORMAT_VERSION,
                "suite": _NO_SUITE,
                "function_id": number,
                "function_name": problem.name,
                "maximization": problem.sense == "max",
                "algorithm": {"name": group, "info": label},
                "attributes": ["evaluations", "raw_y"],
                "scenarios": [{"dimension": dimension, "path": f"{data_name}/{dat_name}",
                               "runs": described}],
            }
            group_folder = folder / group
            (group_folder / data_name).mkdir(parents=True, exist_ok=True)
            data_text = "".join(blocks)
            write_text_beside(group_folder / data_name / dat_name, data_text)
            json_text = json.dumps(head, indent="\t", ensure_ascii=False) + "\n"
            json_path = group_folder / f"IOHprofiler_f{number}_{problem.name}.json"
            write_text_beside(json_path, json_text)
            written.append(json_path)
    return written


def export_ioh(folder: pathlib.Path, problems: Sequence[Tuple[str, Any]],
               dimension: int = 0) -> List[pathlib.Path]:
    """Export each (problem name, Comparison) under ``folder``; the JSON files' paths. Every name
    and every log is checked before anything is written."""
    if isinstance(dimension, bool) or not isinstance(dimension, int) or dimension < 0:
        raise ValueError(f"dimension must be a whole number at or above 0, not {dimension!r}")
    made: List[IohProblem] = []
    labels = set()
    for problem, comparison in problems:
        label, sense, groups = comparison.runs()
        labels.add(label)
        file_name(problem, "problem", [f"_DIM{dimension}.dat", ".json"])
        runs_of = []
        for group, runs in groups:
            file_name(group, "group", [""])
            comparison._check_target(folder / group, [])   # never among a group's run logs
            for run in runs:
                require_evaluations(run.name, run.records(), "the ioh export")
            runs_of.append((group, [(run.name, run.records()) for run in runs]))
        made.append(IohProblem(problem, sense, runs_of))
    folder.mkdir(parents=True, exist_ok=True)
    return export(folder, made, " / ".join(sorted(labels)), dimension)
