"""Hostile input: any object for any parameter, any keyword dictionary, and targets
that rebind or delete the module's globals or call ``evotrak`` again in the middle
of a call.

Every call ends in a result or an exception, never a crash. Every exception that
leaves the module carries exactly one entry of the module's own (file
"evokit\\evotrak", function "evotrak.evotrak", a line of the routine or of the
binding), directly after the caller's entry; a binding failure is exactly the
``TypeError`` that the binding rules give. ``plt`` and ``matplotlib`` are
recording fakes (or hostile stand-ins) throughout, so nothing is drawn and
matplotlib's real settings are never touched; the module's globals are restored
after every example.

Example counts come from a hypothesis profile: "evotrak-hostile-ci" (chosen
when CI=true) runs 5,000 examples in four of the five tests and 3,000 in the one
that draws the most per example, 23,000 in all; "evotrak-hostile-dev" runs 60
in each. EVOTRAK_HOSTILE_EXAMPLES sets the count of every test.
"""

import inspect
import os
import types

import numpy as np
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from helpers import (FUNCTION_NAME, MESSAGE_COLUMNS, MESSAGE_SAVE_PREFIX, NOT_STRINGS, PARAMS, PYPLOT_NAMES,
                     SOURCE_PATH, CallLog, FakeMatplotlib, Key, at_least, at_most, fake_axes, fake_pyplot, multiple,
                     unexpected)
from paths import ROUTINE_LINES, Line

_HEALTH = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much,
           HealthCheck.large_base_example]
settings.register_profile("evotrak-hostile-ci", max_examples=5000, deadline=None,
                          suppress_health_check=_HEALTH, print_blob=True)
settings.register_profile("evotrak-hostile-dev", max_examples=60, deadline=None,
                          suppress_health_check=_HEALTH, print_blob=True)
_IN_CI = os.environ.get("CI") == "true"
_PROFILE = settings.get_profile("evotrak-hostile-ci" if _IN_CI else "evotrak-hostile-dev")


def hostile_settings(share=1.0):
    """The profile's example count, times `share` in CI (the costliest test draws the most per example)."""
    count = os.environ.get("EVOTRAK_HOSTILE_EXAMPLES")
    if count:
        return settings(_PROFILE, max_examples=int(count))
    return settings(_PROFILE, max_examples=max(1, int(_PROFILE.max_examples * (share if _IN_CI else 1.0))))


BINDING_LINE = Line.BINDING
GLOBALS = ("matplotlib", "plt", "np")
# The fixed start of each binding message: the text before what the call fills in.
BINDING_MESSAGE_STARTS = tuple(message.split("\0")[0] for message in (
    at_least("\0"), at_most("\0"), NOT_STRINGS, multiple("\0"), unexpected("\0")))


class HostileError(Exception):
    """Raised by hostile objects, so that it is told apart from the module's own errors."""


ERRORS = (HostileError, ValueError, TypeError, KeyError, IndexError, AttributeError, ZeroDivisionError,
          RuntimeError, OverflowError, LookupError, NotImplementedError, MemoryError, StopIteration,
          RecursionError)


# --- The run of one example: fakes in place, globals restored, problems collected ---------


_MISSING = object()
_CURRENT = []  # the Run of the example in progress, for the hooks


class Run:
    """State of one example: the module, its saved namespace, and what re-entrant calls found."""

    def __init__(self, mod):
        self.mod = mod
        self.problems = []
        self.depth = 0

    def __enter__(self):
        self.saved = dict(self.mod.__dict__)
        self.log = CallLog()
        self.mod.plt = fake_pyplot(self.log, tag="plt")
        self.mod.matplotlib = FakeMatplotlib(self.log)
        _CURRENT.append(self)
        return self

    def __exit__(self, *exc_info):
        _CURRENT.pop()
        namespace = self.mod.__dict__
        for name in [name for name in namespace if name not in self.saved]:
            del namespace[name]
        for name, value in self.saved.items():
            if namespace.get(name, _MISSING) is not value:
                namespace[name] = value
        return False



def tb_entries(exc):
    entries = []
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        entries.append((code.co_filename, code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return entries


def problems_of(exc, expected_message=None):
    """What is wrong with an exception that left the module (an empty list when nothing is)."""
    found = []
    entries = tb_entries(exc)
    own = [entry for entry in entries if entry[0] == SOURCE_PATH]
    if isinstance(exc, SystemError):
        found.append(f"SystemError from the module: {exc!r}")
    if len(own) != 1:
        found.append(f"{len(own)} module entries in {entries} for {exc!r}")
        return found
    _, name, line = own[0]
    if name != FUNCTION_NAME:
        found.append(f"entry names {name!r}")
    position = entries.index(own[0])
    if position == 0 or entries[position - 1][1] != "call_evotrak":
        found.append(f"module entry not directly after the caller's: {entries}")
    raised_by_module = position == len(entries) - 1  # no entries of code that the module called
    if line == BINDING_LINE:
        # A key's own comparison may fail inside the binding's look-ups: passed through.
        if raised_by_module and (type(exc) is not TypeError or not str(exc).startswith(BINDING_MESSAGE_STARTS)):
            found.append(f"line 7 with {exc!r}")
    elif line not in ROUTINE_LINES:
        found.append(f"line {line} is no line of the routine ({exc!r})")
    elif line == Line.COLUMN_ERROR and (type(exc) is not RuntimeError or exc.args != (MESSAGE_COLUMNS,)):
        found.append(f"column error line with {exc!r}")
    elif line == Line.SAVE_ERROR and (type(exc) is not RuntimeError or not str(exc).startswith(MESSAGE_SAVE_PREFIX)):
        found.append(f"save error line with {exc!r}")
    if expected_message is not None and (line != BINDING_LINE or str(exc) != expected_message):
        found.append(f"expected binding error {expected_message!r}, got {exc!r} at line {line}")
    return found


_UNKNOWN = object()


def call_evotrak(function, args, kwargs):
    """The call under test; its frame is the caller's entry of every traceback."""
    if kwargs is None:
        return function(*args)
    return function(*args, **kwargs)


def run_call(run, args, kwargs, binding=_UNKNOWN):
    """Call, then check the outcome. `binding` is the expected (bound, message), when known."""
    expected_message = None
    bound = None
    if binding is not _UNKNOWN:
        bound, expected_message = binding
    try:
        result = call_evotrak(run.mod.evotrak, args, kwargs)
    except Exception as exc:  # noqa: BLE001 -- any exception is an allowed outcome; its entry is checked
        found = problems_of(exc, expected_message)
        lines = [entry[2] for entry in tb_entries(exc) if entry[0] == SOURCE_PATH]
        event(f"{type(exc).__name__} at line {lines[0] if lines else None}")
        if binding is not _UNKNOWN and expected_message is None:
            if lines == [BINDING_LINE]:
                found.append(f"binding should have succeeded, got {exc!r}")
        assert not found, found
        return
    event("result")
    assert expected_message is None, f"expected {expected_message!r}, got the result {result!r}"
    if bound is not None and bound.get("ax") is not None:
        assert result is bound["ax"]


def reference(ValueSet, Label, saveFlag, ax=None, gen=None, title="", save_path=""):
    """A plain function of the same parameters: only its signature is used."""


REFERENCE = inspect.signature(reference)


def message_for(args, kwargs):
    """The binding error of a call that does not bind: the count first, then the first required
    parameter given neither by position nor by keyword, then the first key (in the dictionary's
    order) that names no parameter left after the positional ones."""
    n = len(args)
    if n > 7:
        return at_most(n)
    for index in range(n, 3):
        if kwargs is None or PARAMS[index] not in kwargs:
            return at_least(index)
    for key in kwargs:
        if not isinstance(key, str):
            return NOT_STRINGS
        text = str.__str__(key)
        if text in PARAMS[:n]:
            return multiple(text)
        if text not in PARAMS[n:]:
            return unexpected(text)
    raise AssertionError(f"no binding error for {args!r}, {kwargs!r}")


def expected_binding(args, kwargs):
    """(bound parameters, None) or (None, message), for keys with plain equality: where each value
    lands is what the interpreter's own binding to the same signature says."""
    try:
        bound = REFERENCE.bind(*args, **(kwargs or {}))
    except TypeError:
        return None, message_for(args, kwargs)
    bound.apply_defaults()
    return dict(bound.arguments), None


# --- Hostile objects ---------------------------------------------------------------------


class Behaviour:
    """What a hostile method or property does: run its hooks, then raise, return a value or NotImplemented."""

    def __init__(self, hooks, outcome, payload):
        self.hooks = hooks
        self.outcome = outcome
        self.payload = payload

    def __call__(self, *args, **kwargs):
        for hook in self.hooks:
            hook()
        if self.outcome == "raise":
            raise self.payload("hostile")
        if self.outcome == "notimplemented":
            return NotImplemented
        return self.payload

    def __repr__(self):
        payload = getattr(self.payload, "__name__", None) if self.outcome == "raise" else self.payload
        return f"Behaviour({self.hooks!r}, {self.outcome}, {payload!r})"


class Rebind:
    def __init__(self, name, value):
        self.name, self.value = name, value

    def __call__(self):
        setattr(_CURRENT[-1].mod, self.name, self.value)

    def __repr__(self):
        return f"Rebind({self.name}, {self.value!r})"


class Delete:
    def __init__(self, name):
        self.name = name

    def __call__(self):
        _CURRENT[-1].mod.__dict__.pop(self.name, None)

    def __repr__(self):
        return f"Delete({self.name})"


class Reenter:
    """Calls evotrak again from inside a call (two levels at most) and checks what it raises."""

    def __init__(self, args, kwargs):
        self.args, self.kwargs = args, kwargs

    def __call__(self):
        run = _CURRENT[-1]
        if run.depth >= 2:
            return
        run.depth += 1
        try:
            call_evotrak(run.mod.evotrak, self.args, self.kwargs)
        except Exception as exc:  # noqa: BLE001 -- checked, then dropped, so the outer call goes on
            run.problems.extend(problems_of(exc))
        finally:
            run.depth -= 1

    def __repr__(self):
        return f"Reenter({self.args!r}, {self.kwargs!r})"


def _method(behaviour):
    def method(self, *args):
        return behaviour(*args)

    return method


def _property(behaviour):
    return property(lambda self: behaviour())


def make_hostile(dunders, attributes=(), properties=()):
    """An instance of a new class whose dunders, attributes and properties are the ones given."""
    namespace = {"__hash__": object.__hash__}
    for name, behaviour in dict(dunders).items():
        namespace[name] = _method(behaviour)
    for name, value in dict(attributes).items():
        namespace[name] = value
    for name, behaviour in dict(properties).items():
        namespace[name] = _property(behaviour)
    return type("Hostile", (), namespace)()


VALUE_DUNDERS = ("__getitem__", "__eq__", "__ne__", "__ge__", "__le__", "__bool__", "__sub__", "__rsub__",
                 "__add__", "__radd__", "__len__", "__invert__", "__index__", "__int__", "__float__")
TARGET_NAMES = PYPLOT_NAMES

# Counts that reach numpy as an array length stay small, or are past any size numpy
# could allocate (so that it refuses at once instead of trying).
HUGE_INTS = [2**62, 2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64, -(2**64), 10**30, -(10**30), 2**1000]
ints = st.integers(-1000, 1000) | st.sampled_from(HUGE_INTS + [0, 1, 49, 50, 51, 60, 120, -1])
floats = st.sampled_from([float("nan"), float("inf"), float("-inf"), 50.0, 60.0, -0.0, 1e308, 5e-324]) | st.floats()
small_shapes = hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=3)
column_shapes = st.tuples(st.integers(0, 6), st.just(1)) | st.tuples(st.integers(0, 4), st.just(1),
                                                                      st.integers(0, 2))
any_shape = small_shapes | column_shapes
simple_atoms = st.one_of(
    st.sampled_from([None, True, False, "", "f", b"", b"f", (), [], {}, (1,), (60, 1), (0, 1), (3, 2), [60, 1],
                     NotImplemented, Ellipsis, 0j, float("nan")]),
    ints, floats, st.text(max_size=4), st.binary(max_size=4),
)


def _made_arrays():
    """Arrays too large to draw element by element: long columns, NaN patterns, every dtype as a column."""
    made = []
    for rows in (1, 49, 50, 60, 120):
        column = np.arange(rows, dtype=float).reshape(rows, 1)
        made.append(column)
        single = np.full((rows, 1), np.nan)
        single[rows // 2, 0] = 1.0
        made.append(single)
        made.append(np.full((rows, 1), np.nan))
    made.append(np.arange(120.0).reshape(60, 2))
    made.append(np.arange(120.0).reshape(60, 1, 2))
    made.append(np.arange(60.0))
    for dtype in ("i1", "u8", "f2", "f4", "c16", "?", "M8[s]", "m8[ms]", "S3", "U3", "O", "V4",
                  [("a", "f8")], [("a", "i4"), ("b", "f8")]):
        made.append(np.zeros((60, 1), dtype=dtype))
    made.append(np.zeros((0, 1)))
    made.append(np.zeros((60, 1))[::2])
    made.append(np.asfortranarray(np.zeros((60, 1))))
    return made


MADE_ARRAYS = _made_arrays()
DTYPES = ["?", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "f2", "f4", "f8", "g", "c8", "c16", "G",
          ">f8", ">i4", "M8", "M8[D]", "M8[ns]", "m8", "m8[s]", "S1", "S5", "U1", "U5", "V3", "O",
          [("a", "f8")], [("a", "i4"), ("b", "f8")], [("a", [("b", "f4")])], [("a", "f8", (2,))],
          [("a", "O")]]
OBJECT_ELEMENTS = [None, 1.5, float("nan"), "s", b"b", (), [1.0], object(), 2**70, True, 1j]


def make_array(dtype, shape, fill, seed):
    """An array of any dtype and shape; its contents from random bytes, NaN, a range or objects."""
    dtype = np.dtype(dtype)
    array = np.zeros(shape, dtype)
    rng = np.random.default_rng(seed)
    if array.size == 0:
        return array
    if dtype.hasobject:
        flat = array.reshape(-1)
        for index in range(flat.size):
            element = OBJECT_ELEMENTS[rng.integers(len(OBJECT_ELEMENTS))]
            if dtype.names:
                flat[index] = (element,)
            else:
                flat[index] = element
    elif fill == "bytes":
        raw = array.reshape(-1).view(np.uint8)
        raw[:] = np.frombuffer(rng.bytes(raw.size), np.uint8)
        if dtype.kind == "U":  # only code points that a str can hold
            array.reshape(-1).view(np.uint32)[:] %= 0x110000
    elif fill == "nan" and dtype.kind in "fc":
        array[...] = np.where(rng.random(shape) < 0.5, np.nan, 1.0)
    elif fill == "range" and dtype.kind in "iufc":
        array[...] = np.arange(array.size).reshape(shape)
    return array


arrays = st.one_of(
    st.integers(0, len(MADE_ARRAYS) - 1).map(MADE_ARRAYS.__getitem__),
    st.builds(make_array, st.sampled_from(DTYPES), any_shape, st.sampled_from(["bytes", "nan", "range", "zeros"]),
              st.integers(0, 2**32 - 1)),
)
plain_values = simple_atoms | arrays


def _reentrant_calls():
    """Argument lists of calls made from inside a call: good ones and failing ones."""
    column = np.arange(60.0).reshape(60, 1)
    calls = [
        ((column, "inner", False), None),
        ((column, "inner", False, None, 55), None),
        ((np.zeros((3, 2)), "inner", False), None),
        ((column, "inner", True, None, None, "", None), None),
        ((column,), {"Label": "inner", "saveFlag": False, "colour": 1}),
        ((column, "inner"), None),
        (([1.0], "inner", False), None),
    ]
    return [Reenter(args, kwargs) for args, kwargs in calls]


REENTRANT_CALLS = _reentrant_calls()


def _globals_values():
    return st.one_of(
        st.builds(lambda: fake_pyplot(CallLog())),
        st.builds(lambda: FakeMatplotlib(CallLog())),
        st.sampled_from([np, None, 0, "plt", make_hostile({})]),
    )


hooks = st.one_of(
    st.just(()),
    st.lists(
        st.one_of(
            st.builds(Rebind, st.sampled_from(GLOBALS), _globals_values()),
            st.builds(Delete, st.sampled_from(GLOBALS)),
            st.sampled_from(REENTRANT_CALLS),
        ),
        min_size=1,
        max_size=2,
    ),
)


def behaviours(payloads):
    return st.one_of(
        st.builds(Behaviour, hooks, st.just("raise"), st.sampled_from(ERRORS)),
        st.builds(Behaviour, hooks, st.just("return"), payloads),
        st.builds(Behaviour, hooks, st.just("notimplemented"), st.none()),
    )


def hostile_values(children):
    return st.builds(
        make_hostile,
        st.dictionaries(st.sampled_from(VALUE_DUNDERS), behaviours(children), max_size=5),
        st.dictionaries(st.just("shape"), children, max_size=1),
        st.dictionaries(st.just("shape"), behaviours(children), max_size=1),
    )


values = st.recursive(
    plain_values,
    lambda children: st.one_of(
        hostile_values(children),
        st.lists(children, max_size=3),
        st.lists(children, max_size=3).map(tuple),
        st.dictionaries(st.text(max_size=3), children, max_size=3),
    ),
    max_leaves=3,
)


# Objects that pass the column check (element 1 of `shape` is 1) and are hostile
# everywhere after it: their row count, their slices, their comparisons.
column_like = st.builds(
    make_hostile,
    st.dictionaries(st.sampled_from(VALUE_DUNDERS), behaviours(values), max_size=4),
    st.fixed_dictionaries({"shape": st.tuples(st.integers(0, 130) | values, st.just(1))}),
)


def make_target(log, methods, missing, properties):
    """A drawing target: recording methods, some replaced by hostile ones, some missing or properties."""
    target = fake_pyplot(log, tag="target")
    for name in missing:
        delattr(target, name)
    for name, behaviour in methods.items():
        setattr(target, name, behaviour)
    if properties:
        cls = type("HostileTarget", (type(target),), {name: _property(b) for name, b in properties.items()})
        target.__class__ = cls
        for name in properties:
            target.__dict__.pop(name, None)
    return target


targets = st.builds(
    make_target,
    st.builds(CallLog),
    st.dictionaries(st.sampled_from(TARGET_NAMES), behaviours(values) | simple_atoms.map(lambda v: v), max_size=3),
    st.lists(st.sampled_from(TARGET_NAMES), max_size=2, unique=True),
    st.dictionaries(st.sampled_from(TARGET_NAMES), behaviours(values), max_size=2),
)


def make_numpy(overrides, properties):
    """An `np` stand-in: numpy's own array/isnan/where unless replaced by hostile ones."""
    attributes = {"array": staticmethod(np.array), "isnan": staticmethod(np.isnan), "where": staticmethod(np.where)}
    for name, value in overrides.items():
        attributes[name] = staticmethod(value) if callable(value) else value
    return make_hostile({}, attributes, properties)


hostile_numpy = st.builds(
    make_numpy,
    st.dictionaries(st.sampled_from(["array", "isnan", "where"]), behaviours(values) | simple_atoms, max_size=2),
    st.dictionaries(st.sampled_from(["array", "isnan", "where"]), behaviours(values), max_size=1),
)


def make_matplotlib(kind, behaviour, value):
    if kind == "recording":
        return FakeMatplotlib(CallLog())
    if kind == "dict":
        return make_hostile({}, {"rcParams": {}})
    if kind == "setitem":
        return make_hostile({}, {"rcParams": make_hostile({"__setitem__": behaviour})})
    if kind == "property":
        return make_hostile({}, {}, {"rcParams": behaviour})
    if kind == "value":
        return make_hostile({}, {"rcParams": value})
    return make_hostile({})


hostile_matplotlib = st.builds(
    make_matplotlib,
    st.sampled_from(["recording", "dict", "setitem", "property", "value", "missing"]),
    behaviours(values),
    simple_atoms,
)


def module_from(source, names, drop, hostile, lazy):
    """A real module object holding `source`'s members `names`, less `drop`, some replaced by hostile
    ones; `lazy` ("delegate" or a behaviour) becomes a module-level __getattr__ for the rest."""
    module = types.ModuleType("hostile_module")
    for name in names:
        if name not in drop:
            setattr(module, name, getattr(source, name))
    for name, value in hostile.items():
        setattr(module, name, value)
    if lazy == "delegate":
        module.__getattr__ = lambda name: getattr(source, name)
    elif lazy is not None:
        module.__getattr__ = lazy
    return module


def modules(make_source, names):
    return st.builds(
        lambda drop, hostile, lazy: module_from(make_source(), names, drop, hostile, lazy),
        st.lists(st.sampled_from(names), max_size=2, unique=True),
        st.dictionaries(st.sampled_from(names), behaviours(values) | simple_atoms, max_size=2),
        st.none() | st.just("delegate") | behaviours(values),
    )


pyplot_modules = modules(lambda: fake_pyplot(CallLog(), tag="plt"), TARGET_NAMES)
numpy_modules = modules(lambda: np, ("array", "isnan", "where"))
matplotlib_modules = modules(lambda: FakeMatplotlib(CallLog()), ("rcParams",))


# Keys of keyword dictionaries.
class EqRaisesKey(str):
    def __eq__(self, other):
        raise HostileError("key comparison")

    def __hash__(self):
        return str.__hash__(self)


class EqOddKey(str):
    """Compares as an object whose truth value cannot be had."""

    def __eq__(self, other):
        return make_hostile({"__bool__": Behaviour([], "raise", HostileError)})

    def __hash__(self):
        return str.__hash__(self)


class LyingHashKey(str):
    """Claims the hash of a parameter name and equality with everything."""

    def __eq__(self, other):
        return True

    def __hash__(self):
        return hash("gen")


names_or_text = st.sampled_from(PARAMS) | st.text(max_size=8)
sane_keys = st.one_of(
    names_or_text,
    names_or_text.map(Key),
    names_or_text.map(lambda text: "".join(list(text))),  # equal, but a different object
    st.integers(), st.binary(max_size=4), st.none(), st.tuples(st.integers(0, 3)), st.floats(),
    st.frozensets(st.integers(0, 3), max_size=2),
)
odd_keys = st.one_of(names_or_text.map(EqRaisesKey), names_or_text.map(EqOddKey), names_or_text.map(LyingHashKey))


def build_kwargs(pairs):
    kwargs = {}
    for key, value in pairs:
        try:
            kwargs[key] = value
        except Exception:  # noqa: BLE001 -- a hostile key that cannot be stored is left out
            pass
    return kwargs


def good_column(rows=60):
    return np.arange(rows, dtype=float).reshape(rows, 1)


# --- The tests ---------------------------------------------------------------------------


@hostile_settings(0.6)
@given(args=(st.lists(values, max_size=9) | st.lists(values, min_size=3, max_size=7)).map(tuple),
       pairs=st.none() | st.lists(st.tuples(names_or_text, values), max_size=4))
def test_any_objects_for_any_parameters(mod, args, pairs):
    kwargs = None if pairs is None else build_kwargs(pairs)
    with Run(mod) as run:
        run_call(run, args, kwargs, expected_binding(args, kwargs))
        assert not run.problems, run.problems


@hostile_settings()
@given(count=st.integers(0, 9), sane=st.lists(st.tuples(sane_keys, plain_values), max_size=5),
       odd=st.lists(st.tuples(odd_keys, plain_values), max_size=2), order=st.randoms(use_true_random=False))
def test_any_keyword_dictionaries(mod, count, sane, odd, order):
    args = (good_column(), "f", False, fake_axes(CallLog()), 60, "title", "")[:count] + (None,) * max(0, count - 7)
    pairs = sane + odd
    order.shuffle(pairs)
    kwargs = build_kwargs(pairs)
    with Run(mod) as run:
        if odd:
            run_call(run, args, kwargs)
        else:
            run_call(run, args, kwargs, expected_binding(args, kwargs))
        assert not run.problems, run.problems


@hostile_settings()
@given(value_set=values | arrays | column_like, label=values, save_flag=st.just(False) | values,
       ax=st.one_of(st.none(), st.none(), targets, values),
       gen=st.none() | ints | floats | values, save_path=values)
def test_hostile_value_sets_and_scalars(mod, value_set, label, save_flag, ax, gen, save_path):
    args = (value_set, label, save_flag, ax, gen, "", save_path)
    with Run(mod) as run:
        run_call(run, args, None, (dict(zip(PARAMS, args)), None))
        assert not run.problems, run.problems


@hostile_settings()
@given(plt=st.none() | targets | pyplot_modules, matplotlib=st.none() | hostile_matplotlib | matplotlib_modules,
       numpy=st.none() | hostile_numpy | numpy_modules, ax=st.none() | targets | pyplot_modules, rows=st.sampled_from([0, 1, 6, 60, 120]), gen=st.none() | st.integers(-5, 200),
       save_flag=st.sampled_from([False] * 6 + [True, 0, 1, None, "yes"]),
       delete=st.just([]) | st.lists(st.sampled_from(GLOBALS), min_size=1, max_size=2, unique=True),
       nan_rows=st.lists(st.integers(0, 119), max_size=130))
def test_hostile_globals_and_targets(mod, plt, matplotlib, numpy, ax, rows, gen, save_flag, delete, nan_rows):
    value_set = good_column(rows)
    for row in nan_rows:
        if row < rows:
            value_set[row, 0] = np.nan
    args = (value_set, "f", save_flag, ax, gen, "", "out/")
    with Run(mod) as run:
        for name, value in (("plt", plt), ("matplotlib", matplotlib), ("np", numpy)):
            if value is not None:
                setattr(mod, name, value)
        for name in delete:
            mod.__dict__.pop(name, None)
        run_call(run, args, None, (dict(zip(PARAMS, args)), None))
        assert not run.problems, run.problems


@hostile_settings()
@given(value_set=arrays, ax=st.none() | st.builds(lambda: fake_axes(CallLog())),
       gen=st.none() | st.integers(-5, 200) | st.sampled_from(HUGE_INTS),
       save_flag=st.sampled_from([False, True, 0, 1, None]), label=st.text(max_size=4) | arrays)
def test_numpy_arrays_of_every_kind(mod, value_set, ax, gen, save_flag, label):
    args = (value_set, label, save_flag, ax, gen)
    with Run(mod) as run:
        run_call(run, args, None, (dict(zip(PARAMS, args)), None))
        assert not run.problems, run.problems
