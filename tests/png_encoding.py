"""The PNG encoding of matplotlib's Agg saves, set for a while: the suite saves its own images at
zlib's quickest level (conftest.py's ``quick_png_encoding``), and bench/png_effort.py compares
that with Pillow's default. PNG is lossless: every level decodes to the same pixels."""
import functools
import inspect
from contextlib import contextmanager


@contextmanager
def png_encoding(**pil_kwargs):
    """Agg's PNG saves get ``pil_kwargs`` (for example ``compress_level=1``) unless a save asks for
    its own; none: Pillow's defaults."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    original = FigureCanvasAgg.print_png
    # Given only the keywords that the original takes, as matplotlib gives its own print methods
    # (before 3.6 the original dropped the others itself, but only when called from matplotlib).
    # Wrapped, so that matplotlib sees the original's module and signature.
    accepted = inspect.signature(original).parameters

    @functools.wraps(original)
    def print_png(self, filename_or_obj, *args, **kwargs):
        kwargs = {name: value for name, value in kwargs.items() if name in accepted}
        kwargs["pil_kwargs"] = dict(pil_kwargs, **(kwargs.get("pil_kwargs") or {}))
        return original(self, filename_or_obj, *args, **kwargs)

    FigureCanvasAgg.print_png = print_png
    try:
        yield
    finally:
        FigureCanvasAgg.print_png = original
