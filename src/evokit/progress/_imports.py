"""The first imports and the first draw, which an interrupt cannot leave half-done.

A KeyboardInterrupt inside ``import matplotlib.pyplot`` leaves behind the submodules that finished,
bound to the half-made parent that the import machinery then drops; from then on every import of
matplotlib fails in odd ways (``module 'matplotlib' has no attribute 'get_data_path'``), and an
interrupt inside the initialisation of one of its extension modules cannot be undone at all (it
fails again at every import, and may crash the interpreter at exit). So Ctrl-C waits until the
block ends; and where an interrupt arrives some other way (a signal handler of the user's, an
alarm), every module the failed block first imported is forgotten, so the next try imports them
all again.
"""
from __future__ import annotations

import signal
import sys
import threading
from contextlib import contextmanager
from types import FrameType
from typing import Iterator, List, Optional


@contextmanager
def uninterrupted(hold: bool = True) -> Iterator[None]:
    """Run the block; with ``hold``, Ctrl-C is held back and raised as KeyboardInterrupt when the
    block ends. Modules first imported by a block that an interrupt ends are forgotten
    (``sys.modules``), so that the next block imports them afresh.

    Only Python's own Ctrl-C handler, in the main thread, is held back (a handler of the user's
    stays theirs; other threads get no signals). Costs a copy of the names in ``sys.modules``:
    15 us with pyplot loaded, 22 us holding Ctrl-C back (timeit), small beside a draw (0.1 s at
    least)."""
    before = frozenset(sys.modules)
    held: List[int] = []
    holding = (hold and threading.current_thread() is threading.main_thread()
               and signal.getsignal(signal.SIGINT) is signal.default_int_handler)

    def hold_back(signum: int, frame: Optional[FrameType]) -> None:
        held.append(signum)

    if holding:
        signal.signal(signal.SIGINT, hold_back)
    try:
        yield
    except BaseException as failure:
        if _interrupted(failure):
            for name in [name for name in list(sys.modules) if name not in before]:
                sys.modules.pop(name, None)
        raise
    finally:
        if holding:
            signal.signal(signal.SIGINT, signal.default_int_handler)
    if held:
        raise KeyboardInterrupt


def _interrupted(failure: Optional[BaseException]) -> bool:
    """Whether ``failure`` is an interrupt (KeyboardInterrupt, SystemExit, ...) or was raised by one
    (Python 3.11 and extension modules wrap an exception raised in what they call)."""
    seen = 0
    while failure is not None and seen < 100:
        if not isinstance(failure, Exception):
            return True
        failure = failure.__cause__ or failure.__context__
        seen += 1
    return False
