"""The fixtures every test module may use: the module, the recording fakes, the progress tests'
record of draws and saves (with the autouse closing of every figure around each test, from
progress_support), and the virtual screen of the window tests."""
import os

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib

matplotlib.use("Agg")

import pytest

import screens
from helpers import CallLog, FakeMatplotlib, fake_axes, fake_pyplot

# progress_support's fixtures (``events`` and the autouse ``no_figures_left``), for every module.
pytest_plugins = ["progress_support"]

# With EVOTRAK_REQUIRE_WINDOW=1 (as CI sets it) a missing Xvfb or Qt binding fails the window tests
# instead of skipping them.
WINDOW_REQUIRED = os.environ.get("EVOTRAK_REQUIRE_WINDOW") == "1"


@pytest.fixture(scope="session")
def mod():
    import evokit.evotrak

    return evokit.evotrak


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
