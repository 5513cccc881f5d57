"""A run's log through its life: found there already (refused, restarted, resumed or taken over),
ended with the mark of how the run ended, holding exactly the records that the Progress holds
whatever interrupts a write (Ctrl-C at every step of a record, a file that cannot grow), and never
replaced by a save. Real files, real numpy, matplotlib on Agg."""

import gc
import os
import subprocess
import sys
import textwrap

import pytest

from evokit._runlog import LogError, read_log
from evokit.progress import Progress
from helpers import read_csv_exactly

HEAD = "# evokit run log 1\n# label: best f\n# sense: min\ngeneration,value,evaluations\n"
RECORDS = "0,4.0,10\n1,3.0,20\n"

# A file found at the log's path, by what it holds.
FOUND = {
    "empty": "",
    "part of a head": HEAD[:23],
    "a head": HEAD,
    "a head and a half record": HEAD + "0,4.",
    "a head and an end": HEAD + "# end\n",
    "records": HEAD + RECORDS,
    "records, then a half line": HEAD + RECORDS + "2,2.",
    "records and an end": HEAD + RECORDS + "# end\n",
    "records, stopped": HEAD + RECORDS + "# stopped: KeyboardInterrupt\n",
}
HOLDS_NO_RECORD = ["empty", "part of a head", "a head", "a head and a half record",
                   "a head and an end"]


def run_on(path, if_exists, first):
    """A Progress on the log at ``path`` that records generations ``first``, ``first`` + 1 and
    closes; it returns the Progress."""
    progress = Progress("best f", live=False, log=path, if_exists=if_exists)
    for generation in (first, first + 1):
        progress.record(generation, 1.0 / (1 + generation), evaluations=10 * (1 + generation))
    progress.close()
    return progress


def new_lines(first):
    return "".join(f"{g},{1.0 / (1 + g)!r},{10 * (1 + g)}\n" for g in (first, first + 1))


@pytest.mark.parametrize("found", HOLDS_NO_RECORD)
@pytest.mark.parametrize("if_exists", ["error", "restart", "resume"])
def test_a_log_holding_no_record_is_taken_over_under_each_choice(tmp_path, found, if_exists):
    path = tmp_path / "seed 1.csv"
    path.write_text(FOUND[found])
    progress = run_on(path, if_exists, 0)
    assert path.read_text() == HEAD + new_lines(0) + "# end\n"
    assert progress.generations.tolist() == [0, 1]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["seed 1.csv"]


@pytest.mark.parametrize("if_exists", ["error", "restart", "resume"])
def test_where_nothing_is_a_new_log_is_made_under_each_choice(tmp_path, if_exists):
    path = tmp_path / "runs" / "seed 1.csv"
    run_on(path, if_exists, 3)
    assert path.read_text() == HEAD + new_lines(3) + "# end\n"


@pytest.mark.parametrize("found", sorted(set(FOUND) - set(HOLDS_NO_RECORD)))
def test_restart_starts_a_log_with_records_anew(tmp_path, found):
    path = tmp_path / "seed 1.csv"
    path.write_text(FOUND[found])
    progress = run_on(path, "restart", 0)
    assert path.read_text() == HEAD + new_lines(0) + "# end\n"
    assert progress.generations.tolist() == [0, 1]
    assert read_log(path).state == "finished"


@pytest.mark.parametrize("found, kept", [
    ("records", HEAD + RECORDS),
    ("records, then a half line", HEAD + RECORDS),            # the half line is cut off
    ("records and an end", HEAD + RECORDS + "# end\n# resumed\n"),
    ("records, stopped", HEAD + RECORDS + "# stopped: KeyboardInterrupt\n# resumed\n"),
])
def test_resume_goes_on_after_the_last_complete_record(tmp_path, found, kept):
    path = tmp_path / "seed 1.csv"
    path.write_text(FOUND[found])
    progress = Progress("best f", live=False, log=path, if_exists="resume")
    assert progress.generations.tolist() == [0, 1]
    assert progress.values.tolist() == [4.0, 3.0]
    assert progress.evaluations.tolist() == [10, 20]
    assert path.read_text() == kept
    assert read_log(path).state == "running"   # the run goes on: the log no longer says it ended
    with pytest.raises(ValueError, match="repeats the last recorded generation 1"):
        progress.record(1, 2.0)
    with pytest.raises(ValueError, match="evaluations 15 goes back from the last recorded count 20"):
        progress.record(2, 2.0, evaluations=15)
    assert path.read_text() == kept
    progress.record(2, 2.0, evaluations=30)
    progress.close()
    assert path.read_text() == kept + "2,2.0,30\n# end\n"
    run = read_log(path)
    assert (run.generations.tolist(), run.state) == ([0, 1, 2], "finished")
    frame = read_csv_exactly(path, comment="#")
    assert frame["generation"].tolist() == [0, 1, 2]


@pytest.mark.parametrize("found", sorted(set(FOUND) - set(HOLDS_NO_RECORD)))
def test_error_refuses_a_log_with_records_and_leaves_it_as_it_was(tmp_path, found):
    path = tmp_path / "seed 1.csv"
    path.write_text(FOUND[found])
    with pytest.raises(FileExistsError, match="seed 1.csv: a run log exists there already, "
                       "holding 2 records; .*if_exists='restart'"):
        Progress("best f", log=path)
    assert path.read_text() == FOUND[found]


@pytest.mark.parametrize("if_exists", ["error", "restart", "resume"])
@pytest.mark.parametrize("content", ["x,y\n1,2\n", "# evokit run log 2\n", "\n"])
def test_a_file_that_is_not_a_run_log_is_never_written_over(tmp_path, if_exists, content):
    path = tmp_path / "data.csv"
    path.write_text(content)
    with pytest.raises(FileExistsError, match="data.csv: a file that is not a run log is there"):
        Progress("best f", log=path, if_exists=if_exists)
    assert path.read_text() == content


@pytest.mark.parametrize("content, error, words", [
    (HEAD.replace("best f", "other") + RECORDS, ValueError, "is the log of 'other', not of "
     "'best f': a run resumes only its own log"),
    (HEAD + RECORDS + "1,2.0,\n", LogError, ":7: generation 1 repeats the last recorded generation "
     "1: each record needs a higher generation number .so the run cannot be resumed from it"),
    (HEAD.replace("min\n", "min\n# saved copy\n") + RECORDS, ValueError, "is a copy that "
     "Progress.save wrote"),
    (HEAD + "0,4.0,\n20000000,3.0,\n", LogError, "seed 1.csv:6: generation 20000000 is above "
     "MAX_GENERATION"),
])
def test_resume_refuses_another_runs_log_or_a_bad_one(tmp_path, content, error, words):
    path = tmp_path / "seed 1.csv"
    path.write_text(content)
    with pytest.raises(error, match=words):
        Progress("best f", log=path, if_exists="resume")
    assert path.read_text() == content


def test_resume_takes_the_sense_of_its_log_unless_told_another(tmp_path):
    path = tmp_path / "seed 1.csv"
    path.write_text(HEAD.replace("min", "max") + RECORDS)
    with pytest.raises(ValueError, match="of sense 'max', not 'min'"):
        Progress("best f", log=path, if_exists="resume", sense="min")
    progress = Progress("best f", log=path, if_exists="resume")   # as a hook would set it later
    assert progress.sense == "max"
    progress._adopt_sense("max", "PyGAD")
    with pytest.raises(ValueError, match="sense"):
        progress._adopt_sense("min", "pymoo")
    progress.close()


def test_restart_renames_a_new_log_onto_the_old_one(tmp_path):
    """Whoever still has the old log open - a reader, or the first try of a retried run on a
    worker taken for dead - keeps the old file whole; the new log gets none of its lines."""
    path = tmp_path / "seed 1.csv"
    first = Progress("best f", live=False, log=path)
    first.record(0, 9.0)
    reader = open(path, "rb")
    try:
        run_on(path, "restart", 0)
        first.record(1, 8.0)   # the first try goes on, unaware
        first.close()
        assert reader.read() == (HEAD + "0,9.0,\n1,8.0,\n# end\n").encode()
    finally:
        reader.close()
    assert path.read_text() == HEAD + new_lines(0) + "# end\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["seed 1.csv"]


def test_restart_through_a_symbolic_link_replaces_the_file_it_leads_to(tmp_path):
    (tmp_path / "store").mkdir()
    target = tmp_path / "store" / "seed 1.csv"
    target.write_text(HEAD + RECORDS)
    link = tmp_path / "seed 1.csv"
    link.symlink_to(target)
    run_on(link, "restart", 0)
    assert link.is_symlink() and target.read_text() == HEAD + new_lines(0) + "# end\n"


@pytest.mark.parametrize("if_exists", ["overwrite", "", None, 1, "Restart"])
def test_a_bad_if_exists_is_a_one_line_error_before_any_file(tmp_path, if_exists):
    with pytest.raises(ValueError) as caught:
        Progress(log=tmp_path / "run.csv", if_exists=if_exists)
    assert str(caught.value) == ("if_exists must be 'error', 'restart' or 'resume', not "
                                 f"{if_exists!r}")
    assert list(tmp_path.iterdir()) == []


# --- how the run ended ------------------------------------------------------------------------

def closed(path):
    progress = Progress("best f", live=False, log=path)
    progress.record(0, 1.0)
    progress.close()
    progress.close()   # once only


def block_left_normally(path):
    with Progress("best f", live=False, log=path) as progress:
        progress.record(0, 1.0)


def block_left_by(error):
    def left(path):
        with pytest.raises(type(error)):
            with Progress("best f", live=False, log=path) as progress:
                progress.record(0, 1.0)
                raise error
    return left


def collected(path):
    progress = Progress("best f", live=False, log=path)
    progress.record(0, 1.0)
    del progress
    gc.collect()


@pytest.mark.parametrize("end, mark, state, stopped_by", [
    (closed, "# end\n", "finished", ""),
    (block_left_normally, "# end\n", "finished", ""),
    (block_left_by(KeyboardInterrupt()), "# stopped: KeyboardInterrupt\n", "stopped",
     "KeyboardInterrupt"),
    (block_left_by(ZeroDivisionError("x")), "# stopped: ZeroDivisionError\n", "stopped",
     "ZeroDivisionError"),
    (collected, "", "running", ""),
], ids=["close", "with", "with-Ctrl-C", "with-exception", "garbage-collected"])
def test_each_log_says_how_its_run_ended(tmp_path, end, mark, state, stopped_by):
    path = tmp_path / "run.csv"
    end(path)
    assert path.read_text() == HEAD + "0,1.0,\n" + mark
    run = read_log(path)
    assert (run.state, run.stopped_by, run.generations.tolist()) == (state, stopped_by, [0])
    assert Progress.from_log(path).generations.tolist() == [0]
    assert read_csv_exactly(path, comment="#")["value"].tolist() == [1.0]


def test_a_with_block_with_save_ends_its_log_after_the_save(tmp_path, events):
    path = tmp_path / "runs" / "run.csv"
    with pytest.raises(KeyboardInterrupt):
        with Progress("best f", live=False, log=path, save=tmp_path / "results") as progress:
            progress.record(0, 1.0)
            raise KeyboardInterrupt
    assert read_log(path).state == "stopped"
    assert (tmp_path / "results" / "best f.png").exists()


# --- the log and the records agree ------------------------------------------------------------

def interrupted_at(step, call):
    """``call()`` with a KeyboardInterrupt raised at its ``step``-th bytecode in evokit's own
    Python code, where a Ctrl-C's handler may run; whether it was raised. (The record store is
    native: it takes a record whole or not at all, with no bytecode in between.)"""
    seen = [0]
    raised = [False]

    def trace(frame, event, arg):
        if "evokit" not in frame.f_code.co_filename:
            return None
        frame.f_trace_opcodes = True
        if event == "opcode":
            seen[0] += 1
            if seen[0] == step:
                raised[0] = True
                sys.settrace(None)
                raise KeyboardInterrupt
        return trace

    sys.settrace(trace)
    try:
        call()
    except KeyboardInterrupt:
        assert raised[0]
    finally:
        sys.settrace(None)
    return raised[0]


def traced_once(call):
    """``call()`` traced without an interrupt. CPython 3.12.1 sends a code object's opcode events
    only from its second traced call on (``f_trace_opcodes`` set in its call event does not take at
    once), so each test traces its call once first, or it would try no step at all."""
    assert not interrupted_at(0, call)


@pytest.mark.parametrize("evaluations", [None, 40])
def test_a_ctrl_c_at_any_step_of_a_record_leaves_the_log_holding_the_records(tmp_path, evaluations):
    """A Ctrl-C lands between two bytecodes; at each of them in turn, the record is either stored
    and logged, or neither, and the run then goes on with its next records as usual."""
    warm = Progress("best f", live=False, log=tmp_path / "warm.csv")
    warm.record(0, 3.0, evaluations=20)
    traced_once(lambda: warm.record(1, 2.0, evaluations=evaluations))
    step = 0
    while True:
        step += 1
        path = tmp_path / f"run{step}.csv"
        progress = Progress("best f", live=False, log=path)
        progress.record(0, 3.0, evaluations=20)
        if not interrupted_at(step, lambda: progress.record(1, 2.0, evaluations=evaluations)):
            break
        run = read_log(path)
        assert run.generations.tolist() == progress.generations.tolist(), step
        assert run.evaluations.tolist() == progress.evaluations.tolist(), step
        if len(progress) == 1:
            progress.record(1, 2.0, evaluations=evaluations)   # the retry writes it once
        progress.record(2, 1.0, evaluations=60)
        progress.close()
        assert read_log(path).generations.tolist() == [0, 1, 2], step
        assert path.read_text().count("\n") == 4 + 3 + 1
    assert step > 20   # every step of the record was tried, up to its end


def test_a_ctrl_c_while_the_end_mark_is_written_leaves_whole_lines(tmp_path):
    warm = Progress("best f", live=False, log=tmp_path / "warm.csv")
    warm.record(0, 3.0)
    traced_once(warm.close)
    step = 0
    while True:
        step += 1
        path = tmp_path / f"run{step}.csv"
        progress = Progress("best f", live=False, log=path)
        progress.record(0, 3.0)
        if not interrupted_at(step, progress.close):
            break
        assert path.read_text() in (HEAD + "0,3.0,\n", HEAD + "0,3.0,\n# end\n"), step
        read_log(path)
    assert step > 5   # every step of the close was tried, up to its end


FILLED_DISK = textwrap.dedent("""
    import os, resource, signal, sys
    from evokit._runlog import read_log
    from evokit.progress import Progress

    path = sys.argv[1]
    progress = Progress("best f", live=False, log=path)
    progress.record(0, 1.0)
    limit = os.path.getsize(path) + 25       # room for the next line and a part of another
    # A file that cannot grow beyond the limit fails as on a full disk (EFBIG for ENOSPC).
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
    progress.record(1, 0.5)
    try:
        progress.record(2, 0.3333333333333333, evaluations=123456789)
    except OSError as error:
        print("failed:", error.strerror)
    else:
        print("written")
    print(repr(open(path).read()[-30:]), len(progress))
    assert open(path).read().endswith("1,0.5,\\n") and len(progress) == 2
    resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    progress.record(2, 0.3333333333333333, evaluations=123456789)   # the retry, once
    progress.close()
    print(read_log(path).generations.tolist())
""")


@pytest.mark.skipif(not hasattr(__import__("signal"), "SIGXFSZ"), reason="no file size limit here")
def test_a_write_that_fails_part_way_is_cut_back_and_its_retry_writes_once(tmp_path):
    path = tmp_path / "run.csv"
    result = subprocess.run([sys.executable, "-c", FILLED_DISK, str(path)], capture_output=True,
                            text=True, timeout=240)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0] == "failed: File too large"
    assert result.stdout.splitlines()[-1] == "[0, 1, 2]"
    assert path.read_text() == (HEAD + "0,1.0,\n1,0.5,\n2,0.3333333333333333,123456789\n# end\n")


# --- a save never replaces a log --------------------------------------------------------------

def test_save_into_the_folder_of_its_own_log_named_as_the_copy_is_refused(tmp_path, events):
    path = tmp_path / "runs" / "best f.csv"
    progress = Progress("best f", live=False, log=path)
    progress.record(0, 2.0)
    with pytest.raises(ValueError, match="best f.csv: is this run's own log, which save.. never "
                       "replaces: save into another folder"):
        progress.save(tmp_path / "runs")
    assert sorted(p.name for p in (tmp_path / "runs").iterdir()) == ["best f.csv"]
    progress.record(1, 1.0)    # the run goes on into its log
    progress.close()
    assert read_log(path).generations.tolist() == [0, 1]


@pytest.mark.parametrize("name", ["best f.csv", "best f.png"])
def test_save_never_replaces_another_runs_log(tmp_path, events, name):
    other = tmp_path / name
    run_on(other, "error", 0)
    before = other.read_bytes()
    progress = Progress("best f", live=False)
    progress.record(0, 2.0)
    with pytest.raises(ValueError, match=f"{name}: is a run log, which save.. never replaces"):
        progress.save(tmp_path)
    assert other.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == [name]


def test_save_beside_run_logs_writes_a_copy_that_says_so(tmp_path, events):
    run_on(tmp_path / "seed 1.csv", "error", 0)
    progress = Progress("best f", live=False, log=tmp_path / "seed 2.csv")
    progress.record(0, 2.0, evaluations=5)
    progress.save(tmp_path)
    progress.record(1, 1.0)
    progress.save(tmp_path)    # the copy is replaced: it is not a log
    copy = tmp_path / "best f.csv"
    assert copy.read_text().startswith(HEAD.replace("min\n", "min\n# saved copy\n"))
    run = read_log(copy)
    assert run.saved_copy and run.generations.tolist() == [0, 1]
    assert not read_log(tmp_path / "seed 2.csv").saved_copy
    assert Progress.from_log(copy).evaluations.tolist() == [5, -1]
    assert read_csv_exactly(copy, comment="#")["generation"].tolist() == [0, 1]


def test_a_save_folder_where_the_log_is_the_copy_is_refused_before_the_run(tmp_path):
    with pytest.raises(ValueError, match="best f.csv: the log is where save=.* would write"):
        Progress("best f", log=tmp_path / "best f.csv", save=tmp_path)
    assert list(tmp_path.iterdir()) == []
