"""The evokit package (evokit.progress and the modules beside it) under ``mypy --strict``, and a
user's script that feeds and saves it.

mypy runs from the repository root with MYPYPATH at src/, so that ``evokit`` resolves to the
package in this tree (its stub for the compiled module included), not to an installed copy.
"""
import os
import re
import subprocess
import sys

import pytest

pytest.importorskip("mypy")

import children  # noqa: E402
from helpers import matplotlib_has_types  # noqa: E402

pytestmark = pytest.mark.skipif(not matplotlib_has_types(),
                                reason="the installed matplotlib ships no type information (no py.typed)")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = ("-p", "evokit")  # every module of the package

USER_SCRIPT = """\
import pathlib
from decimal import Decimal
from typing import Optional, Tuple

import numpy as np

from evokit.progress import LIVE_SHARE, MAX_GENERATION, Progress


def run(folder: str) -> pathlib.Path:
    with Progress("best objective", every=10, live=False) as progress:
        for gen in range(100):
            progress.record(gen, 1.0 / (gen + 1))
        progress.record(np.int64(100), np.float64(0.001))
        last: Optional[Tuple[int, float]] = progress.last
        reveal_type(progress.generations)
        share: float = LIVE_SHARE
        top: int = MAX_GENERATION
        return progress.save(folder)


def logged(path: pathlib.Path) -> int:
    progress = Progress("seed 1", live=np.True_, log=path, sense="max")
    progress.record(0, Decimal("0.5"), evaluations=10)
    progress.close()
    return len(Progress.from_log(str(path), every=5, live=False))
"""


def run_mypy(cache, *args):
    # A cold mypy takes about a minute on a busy machine: the limit is well beyond.
    result = children.run(
        [sys.executable, "-m", "mypy", "--no-error-summary", "--show-error-codes", "--strict",
         "--cache-dir", str(cache), *args],
        cwd=ROOT, env=dict(os.environ, MYPYPATH=os.path.join(ROOT, "src")), stderr=subprocess.STDOUT,
        timeout=900, check=False,
    )
    return result.returncode, result.stdout


def test_the_module_passes_strict_mypy(mypy_cache):
    status, output = run_mypy(mypy_cache, *PACKAGE)
    assert status == 0, output


def test_a_users_script_passes_strict_mypy(mypy_cache, tmp_path):
    script = tmp_path / "user_run.py"
    script.write_text(USER_SCRIPT, encoding="utf-8")
    status, output = run_mypy(mypy_cache, str(script))
    assert status == 0, output
    revealed = re.findall(r'Revealed type is "([^"]+)"', output)
    # numpy 2.4's stubs spell int64 as signedinteger[_64Bit], numpy 2.6's as numpy.int64.
    assert len(revealed) == 1 and re.search(r"signedinteger\[.*64Bit\]|numpy\.int64\b", revealed[0]), output
