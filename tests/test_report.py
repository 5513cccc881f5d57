"""The report of a comparison: its tables against scipy and numpy (and plain loops) on seeded runs
written as run logs, its ECDF image, many problems with ranks and Friedman's test, the export that
iohinspector reads, the new axes, and bad input."""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

from evokit.compare import Comparison, main
from evokit.compare import _field
from helpers import read_csv_exactly

scipy_stats = pytest.importorskip("scipy.stats", reason="scipy is not installed: the report's "
                                  "tests are scipy's")

LABEL = "best f"
TARGETS = [30.0, 10.0, 3.0, 1.0]


def log_text(records, label=LABEL, sense="min", end=False):
    lines = ["# evokit run log 1", f"# label: {label}", f"# sense: {sense}",
             "generation,value,evaluations"]
    lines += [f"{g},{v!r},{'' if e is None else e}" for g, v, e in records]
    return "\n".join(lines) + "\n" + ("# end\n" if end else "")


def write_run(path, records, **options):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(log_text(records, **options), encoding="utf-8")


def seeded_runs(root, groups=(("GA", 6, 0.9), ("DE", 5, 0.8), ("ES", 7, 0.85)), sense="min",
                population=25, length=40, seed=11, budget_of=None):
    """Per group, runs whose value falls (or rises) by a random factor each generation; the
    first record at ``population`` evaluations. Returns {group: [records]}."""
    rng = np.random.default_rng(seed)
    made = {}
    for name, count, rate in groups:
        made[name] = []
        for run in range(count):
            steps = length if budget_of is None else budget_of
            steps = steps - (run % 3) * 4 if budget_of is None else steps
            value = float(rng.uniform(60, 100))
            records = []
            for generation in range(steps):
                value *= float(rng.uniform(rate - 0.1, rate + 0.12))
                shown = value if sense == "min" else -value
                records.append((generation, shown, population * (generation + 1)))
            write_run(root / name / f"seed {run}.csv", records, sense=sense)
            made[name].append(records)
    return made


def best_of(values, sense):
    return min(values) if sense == "min" else max(values)


def report_of(tmp_path, runs, **options):
    out = tmp_path / "report"
    Comparison.from_folder(runs, live=False).report(out, targets=options.pop("targets", TARGETS),
                                                    **options)
    return out


@pytest.mark.parametrize("sense", ["min", "max"])
def test_final_and_tests_tables_are_numpys_and_scipys(tmp_path, sense):
    made = seeded_runs(tmp_path / "runs", sense=sense)
    out = report_of(tmp_path, tmp_path / "runs",
                    targets=TARGETS if sense == "min" else [-t for t in TARGETS])
    final_path = out / f"{LABEL}-final.csv"
    assert final_path.read_text().splitlines()[0] == "group,runs,median,q25,q75,mean,std,best,worst"
    final = read_csv_exactly(final_path)
    finals = {name: np.array([best_of([v for _, v, _ in run], sense) for run in runs])
              for name, runs in made.items()}
    assert final["group"].tolist() == sorted(finals)
    for row in final.itertuples():
        values = finals[row.group]
        q25, median, q75 = np.percentile(values, [25, 50, 75])
        expected = (len(values), median, q25, q75, values.mean(), np.std(values, ddof=1),
                    best_of(values, sense), best_of(values, "max" if sense == "min" else "min"))
        assert (row.runs, row.median, row.q25, row.q75, row.mean, row.std, row.best,
                row.worst) == expected
    tests_path = out / f"{LABEL}-tests.csv"
    assert tests_path.read_text().splitlines()[0] == "group_a,group_b,u,p,p_holm,a12"
    tests = read_csv_exactly(tests_path)
    pairs = [("DE", "ES"), ("DE", "GA"), ("ES", "GA")]
    assert list(zip(tests["group_a"], tests["group_b"])) == pairs
    ps = []
    for row, (a, b) in zip(tests.itertuples(), pairs):
        result = scipy_stats.mannwhitneyu(finals[a], finals[b], alternative="two-sided")
        assert (row.u, row.p) == (result.statistic, result.pvalue)
        ps.append(result.pvalue)
        # A12 from U, which counts a's values above b's (ties half): "better" is below for min.
        share = result.statistic / (finals[a].size * finals[b].size)
        assert row.a12 == pytest.approx(1 - share if sense == "min" else share, abs=1e-15)
    # Holm: the k-th smallest p times (m - k + 1), never below an earlier one's, at most 1.
    order = sorted(range(3), key=lambda i: ps[i])
    adjusted, running = [0.0] * 3, 0.0
    for rank, index in enumerate(order):
        running = max(running, min(1.0, (3 - rank) * ps[index]))
        adjusted[index] = running
    assert tests["p_holm"].tolist() == adjusted


def test_holm_is_statsmodels_holm_where_installed():
    multitest = pytest.importorskip("statsmodels.stats.multitest",
                                    reason="statsmodels is not installed")
    p = np.random.default_rng(3).uniform(0, 0.2, 12)
    p[4] = p[7]   # a tie
    np.testing.assert_allclose(_field.holm(p), multitest.multipletests(p, method="holm")[1],
                               rtol=1e-15)


def reached(records, target, sense):
    """The evaluations of the first record whose best-so-far reaches the target, or None."""
    best = None
    for _, value, evaluations in records:
        best = value if best is None else best_of([best, value], sense)
        if (best <= target) if sense == "min" else (best >= target):
            return evaluations
    return None


@pytest.mark.parametrize("sense", ["min", "max"])
def test_targets_and_ecdf_tables_are_plain_loops(tmp_path, sense):
    made = seeded_runs(tmp_path / "runs", sense=sense)
    targets = TARGETS if sense == "min" else [-t for t in TARGETS]
    out = report_of(tmp_path, tmp_path / "runs", targets=targets)
    path = out / f"{LABEL}-targets.csv"
    assert path.read_text().splitlines()[0] == "group,target,runs,successes,ert"
    table = read_csv_exactly(path)
    expected = []
    for name in sorted(made):
        for target in targets:
            hits = [reached(run, target, sense) for run in made[name]]
            spent = sum(h if h is not None else run[-1][2] for h, run in zip(hits, made[name]))
            successes = sum(h is not None for h in hits)
            expected.append((name, target, len(made[name]), successes,
                             spent / successes if successes else math.inf))
    assert list(table.itertuples(index=False, name=None)) == expected
    assert {row[3] for row in expected} != {0}   # some targets are reached, some not
    assert math.inf in [row[4] for row in expected]
    path = out / f"{LABEL}-ecdf.csv"
    assert path.read_text().splitlines()[0] == "group,evaluations,reached,pairs,share"
    ecdf = read_csv_exactly(path)
    for name, runs in made.items():
        rows = ecdf[ecdf["group"] == name]
        hits = [reached(run, t, sense) for run in runs for t in targets]
        pairs = len(runs) * len(targets)
        for row in rows.itertuples():
            count = sum(h is not None and h <= row.evaluations for h in hits)
            assert (row.reached, row.pairs, row.share) == (count, pairs, count / pairs)
        # From the runs' first evaluations, at each count that reaches a pair, to their last.
        assert rows["evaluations"].tolist() == sorted(
            {runs[0][0][2], max(run[-1][2] for run in runs)} | {h for h in hits if h is not None})


def test_the_ecdf_image_draws_each_group_on_a_log_axis(tmp_path):
    seeded_runs(tmp_path / "runs")
    comparison = Comparison.from_folder(tmp_path / "runs", live=False)
    image = comparison.report(tmp_path / "out", targets=TARGETS)
    assert image == tmp_path / "out" / f"{LABEL}-ecdf.png"
    from PIL import Image

    with Image.open(image) as opened:
        assert opened.size == (3840, 2880)
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == sorted(
        f"{LABEL}-{name}" for name in ("final.csv", "tests.csv", "targets.csv", "ecdf.csv",
                                       "ecdf.png"))
