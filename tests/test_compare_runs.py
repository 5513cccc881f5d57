"""The comparison as its runs come and go: groups by name, the runs' CSV, names and values that the
saved CSVs keep exactly, folders that change under a live watch, saves that never write over a
log, frames written to files without a display, and a real Ctrl-C (once, twice) of the command."""
import os
import signal
import struct
import subprocess
import sys
import threading

import numpy as np
import pytest

from evokit._runlog import RunLog, read_log
from evokit.compare import Comparison, main
from evokit.progress import Progress
from helpers import read_csv_exactly

LABEL = "best objective"
HEAD = f"# evokit run log 1\n# label: {LABEL}\n# sense: min\ngeneration,value,evaluations\n"


def write_log(path, generations, values, end=None):
    """A log of a run still going; with ``end`` "end" or an exception's name, of a run that
    finished or stopped."""
    run = RunLog(path, LABEL, "min")
    try:
        for generation, value in zip(generations, values):
            run.append(generation, value)
    finally:
        if end == "end":
            run.end()
        elif end is not None:
            run.stop(end)
        run.close()


def progress_of(values, first=0):
    progress = Progress(LABEL, live=False)
    for generation, value in enumerate(values, start=first):
        progress.record(generation, value)
    return progress


def png_size(path):
    with open(path, "rb") as handle:
        head = handle.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def test_groups_are_ordered_by_name_drawn_and_saved_alike(tmp_path):
    comparison = Comparison(live=False)
    for name in ["GA", "CMA-ES", "DE"]:
        comparison.add(name, progress_of([3.0, 2.0]), progress_of([4.0, 1.0]))
    labels = [line.get_label() for line in comparison.draw().axes[0].get_lines()]
    assert labels == ["CMA-ES (2 runs)", "DE (2 runs)", "GA (2 runs)"]
    comparison.save(tmp_path)
    saved = read_csv_exactly(tmp_path / f"{LABEL}.csv", keep_default_na=False)
    assert list(dict.fromkeys(saved["group"])) == ["CMA-ES", "DE", "GA"]


def test_the_runs_csv_lists_each_run(tmp_path):
    write_log(tmp_path / "runs" / "GA" / "a.csv", [0, 1, 2], [5.0, 6.0, 4.0])
    write_log(tmp_path / "runs" / "GA" / "b.csv", [1, 2], [7.0, 3.0])
    write_log(tmp_path / "runs" / "DE" / "c.csv", [], [])
    assert main([str(tmp_path / "runs"), "--save", str(tmp_path / "out")]) == 0
    lines = (tmp_path / "out" / f"{LABEL}-runs.csv").read_text().splitlines()
    assert lines == ["group,log,state,records,last_x,final",
                     f"DE,{tmp_path / 'runs' / 'DE' / 'c.csv'},running,0,,",
                     f"GA,{tmp_path / 'runs' / 'GA' / 'a.csv'},running,3,2,4.0",
                     f"GA,{tmp_path / 'runs' / 'GA' / 'b.csv'},running,2,2,3.0"]


NAMES = ["with,comma", 'with "quotes"', "with\nLF", "with\rCR", "with\r\nCRLF", "NA", " spaced "]


def test_group_names_round_trip_through_pandas(tmp_path):
    comparison = Comparison(live=False)
    for name in NAMES:
        comparison.add(name, progress_of([2.0, 1.0]))
    comparison.save(tmp_path)
    saved = read_csv_exactly(tmp_path / f"{LABEL}.csv", keep_default_na=False)
    assert list(dict.fromkeys(saved["group"])) == sorted(NAMES)
    assert len(saved) == 2 * len(NAMES)
    runs = read_csv_exactly(tmp_path / f"{LABEL}-runs.csv", keep_default_na=False)
    assert runs["group"].tolist() == sorted(NAMES)


@pytest.mark.parametrize("name", ["=1+1", "+cmd", "-2", "@SUM(A1)", "\t=x", "\r=x"])
def test_a_name_that_a_spreadsheet_would_run_is_refused(name, tmp_path):
    with pytest.raises(ValueError, match="would run it as a formula"):
        Comparison(live=False).add(name, progress_of([1.0]))
    write_log(tmp_path / "runs" / "GA" / "a.csv", [0], [1.0])
    os.makedirs(tmp_path / "runs" / name)
    write_log(tmp_path / "runs" / name / "a.csv", [0], [1.0])
    with pytest.raises(ValueError, match="would run it as a formula"):
        Comparison.from_folder(tmp_path / "runs", live=False)


def test_the_largest_values_record_accepts_compare_and_save(tmp_path):
    top = 1.7976931348623157e308
    comparison = Comparison(live=False).add(
        "GA", progress_of([top, 1.7e308, -1.7e308]), progress_of([1.7e308, -top, -top]),
        progress_of([top, 5.0, -1.0]))
    image = comparison.save(tmp_path)
    assert png_size(image) == (3840, 2880)
    saved = read_csv_exactly(tmp_path / f"{LABEL}.csv")
    assert saved["median"].tolist() == [top, 5.0, -1.7e308]
    assert np.isfinite(saved[["q25", "q75"]].to_numpy()).all()
    assert saved["q25"].tolist()[1] == np.percentile([-top, 5.0, 1.7e308], 25)


def test_empty_and_hidden_folders_are_not_groups_and_saves_are_not_runs(tmp_path):
    runs = tmp_path / "runs"
    write_log(runs / "GA" / "a.csv", [0, 1], [2.0, 1.0])
    (runs / "empty").mkdir()
    write_log(runs / ".GA.0123.part" / "a.csv", [0], [9.0])   # a save's hidden folder
    (runs / "GA" / ".a.csv.0123.part").write_text(HEAD)          # a file being written beside
    first = Comparison.from_folder(runs, live=False)
    first.save(runs / "results")        # beside the groups: its CSVs are not runs
    again = Comparison.from_folder(runs, live=False)
    again.save(tmp_path / "out")
    assert [curve.legend for curve in again.curves()[1]] == ["GA (1 run)"]


def test_a_save_never_writes_over_a_log(tmp_path, capsys):
    runs = tmp_path / "runs"
    write_log(runs / "GA" / "a.csv", [0, 1], [2.0, 1.0])
    write_log(runs / "DE" / "a.csv", [0, 1], [3.0, 1.0])
    before = {path: path.read_bytes() for path in runs.rglob("*")  if path.is_file()}
    assert main([str(runs), "--save", str(runs / "GA")]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "is the folder of group 'GA'" in err
    elsewhere = tmp_path / "elsewhere"
    write_log(elsewhere / f"{LABEL}.csv", [0], [1.0])   # a run log where the CSV would go
    with pytest.raises(ValueError, match=r"best objective\.csv: is a run log; the comparison "
                                         "never writes over one"):
        Comparison.from_folder(runs, live=False).save(elsewhere)
    assert sorted(p.name for p in elsewhere.iterdir()) == [f"{LABEL}.csv"]
    assert {path: path.read_bytes() for path in runs.rglob("*") if path.is_file()} == before
    assert not (tmp_path / "never").exists()


def test_a_live_watch_goes_on_as_its_folders_change(tmp_path, capsys):
    """Each step happens at one of the watch's reads (its stop test), none by a timer: a log
    deleted, a group folder removed, a bad line appended, a log replaced by another run's."""
    import shutil

    runs = tmp_path / "runs"
    for group in ["GA", "DE", "PSO"]:
        for seed in range(2):
            write_log(runs / group / f"{seed}.csv", range(5), [10.0 - g for g in range(5)])
    comparison = Comparison.from_folder(runs, live=False)
    steps = [
        lambda: (runs / "GA" / "1.csv").unlink(),
        lambda: shutil.rmtree(runs / "PSO"),
        lambda: open(runs / "DE" / "1.csv", "a").write("5,nope,\n"),
        lambda: (runs / "GA" / "0.csv").unlink() or write_log(runs / "GA" / "0.csv", [0], [1.0]),
        lambda: (runs / "new").mkdir(),
    ]

    def stop():
        if steps:
            steps.pop(0)()
            return False
        return True

    saved = comparison.watch(stop, interval=0.01, save=tmp_path / "out")
    notes = capsys.readouterr().err.splitlines()
    assert len(notes) == 3, notes
    assert "GA/1.csv: the log is gone; left out of group 'GA'" in notes[0]
    assert "PSO: the group's folder is gone; group 'PSO' is left out" in notes[1]
    assert "DE/1.csv:10: value 'nope' is not a number" in notes[2]
    assert "left out; the others go on" in notes[2]
    assert saved == tmp_path / "out" / f"{LABEL}.png" and png_size(saved) == (3840, 2880)
    assert [curve.legend for curve in comparison.curves(waiting=True)[1]] == [
        "DE (2 runs: 1 running, 1 bad)", "GA (1 run)"]
    runs_csv = read_csv_exactly(tmp_path / "out" / f"{LABEL}-runs.csv", keep_default_na=False)
    assert runs_csv[["group", "state", "records"]].values.tolist() == [
        ["DE", "running", 5], ["DE", "bad", 5], ["GA", "running", 1]]
    curves = read_csv_exactly(tmp_path / "out" / f"{LABEL}.csv")
    assert curves[curves["group"] == "GA"]["median"].tolist() == [1.0]   # read anew


def test_without_a_display_a_live_watch_writes_its_frames(tmp_path):
    runs = tmp_path / "runs"
    log = RunLog(runs / "GA" / "a.csv", LABEL, "min")
    log.append(0, 5.0)
    comparison = Comparison.from_folder(runs)    # Agg: nobody to see a window
    out = tmp_path / "out"
    seen = []

    def stop():
        if out.exists():
            seen.append((png_size(out / f"{LABEL}.png"), read_csv_exactly(
                out / f"{LABEL}.csv")["x"].tolist()))
        if len(seen) < 4:
            log.append(len(seen), 5.0 - len(seen))
            return False
        return True

    comparison.watch(stop, interval=0.01, save=out)
    log.close()
    assert seen[0] == ((640, 480), [0])             # the first frame, at once, small
    assert png_size(out / f"{LABEL}.png") == (3840, 2880)
    assert read_csv_exactly(out / f"{LABEL}.csv")["x"].tolist() == [0, 1, 2, 3]
    assert not [p for p in out.iterdir() if p.name.startswith(".")]   # nothing left beside


def test_columns_read_from_a_progress_fed_by_another_thread_agree():
    progress = Progress(LABEL, live=False)
    comparison = Comparison(live=False).add("GA", progress)
    done = threading.Event()

    def feed():
        for generation in range(20000):
            progress.record(generation, 1.0 / (generation + 1), generation * 10)
        done.set()

    thread = threading.Thread(target=feed)
    thread.start()
    try:
        frames = 0
        while not done.is_set() or frames == 0:
            comparison.refresh()
            _, curves = comparison.curves(waiting=True)
            if curves and curves[0].x.size:
                assert curves[0].x.tolist() == list(range(curves[0].x.size))
            frames += 1
    finally:
        thread.join()


CTRL_C_CHILD = """\
import signal, sys
# As at a terminal: a child of a background job would start with SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
from evokit.compare import main
sys.exit(main(sys.argv[1:]))
"""


@pytest.mark.skipif(not hasattr(signal, "SIGINT") or sys.platform == "win32",
                    reason="sends SIGINT to a child")
@pytest.mark.parametrize("presses", [1, 2])
def test_ctrl_c_ends_a_live_watch_and_its_save_is_written(tmp_path, presses):
    runs = tmp_path / "runs"
    write_log(runs / "GA" / "a.csv", [0, 1], [2.0, 1.0])
    out = tmp_path / "out"
    env = {**os.environ, "MPLBACKEND": "Agg"}
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_CHILD, str(runs), "--live", "--save",
                              str(out)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env, start_new_session=True)
    try:
        frame = out / f"{LABEL}.png"
        # The first frame is written at once: the watch is running from then on.
        deadline = __import__("time").monotonic() + 120
        while not frame.exists():
            assert child.poll() is None, child.communicate()
            assert __import__("time").monotonic() < deadline
            threading.Event().wait(0.02)
        for _ in range(presses):
            child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    assert child.returncode in ((0,) if presses == 1 else (0, 130)), stderr
    assert "Traceback" not in stderr
    assert png_size(frame) == (3840, 2880)          # the full save, however the watch ended
    assert read_csv_exactly(out / f"{LABEL}.csv")["x"].tolist() == [0, 1]
    assert sorted(p.name for p in out.iterdir()) == [f"{LABEL}-runs.csv", f"{LABEL}.csv",
                                                     f"{LABEL}.png"]
    if child.returncode == 0:
        assert stdout == f"{frame}\n"


def test_finished_runs_hold_their_final_best_and_the_legend_counts_states(tmp_path):
    runs = tmp_path / "runs"
    write_log(runs / "ES" / "a.csv", range(5), [10.0, 8.0, 6.0, 5.0, 4.0], end="end")
    write_log(runs / "ES" / "b.csv", range(5), [9.0, 7.0, 5.0, 3.0, 2.0], end="end")
    long_values = [10.0 - 0.5 * g for g in range(10)]
    write_log(runs / "ES" / "c.csv", range(10), long_values)
    for seed in range(10):   # 7 finished, 3 running
        write_log(runs / "GA" / f"{seed}.csv", range(3), [3.0, 2.0, 1.0],
                  end="end" if seed < 7 else None)
    write_log(runs / "PSO" / "a.csv", range(6), [6.0, 5.0, 4.0, 3.0, 2.0, 1.0],
              end="KeyboardInterrupt")
    write_log(runs / "PSO" / "b.csv", range(3), [6.0, 5.0, 4.0])
    saver = progress_of([7.0, 6.0])
    saver.save(runs / "PSO")          # a saved copy beside the logs: not a run
    comparison = Comparison.from_folder(runs, live=False)
    image = comparison.save(tmp_path / "out")
    curves = {curve.group: curve for curve in comparison.curves()[1]}
    es = curves["ES"]
    assert es.x.tolist() == list(range(10))     # the finished runs are defined to x = 9
    assert es.median.tolist()[5:] == [float(np.median([4.0, 2.0, v])) for v in long_values[5:]]
    assert (np.diff(es.median) <= 0).all()      # no rise as the finished runs end
    # A stopped run is defined to its last record, as a running one.
    assert curves["PSO"].x.tolist() == [0, 1, 2, 3, 4, 5] and curves["PSO"].count == 2
    drawn = [line.get_label() for line in comparison.draw().axes[0].get_lines()]
    assert drawn == ["ES (3 runs: 2 finished, 1 running)", "GA (10 runs: 7 finished, 3 running)",
                     "PSO (2 runs: 1 stopped, 1 running)"]
    states = read_csv_exactly(image.with_name(f"{LABEL}-runs.csv"), keep_default_na=False)
    assert states.groupby("group")["state"].apply(list).to_dict() == {
        "ES": ["finished", "finished", "running"], "GA": ["finished"] * 7 + ["running"] * 3,
        "PSO": ["stopped", "running"]}


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs on this system")
@pytest.mark.parametrize("make, what", [
    (os.mkfifo, "a FIFO"),
    (os.mkdir, "a directory"),
    (lambda path: os.symlink(str(path) + ".gone", str(path)), "a dangling symbolic link"),
])
def test_what_is_not_a_file_among_the_logs_is_named_not_waited_on(tmp_path, capsys, make, what):
    runs = tmp_path / "runs"
    write_log(runs / "GA" / "a.csv", [0, 1], [2.0, 1.0])
    make(runs / "GA" / "b.csv")
    assert main([str(runs), "--save", str(tmp_path / "out")]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and f"b.csv: is {what}" in err, err
    comparison = Comparison.from_folder(runs, live=False)   # live, it is left out, and named
    saved = comparison.watch(lambda: True, interval=0.01, save=tmp_path / "out")
    assert f"b.csv: is {what}" in capsys.readouterr().err
    assert png_size(saved) == (3840, 2880)
    assert [curve.legend for curve in comparison.curves(waiting=True)[1]] == [
        "GA (2 runs: 1 running, 1 bad)"]
