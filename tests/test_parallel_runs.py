"""Seeded runs of two pymoo algorithms in other processes, logged as they go and compared live here.

The runs, and the code that starts them, are examples/compare_seeds.py's: real pymoo GA and DE
runs, each writing its run log through Progress's pymoo hook, in a concurrent.futures
ProcessPoolExecutor, or on a real Dask cluster (a `dask scheduler` and two `dask worker` processes
on 127.0.0.1, started and ended here) through the client's executor. Meanwhile this process
follows the logs with the comparison's watcher (drawn on Agg) until the runs are done, then saves
it. Each log must hold exactly pymoo's own record of its run
(res.history: n_gen, opt[0].F[0], evaluator.n_eval), and the saved CSV must hold the medians and
quartiles that numpy computes from those records, beside a 600 dpi PNG.
"""
import csv
import importlib.util
import os
import re
import struct
import subprocess
import sys

import numpy as np
import pytest

import children
from helpers import read_csv_exactly

pytestmark = pytest.mark.parallel

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
SEEDS = range(4)
SAVED_SIZE = (3840, 2880)


def in_test_extra():
    """The names that pyproject.toml's test extra installs on this interpreter (its markers
    evaluated here)."""
    from packaging.requirements import Requirement

    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as handle:
        block = re.search(r"^test = \[(.*?)^\]", handle.read(), re.M | re.S)
    assert block, "pyproject.toml has no test extra"
    wanted = set()
    for text in re.findall(r'^\s*"([^"]+)",', block.group(1), re.M):
        requirement = Requirement(text)
        if requirement.marker is None or requirement.marker.evaluate():
            wanted.add(requirement.name)
    return wanted


def needs(*modules):
    """Skip, naming what is missing, where one of ``modules`` cannot be imported here. In CI
    (CI=true), a module that the test extra installs on this interpreter must be there."""
    missing = [name for name in modules if importlib.util.find_spec(name) is None]
    if not missing:
        return
    if os.environ.get("CI") == "true":
        expected = sorted(set(missing) & in_test_extra())
        if expected:
            pytest.fail(f"the test extra installs {', '.join(expected)} on this Python, "
                        "but it cannot be imported")
    pytest.skip(f"needs {', '.join(missing)}, not installed for this Python")


@pytest.fixture
def compare_seeds(monkeypatch):
    needs("pymoo", "pandas")
    monkeypatch.syspath_prepend(EXAMPLES)
    import compare_seeds

    return compare_seeds


def check_logs(compare_seeds, folder, records):
    """Each run's log holds pymoo's own record of that run, exactly; pandas reads it."""
    from evokit._runlog import read_log

    assert sorted(os.listdir(folder)) == sorted(compare_seeds.ALGORITHMS)
    for (algorithm, seed), history in records.items():
        path = compare_seeds.log_path(str(folder), algorithm, seed)
        assert len(history) == compare_seeds.GENERATIONS
        generations, values, evaluations = (np.array(column) for column in zip(*history))
        log = read_log(path)
        assert (log.label, log.sense) == (compare_seeds.LABEL, "min")
        assert log.generations.tolist() == generations.tolist()
        assert log.values.tolist() == values.tolist()  # repr(float) round-trips exactly
        assert log.evaluations.tolist() == evaluations.tolist()
        frame = read_csv_exactly(path, comment="#")   # pandas reads it in one call, exactly
        assert list(frame.columns) == ["generation", "value", "evaluations"]
        assert frame["generation"].tolist() == generations.tolist()
        assert frame["value"].tolist() == values.tolist()
        assert frame["evaluations"].tolist() == evaluations.tolist()


# Where each axis's x sits in a record of pymoo's: (n_gen, best objective, evaluations).
AXIS_COLUMN = {"generation": 0, "evaluations": 2}


def expected_rows(records, algorithm, axis):
    """{x: (median, q25, q75, runs)} of the group, computed from the library's records: at each x
    that a run recorded, each run's best so far where x lies within its records, and
    numpy.percentile's default over those runs, where they are at least half of the group."""
    column = AXIS_COLUMN[axis]
    runs = [history for (group, _), history in records.items() if group == algorithm]
    rows = {}
    for x in sorted({record[column] for history in runs for record in history}):
        best = [min(record[1] for record in history if record[column] <= x)
                for history in runs if history[0][column] <= x <= history[-1][column]]
        if len(best) >= (len(runs) + 1) // 2:
            median, q25, q75 = np.percentile(best, [50, 25, 75])
            rows[x] = (median, q25, q75, len(best))
    return rows


def check_saved(compare_seeds, saved, records, axis="generation"):
    """The saved PNG is 3840 x 2880; the saved CSV holds exactly the rows computed here."""
    png = saved / (compare_seeds.LABEL + ".png")
    with open(png, "rb") as handle:
        head = handle.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    assert struct.unpack(">II", head[16:24]) == SAVED_SIZE
    with open(saved / (compare_seeds.LABEL + ".csv"), encoding="utf-8", newline="") as handle:
        rows = list(csv.DictReader(handle))
    for algorithm in compare_seeds.ALGORITHMS:
        got = {int(row["x"]): (float(row["median"]), float(row["q25"]), float(row["q75"]),
                               int(row["runs"]))
               for row in rows if row["group"] == algorithm}
        expected = expected_rows(records, algorithm, axis)
        assert sorted(got) == sorted(expected)
        for x, row in expected.items():
            assert got[x] == pytest.approx(row, rel=1e-12), (algorithm, axis, x)


def readme_on_dask(folder, address):
    """The process-pool block of docs/parallel.md, changed to Dask as the page says, runs as a
    script in ``folder`` (the workers' folder too) against the scheduler at ``address``: Dask sends
    the workers the script's ``run`` by value (a worker's ``__main__`` is not the script), and the
    comparison is saved with every run."""
    with open(os.path.join(ROOT, "docs", "parallel.md"), encoding="utf-8") as handle:
        section = handle.read()
    block = re.search(r"^```python\n(.*?)^```$", section, re.M | re.S).group(1)
    (dask_line,) = re.findall(r"^    (with Client\(.*)$", section, re.M)
    pool_line = "with ProcessPoolExecutor() as pool:"
    assert pool_line in block
    source = "from distributed import Client\n" + block.replace(
        pool_line, re.sub(r'Client\("[^"]*"\)', f"Client({address!r})", dask_line))
    (folder / "readme_block.py").write_text(source, encoding="utf-8")
    env = dict(os.environ, MPLBACKEND="Agg")
    proc = children.run([sys.executable, "readme_block.py"], cwd=str(folder), env=env,
                        stderr=subprocess.STDOUT, timeout=600, check=False)
    assert proc.returncode == 0, proc.stdout
    with open(folder / "results" / "best f.csv", encoding="utf-8", newline="") as handle:
        rows = list(csv.DictReader(handle))
    assert {(row["group"], row["runs"]) for row in rows} == {("GA", "4"), ("DE", "4")}


def test_runs_in_a_process_pool_compared_live(compare_seeds, tmp_path):
    folder, saved = tmp_path / "runs", tmp_path / "saved"
    image, records = compare_seeds.compare(str(folder), SEEDS, save=str(saved), live=True)
    assert image == saved / (compare_seeds.LABEL + ".png")
    check_logs(compare_seeds, folder, records)
    check_saved(compare_seeds, saved, records)
    # By evaluations too: the hook's counts, through the logs, against pymoo's evaluator.n_eval.
    from evokit.compare import Comparison

    Comparison.from_folder(str(folder), x="evaluations").save(str(tmp_path / "by evaluations"))
    check_saved(compare_seeds, tmp_path / "by evaluations", records, "evaluations")


def test_runs_on_a_dask_cluster_compared_live(compare_seeds, tmp_path):
    needs("distributed")
    import dask_cluster
    from distributed import Client

    folder, saved = tmp_path / "runs", tmp_path / "saved"
    script = tmp_path / "script"
    script.mkdir()
    with dask_cluster.cluster(tmp_path, workers=2, pythonpath=[EXAMPLES],
                              cwd=script) as (address, processes):
        with Client(address, timeout=30) as client:
            try:
                client.wait_for_workers(2, timeout=30)
            except Exception as error:  # a timeout, under a name that varies with the version
                pytest.fail(f"the two dask workers did not join ({error!r}):\n"
                            + dask_cluster.logs(tmp_path))
        _, records = compare_seeds.compare(str(folder), SEEDS, dask=address, save=str(saved),
                                           live=True)
        readme_on_dask(script, address)
    for process in processes:   # none left running, in any of their process groups
        assert process.returncode is not None
        assert not dask_cluster.group_alive(process.pid)
    check_logs(compare_seeds, folder, records)
    check_saved(compare_seeds, saved, records)


def test_a_dask_worker_killed_mid_run_costs_only_its_retried_runs(tmp_path):
    """docs/parallel.md's recipe on a real cluster: a worker process is killed while two runs are in the
    middle of their run (one on each worker); its nanny starts a new one and Dask runs the killed
    worker's run again. Every run completes, each log holds one run from its first generation to
    its end mark, and the comparison counts every run."""
    needs("distributed", "pandas")
    import signal
    import time

    import dask_cluster
    import retried_runs
    from distributed import Client

    from evokit._runlog import read_log
    from evokit.compare import Comparison

    folder, notes, gate = tmp_path / "runs", tmp_path / "notes", tmp_path / "gate"
    notes.mkdir()
    runs = [(group, seed) for group in ("A", "B") for seed in range(3)]
    logs = {run: folder / run[0] / f"seed{run[1]}.csv" for run in runs}

    def held():
        """The runs waiting at the gate: their log holds the gate's generation."""
        found = []
        for run, path in logs.items():
            try:
                if len(read_log(path)) > retried_runs.GATE:
                    found.append(run)
            except (OSError, ValueError):   # not made yet, or its head still being written
                pass
        return found

    elsewhere = tmp_path / "elsewhere"   # the workers' folder: nothing there is used
    elsewhere.mkdir()
    with dask_cluster.cluster(tmp_path, workers=2, pythonpath=[os.path.dirname(__file__)],
                              cwd=elsewhere) as (address, processes):
        with Client(address, timeout=30) as client, client.get_executor() as pool:
            try:
                client.wait_for_workers(2, timeout=30)
            except Exception as error:  # a timeout, under a name that varies with the version
                pytest.fail(f"the two dask workers did not join ({error!r}):\n"
                            + dask_cluster.logs(tmp_path))
            futures = [pool.submit(retried_runs.run, str(folder), str(notes), group, seed,
                                   str(gate)) for group, seed in runs]
            deadline = time.monotonic() + 120
            while len(held()) < 2:   # one run at the gate on each worker
                assert time.monotonic() < deadline, dask_cluster.logs(tmp_path)
                for future in futures:
                    if future.done():   # a run that failed before the gate says why here
                        pytest.fail(f"a run ended before the gate: {future.exception()!r}")
                time.sleep(0.02)
            group, seed = held()[0]
            (started,) = [name for name in os.listdir(notes) if name.startswith(f"{group}-{seed}-")]
            victim = int(started.split("-")[2])
            os.kill(victim, signal.SIGKILL)
            gate.touch()
            pids = [future.result(timeout=240) for future in futures]
    for process in processes:
        assert process.returncode is not None
        assert not dask_cluster.group_alive(process.pid)
    assert victim not in pids
    starts = sorted(name.rsplit("-", 2)[0] for name in os.listdir(notes))
    assert starts.count(f"{group}-{seed}") == 2        # the killed run, tried again
    assert len(starts) == len(runs) + 1
    for (group, seed), path in logs.items():
        text = path.read_text()
        assert text.count("# evokit run log 1") == 1 and text.endswith("\n# end\n")
        assert text.count("# ") == 4          # the head's three lines and the end mark
        run = read_log(path)
        assert run.state == "finished"
        assert run.generations.tolist() == list(range(retried_runs.GENERATIONS))
        assert run.values.tolist() == [retried_runs.value(seed, g)
                                       for g in range(retried_runs.GENERATIONS)]
    Comparison.from_folder(str(folder)).save(str(tmp_path / "saved"))
    with open(tmp_path / "saved" / "best f.csv", encoding="utf-8", newline="") as handle:
        rows = list(csv.DictReader(handle))
    assert {(row["group"], row["runs"]) for row in rows} == {("A", "3"), ("B", "3")}
    assert len(rows) == 2 * retried_runs.GENERATIONS
    with open(tmp_path / "saved" / "best f-runs.csv", encoding="utf-8", newline="") as handle:
        states = [(row["group"], row["state"], row["records"]) for row in csv.DictReader(handle)]
    assert sorted(states) == sorted((group, "finished", str(retried_runs.GENERATIONS))
                                    for group, _ in runs)
