"""The comparison of groups of runs: its statistics against a plain computation of the same, its
drawing and saved files, its command line and errors, its style, and the live watcher."""
import math
import os
import re
import sys
import threading
import warnings

import matplotlib
import matplotlib.figure
import numpy as np
import pytest

from evokit import _runlog
from evokit._runlog import RunLog, read_log
from evokit._style import evotrak_rc, evotrak_style
from evokit.compare import Comparison, main
from evokit.progress import Progress
import children
from helpers import read_csv_exactly, reads_counted

LABEL = "best objective"


def reference(runs, sense, x="generation"):
    """The group's rows computed the plain way: for each x, each run's best of its records up to x
    where the run is defined there, then numpy.percentile where a majority of runs is defined."""
    def xs_of(run):
        return run.generations if x == "generation" else run.evaluations

    every_x = sorted({int(v) for run in runs for v in xs_of(run)})
    pick = min if sense == "min" else max
    rows = []
    for at in every_x:
        here = []
        for run in runs:
            run_xs = [int(v) for v in xs_of(run)]
            if run_xs and run_xs[0] <= at <= run_xs[-1]:
                here.append(pick(float(v) for v, rx in zip(run.values, run_xs) if rx <= at))
        if len(here) >= math.ceil(len(runs) / 2):
            q25, median, q75 = np.percentile(here, [25, 50, 75])
            rows.append((at, median, q25, q75, len(here)))
    return rows


def curve_rows(curve):
    return list(zip(curve.x.tolist(), curve.median.tolist(), curve.q25.tolist(),
                    curve.q75.tolist(), curve.runs.tolist()))


def random_run(rng, first, length, step=1, sense="min", population=None):
    """A Progress with ``length`` records from generation ``first`` every ``step``."""
    progress = Progress(LABEL, live=False, sense=sense)
    population = population or int(rng.integers(5, 40))
    value = float(rng.uniform(50, 100))
    for index in range(length):
        value += float(rng.normal(-1 if sense == "min" else 1, 3))
        generation = first + index * step
        progress.record(generation, value, (generation + 1) * population)
    return progress


def write_log(path, generations, values, evaluations=None, label=LABEL, sense="min"):
    """A log of a run still going (no end mark)."""
    evaluations = evaluations if evaluations is not None else [-1] * len(generations)
    run = RunLog(path, label, sense)
    try:
        for record in zip(generations, values, evaluations):
            run.append(*record)
    finally:
        run.close()


@pytest.mark.parametrize("sense", ["min", "max"])
@pytest.mark.parametrize("x", ["generation", "evaluations"])
def test_statistics_equal_a_plain_computation(sense, x):
    rng = np.random.default_rng(7 if sense == "min" else 8)
    # Runs of different lengths and numberings in one group: from 0 (as DEAP counts) beside from 1
    # (as pymoo counts), one recorded every 3rd generation, one far shorter, one starting late.
    runs = [random_run(rng, 0, 40, sense=sense), random_run(rng, 1, 55, sense=sense),
            random_run(rng, 0, 20, step=3, sense=sense), random_run(rng, 1, 6, sense=sense),
            random_run(rng, 12, 30, sense=sense)]
    comparison = Comparison(x=x, live=False).add("GA", *runs)
    comparison.refresh()
    label, (curve,) = comparison.curves()
    assert label == LABEL
    expected = reference(runs, sense, x)
    got = curve_rows(curve)
    assert [row[0] for row in got] == [row[0] for row in expected]
    assert [row[4] for row in got] == [row[4] for row in expected]
    np.testing.assert_allclose(np.array(got)[:, 1:4], np.array(expected)[:, 1:4], rtol=1e-13)


def test_a_group_has_no_point_where_fewer_than_half_its_runs_are_defined(tmp_path):
    # Three runs need two defined: generations 0-4 (all three, then two) are drawn, 5-9 are not.
    # Four runs need two as well: with a fourth from 3 to 20, 0-9 are drawn (three runs, then
    # two), 10-20 (the fourth alone) are not.
    paths = [tmp_path / f"{name}.csv" for name in "abcd"]
    write_log(paths[0], range(10), [10.0 - g for g in range(10)])
    write_log(paths[1], range(5), [20.0 - g for g in range(5)])
    write_log(paths[2], range(3), [30.0 - g for g in range(3)])
    three = Comparison(live=False).add("three", *paths[:3])
    three.refresh()
    (curve,) = three.curves()[1]
    assert curve.x.tolist() == [0, 1, 2, 3, 4]
    assert curve.runs.tolist() == [3, 3, 3, 2, 2]
    write_log(paths[3], range(3, 21), [5.0] * 18)
    four = Comparison(live=False).add("four", *paths)
    four.refresh()
    (curve,) = four.curves()[1]
    assert curve.x.tolist() == list(range(10))
    assert curve.runs.tolist() == [3, 3, 3, 3, 3, 2, 2, 2, 2, 2]


def make_groups(root, groups=(("GA", 3, 0), ("DE", 4, 1)), sense="min", length=30):
    """Folders of logs: per group, its runs from generation ``first``."""
    rng = np.random.default_rng(3)
    for name, count, first in groups:
        for seed in range(count):
            values = 100 * np.cumprod(rng.uniform(0.8, 1.05, length - seed))
            generations = range(first, first + length - seed)
            write_log(root / name / f"seed {seed}.csv", generations, values.tolist(),
                      [20 * (g + 1) for g in generations], sense=sense)
    return root


def test_the_drawing_has_a_median_and_band_per_group(tmp_path):
    comparison = Comparison.from_folder(make_groups(tmp_path / "runs"), live=False)
    figure = comparison.draw()
    (axes,) = figure.axes
    curves = {curve.group: curve for curve in comparison.curves()[1]}
    lines = axes.get_lines()
    assert [line.get_label() for line in lines] == ["DE (4 runs)", "GA (3 runs)"]
    for line in lines:
        curve = curves[line.get_label().split()[0]]
        assert np.asarray(line.get_xdata()).tolist() == curve.x.tolist()
        assert np.asarray(line.get_ydata()).tolist() == curve.median.tolist()
    assert len(axes.collections) == 2   # one band each
    band = axes.collections[0].get_paths()[0].vertices
    assert band[:, 1].min() == pytest.approx(curves["DE"].q25.min())
    assert band[:, 1].max() == pytest.approx(curves["DE"].q75.max())
    assert [t.get_text() for t in axes.get_legend().get_texts()] == ["DE (4 runs)", "GA (3 runs)"]
    assert (axes.get_xlabel(), axes.get_ylabel(), axes.get_yscale()) == ("gen", LABEL, "linear")
    by_evaluations = Comparison.from_folder(tmp_path / "runs", x="evaluations", yscale="log",
                                            live=False).draw().axes[0]
    assert (by_evaluations.get_xlabel(), by_evaluations.get_yscale()) == ("evaluations", "log")


def test_groups_in_code_mix_progress_objects_and_logs(tmp_path):
    write_log(tmp_path / "a.csv", [1, 2, 3], [5.0, 4.0, 3.0])
    progress = Progress(LABEL, live=False)
    for generation, value in [(0, 6.0), (1, 2.0), (2, 2.5), (3, 1.0)]:
        progress.record(generation, value)
    comparison = Comparison(live=False).add("mixed", tmp_path / "a.csv", progress)
    comparison.refresh()
    (curve,) = comparison.curves()[1]
    assert curve.x.tolist() == [0, 1, 2, 3]
    assert curve.median.tolist() == [6.0, 3.5, 3.0, 2.0]


def test_the_command_line_saves_the_image_and_its_data(tmp_path):
    runs = make_groups(tmp_path / "runs")
    out = tmp_path / "out"
    result = children.run([sys.executable, "-m", "evokit.compare", str(runs), "--save", str(out), "--yscale",
                           "log"], timeout=300, check=False, env={**os.environ, "MPLBACKEND": "Agg"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(out / (LABEL + ".png"))
    assert sorted(p.name for p in out.iterdir()) == [LABEL + "-runs.csv", LABEL + ".csv",
                                                     LABEL + ".png"]
    from PIL import Image

    with Image.open(out / (LABEL + ".png")) as image:
        assert image.size == (3840, 2880)
    frame = read_csv_exactly(out / (LABEL + ".csv"))
    assert list(frame.columns) == ["group", "x", "median", "q25", "q75", "runs"]
    comparison = Comparison.from_folder(runs, live=False)
    comparison.refresh()
    for curve in comparison.curves()[1]:
        rows = frame[frame["group"] == curve.group]
        assert rows["x"].tolist() == curve.x.tolist()
        assert rows[["median", "q25", "q75"]].to_numpy().tolist() == np.array(
            [curve.median, curve.q25, curve.q75]).T.tolist()
        assert rows["runs"].tolist() == curve.runs.tolist()


def test_saving_ignores_a_half_written_last_line_and_writes_nothing_to_the_logs(tmp_path):
    runs = make_groups(tmp_path / "runs", groups=(("GA", 2, 0),))
    log = runs / "GA" / "seed 0.csv"
    with open(log, "a") as file:
        file.write("30,0.")
    before = {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in runs.rglob("*.csv")}
    Comparison.from_folder(runs, live=False).save(tmp_path / "out")
    assert {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in runs.rglob("*.csv")} == before
    assert sorted(p.name for p in (runs / "GA").iterdir()) == ["seed 0.csv", "seed 1.csv"]
    saved = (tmp_path / "out" / (LABEL + ".csv")).read_text().splitlines()
    assert saved[-1].startswith("GA,29,")   # generation 30 is still being written


def bad_label(root):
    make_groups(root)
    write_log(root / "GA" / "other.csv", [0], [1.0], label="mean objective")


def bad_sense(root):
    make_groups(root)
    write_log(root / "DE" / "z other.csv", [0], [1.0], sense="max")


def bad_line(root):
    make_groups(root)
    (root / "GA" / "broken.csv").write_text(
        "# evokit run log 1\n# label: best objective\n# sense: min\n"
        "generation,value,evaluations\n0,1.0,\n0,0.5,\n")


def no_counts(root):
    make_groups(root)
    write_log(root / "GA" / "uncounted.csv", [0, 1], [3.0, 2.0], [10, -1])


def no_groups(root):
    root.mkdir()
    (root / "loose.csv").write_text("")


def not_positive(root):
    make_groups(root)
    write_log(root / "GA" / "zero.csv", [0, 1], [1.0, 0.0], [20, 40])
    write_log(root / "GA" / "negative.csv", [0, 1], [1.0, -2.0], [20, 40])


# Each bad comparison: how its folder is made, the options, and what the one-line error says.
BAD = [
    (bad_label, [], r"share their label, but .*seed 0\.csv has 'best objective' and "
                    r".*other\.csv has 'mean objective'"),
    (bad_sense, [], r"share their sense, but .*seed 0\.csv has 'min' and .*other\.csv has 'max'"),
    (bad_line, [], r"broken\.csv:6: generation 0 repeats the last recorded generation 0"),
    (no_counts, ["--x", "evaluations"], r"uncounted\.csv: no evaluation count at generation 1"),
    (lambda root: (root / "CMA").mkdir(parents=True), [], r"runs: no groups to compare"),
    (lambda root: write_log(root / "=cmd" / "a.csv", [0], [1.0]), [], r"group name '=cmd' starts with '=': a "
                                                  r"spreadsheet .* would run it as a formula"),
    (no_groups, [], r"runs: no groups to compare"),
    (lambda root: None, [], r"runs: no such folder of groups"),
    (not_positive, ["--yscale", "log"], r"a log y axis needs positive values, but group 'GA' "
                                        r"reaches -?[0-9.]+ at gen 1"),
    (make_groups, ["--x", "evals"], r"argument --x: invalid choice: 'evals'"),
    (make_groups, ["--idle", "5"], r"--idle is for --live"),
    (make_groups, ["--live", "--idle", "-1"], r"idle must be a number of seconds above 0, not -1"),
]


@pytest.mark.parametrize("make, options, message", BAD)
def test_a_bad_comparison_exits_2_with_one_line(tmp_path, capsys, make, options, message):
    root = tmp_path / "runs"
    make(root)
    status = main([str(root), "--save", str(tmp_path / "out"), *options])
    err = capsys.readouterr().err
    assert status == 2
    assert err.count("\n") == 1 and err.startswith("python -m evokit.compare: error: ")
    assert re.search(message, err), err
    assert not (tmp_path / "out").exists() or not list((tmp_path / "out").iterdir())


def test_a_bad_comparison_from_a_shell_has_no_traceback(tmp_path):
    bad_line(tmp_path / "runs")
    result = children.run([sys.executable, "-m", "evokit.compare", str(tmp_path / "runs"), "--save",
                           str(tmp_path / "out")], timeout=300, check=False)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and "broken.csv:6:" in result.stderr


def test_the_style_is_the_one_evotrak_applies():
    from evokit.evotrak import evotrak

    with matplotlib.rc_context():
        matplotlib.rcParams["font.sans-serif"] = ["Bitstream Vera Sans"]
        matplotlib.rcParams["axes.unicode_minus"] = True
        figure = matplotlib.pyplot.figure()
        evotrak(np.array([[3.0], [2.0]]), "best", False, None)
        matplotlib.pyplot.close(figure)
        applied = {key: matplotlib.rcParams[key] for key in evotrak_rc()}
    expected = evotrak_rc()
    assert list(applied["font.sans-serif"]) == expected["font.sans-serif"]
    assert list(applied["font.family"]) == [expected["font.family"]]
    assert applied["axes.unicode_minus"] is expected["axes.unicode_minus"]


def installed_cjk_font():
    from matplotlib import font_manager

    names = {font.name for font in font_manager.fontManager.ttflist}
    return next((name for name in evotrak_rc()["font.sans-serif"][:-1] if name in names), None)


@pytest.mark.skipif(installed_cjk_font() is None, reason="no CJK font of evotrak's list is "
                    "installed (for example fonts-wqy-zenhei or fonts-noto-cjk)")
def test_a_cjk_group_name_draws_without_missing_glyphs(tmp_path):
    make_groups(tmp_path / "runs", groups=(("遗传算法", 2, 0), ("差分进化", 2, 1)))
    with warnings.catch_warnings():
        warnings.simplefilter("error")   # "Glyph ... missing from ... font" is a UserWarning
        comparison = Comparison.from_folder(tmp_path / "runs", live=False)
        comparison.save(tmp_path / "out")
        figure = comparison.draw()
    texts = [t.get_text() for t in figure.axes[0].get_legend().get_texts()]
    assert texts == ["差分进化 (2 runs)", "遗传算法 (2 runs)"]
    with evotrak_style():
        assert figure.axes[0].get_legend().get_texts()[0].get_fontname() == installed_cjk_font()
    # Under matplotlib's own defaults the same names do miss glyphs: the style is what draws them.
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    plain = matplotlib.figure.Figure()
    FigureCanvasAgg(plain)
    plain.add_subplot().plot([0, 1], label=texts[0])
    plain.axes[0].legend()
    with matplotlib.rc_context({"font.family": "sans-serif", "font.sans-serif": ["DejaVu Sans"]}):
        # "missing from font(s) ..." from matplotlib 3.6, "missing from current font" before.
        with pytest.warns(UserWarning, match=r"missing from (current )?font"):
            plain.canvas.draw()


def test_the_live_watcher_follows_growing_logs_and_new_ones(tmp_path, monkeypatch):
    runs = tmp_path / "runs"
    (runs / "GA").mkdir(parents=True)
    read = []
    checked = []   # the last bytes read, read again to see that each file is still the one

    counting_open = reads_counted(read, checked=checked)   # the writer's RunLog passes

    stop = threading.Event()
    started = threading.Event()

    def writer():
        try:
            logs = [RunLog(runs / "GA" / "seed 0.csv", LABEL, "min")]
            started.set()
            for generation in range(60):
                if generation == 20:   # a run that starts later, in a new group
                    logs.append(RunLog(runs / "DE" / "seed 0.csv", LABEL, "min"))
                for number, log in enumerate(logs):
                    log.append(generation, 100.0 / (generation + 1) + number, 10 * generation)
                if generation % 10 == 0:
                    stop.wait(0.05)
            for log in logs:
                log.close()
        finally:
            started.set()
            stop.set()

    comparison = Comparison.from_folder(runs, live=True)
    monkeypatch.setattr(_runlog, "open", counting_open, raising=False)
    thread = threading.Thread(target=writer)
    thread.start()
    started.wait()
    comparison.watch(stop, idle=20, interval=0.02)   # idle: a writer that fails ends it too
    thread.join()
    sizes = sum(p.stat().st_size for p in runs.rglob("*.csv"))
    assert sum(read) == sizes   # each byte read once
    assert all(size <= 64 for size in checked)
    (axes,) = comparison.figure.axes
    drawn = {line.get_label(): np.asarray(line.get_ydata()).tolist() for line in axes.get_lines()}
    assert drawn == {"GA (1 run)": read_log(runs / "GA" / "seed 0.csv").values.tolist(),
                     "DE (1 run)": read_log(runs / "DE" / "seed 0.csv").values.tolist()}
    comparison.close()


@pytest.mark.parametrize("how", ["callable", "idle"])
def test_the_watcher_stops_on_its_signal(tmp_path, how):
    runs = make_groups(tmp_path / "runs", groups=(("GA", 1, 0),))
    comparison = Comparison.from_folder(runs, live=False)
    polls = []
    if how == "callable":
        comparison.watch(lambda: polls.append(1) or len(polls) >= 3, interval=0.01)
        assert len(polls) == 3
    else:
        comparison.watch(idle=0.05, interval=0.01)
    assert comparison.curves()[1][0].x.size == 30


def test_live_drawing_keeps_within_its_share_of_the_time(tmp_path, monkeypatch):
    """On a clock of the test's own: each wait between reads is 0.5 s and appends a record, each
    redraw costs 1 s; the redraws take at most LIVE_SHARE of the time, yet follow the run."""
    from evokit.compare import LIVE_SHARE
    from evokit.compare._live import LiveFigure

    now = [0.0]
    runs = tmp_path / "runs"
    run = RunLog(runs / "GA" / "seed 0.csv", LABEL, "min")
    run.append(0, 10.0)
    comparison = Comparison.from_folder(runs, live=True)
    draws = []
    real_draw = LiveFigure.draw

    def costly_draw(view, comparison):
        draws.append(now[0])
        now[0] += 1.0
        return real_draw(view, comparison)

    def wait(view, seconds, live):
        now[0] += seconds
        run.append(len(waits) + 1, 10.0 / (len(waits) + 2))
        waits.append(seconds)

    waits = []
    monkeypatch.setattr(LiveFigure, "draw", costly_draw)
    monkeypatch.setattr(LiveFigure, "wait", wait)
    comparison.watch(lambda: len(waits) >= 200, interval=0.5, get_time=lambda: now[0])
    run.close()
    assert draws[0] == 0.0                      # at once, with what is there
    assert len(draws) * 1.0 <= LIVE_SHARE * now[0]
    assert len(draws) >= 5 and max(np.diff(draws[1:])) < 15   # and all along the run
    (axes,) = comparison.figure.axes
    assert len(axes.get_lines()[0].get_xdata()) == 201      # the last draw shows every record
    comparison.close()


def test_without_save_and_without_a_window_there_is_nothing_to_show(tmp_path, capsys):
    status = main([str(make_groups(tmp_path / "runs"))])
    assert status == 2
    assert capsys.readouterr().err == ("python -m evokit.compare: error: no window to draw in (a "
                                       "non-interactive matplotlib backend): give --save DIR to "
                                       "write the image\n")


def test_the_command_line_watches_until_idle_then_saves(tmp_path, capsys):
    runs = make_groups(tmp_path / "runs", groups=(("GA", 2, 0),))
    with open(runs / "GA" / "seed 0.csv", "a") as file:
        file.write("30,0.")     # the run being written when the watch ends
    assert main([str(runs), "--live", "--idle", "0.1", "--save", str(tmp_path / "out")]) == 0
    assert capsys.readouterr().out == f"{tmp_path / 'out' / (LABEL + '.png')}\n"
    saved = (tmp_path / "out" / (LABEL + ".csv")).read_text().splitlines()
    assert saved[-1].startswith("GA,29,")


def test_a_deap_run_from_0_beside_pymoo_runs_from_1_against_their_own_records():
    pytest.importorskip("deap", reason="DEAP is not installed (no wheels for this Python)")
    pytest.importorskip("pymoo", reason="pymoo is not installed (no wheels for this Python)")
    import random
    import types

    from deap import algorithms, base, creator, tools
    from pymoo.algorithms.soo.nonconvex.ga import GA
    from pymoo.optimize import minimize
    from pymoo.problems import get_problem

    problem = get_problem("rastrigin", n_var=5)
    if not hasattr(creator, "FitnessCompareMin"):
        creator.create("FitnessCompareMin", base.Fitness, weights=(-1.0,))
        creator.create("IndividualCompareMin", list, fitness=creator.FitnessCompareMin)
    toolbox = base.Toolbox()
    toolbox.register("attr", random.uniform, -5.12, 5.12)
    toolbox.register("individual", tools.initRepeat, creator.IndividualCompareMin, toolbox.attr, n=5)
    toolbox.register("population", tools.initRepeat, list, toolbox.individual)
    toolbox.register("evaluate", lambda ind: (float(problem.evaluate(np.array(ind))[0]),))
    toolbox.register("mate", tools.cxBlend, alpha=0.5)
    toolbox.register("mutate", tools.mutGaussian, mu=0.0, sigma=0.3, indpb=0.3)
    toolbox.register("select", tools.selTournament, tournsize=3)
    random.seed(5)
    deap_progress = Progress(LABEL, live=False)
    _, logbook = algorithms.eaSimple(toolbox.population(n=20), toolbox, 0.6, 0.3, 25,
                                     stats=deap_progress.deap(), verbose=False)
    own = [types.SimpleNamespace(generations=logbook.select("gen"),
                                 values=logbook.select("best"), evaluations=[])]
    pymoo_progress = []
    for seed, generations in [(1, 30), (2, 12)]:
        progress = Progress(LABEL, live=False)
        result = minimize(problem, GA(pop_size=20), ("n_gen", generations), seed=seed,
                          callback=progress.pymoo(), save_history=True, verbose=False)
        pymoo_progress.append(progress)
        own.append(types.SimpleNamespace(generations=[h.n_gen for h in result.history],
                                         values=[float(h.opt[0].F[0]) for h in result.history],
                                         evaluations=[]))
    assert own[0].generations[0] == 0 and own[1].generations[0] == 1
    comparison = Comparison(live=False).add("GA", deap_progress, *pymoo_progress)
    comparison.refresh()
    (curve,) = comparison.curves()[1]
    expected = reference(own, "min")
    assert [row[0] for row in curve_rows(curve)] == [row[0] for row in expected]
    # Generation 0 has the DEAP run alone, 26 to 30 the longer pymoo run alone: two of three
    # runs are defined from 1 to 25.
    assert curve.x.tolist() == list(range(1, 26))
    np.testing.assert_allclose(np.array(curve_rows(curve))[:, 1:], np.array(expected)[:, 1:],
                               rtol=1e-13)


# The second half of the run is written only once the first image is out (seen where the kernel
# publishes it), so that the watcher has something new to show however slow the kernel is.
NOTEBOOK_CELL = """\
import os, threading, time
from IPython import get_ipython
from evokit._runlog import RunLog
from evokit.compare import Comparison

os.makedirs("runs/GA")
stop, shown = threading.Event(), threading.Event()
publisher = get_ipython().display_pub
publish = publisher.publish

def noting_publish(data, *args, **kwargs):
    if "image/png" in data:
        shown.set()
    return publish(data, *args, **kwargs)

publisher.publish = noting_publish

def writer():
    run = RunLog("runs/GA/seed 0.csv", "best objective", "min")
    for generation in range(40):
        if generation == 20:
            shown.wait(100)
        run.append(generation, 100.0 / (generation + 1))
        time.sleep(0.02)
    run.close()
    stop.set()

comparison = Comparison.from_folder("runs")
thread = threading.Thread(target=writer)
thread.start()
comparison.watch(stop, interval=0.05)
thread.join()
"""


def test_in_a_notebook_the_watcher_updates_one_image(tmp_path):
    """A real kernel (about 3 s to start: the reason this test is slow), as a notebook starts it:
    the inline backend. The watch leaves one image under its cell, shown at once and updated."""
    for name in ("nbclient", "nbformat", "ipykernel"):
        pytest.importorskip(name, reason=f"{name} is not installed: the notebook test needs it")
    import nbclient
    import nbformat

    seen = []

    class Watching(nbclient.NotebookClient):
        def process_message(self, msg, cell, cell_index):
            data = msg.get("content", {}).get("data")
            if isinstance(data, dict) and "image/png" in data:
                seen.append(msg["msg_type"])
            return super().process_message(msg, cell, cell_index)

    notebook = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(NOTEBOOK_CELL)])
    notebook.metadata["kernelspec"] = {"name": "python3", "display_name": "Python 3",
                                       "language": "python"}
    client = Watching(notebook, timeout=120, kernel_name="python3",
                      resources={"metadata": {"path": str(tmp_path)}})
    client.execute(env={k: v for k, v in os.environ.items() if k != "MPLBACKEND"})
    outputs = notebook.cells[0].outputs
    assert not [o for o in outputs if o["output_type"] == "error"], outputs
    assert [o["output_type"] for o in outputs if "image/png" in o.get("data", {})] == [
        "display_data"], outputs
    assert seen[0] == "display_data" and len(seen) >= 2
    assert set(seen[1:]) == {"update_display_data"}


# For conftest's ``display``: the Qt binding the window test's child uses.
QT_BINDINGS = ("PySide6",)

WINDOW_CHILD = """\
import json, sys, threading, time
import matplotlib
matplotlib.use("QtAgg")
import matplotlib.pyplot as plt
from matplotlib.backends import qt_compat
from evokit._runlog import RunLog
from evokit.compare import Comparison

root = sys.argv[1]
stop = threading.Event()

def writer():
    run = RunLog(root + "/GA/seed 0.csv", "best objective", "min")
    for generation in range(30):
        run.append(generation, 100.0 / (generation + 1))
        time.sleep(0.01)
    run.close()
    stop.set()

comparison = Comparison.from_folder(root)
thread = threading.Thread(target=writer)
thread.start()
comparison.watch(stop, interval=0.05)
thread.join()
figure = comparison.figure
window = figure.canvas.manager.window
report = {"visible": window.isVisible(), "interactive": plt.isinteractive(),
          "lines": [line.get_label() for line in figure.axes[0].get_lines()],
          "x": figure.axes[0].get_lines()[0].get_xdata().tolist()}
# The user closes the window (through Qt, as its close button does) during a watch without end.
qt_compat.QtCore.QTimer.singleShot(300, window.close)
started = time.monotonic()
comparison.watch(interval=0.05)
report["ended by the close"] = time.monotonic() - started < 60
report["figures"] = plt.get_fignums()
print(json.dumps(report))
"""


def test_in_a_window_the_watcher_draws_and_a_closed_window_ends_it(display, tmp_path):
    import json

    from helpers import run_python

    (tmp_path / "runs").mkdir()
    result = run_python(WINDOW_CHILD, tmp_path, argv=[str(tmp_path / "runs")], timeout=120,
                        env={"DISPLAY": display, "MPLBACKEND": "QtAgg", "QT_QPA_PLATFORM": "xcb",
                             "QT_API": "pyside6", "WAYLAND_DISPLAY": None})
    report = json.loads(result.stdout.strip().splitlines()[-1])
    assert report["visible"] and not report["interactive"]
    assert report["lines"] == ["GA (1 run)"] and report["x"] == list(range(30))
    assert report["ended by the close"] and report["figures"] == []


@pytest.mark.parametrize("call, error, message", [
    (lambda: Comparison(x="gen"), ValueError, "x must be 'generation' or 'evaluations'"),
    (lambda: Comparison(x=[]), ValueError, "x must be 'generation' or 'evaluations'"),
    (lambda: Comparison(yscale="logit"), ValueError, "yscale must be 'linear', 'log' or 'symlog'"),
    (lambda: Comparison(live=1), TypeError, r"live must be True, False \(a bool or numpy bool\) or None"),
    (lambda: Comparison(live=False).save(b"out"), TypeError,
     r"folder must be a str or os.PathLike\[str\], not bytes"),
    (lambda: Comparison.from_folder(b"runs"), TypeError,
     r"folder must be a str or os.PathLike\[str\], not bytes"),
    (lambda: Comparison().add("", "a.csv"), ValueError, "a group's name is a non-empty str"),
    (lambda: Comparison().add(3, "a.csv"), ValueError, "a group's name is a non-empty str"),
    (lambda: Comparison().add("GA", b"a.csv"), TypeError, "a run is a Progress or a log's path"),
    (lambda: Comparison().add("GA", 5), TypeError, "a run is a Progress or a log's path"),
    (lambda: Comparison(live=False).watch(stop=5), TypeError, "stop must be a threading.Event"),
    (lambda: Comparison(live=False).watch(interval=0), ValueError, "interval must be a number"),
    (lambda: Comparison(live=False).watch(idle=float("nan")), ValueError, "idle must be a number"),
])
def test_what_a_comparison_refuses(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_live_takes_a_numpy_bool_as_progress_does(tmp_path):
    make_groups(tmp_path / "runs", groups=(("GA", 1, 0),))
    comparison = Comparison.from_folder(tmp_path / "runs", live=np.float64(1.0) > 0)
    comparison.watch(idle=0.01, interval=0.01)
    assert comparison.figure is not None   # drawn live, as live=True draws
    comparison.close()


def test_a_label_that_cannot_name_a_file_is_refused_before_anything_is_written(tmp_path):
    write_log(tmp_path / "runs" / "GA" / "a.csv", [0, 1], [2.0, 1.0], label="loss/epoch")
    with pytest.raises(ValueError, match="the runs' label cannot name the saved files: .*separator"):
        Comparison.from_folder(tmp_path / "runs", live=False).save(tmp_path / "out")
    assert not (tmp_path / "out").exists()


def test_ctrl_c_ends_a_live_watch_and_the_save_follows(tmp_path, monkeypatch, capsys):
    def interrupted(self, seconds, live):
        raise KeyboardInterrupt

    from evokit.compare._live import LiveFigure

    monkeypatch.setattr(LiveFigure, "wait", interrupted)
    runs = make_groups(tmp_path / "runs", groups=(("GA", 2, 0),))
    assert main([str(runs), "--live", "--save", str(tmp_path / "out")]) == 0
    assert capsys.readouterr().out == f"{tmp_path / 'out' / (LABEL + '.png')}\n"


def test_the_package_imports_no_matplotlib_and_runs_as_a_module(tmp_path):
    # Importing the comparison (its statistics above all) loads numpy, not matplotlib: pyplot comes
    # with the first drawing. And ``python -m evokit.compare`` runs without runpy's warning about
    # its __main__ being imported twice.
    code = ("import sys; import evokit.compare, evokit.compare._statistics; "
            "print(sorted(m for m in sys.modules if m.split('.')[0] == 'matplotlib'))")
    result = children.run([sys.executable, "-c", code], timeout=300, check=False, cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"
    shown = children.run([sys.executable, "-W", "error", "-m", "evokit.compare", "--help"], timeout=300,
                         check=False, cwd=str(tmp_path))
    assert shown.returncode == 0 and shown.stderr == "", shown.stderr
    assert shown.stdout.startswith("usage: python -m evokit.compare")
