"""Where a run is shown: the backend's kind (a window, a notebook's inline image, or nobody), whether
a Progress draws live, the one updating image under a notebook cell, and the window's life: its title,
a frame put on screen, its events handled between frames, Ctrl-C under Tk, and the last picture kept
on screen at the end.

The main job (examples/rastrigin_ga.py) uses the window's parts too, so that it and a Progress
behave alike.
"""
from __future__ import annotations

import importlib
import sys
import threading
from types import ModuleType
from typing import Any, Callable, List, Optional

from evokit.progress._imports import uninterrupted

# The notebook's inline backend, under the names matplotlib and IPython have used for it.
_INLINE = frozenset([
    "module://matplotlib_inline.backend_inline",
    "module://ipykernel.pylab.backend_inline",
    "inline",
])

# matplotlib's non-interactive backends, for releases before 3.9, which do not list them in
# backend_registry.
_HEADLESS_BEFORE_3_9 = frozenset(["agg", "pdf", "svg", "ps", "pgf", "cairo", "template"])


def backend_kind() -> str:
    """"inline" (a notebook's inline backend), "headless" (matplotlib's non-interactive
    backends: Agg, PDF, SVG, ...) or "window" (every other backend)."""
    with uninterrupted():  # Ctrl-C waits for the first import of matplotlib to end
        import matplotlib

    name = str(matplotlib.get_backend()).lower()
    if name in _INLINE:
        return "inline"
    try:
        from matplotlib.backends.registry import BackendFilter, backend_registry
    except ImportError:  # matplotlib before 3.9
        headless = _HEADLESS_BEFORE_3_9
    else:
        listed: Any = backend_registry.list_builtin
        headless = frozenset(listed(BackendFilter.NON_INTERACTIVE))
    return "headless" if name in headless else "window"


#: What a program prints before it waits for its window to be closed.
CLOSE_TO_FINISH = "close the window to finish"


def stdin_is_terminal() -> bool:
    """Whether someone at a terminal can close the window: a pipe, a file or /dev/null as standard
    input means nobody is there to close it, and the program should end."""
    return sys.stdin is not None and sys.stdin.isatty()


def keep_window_open() -> None:
    """Say so, then keep the windows on screen until they are closed (the blocking show)."""
    import matplotlib.pyplot as plt

    print(CLOSE_TO_FINISH, flush=True)
    interactive = plt.isinteractive()
    plt.ioff()
    try:
        plt.show()
    finally:
        if interactive:
            plt.ion()
    raise_tk_interrupt()  # a Ctrl-C in Tk's callbacks ended the wait: it ends the program too


def title_window(figure: Any, label: str) -> None:
    """Title the window of ``figure`` after ``label`` (rather than pyplot's "Figure 1"), where it has
    one; nothing happens without a window (Agg, the notebook's inline backend)."""
    manager = getattr(getattr(figure, "canvas", None), "manager", None)
    if manager is not None:
        manager.set_window_title(label)


# A Ctrl-C that Tk caught inside one of its callbacks, waiting to be raised in the run itself.
_tk_interrupted: List[BaseException] = []

# Above any count of windows: Tkinter's mainloop(n) runs while more than n windows are open, so with
# this n it runs no event and only raises what a Tcl command of Python's left pending.
_NO_EVENTS = 1 << 30


def watch_tk_interrupts(figure: Any) -> None:
    """Under TkAgg, make a Ctrl-C that lands inside a Tk callback stop the run.

    Tk calls Python for its redraws and timers and catches whatever they raise, KeyboardInterrupt
    too ("Exception in Tkinter callback"), so the run would go on. On this figure's Tk root the
    report of a KeyboardInterrupt instead ends the event loop that runs the callback and keeps the
    interrupt for ``raise_tk_interrupt``; other errors are reported as Tk reports them. Raising it
    from the report would not do: inside ``update()`` Tk keeps it and raises it at the next event
    loop, a later save's pause say. Nothing happens under other backends.
    """
    canvas: Any = getattr(figure, "canvas", None)
    widget = getattr(canvas, "get_tk_widget", None)
    if widget is None:
        return
    root = widget()._root()
    if getattr(root, "_evokit_watched", False):
        return
    report = root.report_callback_exception

    def report_callback_exception(kind: Any, value: Any, traceback: Any) -> None:
        if isinstance(value, KeyboardInterrupt):
            _tk_interrupted[:] = [value]
            canvas.stop_event_loop()
        else:
            report(kind, value, traceback)

    root.report_callback_exception = report_callback_exception
    root._evokit_watched = True


def raise_tk_interrupt(figure: Any = None) -> None:
    """Raise the Ctrl-C that Tk caught since the last call, if any.

    With ``figure`` (under TkAgg) also the one that Tkinter holds back: a Ctrl-C inside a Tcl command
    that calls Python without a callback wrapper (matplotlib's blit of the image into the window)
    fails that command with an empty TclError and is kept by Tkinter until its next ``mainloop``,
    which frames without pyplot's pause never enter; ``mainloop`` with more windows than exist
    enters no event loop and raises it at once.
    """
    if _tk_interrupted:
        interrupt = _tk_interrupted.pop()
        raise interrupt
    if figure is not None:
        widget = getattr(getattr(figure, "canvas", None), "get_tk_widget", None)
        if widget is not None:
            widget().mainloop(_NO_EVENTS)


def _flush_events(figure: Any) -> None:
    """The window's pending events handled, Ctrl-C held back until they are: Qt and Tk run
    Python's callbacks (the redraw among them) inside, and both swallow an exception raised
    there (PySide prints it, Tkinter reports it), so that one Ctrl-C would be lost. pyplot's
    pause holds it back the same way around its event loop. Costs 15 to 22 us (``uninterrupted``)."""
    with uninterrupted():
        figure.canvas.flush_events()
    raise_tk_interrupt(figure)


class Display:
    """Where one Progress (or comparison) is shown: the backend's kind, read once, whether it is
    live, and the notebook's image. ``live`` is None until ``is_live`` reads the backend, which
    may be chosen until the first record."""

    def __init__(self, live: Optional[bool]) -> None:
        self.live = live
        self._kind: Optional[str] = None
        self._handle: Any = None   # the notebook's display handle, once shown
        self._cell: Any = None     # the execution count of the cell that shows it

    def kind(self) -> str:
        if self._kind is None:
            self._kind = backend_kind()
        return self._kind

    def is_live(self) -> bool:
        """Whether it draws live, read from the backend at the first call unless it was given:
        live under a window or a notebook's inline backend, not under matplotlib's
        non-interactive ones."""
        if self.live is None:
            self.live = self.kind() != "headless"
        return self.live

    def draws_here(self) -> bool:
        """Whether pyplot may draw from the calling thread: under matplotlib's non-interactive
        backends from any thread; under a window or the notebook's inline backend only from the
        main thread (Qt and Tk refuse or break elsewhere: "main thread is not in main loop")."""
        return self.kind() == "headless" or threading.current_thread() is threading.main_thread()

    def handle_events(self, figure: Any) -> None:
        """Let the window handle its events (moves, resizes, repaints), under a window backend."""
        # Only from the main thread: the toolkits handle their events there and nowhere else, and
        # records may come from a parallel evaluator's threads.
        main = threading.current_thread() is threading.main_thread()
        if figure is not None and main and self.kind() == "window":
            _flush_events(figure)

    def present(self, figure: Any) -> None:
        """Put a frame drawn on ``figure`` on screen, under a window backend: its canvas redrawn
        and the window's events handled, as pyplot's pause would before it waits."""
        if self.kind() == "window":
            figure.canvas.draw_idle()
            _flush_events(figure)

    def call_inline(self, plt: ModuleType, figure: Any, call: Callable[[], None],
                    saving: bool, redraw: bool = False) -> None:
        """Under the notebook's inline backend: one image under the cell, updated in place.

        evotrak's show displays the current figures; those outputs are captured, the one of this
        figure updates the display handle and the others (figures of the user's that show()
        displayed and closed) go out as they would have. With ``redraw`` this figure is drawn and
        displayed anew instead: evotrak's drawing without its pause shows it undrawn, and
        matplotlib's tight layout then places it a pixel off from the saved image's picture (the
        pause drew it first). A save shows its picture too when live (a run too short for a live
        frame is then shown once, by its save); with live=False only where an image is shown
        already.
        """
        capture = importlib.import_module("IPython.utils.capture")
        display_module = importlib.import_module("IPython.display")
        with capture.capture_output(stdout=False, stderr=False, display=True) as captured:
            call()
        outputs: List[Any] = list(captured.outputs)
        ours = outputs.pop() if outputs else None
        for other in outputs:
            display_module.display(other.data, metadata=other.metadata, raw=True)
        if not saving or self._handle is not None or self.is_live():
            if redraw or ours is None:
                figure.canvas.draw()
                ours = figure
            self._show_inline(display_module, ours)
        if plt.fignum_exists(getattr(figure, "number", -1)):
            plt.close(figure)  # else the end of the cell would display it once more

    def _show_inline(self, display_module: Any, shown: Any) -> None:
        ipython = importlib.import_module("IPython").get_ipython()
        cell = getattr(ipython, "execution_count", None)
        raw = hasattr(shown, "data")
        data = shown.data if raw else shown
        metadata = shown.metadata if raw else None
        if self._handle is None or cell != self._cell:
            self._handle = display_module.display(data, metadata=metadata, raw=raw, display_id=True)
            self._cell = cell
        else:
            self._handle.update(data, metadata=metadata, raw=raw)
