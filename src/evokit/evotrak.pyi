"""Type information for the compiled module ``evokit.evotrak``.

``evotrak`` draws the progress of a single-objective evolutionary run and
returns the drawing target it used: the ``ax`` passed in, or the pyplot module
when ``ax`` is None. Pass that target back as ``ax`` on the next call.
"""
from types import ModuleType
from typing import Any, Dict, Optional, TypeVar, overload

import matplotlib as matplotlib
import matplotlib.pyplot as plt
import numpy as np
from numpy.typing import NDArray

__test__: Dict[Any, Any]

_Target = TypeVar("_Target")

# ax None (or left out): the routine draws on the module global ``plt`` and
# returns it, the pyplot module.
@overload
def evotrak(
    ValueSet: NDArray[Any],
    Label: str,
    saveFlag: bool,
    ax: None = None,
    gen: Optional[int] = None,
    title: str = "",
    save_path: str = "",
) -> ModuleType: ...

# Any other target (in practice the one an earlier call returned) comes back as
# it went in. saveFlag must then be False, or the call raises RuntimeError.
@overload
def evotrak(
    ValueSet: NDArray[Any],
    Label: str,
    saveFlag: bool,
    ax: _Target,
    gen: Optional[int] = None,
    title: str = "",
    save_path: str = "",
) -> _Target: ...
