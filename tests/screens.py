"""A virtual X screen for what opens real windows: Xvfb, started fresh at a number of its own.

The one way this project starts Xvfb: the window tests (through the ``display`` fixture in
conftest.py) and bench/progress_share.py both use ``screen``. It needs no pytest; its callers
decide what a missing Xvfb or Qt binding means (a skip, a failure, an exit).
"""
from __future__ import annotations

import ctypes
import importlib.util
import os
import shutil
import signal
import subprocess
import tempfile
from contextlib import contextmanager
from typing import IO, Iterator, Optional, Sequence

# Where the screen's number is first sought: far from the low numbers that `Xvfb -displayfd` hands
# out by itself, where other servers on the machine crowd, and below 65536 - 6000.
FIRST_SCREEN = 1000
SCREEN_TRIES = 50
PR_SET_PDEATHSIG = 1  # Linux's prctl option


class Missing(Exception):
    """Xvfb or every one of the Qt bindings asked for is not installed."""


class NotStarted(Exception):
    """Xvfb did not start at any of the numbers tried."""


def end_with_parent() -> None:
    """In the child before it runs Xvfb: SIGTERM when the process that started it ends, even when
    that process is ended from C (Qt exits at once on a broken X connection), so that no server is
    left behind."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_screen(number: int, log: IO[bytes]) -> Optional["subprocess.Popen[bytes]"]:
    """Xvfb at ``number``, once it accepts clients; None when the number is taken."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-dpi", "96",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        # A file, not a pipe: a pipe that nobody reads would stop the server once full.
        stderr=log,
        preexec_fn=end_with_parent,
    )
    os.close(write_end)
    with os.fdopen(read_end) as ready:
        started = ready.readline().strip() == str(number)
    if started:
        return server
    server.kill()
    server.wait()
    return None


@contextmanager
def screen(bindings: Sequence[str]) -> Iterator[str]:
    """A fresh Xvfb screen at 96 dpi, where Qt 5's scaling for high-density screens (which
    matplotlib turns on) leaves pixels as they are; yields its DISPLAY text. Needs one of the Qt
    ``bindings``; raises ``Missing`` or ``NotStarted``.

    Its number is one that no server on the machine holds, tried upwards from a point that this
    process's id chooses. The server listens on the abstract socket as well as its socket file:
    the abstract name is shared by every root on the machine and is what a client tries first, so
    holding it keeps the window off anyone else's screen, and a number whose name is held fails to
    start and the next is tried. -noreset: by default the server resets when its last client
    leaves, and a client that connects during the reset is turned away; matplotlib's own check of
    the display, one connection opened and closed just before Qt's, made that happen on a busy
    machine ("could not connect to display")."""
    if shutil.which("Xvfb") is None:
        raise Missing("Xvfb is not installed (apt-get install xvfb)")
    if not any(importlib.util.find_spec(name) for name in bindings):
        raise Missing("no Qt binding is installed (" + ", ".join(bindings) + ")")
    first = FIRST_SCREEN + os.getpid() % 30000
    with tempfile.TemporaryFile() as log:
        for number in range(first, first + SCREEN_TRIES):
            server = start_screen(number, log)
            if server is not None:
                break
        else:
            log.seek(0)
            last = log.read().decode(errors="replace").strip().splitlines()[-5:]
            raise NotStarted("Xvfb did not start at any of :%d to :%d; its last words: %s"
                             % (first, first + SCREEN_TRIES - 1, " | ".join(last)))
        try:
            yield ":%d" % number
        finally:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
