"""The fixtures every test module may use: the module, the recording fakes, the progress tests'
record of draws and saves (with the autouse closing of every figure around each test, from
progress_support), the virtual screen of the window tests and the quick encoding of the suite's own
PNGs; and the check that the run leaves no process behind (children.py): a test whose child of
``children.start`` still runs when it ends is an error, and the session fails if any process that the
run started outlives it."""
import os
import signal
import sys

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib

matplotlib.use("Agg")

import pytest

import children
import screens
from helpers import CallLog, FakeMatplotlib, fake_axes, fake_pyplot
from png_encoding import png_encoding

# progress_support's fixtures (``events`` and the autouse ``no_figures_left``), for every module.
pytest_plugins = ["progress_support"]

# With EVOTRAK_REQUIRE_WINDOW=1 (as CI sets it) a missing Xvfb or Qt binding fails the window tests
# instead of skipping them.
WINDOW_REQUIRED = os.environ.get("EVOTRAK_REQUIRE_WINDOW") == "1"


@pytest.fixture(autouse=True, scope="session")
def quick_png_encoding():
    """The suite's PNGs are compressed at zlib's quickest level (Pillow's compress_level 1) unless a
    save asks for its own. PNG is lossless, so every image decodes to the same pixels, and the
    tests read only those (or the figure behind them); the module's own calls are unchanged. A 600
    dpi save's encoding is most of its cost: `python bench/png_effort.py` measures the saving."""
    with png_encoding(compress_level=1):
        yield


@pytest.fixture(scope="session")
def mod():
    import evokit.evotrak

    return evokit.evotrak


@pytest.fixture(scope="session")
def mypy_cache(tmp_path_factory):
    """One mypy cache for the session's runs, whatever each checks and however: only the first
    reads the standard library's, numpy's and matplotlib's stubs cold. mypy checks each cached
    module against its file and the run's options, so a run that finds ``evokit`` elsewhere, or
    runs under other flags, checks those modules again."""
    return tmp_path_factory.mktemp("mypy_cache")


@pytest.fixture
def log():
    return CallLog()


@pytest.fixture
def fake_plt(mod, log, monkeypatch):
    """The module's ``plt`` rebound to a recording fake for the duration of a test."""
    plt = fake_pyplot(log, tag="plt")
    monkeypatch.setattr(mod, "plt", plt)
    return plt


@pytest.fixture
def fake_mpl(mod, log, monkeypatch):
    """The module's ``matplotlib`` rebound to a fake whose ``rcParams`` records assignments."""
    mpl = FakeMatplotlib(log)
    monkeypatch.setattr(mod, "matplotlib", mpl)
    return mpl


@pytest.fixture
def fake_ax(log):
    return fake_axes(log, tag="ax")


@pytest.fixture(scope="module")
def display(request):
    """A fresh Xvfb screen for the test module, its DISPLAY text; the module names the Qt bindings
    its child may use in ``QT_BINDINGS`` (one of them must be installed)."""
    try:
        with screens.screen(request.module.QT_BINDINGS) as name:
            yield name
    except screens.Missing as missing:
        if WINDOW_REQUIRED:
            pytest.fail(str(missing) + " (EVOTRAK_REQUIRE_WINDOW=1)")
        pytest.skip(str(missing))
    except screens.NotStarted as failure:
        pytest.fail(str(failure))


# --- no process left behind ---------------------------------------------------------------

# Seconds that processes which are ending (a pool's workers told to stop, a worker after SIGTERM)
# are given before the session's check calls them left behind.
ENDING_SECONDS = 15.0


def _stopped(signum, frame):
    raise KeyboardInterrupt(f"stopped by {signal.Signals(signum).name}")


def pytest_configure(config):
    # A time limit's SIGTERM stops the run as Ctrl-C does, through every finally and fixture's
    # end, so that the children it started are ended too (each has a session of its own, which a
    # signal to this process's group does not reach).
    if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
        signal.signal(signal.SIGTERM, _stopped)


@pytest.fixture(autouse=True)
def no_child_left():
    """Each child that the test started through ``children.start`` has ended, with its group,
    when the test ends; one still running is ended here and makes the test an error."""
    first = len(children.STARTED)
    yield
    running = [child for child in children.STARTED[first:] if children.group_alive(child.pid)]
    for child in running:
        children.end(child)
    assert not running, "left running by the test (ended now): " + "; ".join(
        children.command_line(child.pid) or str(child.args) for child in running)


def _is_xdist_controller(config):
    return config.pluginmanager.hasplugin("dsession")


@pytest.hookimpl(trylast=True)  # after the session's fixtures are torn down
def pytest_sessionfinish(session, exitstatus):
    """Fail the run if any process it started still runs: a descendant of this process, or a
    process of a session that ``children.start`` made (whose parent may have ended). Each is
    named, then killed with its group."""
    if _is_xdist_controller(session.config):
        return  # each worker checks its own
    sessions = [child.pid for child in children.STARTED]
    found = children.left_after(ENDING_SECONDS, sessions=sessions)
    if not found:
        return
    children.end_leftovers(found)
    lines = ["", "processes left running by the test run (now killed):"]
    lines += [f"  pid {pid}: {command}" for pid, command in found]
    print("\n".join(lines), file=sys.stderr, flush=True)
    session.exitstatus = pytest.ExitCode.TESTS_FAILED
