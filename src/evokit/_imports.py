"""Imports that an interrupt cannot leave half-done: what drawing imports is imported afresh after
a failed try.

A KeyboardInterrupt inside ``import matplotlib.pyplot`` leaves behind the submodules that finished,
bound to the half-made parent that the import machinery then drops; from then on every import of
matplotlib fails in odd ways (``module 'matplotlib' has no attribute 'get_data_path'``). Forgetting
every module that a failed block first imported lets the next block import them all again, whole.
"""
from __future__ import annotations

import sys
from contextlib import contextmanager
from typing import Iterator


@contextmanager
def undone_on_failure() -> Iterator[None]:
    """Run the block; if it raises (KeyboardInterrupt too), forget every module it first imported.

    Costs a copy of the names in ``sys.modules`` (about 30 us with matplotlib loaded), small
    beside a draw (0.1 s at least).
    """
    before = frozenset(sys.modules)
    try:
        yield
    except BaseException:
        for name in [name for name in list(sys.modules) if name not in before]:
            sys.modules.pop(name, None)
        raise
