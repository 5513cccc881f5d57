"""The matplotlib settings that evotrak applies before it draws, for drawing text the same way elsewhere.

evotrak sets them in rcParams at every call (its fonts, with the CJK families first, so that Chinese,
Japanese or Korean labels draw where such a font is installed; the ASCII hyphen for the minus sign,
which those fonts lack as U+2212). The comparison applies the same settings, but only inside an
``rc_context``, so the user's own settings are left as they were. The test of this module calls
evotrak and checks that these are the values it leaves.
"""
from __future__ import annotations

from typing import Any, ContextManager, Dict

#: The families evotrak lists as "font.sans-serif", in its order: the CJK fonts of Windows, macOS
#: and Linux, then matplotlib's own DejaVu Sans, so that some font is always found.
FONTS = ("SimHei", "Microsoft YaHei", "PingFang SC", "Heiti SC", "Noto Sans CJK SC",
         "Source Han Sans SC", "WenQuanYi Zen Hei", "Arial Unicode MS", "DejaVu Sans")


def evotrak_rc() -> Dict[str, Any]:
    """The rcParams evotrak sets, as a new dict."""
    return {"font.sans-serif": list(FONTS), "font.family": "sans-serif",
            "axes.unicode_minus": False}


def evotrak_style() -> ContextManager[Any]:
    """A context in which matplotlib draws text as evotrak does (matplotlib imported here)."""
    import matplotlib

    settings: Any = evotrak_rc()   # matplotlib's stubs want its literal keys
    context: ContextManager[Any] = matplotlib.rc_context(settings)
    return context
