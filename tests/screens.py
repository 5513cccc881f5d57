"""A virtual screen for the tests that open real windows: Xvfb, started fresh for each test module.

With EVOTRAK_REQUIRE_WINDOW=1 (as CI sets it) a missing Xvfb or Qt binding fails the test instead of
skipping it.
"""
import importlib.util
import os
import shutil
import subprocess
from contextlib import contextmanager

import pytest

REQUIRED = os.environ.get("EVOTRAK_REQUIRE_WINDOW") == "1"

# Where the screen's number is first sought: far from the low numbers that `Xvfb -displayfd` hands
# out by itself, where other servers on the machine crowd, and below 65536 - 6000.
FIRST_SCREEN = 1000
SCREEN_TRIES = 50


def unavailable(reason):
    if REQUIRED:
        pytest.fail(reason + " (EVOTRAK_REQUIRE_WINDOW=1)")
    pytest.skip(reason)


def start_screen(number):
    """Xvfb at ``number``, once it accepts clients; None when the number is taken."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-dpi", "96",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    os.close(write_end)
    with os.fdopen(read_end) as ready:
        started = ready.readline().strip() == str(number)
    if started:
        return server
    server.kill()
    server.communicate()
    return None


@contextmanager
def screen(bindings):
    """A fresh Xvfb screen at 96 dpi, where Qt 5's scaling for high-density screens (which
    matplotlib turns on) leaves pixels as they are; yields its DISPLAY text. Needs one of the Qt
    ``bindings``.

    Its number is one that no server on the machine holds, tried upwards from a point that this
    process's id chooses. The server listens on the abstract socket as well as its socket file:
    the abstract name is shared by every root on the machine and is what a client tries first, so
    holding it keeps the window off anyone else's screen, and a number whose name is held fails to
    start and the next is tried. -noreset: by default the server resets when its last client
    leaves, and a client that connects during the reset is turned away; matplotlib's own check of
    the display, one connection opened and closed just before Qt's, made that happen on a busy
    machine ("could not connect to display")."""
    if shutil.which("Xvfb") is None:
        unavailable("Xvfb is not installed")
    if not any(importlib.util.find_spec(name) for name in bindings):
        unavailable("no Qt binding is installed (" + ", ".join(bindings) + ")")
    first = FIRST_SCREEN + os.getpid() % 30000
    for number in range(first, first + SCREEN_TRIES):
        server = start_screen(number)
        if server is not None:
            break
    else:
        pytest.fail("Xvfb did not start at any of :%d to :%d" % (first, first + SCREEN_TRIES - 1))
    try:
        yield ":%d" % number
    finally:
        server.terminate()
        server.wait(timeout=10)
