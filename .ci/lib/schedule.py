"""CI's one scheduler: named jobs, at most N running side by side, each in a process group of its own
with a log of its own; .ci/run runs its steps with it and 50-interpreters.sh its interpreters.

    python3 schedule.py [--title TEXT] [--jobs N] -- NAME AFTER COMMAND [NAME AFTER COMMAND ...]

Each job is three arguments: its NAME, the names it waits for (AFTER: comma-separated, or "-" for
none) and a COMMAND, run by `bash -c` from the current folder. A job starts once every job it
waits for has passed (one whose wait failed is not run and fails) and a slot is free. Its output
goes to its own log, printed whole as it ends, under a line with its outcome; at the end come the
times of every job, with the CPU time that it and its descendants used (those it waited for, as
the kernel counts them), and the exit status: 0 when every job passed, else 1.

Slots: N defaults to the CPUs that the run may use (its affinity, as `nproc` counts them), or
EVOKIT_CI_JOBS. The slots are shared with the schedulers that its jobs start, as make shares its
job slots: the outermost makes N lock files in a folder that it names in EVOKIT_CI_SLOTS, and
every job holds one slot while it runs. A scheduler started by a job runs its first job on the
slot that its own job holds and takes a free one of the folder's for each job beside it, so that
however deep they nest, no more than N jobs of the whole run compute at once.

A signal (SIGTERM, SIGINT, SIGHUP: a time limit, a Ctrl-C) ends every running job with its group
(SIGTERM, then SIGKILL after 60 s, 30 s in a nested scheduler), prints what their logs hold so far, and says which signal
came and which jobs it stopped; the exit status is then 128 + the signal's number. A signal that
comes while a job is being started waits until the job is known, so that the job is ended too.
"""
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from typing import Dict, Iterator, List, Optional, Sequence

SLOTS_VARIABLE = "EVOKIT_CI_SLOTS"
HELD_VARIABLE = "EVOKIT_CI_SLOT_HELD"  # "1" in a job: it holds a slot, which its own jobs may use
# From SIGTERM to SIGKILL; a nested scheduler ends its own jobs well within its caller's time.
END_SECONDS = 30.0 if os.environ.get(HELD_VARIABLE) == "1" else 60.0
POLL_SECONDS = 0.2


class Stop(Exception):
    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


# While a job starts: the signals that came meanwhile, raised once the job is known (a Stop raised
# inside Popen, after the fork, would leave a job running that the stop cannot see).
_held: Optional[List[int]] = None


def on_signal(signum: int, frame: object) -> None:
    if _held is not None:
        _held.append(signum)
        return
    raise Stop(signum)


@contextmanager
def signals_held() -> Iterator[None]:
    global _held
    _held = []
    try:
        yield
    finally:
        held, _held = _held, None
        if held:
            raise Stop(held[0])


def cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def seconds(value: float) -> str:
    whole = int(round(value))
    return f"{whole} s" if whole < 120 else f"{whole} s ({whole // 60} min {whole % 60} s)"


class Job:
    def __init__(self, name: str, after: Sequence[str], command: str) -> None:
        self.name, self.after, self.command = name, list(after), command
        self.process: Optional["subprocess.Popen[bytes]"] = None
        self.log_path = ""
        self.slot: Optional[int] = None  # a file descriptor holding a lock, or -1: the inherited slot
        self.began = self.ended = 0.0
        self.cpu: Optional[float] = None  # user + system seconds of the job and its descendants
        self.status: Optional[str] = None  # "passed", "failed (status N)", "not run: ...", "stopped"

    @property
    def passed(self) -> bool:
        return self.status == "passed"


class Slots:
    """The run's job slots: lock files in a shared folder, and the one this scheduler's own job
    holds, if any."""

    def __init__(self, jobs: Optional[int]) -> None:
        self.made: Optional[str] = None
        folder = os.environ.get(SLOTS_VARIABLE)
        if folder and os.path.isdir(folder):
            self.folder = folder
            self.inherited = os.environ.get(HELD_VARIABLE) == "1"
        else:
            count = jobs or int(os.environ.get("EVOKIT_CI_JOBS") or 0) or cores()
            self.folder = self.made = tempfile.mkdtemp(prefix="evokit-ci-slots.")
            for number in range(count):
                open(os.path.join(self.folder, f"slot{number}"), "w").close()
            self.inherited = False
        self.count = len([n for n in os.listdir(self.folder) if n.startswith("slot")])
        self.inherited_free = self.inherited
        self.limit = jobs  # --jobs also caps a nested scheduler

    def take(self, running: int) -> Optional[int]:
        if self.limit is not None and running >= self.limit:
            return None
        if self.inherited_free:
            self.inherited_free = False
            return -1
        for number in range(self.count):
            fd = os.open(os.path.join(self.folder, f"slot{number}"), os.O_RDWR)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                continue
            return fd
        return None

    def give(self, slot: Optional[int]) -> None:
        if slot == -1:
            self.inherited_free = True
        elif slot is not None:
            os.close(slot)  # closing the descriptor drops its lock

    def close(self) -> None:
        if self.made:
            shutil.rmtree(self.made, ignore_errors=True)


class Scheduler:
    def __init__(self, title: str, jobs: List[Job], slots: Slots) -> None:
        self.title, self.jobs, self.slots = title, jobs, slots
        self.logs = tempfile.mkdtemp(prefix="evokit-ci-logs.")
        self.started = time.monotonic()
        names = [job.name for job in jobs]
        for job in jobs:
            for name in job.after:
                if name not in names or names.index(name) >= names.index(job.name):
                    raise SystemExit(f"{title}: job {job.name!r} waits for {name!r}, which is not an earlier job")
        if len(set(names)) != len(names):
            raise SystemExit(f"{title}: two jobs have one name")

    def at(self, moment: float) -> str:
        return f"+{int(round(moment - self.started))} s"

    def say(self, text: str) -> None:
        print(f"{self.title}: {text}", flush=True)

    def start(self, job: Job, slot: int) -> None:
        job.slot = slot
        job.log_path = os.path.join(self.logs, f"{self.jobs.index(job):02d}.log")
        env = dict(os.environ, **{SLOTS_VARIABLE: self.slots.folder, HELD_VARIABLE: "1"})
        with open(job.log_path, "wb") as log, signals_held():
            job.process = subprocess.Popen(["bash", "-c", job.command], stdin=subprocess.DEVNULL, stdout=log,
                                           stderr=subprocess.STDOUT, env=env, start_new_session=True)
            job.began = time.monotonic()
        self.say(f"{job.name} started at {self.at(job.began)}")

    def show(self, job: Job, heading: str) -> None:
        print(f"\n=== {job.name}: {heading}", flush=True)
        if job.log_path:
            with open(job.log_path, "rb") as log:
                sys.stdout.flush()
                shutil.copyfileobj(log, sys.stdout.buffer)
            sys.stdout.buffer.flush()
        print(f"=== end of {job.name}: {job.status}", flush=True)

    def reason(self, job: Job) -> str:
        """The last "FAILED: " line of a failed job's log, else its last line."""
        if not job.log_path or not os.path.exists(job.log_path):
            return ""
        with open(job.log_path, "rb") as log:
            lines = [line.decode(errors="replace").rstrip() for line in log.read().splitlines()[-400:]]
        lines = [line for line in lines if line.strip()]
        marked = [line[len("FAILED: "):] for line in lines if line.startswith("FAILED: ")]
        return marked[-1] if marked else (lines[-1] if lines else "")

    def ended(self, job: Job) -> None:
        assert job.process is not None
        job.ended = time.monotonic()
        code = job.process.returncode
        job.status = "passed" if code == 0 else (f"failed (status {code})" if code > 0
                                                  else f"failed (ended by signal {signal.Signals(-code).name})")
        self.slots.give(job.slot)
        job.slot = None
        self.say(f"{job.name} {job.status} at {self.at(job.ended)}, after {seconds(job.ended - job.began)}")
        self.show(job, f"{job.status} after {seconds(job.ended - job.began)}; its log")

    def run(self) -> int:
        waiting = list(self.jobs)
        running: List[Job] = []
        while waiting or running:
            for job in list(running):
                if reaped(job):
                    running.remove(job)
                    self.ended(job)
            for job in list(waiting):
                before = [j for j in self.jobs if j.name in job.after]
                failed = [j.name for j in before if j.status is not None and not j.passed]
                if failed:
                    waiting.remove(job)
                    job.status = f"not run: {', '.join(failed)} failed"
                    self.say(f"{job.name} {job.status}")
                    continue
                if any(j.status is None for j in before):
                    continue
                slot = self.slots.take(len(running))
                if slot is None:
                    break  # in order: a later job does not pass an earlier one for a slot
                waiting.remove(job)
                running.append(job)
                self.start(job, slot)
            if waiting or running:
                time.sleep(POLL_SECONDS)
        return 0 if all(job.passed for job in self.jobs) else 1

    def stop(self, signum: int) -> int:
        """End every running job with its group and say what the signal stopped."""
        name = signal.Signals(signum).name
        running = [job for job in self.jobs if job.process is not None and job.status is None]
        for job in running:
            with_group(job, signal.SIGTERM)
        # The group's other processes may outlive its leader (a nested scheduler ending its own
        # jobs): the whole group is given the time, then killed.
        deadline = time.monotonic() + END_SECONDS
        for job in running:
            assert job.process is not None
            try:
                job.process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
            while group_alive(job) and time.monotonic() < deadline:
                time.sleep(POLL_SECONDS)
            with_group(job, signal.SIGKILL)
            job.process.wait()
            job.ended = time.monotonic()
            job.status = f"stopped by {name}"
            self.show(job, f"stopped by {name} after {seconds(job.ended - job.began)}; its log so far")
        for job in self.jobs:
            if job.status is None:
                job.status = f"not started: stopped by {name}"
        where = ", ".join(job.name for job in running) or "between jobs"
        self.say(f"STOPPED by {name} at {self.at(time.monotonic())}, in: {where}")
        return 128 + signum

    def summary(self, status: int) -> None:
        print(f"\n=== {self.title}: times", flush=True)
        for job in self.jobs:
            if job.began:
                spent = f"{seconds((job.ended or time.monotonic()) - job.began)}, from {self.at(job.began)}"
            else:
                spent = "-"
            if job.cpu is not None:
                spent += f", CPU {seconds(job.cpu)}"
            line = f"  {job.name}: {job.status} ({spent})"
            if job.status is not None and job.status.startswith("failed"):
                why = self.reason(job)
                if why:
                    line += f": {why}"
            print(line)
        cpu = sum(job.cpu for job in self.jobs if job.cpu is not None)
        print(f"  {self.title} in all: {seconds(time.monotonic() - self.started)}, CPU of the jobs {seconds(cpu)}, "
              f"exit status {status}", flush=True)

    def close(self) -> None:
        for job in self.jobs:
            self.slots.give(job.slot)
            job.slot = None
        shutil.rmtree(self.logs, ignore_errors=True)


def reaped(job: Job) -> bool:
    """Whether the job has ended; if so, its exit code and CPU time are kept. wait4 rather than
    Popen.poll, for the resource use of the job's whole tree."""
    assert job.process is not None
    pid, status, usage = os.wait4(job.process.pid, os.WNOHANG)
    if pid == 0:
        return False
    job.process.returncode = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
    job.cpu = usage.ru_utime + usage.ru_stime
    return True


def group_alive(job: Job) -> bool:
    if job.process is None:
        return False
    try:
        os.killpg(job.process.pid, 0)
    except (ProcessLookupError, PermissionError):
        return False
    return True


def with_group(job: Job, signum: int) -> None:
    if job.process is not None:
        try:
            os.killpg(job.process.pid, signum)  # start_new_session: the group is its pid
        except (ProcessLookupError, PermissionError):
            pass


def parse(argv: List[str]) -> "tuple[str, Optional[int], List[Job]]":
    title, jobs = "jobs", None
    while argv and argv[0] != "--":
        option = argv.pop(0)
        if option == "--title" and argv:
            title = argv.pop(0)
        elif option == "--jobs" and argv:
            jobs = int(argv.pop(0))
        else:
            raise SystemExit(__doc__)
    if not argv or argv[0] != "--" or (len(argv) - 1) % 3 or len(argv) == 1:
        raise SystemExit(__doc__)
    rest = argv[1:]
    listed = [Job(rest[i], [] if rest[i + 1] in ("", "-") else rest[i + 1].split(","), rest[i + 2])
              for i in range(0, len(rest), 3)]
    return title, jobs, listed


def main(argv: List[str]) -> int:
    title, count, jobs = parse(argv)
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, on_signal)
    slots = Slots(count)
    scheduler = Scheduler(title, jobs, slots)
    scheduler.say(f"{len(jobs)} jobs, at most {slots.limit or slots.count} at a time "
                  f"({slots.count} slots for the whole run)")
    status = 1
    try:
        try:
            status = scheduler.run()
        except Stop as stop:
            for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                signal.signal(signum, signal.SIG_IGN)  # one stop at a time
            status = scheduler.stop(stop.signum)
        scheduler.summary(status)
    finally:
        scheduler.close()
        slots.close()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
