"""A real Dask cluster on 127.0.0.1 for the parallel-run tests: one `dask scheduler` and its
`dask worker` processes, started as a user starts them and torn down with every process they made.

Each process is started by children.start, in a session of its own, so that its whole group (a
worker's nanny and the worker process it spawns) can be ended at once: terminated, waited for,
killed if it has not ended in time; the test run's check of what is left knows their sessions.
"""
import contextlib
import json
import os
import signal
import subprocess
import sys
import time

import children
from children import group_alive

# Seconds for the scheduler to write its address, and for each process to end after SIGTERM.
STARTUP = 30.0
SHUTDOWN = 10.0


class NotStarted(RuntimeError):
    """The scheduler did not come up; the message holds its output."""


def _start(args, log_path, env, cwd=None):
    log = open(log_path, "wb")
    try:
        return children.start([sys.executable, "-m", *args], stdout=log, stderr=subprocess.STDOUT,
                              text=False, env=env, cwd=cwd)
    finally:
        log.close()  # the child holds its own copy


def _terminate(process):
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGTERM)  # start_new_session: the group is its pid


def _reap(process):
    """Wait for ``process`` and its group to end after SIGTERM; SIGKILL the group on timeout."""
    pgid = process.pid
    deadline = time.monotonic() + SHUTDOWN
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(timeout=SHUTDOWN)
    while group_alive(pgid) and time.monotonic() < deadline:
        time.sleep(0.05)
    if group_alive(pgid):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(pgid, signal.SIGKILL)
    process.wait()
    deadline = time.monotonic() + SHUTDOWN
    while group_alive(pgid):  # SIGKILL cannot be refused: only its delivery is left
        if time.monotonic() > deadline:
            raise RuntimeError(f"process group {pgid} is still running after SIGKILL")
        time.sleep(0.01)


def stop(processes):
    """End each process with its process group, all at once: SIGTERM, wait, SIGKILL on timeout.
    Returns once no process of any of the groups is left."""
    for process in processes:
        _terminate(process)
    for process in processes:
        _reap(process)


def _address(scheduler_file, scheduler, log_path):
    deadline = time.monotonic() + STARTUP
    while time.monotonic() < deadline:
        if scheduler.poll() is not None:
            break
        with contextlib.suppress(OSError, ValueError, KeyError):
            with open(scheduler_file, encoding="utf-8") as handle:
                return json.load(handle)["address"]
        time.sleep(0.05)
    with open(log_path, encoding="utf-8", errors="replace") as handle:
        output = handle.read()
    ended = "" if scheduler.poll() is None else f" (it ended, status {scheduler.returncode})"
    raise NotStarted(f"the dask scheduler wrote no address in {STARTUP:g} s{ended}:\n{output}")


def logs(folder):
    """The output of every process of the cluster in ``folder``, for a failure's message."""
    parts = []
    for path in sorted(folder.glob("*.log")):
        parts.append(f"--- {path.name}\n{path.read_text(encoding='utf-8', errors='replace')}")
    return "\n".join(parts)


@contextlib.contextmanager
def cluster(folder, workers=2, pythonpath=(), cwd=None):
    """Start a scheduler and ``workers`` single-threaded worker processes with their files in
    ``folder`` (a pathlib.Path); yield ``(address, processes)``; end them all on the way out.
    ``pythonpath`` folders go first on the workers' sys.path, so they can import the runs; the
    workers work in ``cwd`` (default this process's), where relative paths of the runs lead."""
    env = dict(os.environ)
    paths = [str(path) for path in pythonpath]
    if env.get("PYTHONPATH"):
        paths.append(env["PYTHONPATH"])
    env["PYTHONPATH"] = os.pathsep.join(paths)
    scheduler_file = folder / "scheduler.json"
    processes = []
    try:
        scheduler_log = folder / "scheduler.log"
        scheduler = _start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                            "--no-dashboard", "--scheduler-file", str(scheduler_file)],
                           scheduler_log, env)
        processes.append(scheduler)
        address = _address(scheduler_file, scheduler, scheduler_log)
        for number in range(workers):
            local = folder / f"worker{number}"
            local.mkdir()
            processes.append(_start(["distributed.cli.dask_worker", address, "--host", "127.0.0.1",
                                     "--nworkers", "1", "--nthreads", "1", "--no-dashboard",
                                     "--local-directory", str(local)],
                                    folder / f"worker{number}.log", env, cwd))
        yield address, processes
    finally:
        # Workers first, so that none tries to reach a scheduler that is going.
        stop(processes[1:])
        stop(processes[:1])
