"""The stub src/evokit/evotrak.pyi, checked with mypy the way a user's script meets it.

mypy runs from the repository root, so ``evokit`` resolves to the package in this
tree: its ``__init__.py`` and the stub beside the compiled module.
"""
import os
import re
import sys

import pytest

import children
from helpers import matplotlib_has_types

pytest.importorskip("mypy")

pytestmark = pytest.mark.skipif(not matplotlib_has_types(),
                                reason="the installed matplotlib ships no type information (no py.typed)")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Shaped like examples/rastrigin_ga.py: a live loop that passes the returned
# target back, then one static call that saves.
LIVE_LOOP = """\
from typing import Any, Optional
from types import ModuleType

import numpy as np
from numpy.typing import NDArray

from evokit.evotrak import evotrak


class Canvas:
    def cla(self) -> None: ...
    def plot(self, *args: Any, **kwargs: Any) -> None: ...
    def xlabel(self, text: str) -> None: ...
    def grid(self, on: bool) -> None: ...
    def legend(self) -> None: ...


def run(generations: int, out: str) -> ModuleType:
    values: NDArray[np.float64] = np.full((generations, 1), np.nan)
    ax: Optional[ModuleType] = None
    for gen in range(1, generations + 1):
        values[gen - 1, 0] = 1.0 / gen
        ax = evotrak(values, "best objective", False, ax, gen)
    final = evotrak(values, "best objective", True, save_path=out)
    reveal_type(final)
    own = evotrak(values, "best objective", False, Canvas(), 60, "title", "")
    reveal_type(own)
    by_keyword = evotrak(ValueSet=values, Label="b", saveFlag=False, ax=own, gen=None)
    reveal_type(by_keyword)
    return final
"""

# Each line is a call the stub must reject; the test checks mypy flags that line.
BAD_CALLS = [
    ("missing saveFlag", 'evotrak(values, "best")'),
    ("gen as text", 'evotrak(values, "best", False, None, "60")'),
    ("unknown keyword", 'evotrak(values, "best", False, colour="red")'),
    ("eight positional", 'evotrak(values, "best", False, None, 1, "", "", 0)'),
    ("plain list", 'evotrak([[1.0], [2.0]], "best", False)'),
    ("save_path not text", 'evotrak(values, "best", True, save_path=None)'),
]


def run_mypy(cache, folder, name, source, *flags):
    script = folder / name
    script.write_text(source, encoding="utf-8")
    # A cold mypy takes about a minute on a busy machine: the limit is well beyond.
    result = children.run(
        [sys.executable, "-m", "mypy", "--no-error-summary", "--show-error-codes",
         "--cache-dir", str(cache), *flags, str(script)],
        cwd=ROOT,
        timeout=900,
        check=False,
    )
    return result.returncode, result.stdout + result.stderr


def test_live_loop_passes_strict_mypy_with_the_returned_types(mypy_cache, tmp_path):
    status, output = run_mypy(mypy_cache, tmp_path, "live_loop.py", LIVE_LOOP, "--strict")
    assert status == 0, output
    revealed = re.findall(r'Revealed type is "([^"]+)"', output)
    assert revealed == ["types.ModuleType", "live_loop.Canvas", "live_loop.Canvas"], output


def test_example_script_passes_strict_mypy(mypy_cache, tmp_path):
    example = os.path.join(ROOT, "examples", "rastrigin_ga.py")
    with open(example, encoding="utf-8") as handle:
        source = handle.read()
    status, output = run_mypy(mypy_cache, tmp_path, "rastrigin_ga.py", source, "--strict")
    assert status == 0, output


@pytest.fixture(scope="module")
def bad_call_report(mypy_cache, tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("bad_calls")
    head = "import numpy as np\nfrom evokit.evotrak import evotrak\nvalues = np.zeros((3, 1))\n"
    source = head + "".join(call + "\n" for _, call in BAD_CALLS)
    status, output = run_mypy(mypy_cache, tmp_path, "bad_calls.py", source, "--strict")
    first_line = head.count("\n") + 1
    return status, output, first_line


@pytest.mark.parametrize("index", range(len(BAD_CALLS)), ids=[name for name, _ in BAD_CALLS])
def test_stub_rejects_a_wrong_call(bad_call_report, index):
    status, output, first_line = bad_call_report
    assert status == 1, output
    line = first_line + index
    assert re.search(rf"bad_calls\.py:{line}: error: .*\[call-overload\]", output), output
