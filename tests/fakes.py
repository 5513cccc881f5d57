"""Recording stand-ins for pyplot, an axes target and matplotlib.

Every call on a fake appends ``(name, args, kwargs)`` to one shared list, so a
test reads the exact calls, their arguments and their order without drawing.
"""


class CallLog(list):
    """The calls seen so far, in order: ``(name, args, kwargs)`` tuples."""

    def names(self):
        return [name for name, _, _ in self]

    def plain(self):
        """The calls with every numpy array replaced by ``("array", shape, values)``, so logs compare with ==."""
        return [(name, plain(args), plain(kwargs)) for name, args, kwargs in self]


def plain(value):
    """``value`` with numpy arrays (also inside tuples, lists and dicts) turned into comparable tuples."""
    if hasattr(value, "__array__") and hasattr(value, "shape") and hasattr(value, "tolist"):
        return ("array", tuple(value.shape), value.tolist())
    if isinstance(value, tuple):
        return tuple(plain(v) for v in value)
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


class Recorder:
    """Answers every attribute in ``names`` with a function that records its call.

    ``returns`` maps a name to the value its call returns (default None);
    ``raises`` maps a name to an exception instance its call raises.
    """

    def __init__(self, log, names, returns=None, raises=None, tag=None):
        self._log = log
        self._tag = tag
        self._returns = dict(returns or {})
        self._raises = dict(raises or {})
        for name in names:
            setattr(self, name, self._method(name))

    def _method(self, name):
        def call(*args, **kwargs):
            self._log.append((name if self._tag is None else f"{self._tag}.{name}", args, kwargs))
            if name in self._raises:
                raise self._raises[name]
            return self._returns.get(name)

        call.__name__ = name
        return call


PYPLOT_NAMES = ("cla", "plot", "xlabel", "grid", "legend", "scatter", "savefig", "pause", "show")
AXES_NAMES = ("cla", "plot", "xlabel", "grid", "legend")


def fake_pyplot(log, **options):
    """A pyplot stand-in: the default drawing target and the receiver of scatter/savefig/pause/show."""
    return Recorder(log, PYPLOT_NAMES, **options)


def fake_axes(log, **options):
    """A drawing target passed as ``ax``."""
    return Recorder(log, AXES_NAMES, **options)


class RecordingDict(dict):
    """An ``rcParams`` stand-in that records every item assignment."""

    def __init__(self, log):
        super().__init__()
        self._log = log

    def __setitem__(self, key, value):
        self._log.append(("rcParams[]", (key, value), {}))
        super().__setitem__(key, value)


class FakeMatplotlib:
    def __init__(self, log):
        self.rcParams = RecordingDict(log)
