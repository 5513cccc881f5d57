"""The processes that tests start: each in a session (so a process group) of its own, ended with
everything it started on every path, and one that outlives its time limit made to say where it
stood before it is killed.

    start(args, ...)           a Popen in a new session, with PYTHONFAULTHANDLER=1
    finish(child, timeout)     its output once it has ended; past the limit: TimedOut
    run(args, timeout=...)     start and finish, as subprocess.run (check=True by default)
    running(args, ...)         a context manager: the child, ended on the way out
    end(child)                 SIGKILL its group, reap it, wait until no process of it is left
    each_at_most(n, work)      many children, at most n at a time (n: cores(), the affinity's)

At its limit a child's group gets SIGABRT first: faulthandler, which PYTHONFAULTHANDLER turns on,
writes every thread's traceback of every Python process in the group to its stderr, and the
TimedOut error shows that output. Then the group is killed.

``leftovers`` finds what a test run left running (conftest.py checks it when the session ends):
the descendants of this process, and every process of a session that ``start`` made, even one
whose parent has ended. It reads /proc, so it needs nothing installed; elsewhere it finds nothing.
"""
from __future__ import annotations

import contextlib
import os
import signal
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, TypeVar

T = TypeVar("T")

# Seconds that a group is given to write its tracebacks after SIGABRT, and to go after SIGKILL.
DUMP_SECONDS = 20.0
KILL_SECONDS = 20.0

# Every child that start() made, in order; the sessions are their pids.
STARTED: List["subprocess.Popen[Any]"] = []


class TimedOut(AssertionError):
    """A child ran past its time limit; the message holds its output, tracebacks included."""


def environment(env: Optional[Dict[str, str]] = None) -> Dict[str, str]:
    """``env`` (default: this process's) with faulthandler on for every Python process started."""
    merged = dict(os.environ if env is None else env)
    merged["PYTHONFAULTHANDLER"] = "1"
    return merged


def start(args: Sequence[str], *, env: Optional[Dict[str, str]] = None, stdin: Any = subprocess.DEVNULL,
          stdout: Any = subprocess.PIPE, stderr: Any = subprocess.PIPE, text: bool = True,
          **options: Any) -> "subprocess.Popen[Any]":
    """``args`` started in a session of its own (its group is its pid); see the module's text."""
    child = subprocess.Popen(list(args), env=environment(env), stdin=stdin, stdout=stdout, stderr=stderr,
                             universal_newlines=text, start_new_session=True, **options)
    STARTED.append(child)
    return child


def _signal_group(pgid: int, signum: int) -> None:
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(pgid, signum)


def end(child: "subprocess.Popen[Any]") -> None:
    """Kill ``child`` and every process of its group, reap it, and wait until the group is gone.
    Safe to call on a child that has ended, and more than once."""
    _signal_group(child.pid, signal.SIGKILL)
    with contextlib.suppress(subprocess.TimeoutExpired):
        child.wait(timeout=KILL_SECONDS)
    deadline = time.monotonic() + KILL_SECONDS
    while group_alive(child.pid) and time.monotonic() < deadline:
        _signal_group(child.pid, signal.SIGKILL)  # one that was forking when the first came
        time.sleep(0.02)
    for stream in (child.stdin, child.stdout, child.stderr):
        if stream is not None:
            with contextlib.suppress(OSError):
                stream.close()


def _collect(child: "subprocess.Popen[Any]", timeout: float) -> Tuple[Any, Any]:
    """What ``child`` wrote, read within ``timeout`` (an empty text or bytes when cut short)."""
    try:
        return child.communicate(timeout=timeout)
    except (subprocess.TimeoutExpired, ValueError):
        # A grandchild outside the group may keep a pipe open; what was read so far is lost here.
        empty = "" if child.universal_newlines else b""
        return empty, empty


def finish(child: "subprocess.Popen[Any]", timeout: float, input: Any = None) -> Tuple[Any, Any]:
    """``(stdout, stderr)`` of ``child`` once it has ended (``input`` written to its stdin first);
    its group is ended in any case. Past ``timeout`` seconds: TimedOut, with its tracebacks."""
    try:
        try:
            out, err = child.communicate(input, timeout=timeout)
        except subprocess.TimeoutExpired:
            _signal_group(child.pid, signal.SIGABRT)
            with contextlib.suppress(subprocess.TimeoutExpired):
                child.wait(timeout=DUMP_SECONDS)
            _signal_group(child.pid, signal.SIGKILL)
            out, err = _collect(child, KILL_SECONDS)
            raise TimedOut(describe(child, f"did not end within {timeout:g} s; its tracebacks at that "
                                           "moment (SIGABRT) are in its output", out, err)) from None
    finally:
        end(child)
    return out, err


def describe(child: "subprocess.Popen[Any]", what: str, out: Any, err: Any) -> str:
    command = " ".join(str(arg) for arg in child.args) if isinstance(child.args, (list, tuple)) else str(child.args)
    if len(command) > 300:
        command = command[:300] + " ..."
    parts = [f"the child {command!r} {what}"]
    for name, value in (("stdout", out), ("stderr", err)):
        if value:
            text = value if isinstance(value, str) else value.decode(errors="replace")
            parts.append(f"--- its {name}:\n{text}")
    return "\n".join(parts)


def run(args: Sequence[str], *, timeout: float, input: Any = None, check: bool = True,
        **options: Any) -> "subprocess.CompletedProcess[Any]":
    """``args`` run to its end as ``subprocess.run`` runs it, in a group of its own that is ended
    in any case. With ``check`` a non-zero exit fails the test, showing the output."""
    if input is not None:
        options.setdefault("stdin", subprocess.PIPE)
    child = start(args, **options)
    out, err = finish(child, timeout, input)
    if check:
        assert child.returncode == 0, describe(child, f"ended with status {child.returncode}", out, err)
    return subprocess.CompletedProcess(child.args, child.returncode, out, err)


@contextlib.contextmanager
def running(args: Sequence[str], **options: Any) -> Iterator["subprocess.Popen[Any]"]:
    """The child started by ``start``, ended with its group when the block is left, however."""
    child = start(args, **options)
    try:
        yield child
    finally:
        end(child)


def cores() -> int:
    """The CPUs that this process may run on (its affinity, as nproc counts them), not the machine's."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def each_at_most(jobs: int, work: Sequence[Tuple[Callable[[], "subprocess.Popen[Any]"],
                                               Callable[["subprocess.Popen[Any]"], T]]]) -> List[T]:
    """For each ``(start, finish)`` of ``work``: ``finish(start())``, with at most ``jobs`` of them
    running at a time; their results in order. ``finish`` must end its child (``finish`` here
    does). After a failure no more start, and the first failure is raised once those started are
    finished."""
    failed: List[BaseException] = []

    def one(pair: Tuple[Callable[[], "subprocess.Popen[Any]"], Callable[["subprocess.Popen[Any]"], T]]) -> Any:
        if failed:
            return None
        begin, end_it = pair
        child = begin()
        try:
            return end_it(child)
        except BaseException as error:
            failed.append(error)
            raise
        finally:
            end(child)

    with ThreadPoolExecutor(max(1, jobs)) as pool:
        futures = [pool.submit(one, pair) for pair in work]
    if failed:
        raise failed[0]
    return [future.result() for future in futures]


# --- what is running, read from /proc ---------------------------------------------------


def processes() -> Dict[int, Tuple[int, int, int, str]]:
    """pid -> (parent pid, process group, session, state letter) of every process; {} without /proc."""
    found: Dict[int, Tuple[int, int, int, str]] = {}
    with contextlib.suppress(OSError):
        names = os.listdir("/proc")
        for name in names:
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/stat", "rb") as handle:
                    stat = handle.read().decode(errors="replace")
            except OSError:
                continue  # ended meanwhile
            # The command's name is in parentheses and may hold spaces or parentheses itself.
            fields = stat[stat.rindex(")") + 2:].split()
            found[int(name)] = (int(fields[1]), int(fields[2]), int(fields[3]), fields[0])
    return found


def group_alive(pgid: int) -> bool:
    """Whether a process of group ``pgid`` still runs (a zombie, ended and waiting to be reaped,
    does not count). Read twice: one scan lists the folder first and then reads each process, and
    misses a child forked in between by a member that then ends."""
    return any(any(group == pgid and state not in "ZX" for _, group, _, state in processes().values())
               for _ in range(2))


def command_line(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as handle:
            return handle.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


# What multiprocessing starts for this process itself and ends only when it exits: its resource
# tracker and, where processes are made by a fork server (the default from 3.14), that server.
OWN_HELPERS = ("from multiprocessing.resource_tracker import main", "from multiprocessing.forkserver import main")


def leftovers(root: Optional[int] = None, sessions: Sequence[int] = ()) -> List[Tuple[int, str]]:
    """``(pid, command line)`` of every live process below ``root`` (default: this process) and of
    every live process in one of ``sessions``, less multiprocessing's own helpers of ``root``."""
    root = os.getpid() if root is None else root
    table = processes()
    children: Dict[int, List[int]] = {}
    for pid, (parent, _, _, _) in table.items():
        children.setdefault(parent, []).append(pid)
    below, todo = set(), list(children.get(root, []))
    while todo:
        pid = todo.pop()
        if pid not in below:
            below.add(pid)
            todo.extend(children.get(pid, []))
    wanted = set(sessions)
    found = []
    for pid in sorted(below | {pid for pid, (_, _, session, _) in table.items() if session in wanted}):
        if pid == root or table[pid][3] in "ZX":
            continue
        line = command_line(pid)
        if table[pid][0] == root and any(helper in line for helper in OWN_HELPERS):
            continue
        found.append((pid, line))
    return found


def end_leftovers(found: Sequence[Tuple[int, str]]) -> None:
    """SIGKILL each of ``found`` (pid, command line) and its process group."""
    for pid, _ in found:
        with contextlib.suppress(OSError):
            pgid = os.getpgid(pid)
            if pgid != os.getpgid(0):  # never this run's own group
                os.killpg(pgid, signal.SIGKILL)
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGKILL)


def left_after(grace: float, root: Optional[int] = None, sessions: Sequence[int] = ()) -> List[Tuple[int, str]]:
    """``leftovers`` still running after up to ``grace`` seconds for those that are ending."""
    deadline = time.monotonic() + grace
    found = leftovers(root, sessions)
    while found and time.monotonic() < deadline:
        time.sleep(0.1)
        found = leftovers(root, sessions)
    return found

