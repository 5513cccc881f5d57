"""Eight threads call ``evotrak`` at once, 10,000 calls each, going round every path
that needs no rebinding of the module's globals (those are shared by all threads).
Nothing crashes, every success returns its target after the expected calls on it,
and every failure raises what its path says and carries exactly one entry of the
module's own with the right function name and line.

The interpreter switches threads far more often than usual during the test, so
that calls interleave between the module's steps (wherever those steps run
Python code of the fakes or helpers).
"""

import collections
import sys
import threading

import pytest

from helpers import FUNCTION_NAME, CallLog, FakeMatplotlib, fake_pyplot, module_entries
from paths import PATHS, Kit, call

THREADS = 8
CALLS = 10_000
CASES = [path for path in PATHS if path.rebind is None]


class Worker:
    """One thread's arguments and targets, its calls, and what it saw."""

    def __init__(self, index, mod, barrier, plt):
        self.index = index
        self.mod = mod
        self.barrier = barrier
        self.kit = Kit(CallLog())
        self.kit.plt = plt  # shared by all threads, like the module's global
        self.failures = []  # (case number, exception, module entries)
        self.results = 0
        self.wrong = []
        self.crash = None

    def run(self):
        try:
            self.barrier.wait()
            for number in range(CALLS):
                case = (number + self.index) % len(CASES)
                path = CASES[case]
                args, kwargs = path.arguments(self.kit)
                self.kit.log.clear()
                try:
                    result = call(self.mod.evotrak, args, kwargs)
                except Exception as exc:  # noqa: BLE001 -- every failure is collected and checked afterwards
                    self.failures.append((case, type(exc), str(exc), module_entries(exc)))
                    continue
                self.results += 1
                if path.fails:
                    self.wrong.append((path.name, f"returned {result!r}"))
                elif result is not path.target(self.kit, args, kwargs):
                    self.wrong.append((path.name, f"returned {result!r}"))
                elif path.drawn is not None and tuple(self.kit.log.names()) != path.drawn:
                    self.wrong.append((path.name, f"drew {self.kit.log.names()!r}"))
        except BaseException as exc:  # noqa: BLE001 -- reported by the test
            self.crash = exc


@pytest.fixture
def shared_plt(mod, monkeypatch):
    """One `plt` and one `matplotlib` for all threads; their log keeps only the latest calls."""
    log = collections.deque(maxlen=256)
    plt = fake_pyplot(log, tag="plt")
    monkeypatch.setattr(mod, "plt", plt)
    monkeypatch.setattr(mod, "matplotlib", FakeMatplotlib(log))
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield plt
    sys.setswitchinterval(interval)


def test_eight_threads_going_round_the_paths(mod, shared_plt):
    barrier = threading.Barrier(THREADS)
    workers = [Worker(index, mod, barrier, shared_plt) for index in range(THREADS)]
    threads = [threading.Thread(target=worker.run, name=f"evotrak-{worker.index}") for worker in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    assert [worker.crash for worker in workers] == [None] * THREADS
    for worker in workers:
        assert worker.wrong == []
        expected_results = sum(1 for number in range(CALLS) if not CASES[(number + worker.index) % len(CASES)].fails)
        assert worker.results == expected_results
        assert worker.results + len(worker.failures) == CALLS
        for case, kind, message, entries in worker.failures:
            path = CASES[case]
            assert (path.name, kind) == (path.name, path.error)
            assert (path.name, entries) == (path.name, [(FUNCTION_NAME, path.line)])
            if path.message is not None:
                assert (path.name, message) == (path.name, path.message)
            if path.prefix is not None:
                assert (path.name, message[:len(path.prefix)]) == (path.name, path.prefix)
