# cython: language_level=3
"""Compiled helpers of the benchmark: the no-op fakes, the cheap numpy stand-in and the floor.

The fakes are compiled so that a call of one costs the same from the interpreter's byte code as from
C: the plain-Python routine would otherwise get the interpreter's inlined Python-to-Python calls and
the compiled routines would not, which is a property of the fakes, not of the routines.
"""

# --- no-op pyplot / axes operations: each accepts exactly what the routine passes -------------------

def cla():
    return None

def plot(x, y, label=None):
    return None

def xlabel(s):
    return None

def grid(b):
    return None

def legend():
    return None

def scatter(x, y, label=None):
    return None

def savefig(path, dpi=None):
    return None

def pause(interval):
    return None

def show():
    return None


# --- the cheap numpy stand-in: every operation answers with an object made in advance -----------

cdef object _x_value = None
cdef object _mask_value = None
cdef object _where_value = None


cdef class Rows:
    """ValueSet stand-in: a ``shape`` tuple and subscription that answers with the prepared rows."""
    cdef readonly object shape
    cdef object rows

    def __init__(self, shape, rows=None):
        self.shape = shape
        self.rows = self if rows is None else rows

    def __getitem__(self, key):
        return self.rows


cdef class Mask:
    """Result of ``isnan``: its bitwise inversion is itself."""
    def __invert__(self):
        return self


def array(obj):
    return _x_value

def isnan(obj):
    return _mask_value

def where(cond):
    return _where_value


def configure_standin(x_value, mask_value, where_value):
    global _x_value, _mask_value, _where_value
    _x_value = x_value
    _mask_value = mask_value
    _where_value = where_value


# --- the floor -----------------------------------------------------------------------------------

def floor(ValueSet, mpl, plt, ax, np, rng, fonts, lo, hi, window, label):
    """Only what every implementation must do on the fakes in a dynamic-mode call with a target.

    The attribute reads, the calls, the three rcParams stores, the item reads, the inversion, the
    length and the slice; every argument is prepared by the caller (the globals, ``range``, the font
    list, the window's bounds and its slice object) and nothing is compared.
    """
    cdef object column = ValueSet.shape[1]
    mpl.rcParams['font.sans-serif'] = fonts
    mpl.rcParams['font.family'] = 'sans-serif'
    mpl.rcParams['axes.unicode_minus'] = False
    ax.cla()
    x = np.array(rng(lo, hi))
    y = ValueSet[window]
    cdef Py_ssize_t count = len(np.where(~np.isnan(y))[0])
    ax.plot(x, y, label=label)
    ax.xlabel('gen')
    ax.grid(True)
    ax.legend()
    plt.pause(0.1)
    plt.show()
    return ax


# --- counting under callgrind ---------------------------------------------------------------------

def callgrind_measure(loop, f, args, n):
    """Runs loop(f, args, n); callgrind counts only inside this function (--toggle-collect)."""
    return loop(f, args, n)
