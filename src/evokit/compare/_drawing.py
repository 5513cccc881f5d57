"""The comparison's picture and its data: curves drawn on a figure, the figure of the saved image's
size, and the saved CSV's text. matplotlib is imported only inside these functions."""
from __future__ import annotations

import csv
import dataclasses
import io
import pathlib
from typing import Any, Optional, Sequence

from evokit._style import evotrak_style
from evokit.compare._statistics import Curve

__all__ = ["CSV_COLUMNS", "DPI", "FIGURE_SIZE", "Scales", "csv_text", "draw_curves",
           "new_figure", "show_png", "write_text"]

#: The saved image: 6.4 x 4.8 inches at 600 dpi, 3840 x 2880 pixels, as evotrak saves.
FIGURE_SIZE = (6.4, 4.8)
DPI = 600

#: The columns of the saved CSV, one row per drawn point.
CSV_COLUMNS = ("group", "x", "median", "q25", "q75", "runs")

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
    for curve in curves:
        if not curve.x.size:
            continue
        (line,) = axes.plot(curve.x, curve.median, label=curve.legend)
        axes.fill_between(curve.x, curve.q25, curve.q75, color=line.get_color(),
                          alpha=_BAND_ALPHA, linewidth=0)
    axes.set_xlabel(x_label)
    axes.set_ylabel(label)
    if any(curve.x.size for curve in curves):
        if scales.y == "symlog":
            axes.set_yscale("symlog", linthresh=scales.linthresh)
        else:
            axes.set_yscale(scales.y)
        axes.set_xscale(scales.x)
        axes.legend()
    axes.grid(True)


def write_text(path: pathlib.Path, text: str) -> None:
    path.write_bytes(text.encode("utf-8"))


def csv_text(curves: Sequence[Curve]) -> str:
    """The saved CSV: its header, then a row per drawn point, values as ``repr(float)``."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(CSV_COLUMNS)
    for curve in curves:
        for row in zip(curve.x.tolist(), curve.median.tolist(), curve.q25.tolist(),
                       curve.q75.tolist(), curve.runs.tolist()):
            x, median, q25, q75, runs = row
            writer.writerow([curve.group, x, repr(median), repr(q25), repr(q75), runs])
    return out.getvalue()
