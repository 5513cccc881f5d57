"""The comparison's picture and its data: curves drawn on a figure, the figure of the saved image's
size, and the saved CSV's text. matplotlib is imported only inside these functions."""
from __future__ import annotations

import dataclasses
import io
import pathlib
from typing import Any, Optional, Sequence, Tuple

import numpy as np

from evokit._style import evotrak_style
from evokit.compare._statistics import Curve

__all__ = ["CSV_COLUMNS", "DPI", "FIGURE_SIZE", "RUNS_COLUMNS", "Scales", "csv_text",
           "draw_curves", "new_figure", "runs_csv_text", "show_png", "write_text"]

#: The saved image: 6.4 x 4.8 inches at 600 dpi, 3840 x 2880 pixels, as evotrak saves.
FIGURE_SIZE = (6.4, 4.8)
DPI = 600

#: The columns of the saved CSV, one row per drawn point.
CSV_COLUMNS = ("group", "x", "median", "q25", "q75", "runs")
#: The columns of the saved runs' CSV (``<label>-runs.csv``), one row per run.
RUNS_COLUMNS = ("group", "log", "state", "records", "last_x", "final")

# Drawn values beyond this magnitude are drawn scaled (see _scale).
_LARGEST_DRAWN = 1e300

# How opaque the quartile band is drawn under its median line.
_BAND_ALPHA = 0.25


def new_figure() -> Any:
    """A figure of the saved image's size, on an Agg canvas of its own, out of pyplot's sight."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=FIGURE_SIZE)
    FigureCanvasAgg(figure)
    return figure


def show_png(figure: Any) -> None:
    """Display the figure as a PNG: a figure outside pyplot has no notebook formatter of its own."""
    import importlib

    display_module = importlib.import_module("IPython.display")
    image = io.BytesIO()
    with evotrak_style():   # its text is drawn again here
        figure.savefig(image, format="png")
    display_module.display(display_module.Image(data=image.getvalue(), format="png"))


@dataclasses.dataclass
class Scales:
    """The axes' scales: x "linear" or "log", y "linear", "log" or "symlog" (its threshold)."""

    x: str = "linear"
    y: str = "linear"
    linthresh: Optional[float] = None


def draw_curves(figure: Any, label: str, curves: Sequence[Curve], x_label: str,
                scales: Scales) -> None:
    """Clear ``figure`` and draw each curve's median line and quartile band on it."""
    figure.clear()
    axes = figure.add_subplot()
    scale = _scale(curves) if scales.y == "linear" else 1.0
    for curve in curves:
        if not curve.x.size:
            continue
        # A CR has no glyph: drawn as the line break it stands for.
        legend = curve.legend.replace("\r\n", "\n").replace("\r", "\n")
        (line,) = axes.plot(curve.x, curve.median / scale, label=legend)
        axes.fill_between(curve.x, curve.q25 / scale, curve.q75 / scale, color=line.get_color(),
                          alpha=_BAND_ALPHA, linewidth=0)
    axes.set_xlabel(x_label)
    axes.set_ylabel(label if scale == 1.0 else f"{label} (x {scale:.0e})")
    if any(curve.x.size for curve in curves):
        if scales.y == "symlog":
            axes.set_yscale("symlog", linthresh=scales.linthresh)
        else:
            axes.set_yscale(scales.y)
        axes.set_xscale(scales.x)
        axes.legend()
    axes.grid(True)


def _scale(curves: Sequence[Curve]) -> float:
    """1, or the power of ten that the drawn values are divided by where they come near the
    largest float: matplotlib's ticks and margins overflow there ("arange: cannot compute
    length"). The CSV keeps the values themselves."""
    top = max((float(np.max(np.abs(np.concatenate((c.q25, c.q75))))) for c in curves
               if c.x.size), default=0.0)
    return 1.0 if top < _LARGEST_DRAWN else 10.0 ** 300


def write_text(path: pathlib.Path, text: str) -> None:
    path.write_bytes(text.encode("utf-8"))


def _field(text: str) -> str:
    """A text field of the CSV: quoted where it holds a comma, a quote, a CR or an LF (a CR alone
    is not quoted by the csv module under a "\\n" line end, and would split the row)."""
    if any(c in text for c in ',"\r\n') or text != text.strip():
        return '"' + text.replace('"', '""') + '"'
    return text


def _row(fields: Sequence[str]) -> str:
    return ",".join(fields) + "\n"


def csv_text(curves: Sequence[Curve]) -> str:
    """The saved CSV: its header, then a row per drawn point, values as ``repr(float)``."""
    rows = [_row(CSV_COLUMNS)]
    for curve in curves:
        group = _field(curve.group)
        for x, median, q25, q75, runs in zip(curve.x.tolist(), curve.median.tolist(),
                                             curve.q25.tolist(), curve.q75.tolist(),
                                             curve.runs.tolist()):
            rows.append(f"{group},{x},{median!r},{q25!r},{q75!r},{runs}\n")
    return "".join(rows)


def runs_csv_text(rows: Sequence[Tuple[str, str, str, int, Optional[int], Optional[float]]]) -> str:
    """The runs' CSV: ``group,log,state,records,last_x,final``, a row per run; last_x and final
    empty for a run without records."""
    lines = [_row(RUNS_COLUMNS)]
    for group, log, state, records, last_x, final in rows:
        lines.append(_row([_field(group), _field(log), state, str(records),
                           "" if last_x is None else str(last_x),
                           "" if final is None else repr(final)]))
    return "".join(lines)
