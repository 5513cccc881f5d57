"""Eight threads call ``evotrak`` at once, 10,000 calls each, mixing successful and
failing calls on recording fakes. Nothing crashes, every success returns its
target after the expected calls on it, and every failure carries exactly one
entry of the module's own with the right function name and line.

The interpreter switches threads far more often than usual during the test, so
that calls interleave between the module's steps (wherever those steps run
Python code of the fakes).
"""

import collections
import sys
import threading

import numpy as np
import pytest

from entries import module_entries
from fakes import FakeMatplotlib, fake_axes, fake_pyplot

THREADS = 8
CALLS = 10_000
FUNCTION_NAME = "evotrak.evotrak"
MESSAGE_COLUMNS = "error in evotrak: ValueSet must be n*1 numpy array. (ValueSet必须是n行1列的Numpy类型列向量。)"

COLUMN = np.arange(60, dtype=float).reshape(60, 1)
LONG_COLUMN = np.arange(120, dtype=float).reshape(120, 1)
SINGLE = np.full((6, 1), np.nan)
SINGLE[2, 0] = 1.0
TWO_COLUMNS = np.zeros((4, 2))
ONE_D = np.zeros(4)
OBJECTS = np.array([[object()], [object()]], dtype=object)


class Unsliceable:
    shape = (60, 1)


DRAWN = ["ax.cla", "ax.plot", "ax.xlabel", "ax.grid", "ax.legend"]
DRAWN_SINGLE = ["ax.cla", "ax.xlabel", "ax.grid", "ax.legend"]

# name, arguments (given the thread's own target), keywords, and the outcome:
# ("result", calls expected on the thread's target) or (exception type, line, message or None).
CASES = [
    ("default target", lambda ax: (COLUMN, "f", False), None, ("result", None)),
    ("own target", lambda ax: (COLUMN, "f", False, ax), None, ("result", DRAWN)),
    ("window", lambda ax: (LONG_COLUMN, "f", False, ax, 120), None, ("result", DRAWN)),
    ("single point", lambda ax: (SINGLE, "f", False, ax), None, ("result", DRAWN_SINGLE)),
    ("by keyword", lambda ax: (), lambda ax: {"ValueSet": COLUMN, "Label": "f", "saveFlag": False, "ax": ax},
     ("result", DRAWN)),
    ("two columns", lambda ax: (TWO_COLUMNS, "f", False), None, (RuntimeError, 49, MESSAGE_COLUMNS)),
    ("save with target", lambda ax: (COLUMN, "f", True, ax), None, (RuntimeError, 52, None)),
    ("two positional", lambda ax: (COLUMN, "f"), None,
     (TypeError, 7, "evotrak() takes at least 3 positional arguments (2 given)")),
    ("eight positional", lambda ax: (COLUMN, "f", False, ax, None, "", "", 0), None,
     (TypeError, 7, "evotrak() takes at most 7 positional arguments (8 given)")),
    ("unexpected keyword", lambda ax: (COLUMN, "f", False), lambda ax: {"colour": 1},
     (TypeError, 7, "evotrak() got an unexpected keyword argument 'colour'")),
    ("multiple values", lambda ax: (COLUMN, "f", False, ax, 3), lambda ax: {"gen": 3},
     (TypeError, 7, "evotrak() got multiple values for keyword argument 'gen'")),
    ("non-string keyword", lambda ax: (COLUMN, "f", False), lambda ax: {1: 2},
     (TypeError, 7, "evotrak() keywords must be strings")),
    ("no shape", lambda ax: ([[1.0]], "f", False), None, (AttributeError, 48, None)),
    ("one dimension", lambda ax: (ONE_D, "f", False), None, (IndexError, 48, None)),
    ("target without cla", lambda ax: (COLUMN, "f", False, object()), None, (AttributeError, 63, None)),
    ("gen not comparable", lambda ax: (COLUMN, "f", False, ax, "60"), None, (TypeError, 64, None)),
    ("float gen", lambda ax: (COLUMN, "f", False, ax, 60.0), None, (TypeError, 65, None)),
    ("unsliceable window", lambda ax: (Unsliceable(), "f", False, ax, 60), None,
     (TypeError, 66, "'Unsliceable' object is unsliceable")),
    ("unsliceable rows", lambda ax: (Unsliceable(), "f", False, ax), None,
     (TypeError, 70, "'Unsliceable' object is unsliceable")),
    ("isnan of objects", lambda ax: (OBJECTS, "f", False, ax), None, (TypeError, 71, None)),
    ("plot raises", lambda ax: (COLUMN, "f", False, ax.raising["plot"]), None, (ValueError, 74, None)),
    ("xlabel raises", lambda ax: (COLUMN, "f", False, ax.raising["xlabel"]), None, (ValueError, 75, None)),
    ("grid raises", lambda ax: (COLUMN, "f", False, ax.raising["grid"]), None, (ValueError, 76, None)),
    ("legend raises", lambda ax: (COLUMN, "f", False, ax.raising["legend"]), None, (ValueError, 78, None)),
    ("save_path None", lambda ax: (COLUMN, "f", True, None, None, "", None), None, (TypeError, 82, None)),
]


class Worker:
    """One thread's targets, its calls, and what it saw."""

    def __init__(self, index, mod, barrier):
        self.index = index
        self.mod = mod
        self.barrier = barrier
        self.log = []
        self.ax = fake_axes(self.log, tag="ax")
        self.ax.raising = {name: fake_axes(self.log, tag="ax", raises={name: ValueError})
                           for name in ("plot", "xlabel", "grid", "legend")}
        self.failures = []  # (case, exception type, message, module entries)
        self.results = 0
        self.wrong = []
        self.crash = None

    def run(self):
        try:
            self.barrier.wait()
            for call in range(CALLS):
                number = (call + self.index) % len(CASES)
                name, args, kwargs, outcome = CASES[number]
                self.log.clear()
                try:
                    if kwargs is None:
                        result = self.mod.evotrak(*args(self.ax))
                    else:
                        result = self.mod.evotrak(*args(self.ax), **kwargs(self.ax))
                except Exception as exc:  # noqa: BLE001 -- every failure is collected and checked afterwards
                    self.failures.append((number, type(exc), str(exc), module_entries(exc)))
                    continue
                self.results += 1
                expected_calls = outcome[1]
                if outcome[0] != "result":
                    self.wrong.append((name, f"returned {result!r}"))
                elif expected_calls is None:
                    if result is not self.mod.plt:
                        self.wrong.append((name, f"returned {result!r}, not plt"))
                elif result is not self.ax or [entry[0] for entry in self.log] != expected_calls:
                    self.wrong.append((name, f"returned {result!r} after {self.log!r}"))
        except BaseException as exc:  # noqa: BLE001 -- reported by the test
            self.crash = exc


@pytest.fixture
def shared_fakes(mod, monkeypatch):
    """One `plt` and one `matplotlib` for all threads; their logs keep only the latest calls."""
    log = collections.deque(maxlen=256)
    monkeypatch.setattr(mod, "plt", fake_pyplot(log, tag="plt"))
    monkeypatch.setattr(mod, "matplotlib", FakeMatplotlib(log))
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(interval)


def test_eight_threads_mixing_successes_and_failures(mod, shared_fakes):
    barrier = threading.Barrier(THREADS)
    workers = [Worker(index, mod, barrier) for index in range(THREADS)]
    threads = [threading.Thread(target=worker.run, name=f"evotrak-{worker.index}") for worker in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    assert [worker.crash for worker in workers] == [None] * THREADS
    for worker in workers:
        assert worker.wrong == []
        assert worker.results + len(worker.failures) == CALLS
        expected_results = sum(1 for call in range(CALLS)
                               if CASES[(call + worker.index) % len(CASES)][3][0] == "result")
        assert worker.results == expected_results
        for number, kind, message, entries in worker.failures:
            name, _, _, (expected_kind, line, expected_message) = CASES[number]
            assert (name, kind) == (name, expected_kind)
            assert (name, entries) == (name, [(FUNCTION_NAME, line)])
            if expected_message is not None:
                assert (name, message) == (name, expected_message)
