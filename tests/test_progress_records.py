"""What a Progress takes and keeps: labels refused before the run when they cannot name or draw it,
records from many threads, the values it accepts and the messages of those it refuses, and the run
log it writes as it goes (read back, killed mid-run, saved beside the image). Real numpy, matplotlib
on Agg, the real evotrak."""

import math
import os
import signal
import sys
import threading
import time
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

import numpy as np
import pytest

import evokit.progress as progress_module
from evokit._runlog import read_log
from evokit.progress import Progress
import children
from helpers import read_csv_exactly
from progress_support import IMAGE_SIZE, image_size


def objective(g):
    return 100.0 / (1.0 + g) + 0.01 * math.sin(g)


# --- labels -------------------------------------------------------------------------------

REFUSED_LABELS = [
    (".", "dots"),
    ("..", "dots"),
    ("...", "dots"),
    ("a" * 252, "too long"),              # + ".png" is 256 bytes
    ("\u00e9" * 126, "too long"),         # 252 bytes in UTF-8
    ("best\ud800", "surrogate"),
    ("$\\foo$", "mathtext"),
    ("${a$ cost", "mathtext"),
    ("best\nobjective", "control character"),
    ("best\tobjective", "control character"),
    ("best\x7f", "control character"),
    ("best\u2028line", "control character"),
]


@pytest.mark.parametrize("label, why", REFUSED_LABELS, ids=lambda v: repr(v)[:20])
def test_a_label_that_cannot_name_or_draw_the_run_is_refused_before_it(label, why, tmp_path):
    log = tmp_path / "runs" / "run.csv"
    with pytest.raises(ValueError, match=why):
        Progress(label, log=log)
    assert not log.exists()


ACCEPTED_LABELS = ["a" * 251, "..a", ".hidden", "$x^2$ best", "cost \\$5", "$5 and more", "coût é", "f(x) [min]"]


@pytest.mark.parametrize("label", ACCEPTED_LABELS, ids=lambda v: repr(v)[:20])
def test_an_accepted_label_draws_and_saves_under_its_name(label, events, tmp_path):
    p = Progress(label, live=True, every=1)
    p.record(0, 2.0)  # the first draw, on the real evotrak
    p.record(1, 1.0)
    assert len(events.draws) == 2 and len(p) == 2
    path = p.save(tmp_path)
    assert path == tmp_path / (label + ".png")
    assert image_size(path) == IMAGE_SIZE
    assert sorted(os.listdir(tmp_path)) == sorted([label + ".png", label + ".csv"])


@pytest.mark.parametrize("limit, longest", [(None, 251), (40, 36)])
def test_the_name_limit_is_the_file_systems(limit, longest, monkeypatch):
    if limit is None:
        monkeypatch.delattr(os, "pathconf", raising=False)  # as on Windows: 255 bytes
    else:
        monkeypatch.setattr(os, "pathconf", lambda path, name: limit)
    assert Progress("b" * longest).label == "b" * longest
    with pytest.raises(ValueError, match="too long"):
        Progress("b" * (longest + 1))


class Hostile(str):
    """A str whose own methods would put the image elsewhere."""

    def __radd__(self, other):
        return "/tmp/elsewhere/" + str.__str__(self)

    def __add__(self, other):
        return "../" + str.__str__(self) + other

    def __str__(self):
        return "other"


def test_a_str_subclass_is_used_as_its_plain_text(events, tmp_path):
    p = Progress(Hostile("best"), live=False)
    assert type(p.label) is str and p.label == "best"
    p.record(0, 1.0)
    assert p.save(tmp_path / "out") == tmp_path / "out" / "best.png"
    assert sorted(os.listdir(tmp_path / "out")) == ["best.csv", "best.png"]
    assert os.listdir(tmp_path) == ["out"]


# --- threads ------------------------------------------------------------------------------


@pytest.fixture
def fast_switching():
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(before)


def run_threads(targets):
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as error:  # every error is the test's to see
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


def test_threads_numbering_from_a_shared_counter_lose_nothing(fast_switching, events, tmp_path):
    # The contract for threads: a record is checked against the one before it, so threads that
    # record one run take their numbers in order, under a lock of their own.
    p = Progress(live=True, every=97, log=tmp_path / "run.csv")
    counter = iter(range(10**6))
    numbering = threading.Lock()
    per_thread = 400
    stop = threading.Event()

    def worker():
        for _ in range(per_thread):
            with numbering:
                g = next(counter)
                p.record(g, objective(g), evaluations=10 * g)

    def drawer():
        while not stop.is_set():
            p.draw()
            time.sleep(0.005)

    draws = threading.Thread(target=drawer)
    draws.start()
    errors = run_threads([worker] * 4)
    stop.set()
    draws.join()
    assert errors == []
    n = 4 * per_thread
    assert p.generations.tolist() == list(range(n))
    assert p.values.tolist() == [objective(g) for g in range(n)]
    assert p.evaluations.tolist() == [10 * g for g in range(n)]
    logged = read_log(tmp_path / "run.csv")
    assert logged.generations.tolist() == list(range(n)) and logged.values.tolist() == p.values.tolist()
    assert events.draws, "no draw during the run"
    for draw in events.draws:
        if not draw.lines:  # a draw while the first record was the only one shows it as a point
            assert [len(points) for points in draw.points] == [1]
            continue
        x, y = draw.xy
        assert len(x) == len(y) and x[-1] < n
    p.save(tmp_path / "out")
    assert read_log(tmp_path / "out" / "best objective.csv").generations.tolist() == list(range(n))


def test_under_a_window_only_the_main_thread_draws_and_a_save_elsewhere_is_refused(
        monkeypatch, events, tmp_path):
    # Qt and Tk draw only in the main thread ("main thread is not in main loop"): records from a
    # parallel evaluator's threads are stored, and the main thread's next record draws them.
    import evokit.progress._display

    monkeypatch.setattr(evokit.progress._display, "backend_kind", lambda: "window")
    p = Progress(every=1)
    p.record(0, 1.0)
    refused = []

    def worker():
        for g in range(1, 11):
            p.record(g, 1.0 / (g + 1))
        p.draw()
        try:
            p.save(tmp_path / "never")
        except RuntimeError as error:
            refused.append(str(error))

    assert run_threads([worker]) == []
    assert [draw.thread for draw in events.draws] == [threading.main_thread()]
    assert len(refused) == 1 and "main thread" in refused[0]
    assert not (tmp_path / "never").exists()
    assert p.generations.tolist() == list(range(11))
    p.record(11, 0.1)
    assert [draw.thread for draw in events.draws] == [threading.main_thread()] * 2
    assert events.draws[-1].last_x == 11  # the main thread's record drew the others' too


def test_a_snapshot_is_never_torn_by_a_recording_thread(fast_switching):
    p = Progress(live=False)
    done = threading.Event()
    read = threading.Event()   # a snapshot was taken in the middle of the run

    def recorder():
        try:
            for g in range(3000):
                p.record(g, objective(g), evaluations=10 * g)
                if g == 1500:
                    read.wait()
        finally:
            done.set()

    def reader():
        try:
            while not done.is_set():
                generations, values, evaluations = p.snapshot()
                assert generations.shape == values.shape == evaluations.shape
                assert generations.tolist() == list(range(len(generations)))
                assert values.tolist() == [objective(g) for g in generations.tolist()]
                assert evaluations.tolist() == [10 * g for g in generations.tolist()]
                if len(generations) > 1500:
                    read.set()
        finally:
            read.set()   # a failing reader does not hold the recorder

    assert run_threads([recorder, reader, reader]) == []
    generations, values, evaluations = p.snapshot()
    assert len(generations) == 3000
    values[0] = -1.0   # a copy: the records stay
    assert p.values[0] == objective(0)


def test_a_comparison_of_progress_objects_fed_by_threads_never_tears(fast_switching):
    from evokit.compare import Comparison

    runs = [Progress("best", live=False) for _ in range(3)]
    comparisons = [Comparison(x=x).add("GA", *runs) for x in ("generation", "evaluations")]
    for p in runs:
        p.record(0, 100.0, evaluations=0)
    done = threading.Event()
    drawn = threading.Event()

    def recorder(p):
        def run():
            try:
                for g in range(1, 20000):
                    p.record(g, 1.0 / g, evaluations=10 * g)
                    if g == 1000:
                        drawn.wait()
            finally:
                done.set()
        return run

    def comparer():
        try:
            while not done.is_set():
                for comparison in comparisons:
                    comparison.curves()
                if min(len(p) for p in runs) > 1000:
                    drawn.set()
        finally:
            drawn.set()

    assert run_threads([recorder(p) for p in runs] + [comparer]) == []
    assert all(len(p) == 20000 for p in runs)


def test_threads_racing_on_their_own_numbers_get_refusals_and_nothing_else(fast_switching, events):
    # Each thread records its own increasing numbers (g = 4 i + t) with no order between them: a
    # record that comes after a higher one is refused as going back; the others are all kept.
    p = Progress(live=True, every=50)
    accepted = [[] for _ in range(4)]

    def worker(t):
        def run():
            for i in range(500):
                g = 4 * i + t
                try:
                    p.record(g, objective(g))
                except ValueError as error:
                    assert "goes back" in str(error) or "repeats" in str(error), error
                else:
                    accepted[t].append(g)
        return run

    def drawer():
        for _ in range(20):
            p.draw()

    errors = run_threads([worker(t) for t in range(4)] + [drawer])
    assert errors == []
    kept = p.generations.tolist()
    assert sorted(kept) == sorted(g for gs in accepted for g in gs)
    assert kept == sorted(set(kept)) and all(0 <= g < 2000 for g in kept)
    assert p.values.tolist() == [objective(g) for g in kept]


# --- values and messages ------------------------------------------------------------------


class Real:
    """A type of the user's with __float__ only."""

    def __float__(self):
        return 2.25

    def __repr__(self):   # one id in every process that collects the tests
        return "Real()"


@pytest.mark.parametrize("value, stored", [
    (Decimal("2.5"), 2.5), (Fraction(1, 3), 1 / 3), (np.longdouble("0.5"), 0.5), (Real(), 2.25),
    (np.float64(-1.5), -1.5), (np.array(np.int8(-3)), -3.0), (10**300, 1e300),
], ids=repr)
def test_a_value_with_float_is_taken_as_its_float64(value, stored):
    p = Progress(live=False)
    p.record(0, value)
    assert p.values.tolist() == [stored] and type(p.last[1]) is float


# Where numpy's long double is wider than a float64 (x86 Linux): a finite value no float64 holds.
WIDE_LONG_DOUBLE = bool(np.finfo(np.longdouble).max > np.finfo(np.float64).max)


@pytest.mark.parametrize("value, error, words", [
    pytest.param(np.longdouble("1e400") if WIDE_LONG_DOUBLE else None, ValueError, "too large for a float64",
                 marks=pytest.mark.skipif(not WIDE_LONG_DOUBLE, reason="long double is a float64 here")),
    (Decimal("1e400"), ValueError, "too large for a float64"),
    (Fraction(10**400), ValueError, "too large for a float64"),
    (10**400, ValueError, "too large for a float64"),
    (np.longdouble("inf"), ValueError, "finite"),
    (Decimal("-Infinity"), ValueError, "finite"),
    (Decimal("NaN"), ValueError, "finite"),
    (1j, TypeError, "real number"),
    (np.complex128(1.0), TypeError, "real number"),
    (np.True_, TypeError, "bool"),
    ("1.5", TypeError, "__float__"),
], ids=repr)
def test_a_refused_value_says_what_is_wrong(value, error, words):
    p = Progress(live=False)
    with pytest.raises(error, match=words):
        p.record(0, value)
    assert len(p) == 0


@pytest.mark.parametrize("live, draws", [(np.True_, True), (np.False_, False), (np.array(True)[()], True)], ids=repr)
def test_live_takes_a_numpy_bool(live, draws, events):
    p = Progress(live=live, every=1)
    p.record(0, 1.0)
    assert bool(events.draws) is draws


@pytest.mark.parametrize("earlier, count, error", [
    ([10], 10, None),
    ([10], 11, None),
    ([10], np.int64(12), None),
    ([10], None, None),
    ([10, None], 10, None),
    ([10], 9, ValueError),
    ([10, None], 9, ValueError),
    ([10], np.int64(9), ValueError),
    ([], -1, ValueError),
    ([], True, TypeError),
    ([], 2.0, TypeError),
    ([], "3", TypeError),
], ids=str)
def test_evaluation_counts_never_fall(earlier, count, error):
    p = Progress(live=False)
    for g, counted in enumerate(earlier):
        p.record(g, 1.0, evaluations=counted)
    n = len(earlier)
    if error is None:
        p.record(n, 0.5, evaluations=count)
        assert p.evaluations.tolist()[-1] == (-1 if count is None else count)
        return
    with pytest.raises(error, match="evaluations"):
        p.record(n, 0.5, evaluations=count)
    assert len(p) == n
    p.record(n, 0.5)  # the generation is still free
    assert p.evaluations.tolist() == [-1 if c is None else c for c in earlier] + [-1]


# --- the run log --------------------------------------------------------------------------


def test_each_record_is_in_the_log_as_it_is_taken(tmp_path):
    path = tmp_path / "a" / "b" / "seed 1.csv"
    p = Progress("best f", live=False, log=path, sense="max")
    assert path.is_file()  # made at construction, its folders too
    gens = [1, 2, 5, 9]
    for i, g in enumerate(gens):
        p.record(g, objective(g), evaluations=None if g == 5 else 20 * g)
        run = read_log(path)  # flushed at once: readable while the run goes on
        assert run.generations.tolist() == gens[:i + 1]
    with pytest.raises(ValueError):
        p.record(9, 1.0)  # refused: not written either
    with pytest.raises(TypeError):
        p.record(10, "x")
    run = read_log(path)
    assert (run.label, run.sense) == ("best f", "max")
    assert run.generations.tolist() == gens
    assert run.values.tolist() == [objective(g) for g in gens]
    assert run.evaluations.tolist() == [20, 40, -1, 180]
    frame = read_csv_exactly(path, comment="#")
    assert frame["generation"].tolist() == gens and frame["value"].tolist() == run.values.tolist()
    assert frame["evaluations"].fillna(-1).astype(int).tolist() == [20, 40, -1, 180]


def test_an_existing_log_is_refused_and_left_as_it_was(tmp_path):
    path = tmp_path / "run.csv"
    path.write_bytes(b"another run's records\n")
    with pytest.raises(FileExistsError, match="run.csv"):
        Progress(log=path)
    assert path.read_bytes() == b"another run's records\n"


CHILD = """
import sys
from evokit.progress import Progress
p = Progress("killed", live=False, log=sys.argv[1])
g = 0
while True:
    p.record(g, 1.0 / (3.0 + g), evaluations=7 * g)
    g += 1
"""


def test_a_run_killed_mid_run_keeps_every_record_before_its_last(tmp_path):
    path = tmp_path / "run.csv"
    with children.running([sys.executable, "-c", CHILD, str(path)], stdout=None, stderr=None) as child:
        # Set by the work: the child writes until it is killed, so only its end would stop the wait.
        while not path.exists() or path.read_bytes().count(b"\n") < 300 + 4:
            assert child.poll() is None
            time.sleep(0.01)
        os.kill(child.pid, signal.SIGKILL)
        child.wait()
    assert child.returncode == -signal.SIGKILL
    run = read_log(path)
    n = len(run)
    complete_lines = path.read_bytes().count(b"\n") - 4
    assert n == complete_lines and n >= 300
    assert run.generations.tolist() == list(range(n))
    assert run.values.tolist() == [1.0 / (3.0 + g) for g in range(n)]
    assert run.evaluations.tolist() == [7 * g for g in range(n)]


def test_from_log_reads_a_run_back_without_writing(events, tmp_path):
    path = tmp_path / "run.csv"
    p = Progress("seed 3", live=False, log=path, sense="max")
    for g in range(1, 40):
        p.record(g, objective(g), evaluations=30 * g)
    p.close()
    before = path.read_bytes()
    again = Progress.from_log(path, live=False)
    assert (again.label, again.sense, len(again)) == ("seed 3", "max", 39)
    assert again.generations.tolist() == p.generations.tolist()
    assert again.values.tolist() == p.values.tolist()
    assert again.evaluations.tolist() == p.evaluations.tolist()
    again.record(40, 0.5)  # goes on in memory only
    saved = again.save(tmp_path / "out")
    assert path.read_bytes() == before
    csv = read_log(saved.with_suffix(".csv"))
    assert csv.generations.tolist() == list(range(1, 41))
    assert csv.values.tolist() == again.values.tolist()
    assert csv.evaluations.tolist() == [30 * g for g in range(1, 40)] + [-1]
    assert (csv.label, csv.sense) == ("seed 3", "max")


def test_save_writes_the_records_behind_the_image(events, tmp_path):
    p = Progress("f", live=False)
    p.record(0, 3.0, evaluations=10)
    p.record(4, 2.0)
    path = p.save(tmp_path)
    csv = read_log(tmp_path / "f.csv")
    assert csv.generations.tolist() == [0, 4] and csv.values.tolist() == [3.0, 2.0]
    assert csv.evaluations.tolist() == [10, -1] and csv.sense == "min"
    p.record(5, 1.0)
    assert p.save(tmp_path) == path  # saved again: the CSV follows
    assert read_log(tmp_path / "f.csv").generations.tolist() == [0, 4, 5]
    assert sorted(os.listdir(tmp_path)) == ["f.csv", "f.png"]


def test_a_bad_log_argument_is_refused_before_any_file(tmp_path):
    with pytest.raises(TypeError, match="log"):
        Progress(log=os.fsencode(str(tmp_path / "x.csv")))
    with pytest.raises(ValueError):
        Progress(every=0, log=tmp_path / "y.csv")
    assert list(tmp_path.iterdir()) == []



@pytest.mark.parametrize("sense", ["min", "max"])
def test_a_hook_that_learns_the_sense_before_the_first_record_logs_it(sense, tmp_path):
    path = tmp_path / "run.csv"
    p = Progress(live=False, log=path)
    p._adopt_sense(sense, "a library")  # as a hook does at its first call, before recording
    p.record(1, 0.5)
    run = read_log(path)
    assert run.sense == sense and run.generations.tolist() == [1]
    other = "min" if sense == "max" else "max"
    with pytest.raises(ValueError, match="sense"):
        p._adopt_sense(other, "a library")
    assert read_log(path).sense == sense


@pytest.mark.parametrize("lines, words", [
    ([f"{progress_module.MAX_GENERATION + 1},1.0,"], "MAX_GENERATION"),
    (["0,1.0,", "1,nan,"], "finite"),
    (["3,1.0,", "2,1.0,"], "goes back"),
], ids=str)
def test_from_log_refuses_what_record_refuses_naming_the_file(lines, words, tmp_path):
    path = tmp_path / "bad.csv"
    path.write_text("# evokit run log 1\n# label: f\n# sense: min\ngeneration,value,evaluations\n"
                    + "".join(line + "\n" for line in lines), encoding="utf-8")
    with pytest.raises(ValueError, match=words) as info:
        Progress.from_log(path)
    assert str(path) in str(info.value)
