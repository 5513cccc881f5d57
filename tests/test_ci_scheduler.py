"""CI's scheduler (.ci/lib/schedule.py) on small jobs of shell commands: what waits for what, the
slots shared with a nested scheduler, the summary, and a stop by a signal that says so and leaves
no job running."""
import os
import signal
import sys
import time
import uuid

import pytest

import children

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCHEDULER = os.path.join(ROOT, ".ci", "lib", "schedule.py")

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="CI's scheduler runs on Linux")

# A job that counts the jobs running beside it: it marks itself running, notes how many are, works
# a little, and unmarks itself.
COUNTING = ("touch {d}/run.{n}; ls {d} | grep -c '^run\\.' >> {d}/counts; "
            "python3 -c 'import time; time.sleep(0.3)'; rm {d}/run.{n}")


def scheduler_environment(**extra):
    """This environment without the run's own slots (a test's scheduler is outermost), plus ``extra``."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("EVOKIT_CI_")}
    environment.update(extra)
    return environment


def schedule(tmp_path, *arguments, env=None, timeout=120):
    environment = scheduler_environment(**(env or {}))
    return children.run([sys.executable, SCHEDULER, *arguments], cwd=str(tmp_path), env=environment,
                        timeout=timeout, check=False)


def test_a_failed_job_fails_the_run_and_what_waits_for_it_is_not_run(tmp_path):
    result = schedule(tmp_path, "--title", "run", "--",
                      "first", "-", "echo one",
                      "broken", "-", "echo 'FAILED: the reason'; exit 3",
                      "after broken", "broken", "touch after",
                      "after first", "first", "echo two")
    assert result.returncode == 1, result.stdout
    assert not (tmp_path / "after").exists()
    times = result.stdout[result.stdout.index("=== run: times"):].splitlines()
    assert times[1].startswith("  first: passed (")
    assert times[2].startswith("  broken: failed (status 3) (") and times[2].endswith(": the reason")
    assert times[3] == "  after broken: not run: broken failed (-)"
    assert times[4].startswith("  after first: passed (")
    assert times[5].endswith("exit status 1")
    # Each job's whole log, under its outcome.
    assert "=== first: passed after" in result.stdout and "\none\n" in result.stdout


def test_the_summary_gives_each_job_the_cpu_of_its_whole_tree(tmp_path):
    # The work is done by a grandchild (bash, then python), and it is 1.5 s of CPU however busy
    # the machine is; the sleeping job uses next to none.
    burn = "{} -c 'import time\nwhile time.process_time() < 1.5: pass'".format(sys.executable)
    result = schedule(tmp_path, "--title", "run", "--", "working", "-", "bash -c \"{}\"".format(burn),
                      "sleeping", "-", "sleep 1")
    assert result.returncode == 0, result.stdout
    times = result.stdout[result.stdout.index("=== run: times"):].splitlines()
    cpu = {line.split(":")[0].strip(): int(line.rsplit("CPU ", 1)[1].split(" s")[0]) for line in times[1:3]}
    assert cpu["working"] >= 1 and cpu["sleeping"] == 0, times
    total = int(times[3].split("CPU of the jobs ")[1].split(" s")[0])
    assert cpu["working"] <= total <= cpu["working"] + cpu["sleeping"] + 1, times


@pytest.mark.parametrize("slots", [1, 2])
def test_no_more_jobs_run_at_once_than_the_run_has_slots_nested_ones_included(tmp_path, slots):
    marks = tmp_path / "marks"
    marks.mkdir()
    inner = " ".join(["'{}' '{}'".format(sys.executable, SCHEDULER), "--title", "inner", "--"]
                     + ["x{} - \"{}\"".format(i, COUNTING.format(d=marks, n="x%d" % i)) for i in range(4)])
    result = schedule(tmp_path, "--title", "outer", "--",
                      *[part for i in range(3) for part in ("a%d" % i, "-", COUNTING.format(d=marks, n="a%d" % i))],
                      "nested", "-", inner,
                      env={"EVOKIT_CI_JOBS": str(slots)})
    assert result.returncode == 0, result.stdout
    counts = [int(line) for line in (tmp_path / "marks" / "counts").read_text().split()]
    assert len(counts) == 7 and max(counts) <= slots


def test_a_signal_ends_every_job_and_the_summary_names_it(tmp_path):
    # The jobs wait for nothing but their end; each notes that it started. Their command lines carry
    # a mark of this test's own: the same test in another checkout or a chroot (whose /tmp holds
    # paths like this one's) may be waiting at the same time.
    mark = uuid.uuid4().hex
    waiting = "touch started.{}; exec python3 -c 'import time; time.sleep(600)' " + mark
    inner = "'{}' '{}' --title inner -- deep - \"{}\"".format(sys.executable, SCHEDULER, waiting.format("deep"))
    environment = scheduler_environment(EVOKIT_CI_JOBS="3")
    child = children.start([sys.executable, SCHEDULER, "--title", "run", "--",
                            "long", "-", waiting.format("long"),
                            "nested", "-", inner,
                            "later", "long", "touch later"], cwd=str(tmp_path), env=environment)
    try:
        deadline = time.monotonic() + 120
        while not all((tmp_path / name).exists() for name in ("started.long", "started.deep")):
            assert child.poll() is None and time.monotonic() < deadline, child.communicate()
            time.sleep(0.05)
        child.send_signal(signal.SIGTERM)
        out, err = children.finish(child, 180)
    finally:
        children.end(child)
    assert child.returncode == 128 + signal.SIGTERM, out + err
    assert "run: STOPPED by SIGTERM" in out and "in: long, nested" in out
    assert "inner: STOPPED by SIGTERM" in out
    assert "  long: stopped by SIGTERM (" in out
    assert "  later: not started: stopped by SIGTERM (-)" in out
    assert not (tmp_path / "later").exists()
    assert "exit status 143" in out
    # Nothing of the jobs is left: not the nested scheduler's own job, in a session of its own.
    table = children.processes()
    left = [children.command_line(pid) for pid in table if table[pid][3] not in "ZX"]
    assert [line for line in left if "time.sleep(600)" in line and mark in line] == []


# The scheduler, with a SIGTERM to itself right after each job's fork: as a time limit's signal
# lands while a busy machine has the scheduler still inside Popen.
SIGNALLED_AT_THE_FORK = """\
import os, runpy, signal, subprocess, sys

class Popen(subprocess.Popen):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        os.kill(os.getpid(), signal.SIGTERM)
        for _ in range(1000):  # bytecodes, where Python runs its signal handlers
            pass

subprocess.Popen = Popen
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def test_a_signal_while_a_job_starts_ends_that_job_too(tmp_path):
    mark = uuid.uuid4().hex
    environment = scheduler_environment()
    child = children.start([sys.executable, "-c", SIGNALLED_AT_THE_FORK, SCHEDULER, "--title", "run", "--",
                            "long", "-", "exec python3 -c 'import time; time.sleep(600)' " + mark],
                           cwd=str(tmp_path), env=environment)

    def left():
        table = children.processes()
        return [pid for pid in table if table[pid][3] not in "ZX" and mark in children.command_line(pid)]

    try:
        out, err = children.finish(child, 180)
        stayed = left()
    finally:
        children.end(child)
        for pid in left():
            os.kill(pid, signal.SIGKILL)
    assert child.returncode == 128 + signal.SIGTERM, out + err
    assert "run: STOPPED by SIGTERM" in out and "in: long" in out, out
    assert stayed == [], "the job outlived the stop"
