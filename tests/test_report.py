"""The report of a comparison: its tables against scipy and numpy (and plain loops) on seeded runs
written as run logs, its ECDF image, many problems with ranks and Friedman's test, the export that
iohinspector reads, the new axes, and bad input."""
import math
import os
import re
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
TARGETS = [30.0, 3.0, 0.3, 1e-3]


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


def test_the_ecdf_figure_shows_each_groups_share_of_pairs_reached(tmp_path):
    from evokit.compare import _report

    made = seeded_runs(tmp_path / "runs")
    comparison = Comparison.from_folder(tmp_path / "runs", live=False)
    comparison.refresh()
    report = _report.report_of(comparison, TARGETS, None)
    figure = _report.ecdf_figure(_report.targets_title(report), _report.ecdf_groups(report))
    (axes,) = figure.axes
    assert (axes.get_xscale(), axes.get_xlabel()) == ("log", "evaluations")
    assert axes.get_title() == "best f <= 30, 3, 0.3, 0.001"
    lines = {line.get_label(): line for line in axes.get_lines()}
    assert sorted(lines) == [f"{name} ({len(runs) * len(TARGETS)} pairs)"
                             for name, runs in sorted(made.items())]
    for name, runs in made.items():
        line = lines[f"{name} ({len(runs) * len(TARGETS)} pairs)"]
        hits = [reached(run, t, "min") for run in runs for t in TARGETS]
        for x, share in zip(line.get_xdata(), line.get_ydata()):
            assert share == sum(h is not None and h <= x for h in hits) / len(hits)
        assert line.get_drawstyle() == "steps-post"


def test_a_budget_takes_each_runs_best_so_far_at_x_up_to_it(tmp_path):
    # Runs of 40, 36 and 32 generations; at a budget of 34 generations the shortest has no
    # value (it is not known to have finished), the others their best of generations 0 to 34.
    made = seeded_runs(tmp_path / "runs")
    out = report_of(tmp_path, tmp_path / "runs", budget=34)
    final = read_csv_exactly(out / f"{LABEL}-final.csv")
    for row in final.itertuples():
        values = np.array([min(v for g, v, _ in run if g <= 34) for run in made[row.group]
                           if run[-1][0] >= 34])
        assert (row.runs, row.median, row.mean) == (values.size, np.median(values),
                                                     values.mean())
    assert final["runs"].tolist() == [4, 5, 4]   # DE, ES, GA: of 5, 7, 6 runs


def test_a_finished_run_holds_its_final_at_a_larger_budget(tmp_path):
    # The same runs, finished: the short ones count at a budget beyond their end, with their last
    # best-so-far; one still running (no end mark) does not.
    made = seeded_runs(tmp_path / "runs")
    for path in sorted((tmp_path / "runs").rglob("*.csv")):
        if path.name != "seed 2.csv" or path.parent.name != "GA":
            path.write_text(path.read_text() + "# end\n")
    out = report_of(tmp_path, tmp_path / "runs", budget=34)
    final = read_csv_exactly(out / f"{LABEL}-final.csv")
    for row in final.itertuples():
        runs = [run for seed, run in enumerate(made[row.group])
                if not (row.group == "GA" and seed == 2)]
        values = np.array([min(v for g, v, _ in run if g <= 34) for run in runs])
        assert (row.runs, row.median, row.mean) == (values.size, np.median(values),
                                                     values.mean())
    assert final["runs"].tolist() == [5, 7, 5]


def problem_tree(root):
    """Three problems, three groups each; the groups' rates differ by problem."""
    made = {}
    for index, problem in enumerate(["rastrigin", "sphere", "step"]):
        rates = [("GA", 6, 0.9 - 0.05 * index), ("DE", 5, 0.82), ("ES", 5, 0.8 + 0.04 * index)]
        made[problem] = seeded_runs(root / problem, groups=rates, seed=20 + index)
    return made


def test_many_problems_give_each_its_files_the_ranks_and_the_pooled_ecdf(tmp_path):
    made = problem_tree(tmp_path / "runs")
    out = tmp_path / "out"
    status = main([str(tmp_path / "runs"), "--problems", "--targets",
                   ",".join(map(repr, TARGETS)), "--report", str(out)])
    assert status == 0
    for problem in made:
        assert sorted(p.name for p in (out / problem).iterdir()) == sorted(
            [f"{LABEL}.png", f"{LABEL}.csv"] + [f"{LABEL}-{name}" for name in (
                "runs.csv", "final.csv", "tests.csv", "targets.csv", "ecdf.csv", "ecdf.png")])
    assert sorted(p.name for p in out.iterdir() if p.is_file()) == ["ecdf.csv", "ecdf.png",
                                                                     "ranks.csv"]
    groups = ["DE", "ES", "GA"]
    medians = np.array([[np.median([min(v for _, v, _ in run) for run in made[problem][group]])
                         for group in groups] for problem in sorted(made)])
    ranks = read_csv_exactly(out / "ranks.csv")
    assert list(ranks.columns) == ["group", "problems", "mean_rank", "friedman_chi2",
                                   "friedman_p"]
    assert ranks["group"].tolist() == groups and ranks["problems"].tolist() == [3, 3, 3]
    assert ranks["mean_rank"].tolist() == scipy_stats.rankdata(medians, axis=1).mean(
        axis=0).tolist()
    friedman = scipy_stats.friedmanchisquare(*medians.T)
    assert set(ranks["friedman_chi2"]) == {friedman.statistic}
    assert set(ranks["friedman_p"]) == {friedman.pvalue}
    pooled = read_csv_exactly(out / "ecdf.csv")
    for group in groups:
        hits = [reached(run, t, "min") for problem in made for run in made[problem][group]
                for t in TARGETS]
        for row in pooled[pooled["group"] == group].itertuples():
            count = sum(h is not None and h <= row.evaluations for h in hits)
            assert (row.reached, row.pairs) == (count, len(hits))


def test_two_groups_get_ranks_without_a_friedman_test(tmp_path):
    for problem in ("a", "b"):
        seeded_runs(tmp_path / "runs" / problem, groups=(("GA", 3, 0.9), ("DE", 3, 0.8)))
    assert main([str(tmp_path / "runs"), "--problems", "--targets", "1", "--report",
                 str(tmp_path / "out")]) == 0
    lines = (tmp_path / "out" / "ranks.csv").read_text().splitlines()
    assert lines[1:] == ["DE,2,1.0,,", "GA,2,2.0,,"]


@pytest.mark.parametrize("sense", ["min", "max"])
def test_an_ioh_block_starts_at_evaluation_1_and_claims_nothing_before_its_first_record(sense):
    from evokit._runlog import RunRecords
    from evokit.compare._ioh import block_lines

    sign = 1 if sense == "min" else -1
    records = RunRecords(None, LABEL, sense, np.arange(5),
                         sign * np.array([5.0, 4.5, 4.75, 0.1, 0.3]),
                         np.array([25, 50, 50, 75, 100]))
    lines, last, best_at, best = block_lines(records)
    nothing = "inf" if sense == "min" else "-inf"
    assert lines == [f"1 {nothing}", f"25 {sign * 5.0!r}", f"50 {sign * 4.5!r}",
                     f"75 {sign * 0.1!r}", f"100 {sign * 0.3!r}"]
    assert (last, best_at, best) == (100, 75, sign * 0.1)
    started = RunRecords(None, LABEL, sense, np.arange(3), np.array([3.0, 2.0, 1.0]) * sign,
                         np.array([0, 1, 2]))
    # A value reached by evaluation 0 was reached by the first: one line at 1, the better two.
    assert block_lines(started)[0] == [f"1 {2.0 * sign!r}", f"2 {1.0 * sign!r}"]


def test_iohinspector_reads_the_export_as_logged(tmp_path):
    pytest.importorskip("iohinspector", reason="iohinspector is not installed (it installs on "
                        "CPython 3.10 and later)")
    import iohinspector
    from iohinspector.metrics import aggregate_running_time, get_sequence

    # Runs of one budget (40 generations of 25 evaluations), values of 17 significant digits,
    # each first known at 25 evaluations.
    root = tmp_path / "runs"
    made = seeded_runs(root, budget_of=40)
    out = tmp_path / "ioh"
    assert main([str(root), "--export", "ioh", str(out)]) == 0
    manager = iohinspector.DataManager()
    manager.add_folder(str(out))
    assert sorted(manager.overview["algorithm_name"].unique().to_list()) == ["DE", "ES", "GA"]
    assert set(manager.overview["function_name"].to_list()) == {"runs"}
    data = manager.load(monotonic=True, include_meta_data=True)
    for name, runs in made.items():
        mine = data.filter(data["algorithm_name"] == name)
        assert mine["run_id"].unique().sort().to_list() == list(range(1, len(runs) + 1))
        for run_id, run in enumerate(runs, start=1):
            rows = mine.filter(mine["run_id"] == run_id).sort("evaluations")
            # Monotonic: the evaluations where the best-so-far changes, and its values there.
            best, expected = math.inf, [(1, math.inf)] if run[0][2] > 1 else []
            for _, value, evaluations in run:
                if value < best:
                    best = value
                    expected.append((evaluations, value))
            assert list(zip(rows["evaluations"].to_list(), rows["raw_y"].to_list())) == expected
    # The same ERT as the targets table, at targets on iohinspector's own grid.
    grid = get_sequence(0.05, 50.0, 50, scale_log=True)
    targets = [float(grid[i]) for i in (5, 20, 35, 49)]
    Comparison.from_folder(root, live=False).report(tmp_path / "report", targets=targets)
    table = read_csv_exactly(tmp_path / "report" / f"{LABEL}-targets.csv")
    theirs = aggregate_running_time(data, f_min=0.05, f_max=50.0, scale_f_log=True)
    for row in table.itertuples():
        match = theirs[(theirs["algorithm_name"] == row.group) & (theirs["raw_y"] == row.target)]
        (ert,) = match["ERT"].tolist()
        assert ert == pytest.approx(row.ert, rel=1e-12)
    assert math.inf in table["ert"].tolist() and table["successes"].max() > 0


def test_symlog_draws_zero_with_a_threshold_from_the_data_or_given(tmp_path):
    from evokit._runlog import RunLog

    for seed, values in enumerate([[5.0, 0.5, 0.0], [4.0, 0.03, 0.0], [9.0, 2.0, 0.5]]):
        with RunLog(tmp_path / "runs" / "GA" / f"{seed}.csv", LABEL, "min") as log:
            for generation, value in enumerate(values):
                log.append(generation, value, 10 * (generation + 1))
    axes = Comparison.from_folder(tmp_path / "runs", yscale="symlog", live=False).draw().axes[0]
    assert axes.get_yscale() == "symlog"
    # The smallest drawn magnitude is 0.25 (generation 2's upper quartile): 0.1.
    assert axes.yaxis.get_transform().linthresh == 0.1
    axes = Comparison.from_folder(tmp_path / "runs", yscale="symlog", linthresh=0.5,
                                  live=False).draw().axes[0]
    assert axes.yaxis.get_transform().linthresh == 0.5
    axes = Comparison.from_folder(tmp_path / "runs", x="evaluations", xscale="log",
                                  live=False).draw().axes[0]
    assert axes.get_xscale() == "log"
    with pytest.raises(ValueError, match=r"group 'GA' reaches 0\.0 at gen 2; --yscale symlog "):
        Comparison.from_folder(tmp_path / "runs", yscale="log", live=False).draw()
    with pytest.raises(ValueError, match=r"a log x axis needs x above 0, but group 'GA' starts "
                                         r"at gen 0"):
        Comparison.from_folder(tmp_path / "runs", xscale="log", live=False).draw()


def one_run_group(root):
    seeded_runs(root, groups=(("GA", 3, 0.9), ("DE", 1, 0.8)))


def uncounted(root):
    seeded_runs(root)
    write_run(root / "GA" / "uncounted.csv", [(0, 5.0, 20), (1, 4.0, None)])


def slashed_label(root):
    seeded_runs(root, groups=(("GA", 2, 0.9),))
    for path in (root / "GA").iterdir():
        path.write_text(path.read_text().replace(f"# label: {LABEL}", "# label: f/../../x"))


# Each bad report: how its folder is made, the options, and what the one-line error says.
BAD_REPORTS = [
    (seeded_runs, ["--targets", "1,abc"], r"--targets: 'abc' is not a number"),
    (seeded_runs, ["--targets", "1,nan"], r"target nan is not finite"),
    (one_run_group, ["--targets", "1"], r"DE.seed 0\.csv: the only run of group 'DE'; a test "
                                        r"between groups needs at least two runs in each"),
    (uncounted, ["--targets", "1"], r"uncounted\.csv: no evaluation count at generation 1; a "
                                    r"report \(its targets are reached at evaluation counts\) "
                                    r"needs every record's count"),
    (slashed_label, ["--targets", "1"], r"the runs' label 'f/\.\./\.\./x' cannot name a file"),
    (seeded_runs, [], r"--report needs --targets"),
    (seeded_runs, ["--targets", "1", "--budget", "-1"], r"budget must be a number of x at or "
                                                         r"above 0, not -1\.0"),
    (seeded_runs, ["--targets", "1", "--budget", "50"], r"DE.seed 0\.csv: no run of group 'DE' "
                                                        r"has a final best-so-far at x <= 50\.0"),
]


@pytest.mark.parametrize("make, options, message", BAD_REPORTS)
def test_a_bad_report_exits_2_with_one_line_and_writes_nothing(tmp_path, capsys, make, options,
                                                               message):
    make(tmp_path / "runs")
    status = main([str(tmp_path / "runs"), "--report", str(tmp_path / "out"), *options])
    err = capsys.readouterr().err
    assert status == 2
    assert err.count("\n") == 1 and err.startswith("python -m evokit.compare: error: "), err
    assert re.search(message, err), err
    assert not (tmp_path / "out").exists()
    assert not (tmp_path / "x").exists()


@pytest.mark.parametrize("make, options, message", [
    (uncounted, [], r"uncounted\.csv: no evaluation count at generation 1; the ioh export needs "
                    r"every record's count"),
    (seeded_runs, ["--dimension", "-2"], r"dimension must be a whole number at or above 0"),
])
def test_a_bad_export_exits_2_with_one_line_and_writes_nothing(tmp_path, capsys, make, options,
                                                               message):
    make(tmp_path / "runs")
    status = main([str(tmp_path / "runs"), "--export", "ioh", str(tmp_path / "out"), *options])
    err = capsys.readouterr().err
    assert status == 2 and err.count("\n") == 1 and re.search(message, err), err
    assert not (tmp_path / "out").exists()


def test_a_group_from_code_cannot_write_outside_the_export_folder(tmp_path):
    seeded_runs(tmp_path / "runs", groups=(("GA", 2, 0.9),))
    comparison = Comparison(live=False).add("..", *sorted((tmp_path / "runs" / "GA").iterdir()))
    with pytest.raises(ValueError, match=r"the group '\.\.' cannot name a file"):
        comparison.export(tmp_path / "out", problem="p")
    assert not (tmp_path / "out").exists()


def test_the_export_of_many_problems_is_the_ioh_layout_with_values_exact(tmp_path):
    import json

    made = problem_tree(tmp_path / "runs")
    out = tmp_path / "ioh"
    assert main([str(tmp_path / "runs"), "--problems", "--export", "ioh", str(out),
                 "--dimension", "10"]) == 0
    for number, problem in enumerate(sorted(made), start=1):
        for group, runs in made[problem].items():
            head = json.loads((out / group / f"IOHprofiler_f{number}_{problem}.json").read_text())
            assert {key: head[key] for key in ("suite", "function_id", "function_name",
                                               "maximization", "algorithm", "attributes")} == {
                "suite": "unknown_suite", "function_id": number, "function_name": problem,
                "maximization": False, "algorithm": {"name": group, "info": LABEL},
                "attributes": ["evaluations", "raw_y"]}
            (scenario,) = head["scenarios"]
            assert scenario["dimension"] == 10
            assert scenario["path"] == f"data_f{number}_{problem}/IOHprofiler_f{number}_DIM10.dat"
            assert [(run["evals"], run["best"]["y"]) for run in scenario["runs"]] == [
                (run[-1][2], min(v for _, v, _ in run)) for run in runs]
            blocks = (out / group / scenario["path"]).read_text().split("evaluations raw_y\n")
            assert blocks[0] == ""
            for block, run in zip(blocks[1:], runs):
                rows = [line.split(" ") for line in block.splitlines()]
                assert rows[0] == ["1", "inf"]   # first known at 25 evaluations
                assert [(int(e), float(v)) for e, v in rows[1:]] == [(e, v) for _, v, e in run]


@pytest.mark.filterwarnings("ignore:Glyph 13")   # the CR, drawn in the ECDF's legend
def test_group_names_in_the_report_round_trip_through_pandas(tmp_path):
    seeded_runs(tmp_path / "runs", groups=(("GA", 3, 0.9), ("DE", 3, 0.8)))
    odd = 'a,b "c"\r\nd NA'
    comparison = Comparison(live=False).add(odd, *sorted((tmp_path / "runs" / "GA").iterdir()))
    comparison.add("DE", *sorted((tmp_path / "runs" / "DE").iterdir()))
    comparison.report(tmp_path / "out", targets=[1.0])
    for name, column in (("final", "group"), ("tests", "group_b"), ("targets", "group"),
                         ("ecdf", "group")):
        frame = read_csv_exactly(tmp_path / "out" / f"{LABEL}-{name}.csv", keep_default_na=False)
        assert set(frame[column]) == ({odd} if name == "tests" else {odd, "DE"})


def test_iohinspector_reads_a_maximising_export_as_logged(tmp_path):
    pytest.importorskip("iohinspector", reason="iohinspector is not installed (it installs on "
                        "CPython 3.10 and later)")
    import iohinspector

    made = seeded_runs(tmp_path / "runs", groups=(("GA", 3, 0.9),), sense="max")
    assert main([str(tmp_path / "runs"), "--export", "ioh", str(tmp_path / "ioh")]) == 0
    manager = iohinspector.DataManager()
    manager.add_folder(str(tmp_path / "ioh"))
    assert manager.overview["function_name"].to_list() == ["runs"] * 3
    data = manager.load(monotonic=True, include_meta_data=True)
    for run_id, run in enumerate(made["GA"], start=1):
        rows = data.filter(data["run_id"] == run_id).sort("evaluations")
        best, expected = -math.inf, [(1, -math.inf)]
        for _, value, evaluations in run:
            if value > best:
                best = value
                expected.append((evaluations, value))
        assert list(zip(rows["evaluations"].to_list(), rows["raw_y"].to_list())) == expected


@pytest.mark.parametrize("option, where", [("--report", "GA"), ("--export", ".")])
def test_no_report_or_export_goes_among_the_run_logs(tmp_path, capsys, option, where):
    seeded_runs(tmp_path / "runs", groups=(("GA", 2, 0.9), ("DE", 2, 0.8)))
    before = sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*"))
    destination = str(tmp_path / "runs" / where)
    extra = ["ioh", destination] if option == "--export" else [destination, "--targets", "1"]
    assert main([str(tmp_path / "runs"), option, *extra]) == 2
    assert re.search(r"is the folder of group '(GA|DE)'", capsys.readouterr().err)
    assert sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*")) == before
