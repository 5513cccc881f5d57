"""The run log: written line by line and flushed, read back exactly, followed by its appended bytes,
every malformed line named with its file and line, and never changed by a reader."""
import os
import signal
import sys
import textwrap
import threading

import numpy as np
import pytest

from evokit import _runlog
import children
from evokit._runlog import LogError, LogFollower, RunLog, is_run_log, read_log, write_records
from helpers import read_csv_exactly, reads_counted

HEAD = "# evokit run log 1\n# label: best objective\n# sense: min\ngeneration,value,evaluations\n"

# Floats whose shortest repr is long or unusual: each must read back bit for bit.
VALUES = [12.5, 0.1 + 0.2, -0.0, 5e-324, 1.7976931348623157e308, -1e-300, 1 / 3, 123456789.0]


def write_run(path, generations, values, evaluations, label="best objective", sense="min"):
    with RunLog(path, label, sense) as run:
        for record in zip(generations, values, evaluations):
            run.append(*record)


def test_records_read_back_exactly(tmp_path):
    path = tmp_path / "runs" / "a" / "seed 1.csv"   # the folders are made
    generations = [0, 1, 5, 6, 7, 9, 10, 20]
    evaluations = [20, 40, -1, 140, 160, -1, 220, 420]
    write_run(path, generations, VALUES, evaluations, label="最良 −値", sense="max")
    records = read_log(path)
    assert (records.path, records.label, records.sense) == (path, "最良 −値", "max")
    assert records.generations.dtype == np.int64 and records.evaluations.dtype == np.int64
    assert records.generations.tolist() == generations
    assert records.evaluations.tolist() == evaluations
    assert records.values.view(np.uint64).tolist() == np.array(VALUES).view(np.uint64).tolist()
    assert len(records) == len(generations)


def test_the_file_is_what_the_format_says(tmp_path):
    path = tmp_path / "run.csv"
    write_run(path, [0, 1, 2], [12.5, 11.25, 10.0], [20, 40, -1])
    assert path.read_bytes() == (HEAD + "0,12.5,20\n1,11.25,40\n2,10.0,\n# end\n").encode()


def test_pandas_reads_it(tmp_path):
    path = tmp_path / "run.csv"
    write_run(path, [0, 3, 4], VALUES[:3], [10, -1, 30])
    frame = read_csv_exactly(path, comment="#")
    assert list(frame.columns) == ["generation", "value", "evaluations"]
    assert frame["generation"].tolist() == [0, 3, 4]
    assert frame["value"].tolist() == VALUES[:3]
    assert frame["evaluations"].isna().tolist() == [False, True, False]


def test_write_records_writes_the_same_file_whole(tmp_path):
    generations, evaluations = [1, 2, 4], [-1, 7, 9]
    run = RunLog(tmp_path / "appended.csv", "best objective", "min")
    for record in zip(generations, VALUES[:3], evaluations):
        run.append(*record)
    run.close()   # without the end mark, which a whole copy does not have
    write_records(tmp_path / "whole.csv", "best objective", "min", generations, VALUES[:3],
                  evaluations)
    assert (tmp_path / "whole.csv").read_bytes() == (tmp_path / "appended.csv").read_bytes()
    # Written beside and renamed: no temporary file is left, an existing file is replaced.
    write_records(tmp_path / "whole.csv", "best objective", "min", [0], [1.0], [-1])
    assert read_log(tmp_path / "whole.csv").generations.tolist() == [0]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["appended.csv", "whole.csv"]


def test_an_existing_log_is_refused_and_kept(tmp_path):
    path = tmp_path / "run.csv"
    write_run(path, [0], [1.0], [-1])
    before = path.read_bytes()
    with pytest.raises(FileExistsError, match="run.csv: a run log exists there already"):
        RunLog(path, "best objective", "min")
    assert path.read_bytes() == before


@pytest.mark.parametrize("label, sense, message", [
    ("two\nlines", "min", "one non-empty line"),
    ("carriage\rreturn", "min", "one non-empty line"),
    ("", "min", "one non-empty line"),
    ("best", "maximum", "sense must be 'min' or 'max'"),
])
def test_a_head_that_cannot_be_written_is_refused_before_the_file_is_made(
        tmp_path, label, sense, message):
    with pytest.raises(ValueError, match=message):
        RunLog(tmp_path / "run.csv", label, sense)
    assert not (tmp_path / "run.csv").exists()


@pytest.mark.parametrize("record, message", [
    ((3, 1.0, -1), "generation 3 repeats the last recorded generation 3"),
    ((2, 1.0, -1), "generation 2 goes back from the last recorded generation 3"),
    ((4, float("nan"), -1), "value must be finite"),
    ((4, float("inf"), -1), "value must be finite"),
    ((4, 1.0, 9), "evaluations 9 goes back from the last recorded count 10"),
])
def test_append_refuses_what_readers_would_refuse(tmp_path, record, message):
    path = tmp_path / "run.csv"
    with RunLog(path, "best objective", "min") as run:
        run.append(3, 2.0, 10)
        with pytest.raises(ValueError, match=message):
            run.append(*record)
        run.append(4, 1.5, -1)
    assert read_log(path).generations.tolist() == [3, 4]


# Each malformed log, the line at fault (None: the whole file) and the message's words.
BAD_LOGS = [
    ("", None, "ends before its header"),
    ("# evokit run log 1\n# label: x\n# sense: min\n", None, "ends before its header"),
    ("generation,value,evaluations\n0,1.0,\n", 1, "is not a run log: its first line"),
    ("# evokit run log 2\n", 1, "is not a run log"),
    ("# evokit run log 1\n# sense: min\ngeneration,value,evaluations\n", 3,
     "header comes before the label line"),
    ("# evokit run log 1\n# label: x\ngeneration,value,evaluations\n", 3,
     "header comes before the sense line"),
    ("# evokit run log 1\ngeneration,value,evaluations\n", 2, "before the label and sense"),
    ("# evokit run log 1\n# label: x\n# sense: minimise\n", 3, "unknown sense 'minimise'"),
    ("# evokit run log 1\n# label: x\n# label: y\n", 3, "neither the label, the sense"),
    ("# evokit run log 1\n# label: x\n# sense: min\ngen,value,evals\n", 4, "nor the header"),
    ("# evokit run log 1\n# label: \xff\n", 2, "is not UTF-8 text"),
    (HEAD + "0,1.0\n", 5, "is not three fields"),
    (HEAD + "0,1.0,,\n", 5, "is not three fields"),
    (HEAD + "0,1.0,\n\n", 6, "'' is not three fields"),
    (HEAD + "0,1.0,\r\n", 5, "evaluations '\\\\r' is neither empty nor a whole number"),
    (HEAD + "1.5,1.0,\n", 5, "generation '1.5' is not a whole number"),
    (HEAD + "-1,1.0,\n", 5, "generation '-1' is not a whole number"),
    (HEAD + ",1.0,\n", 5, "generation '' is not a whole number"),
    (HEAD + "0,abc,\n", 5, "value 'abc' is not a number"),
    (HEAD + "0,1_0.5,\n", 5, "value '1_0.5' is not a number"),
    (HEAD + "0, 1.5,\n", 5, "value ' 1.5' is not a number"),
    (HEAD + "9223372036854775808,1.0,\n", 5, "generation 9223372036854775808 is above MAX_GENERATION"),
    (HEAD + "0,1.0,99999999999999999999\n", 5, "evaluations 99999999999999999999 is too large"),
    (HEAD + "0,,\n", 5, "value '' is not a number"),
    (HEAD + "0,nan,\n", 5, "value must be finite, not nan"),
    (HEAD + "0,-inf,\n", 5, "value must be finite, not -inf"),
    (HEAD + "0,1e999,\n", 5, "value must be finite, not inf"),
    (HEAD + "0,1.0,\n2,1.0,\n2,0.5,\n", 7, "generation 2 repeats the last recorded generation 2"),
    (HEAD + "0,1.0,\n5,1.0,\n3,0.5,\n", 7, "generation 3 goes back from the last recorded generation 5"),
    (HEAD + "0,1.0,20\n1,1.0,\n2,0.5,10\n", 7, "evaluations 10 goes back from the last recorded count 20"),
    (HEAD + "0,1.0,x\n", 5, "evaluations 'x' is neither empty nor a whole number"),
    (HEAD + "0,1.0,\n# ended\n", 6, "'# ended' is neither a record nor a mark of how the run went"),
    (HEAD + "# stopped: \n", 5, "is neither a record nor a mark"),
    (HEAD + "#end\n", 5, "is neither a record nor a mark"),
    (HEAD + "# stopped: \xff\n", 5, "is not UTF-8 text"),
    ("# evokit run log 1\n# label: x\n# saved copy\n# sense: min\n", 3, "neither the label"),
    ("# evokit run log 1\n# label: x\n# sense: min\n# saved copy\n# saved copy\n", 5,
     "neither the label"),
]


@pytest.mark.parametrize("content, line, message", BAD_LOGS)
def test_a_malformed_log_is_named_with_its_line(tmp_path, content, line, message):
    path = tmp_path / "bad.csv"
    path.write_bytes(content.encode("latin-1") if "\xff" in content else content.encode())
    where = str(path) if line is None else f"{path}:{line}"
    with pytest.raises(LogError, match=message) as caught:
        read_log(path)
    assert str(caught.value).startswith(where + ": ")
    assert (caught.value.path, caught.value.line) == (path, line)


def test_a_follower_keeps_the_records_before_a_bad_line_and_keeps_failing(tmp_path):
    path = tmp_path / "bad.csv"
    path.write_text(HEAD + "0,3.0,\n1,2.0,\n1,1.0,\n")
    follower = LogFollower(path)
    for _ in range(2):
        with pytest.raises(LogError, match=":7: generation 1 repeats the last recorded generation 1"):
            follower.poll()
    assert follower.records.values.tolist() == [3.0, 2.0]


def test_a_half_written_last_line_is_ignored_by_read_log_and_waited_for_by_a_follower(tmp_path):
    path = tmp_path / "run.csv"
    path.write_text(HEAD + "0,3.0,10\n1,2.")
    assert read_log(path).generations.tolist() == [0]
    follower = LogFollower(path)
    assert follower.poll() == 1 and follower.pending
    with open(path, "a") as file:
        file.write("5")
    assert follower.poll() == 0
    with open(path, "a") as file:
        file.write(",20\n2,1.0,")
    assert follower.poll() == 1
    assert follower.records.values.tolist() == [3.0, 2.5]
    assert follower.records.evaluations.tolist() == [10, 20]


def test_a_follower_waits_for_a_head_being_written(tmp_path):
    path = tmp_path / "run.csv"
    path.write_bytes(b"")
    follower = LogFollower(path)
    for part in ["# evokit run log 1\n# lab", "el: best objective\n", "# sense: max\ngeneration,"]:
        with open(path, "a") as file:
            file.write(part)
        assert follower.poll() == 0 and not follower.has_header
    with open(path, "a") as file:
        file.write("value,evaluations\n0,1.0,\n")
    assert follower.poll() == 1 and follower.has_header
    assert (follower.records.label, follower.records.sense) == ("best objective", "max")


@pytest.mark.parametrize("how", ["cut back", "deleted and written again", "replaced, longer",
                                 "written over in place"])
def test_a_log_cut_back_or_replaced_is_read_anew(tmp_path, how):
    path = tmp_path / "run.csv"
    path.write_text(HEAD + "0,1.0,\n1,0.5,\n")
    follower = LogFollower(path)
    assert follower.poll() == 2
    held = follower.records
    if how == "cut back":
        path.write_text(HEAD + "5,9.0,\n")
        expected = [9.0]
    elif how == "deleted and written again":
        path.unlink()
        path.write_text(HEAD + "0,7.0,\n1,6.0,\n2,5.0,\n")   # its inode may be the old one's
        expected = [7.0, 6.0, 5.0]
    elif how == "replaced, longer":
        (tmp_path / "new.csv").write_text(HEAD + "0,8.0,\n1,7.0,\n2,6.0,\n")
        os.replace(tmp_path / "new.csv", path)
        expected = [8.0, 7.0, 6.0]
    else:
        with open(path, "r+") as file:   # the same file, the same size, other records
            file.write(HEAD + "0,4.0,\n1,3.5,\n2,3.0,\n")
        expected = [4.0, 3.5, 3.0]
    assert follower.poll() == len(expected)
    assert follower.records.values.tolist() == expected and follower.readings == 1
    assert held.values.tolist() == [1.0, 0.5]   # what was handed out stays as it was
    assert follower.poll() == 0


def test_a_follower_reads_each_byte_once_and_only_to_read(tmp_path, monkeypatch):
    opened = []
    read = []
    checked = []   # the last bytes read, read again to see that the file is the same one

    counting_open = reads_counted(read, opened, checked)

    path = tmp_path / "run.csv"
    values = []
    with RunLog(path, "best objective", "min") as run:
        monkeypatch.setattr(_runlog, "open", counting_open, raising=False)
        follower = LogFollower(path)
        for generation in range(300):
            run.append(generation, 1.0 / (generation + 1), generation * 10)
            values.append(1.0 / (generation + 1))
            if generation % 7 == 0:
                follower.poll()
        follower.poll()
    follower.poll()   # the end mark
    assert follower.records.state == "finished"
    assert set(opened) == {"rb"}
    assert sum(read) == path.stat().st_size
    assert all(size <= 64 for size in checked) and len(checked) < len(opened)
    assert follower.records.values.tolist() == values
    assert follower.records.evaluations.tolist() == list(range(0, 3000, 10))


def test_readers_never_write(tmp_path):
    path = tmp_path / "run.csv"
    path.write_text(HEAD + "0,3.0,10\n1,2.")
    os.utime(path, ns=(1_000_000_000, 1_000_000_000))
    before = path.read_bytes()
    read_log(path)
    follower = LogFollower(path)
    follower.poll()
    follower.poll()
    assert path.read_bytes() == before
    assert path.stat().st_mtime_ns == 1_000_000_000
    assert sorted(p.name for p in tmp_path.iterdir()) == ["run.csv"]


def test_records_handed_out_do_not_change_as_the_log_grows(tmp_path):
    path = tmp_path / "run.csv"
    with RunLog(path, "best objective", "min") as run:
        follower = LogFollower(path)
        run.append(0, 5.0)
        follower.poll()
        early = follower.records
        for generation in range(1, 200):   # past the first buffer's size
            run.append(generation, 5.0 - generation / 100)
        follower.poll()
    assert early.generations.tolist() == [0] and early.values.tolist() == [5.0]
    assert len(follower.records) == 200
    with pytest.raises(ValueError):
        early.values[0] = 1.0


@pytest.mark.skipif(not hasattr(signal, "SIGKILL"), reason="this system has no SIGKILL")
def test_a_run_killed_by_sigkill_keeps_every_record_it_wrote(tmp_path):
    path = tmp_path / "killed.csv"
    child = textwrap.dedent(f"""
        import os, signal
        from evokit._runlog import RunLog
        run = RunLog({str(path)!r}, "best objective", "min")
        for generation in range(57):
            run.append(generation, 100.0 / (generation + 1), 20 * (generation + 1))
        os.kill(os.getpid(), signal.SIGKILL)
    """)
    result = children.run([sys.executable, "-c", child], timeout=300, check=False)
    assert result.returncode == -signal.SIGKILL, result.stderr
    records = read_log(path)
    assert records.generations.tolist() == list(range(57))
    assert records.values.tolist() == [100.0 / (g + 1) for g in range(57)]


# How each log's run went, by its last lines: (lines after the head, state, stopped_by).
ENDINGS = [
    ("0,1.0,\n", "running", ""),
    ("", "running", ""),
    ("0,1.0,\n# end\n", "finished", ""),
    ("# end\n", "finished", ""),
    ("0,1.0,\n# stopped: KeyboardInterrupt\n", "stopped", "KeyboardInterrupt"),
    ("0,1.0,\n# stopped: Fehler\u00e4\n", "stopped", "Fehler\u00e4"),
    ("0,1.0,\n# end\n# resumed\n", "running", ""),
    ("0,1.0,\n# stopped: KeyboardInterrupt\n# resumed\n1,0.5,\n", "running", ""),
    ("0,1.0,\n# end\n# resumed\n1,0.5,\n# end\n", "finished", ""),
    ("0,1.0,\n# end\n# resumed\n# stopped: MemoryError\n", "stopped", "MemoryError"),
    ("0,1.0,\n# end\n1,0.", "finished", ""),       # a record being written is not there yet
]


@pytest.mark.parametrize("lines, state, stopped_by", ENDINGS)
def test_the_marks_say_how_the_run_went(tmp_path, lines, state, stopped_by):
    path = tmp_path / "run.csv"
    path.write_bytes((HEAD + lines).encode())
    run = read_log(path)
    assert (run.state, run.stopped_by, run.saved_copy) == (state, stopped_by, False)
    follower = LogFollower(path)   # the same when followed line by line
    data = path.read_bytes()
    path.write_bytes(b"")
    for start in range(0, len(data), 7):
        with open(path, "ab") as file:
            file.write(data[start:start + 7])
        follower.poll()
    assert (follower.records.state, follower.records.stopped_by) == (state, stopped_by)
    assert follower.records.generations.tolist() == run.generations.tolist()
    if "\n" in lines and not lines.endswith("0."):
        frame = read_csv_exactly(path, comment="#")
        assert frame["generation"].tolist() == run.generations.tolist()


def test_a_saved_copy_says_so_after_its_sense(tmp_path):
    path = tmp_path / "copy.csv"
    write_records(path, "best objective", "max", [0, 2], [1.5, 2.5], [-1, 8], saved_copy=True)
    assert path.read_text().startswith(
        "# evokit run log 1\n# label: best objective\n# sense: max\n# saved copy\n"
        "generation,value,evaluations\n")
    run = read_log(path)
    assert run.saved_copy and run.generations.tolist() == [0, 2] and run.sense == "max"
    assert read_csv_exactly(path, comment="#")["value"].tolist() == [1.5, 2.5]
    assert not is_run_log(path)
    write_run(tmp_path / "run.csv", [0], [1.0], [-1])
    assert is_run_log(tmp_path / "run.csv")
    (tmp_path / "other.csv").write_text("x,y\n")
    assert not is_run_log(tmp_path / "other.csv") and not is_run_log(tmp_path / "absent.csv")


def fifo(path):
    os.mkfifo(path)
    return "a FIFO (named pipe)"


def directory(path):
    path.mkdir()
    return "a directory"


def device(path):
    path.symlink_to("/dev/zero")
    return "a character device"


def dangling(path):
    path.symlink_to(path.parent / "gone.csv")
    return "a dangling symbolic link (to '" + str(path.parent / "gone.csv") + "')"


def follow(path):
    LogFollower(path).poll()


def resume(path):
    from evokit.progress import Progress

    Progress(log=path, if_exists="resume")


def write(path):
    from evokit.progress import Progress

    Progress(log=path, if_exists="restart")


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="POSIX files")
@pytest.mark.parametrize("make", [fifo, directory, device, dangling])
@pytest.mark.parametrize("use", [read_log, follow, "from_log", write, resume,
                                 lambda path: RunLog(path, "best objective", "min")],
                         ids=["read_log", "follow", "from_log", "Progress", "resume", "RunLog"])
def test_what_is_not_a_file_is_refused_at_once_naming_what_it_is(tmp_path, make, use):
    from evokit.progress import Progress

    if use == "from_log":
        use = Progress.from_log
    path = tmp_path / "run.csv"
    kind = make(path)
    done = []

    def call():
        with pytest.raises(LogError) as caught:
            use(path)
        done.append(str(caught.value))

    thread = threading.Thread(target=call, daemon=True)   # a FIFO's open must not wait
    thread.start()
    thread.join(60)
    assert done == [f"{path}: is {kind}, not a run log" + (
        ": a run log is a regular file" if "dangling" not in kind else "")]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["run.csv"]
