"""Where a run is shown: the backend's kind (a window, a notebook's inline image, or nobody), whether
a Progress draws live, and the one updating image under a notebook cell.
"""
from __future__ import annotations

import importlib
from types import ModuleType
from typing import Any, Callable, List, Optional

from evokit._imports import whole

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
    with whole():  # Ctrl-C waits for the first import of matplotlib to end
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


class Display:
    """Where one Progress is shown: the backend's kind, read once, and the notebook's image."""

    def __init__(self, live: Optional[bool]) -> None:
        self._live = live
        self._kind: Optional[str] = None
        self._handle: Any = None   # the notebook's display handle, once shown
        self._cell: Any = None     # the execution count of the cell that shows it

    def kind(self) -> str:
        if self._kind is None:
            self._kind = backend_kind()
        return self._kind

    def is_live(self) -> bool:
        if self._live is None:
            self._live = self.kind() != "headless"
        return self._live

    def call_inline(self, plt: ModuleType, figure: Any, call: Callable[[], None],
                    saving: bool) -> None:
        """Under the notebook's inline backend: one image under the cell, updated in place.

        evotrak's pause and show each display the current figures; those outputs are captured,
        the one of this figure updates the display handle and the others (figures of the user's
        that show() displayed and closed) go out as they would have. A save updates the image
        only where one is shown already.
        """
        capture = importlib.import_module("IPython.utils.capture")
        display_module = importlib.import_module("IPython.display")
        with capture.capture_output(stdout=False, stderr=False, display=True) as captured:
            call()
        outputs: List[Any] = list(captured.outputs)
        ours = outputs.pop() if outputs else None
        for other in outputs:
            display_module.display(other.data, metadata=other.metadata, raw=True)
        if not saving or self._handle is not None:
            self._show_inline(display_module, figure if ours is None else ours)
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
