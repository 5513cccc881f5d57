"""Reference counting: a thousand calls of each success path and each failure path leave the
reference count of every argument (and of the constants the module hands out) unchanged and the
number of live objects flat.

The drawing goes to fakes whose log keeps nothing, so nothing in the test itself keeps what a call
passes on. The saveFlag values are objects of their own rather than the shared False and True,
whose counts the rest of the interpreter moves.
"""

import gc
import sys

import pytest

from helpers import PYPLOT_NAMES, Discard, Flag, Recorder
from paths import PATHS, Kit, call, install, params

REPEAT = 1000
WARM_UP = 100


@pytest.fixture(autouse=True, scope="module")
def frozen_heap():
    """Leave what the suite had made before these tests out of every collection and count: a
    leak is an object made by the calls, and the collections here (three a path) would
    otherwise each walk all that the earlier tests imported and kept."""
    gc.collect()
    gc.freeze()
    yield
    gc.unfreeze()


def live_objects():
    gc.collect()
    return len(gc.get_objects())


def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def repeat(call, times):
    for _ in range(times):
        call()


def assert_no_leak(call, watched):
    """Run ``call`` REPEAT times after a warm-up; the watched counts must not move and the live
    objects must not grow by more than the warm-up's own drift plus a twentieth of a call each."""
    repeat(call, 2)  # first-time caches
    start = live_objects()
    repeat(call, WARM_UP)
    warm = live_objects()
    drift = max(warm - start, 0)
    before = refcounts(watched)
    repeat(call, REPEAT)
    after_objects = live_objects()
    after = refcounts(watched)
    changed = [(i, b, a) for i, (b, a) in enumerate(zip(before, after)) if a != b]
    assert changed == [], f"reference counts moved (index, before, after): {changed}"
    growth = after_objects - warm
    assert growth <= drift + REPEAT // 20, f"{growth} more live objects after {REPEAT} calls (warm-up drift {drift})"


def test_a_call_that_keeps_what_it_makes_is_caught():
    # The frozen heap leaves out only what existed before: what the calls make is still counted.
    kept = []
    with pytest.raises(AssertionError, match="more live objects"):
        assert_no_leak(lambda: kept.append([]), [])
    watched = object()
    with pytest.raises(AssertionError, match="reference counts moved"):
        assert_no_leak(lambda: kept.append(watched), [watched])


SINGLETONS = (None, True, False)


def watched(kit, function, args, kwargs):
    """The path's arguments, keyword names and fakes, less the interpreter's shared singletons."""
    objects = [function, kit.ax, kit.plt, kit.mpl, *args, *(kwargs or {}), *(kwargs or {}).values()]
    return [o for o in objects if not any(o is s for s in SINGLETONS)]


@pytest.mark.parametrize("path", params(PATHS))
def test_path_keeps_counts_and_live_objects_flat(mod, monkeypatch, path):
    kit = Kit(Discard(), flags=(Flag(False, False), Flag(True, True)))
    install(mod, monkeypatch, kit, path)
    args, kwargs = path.arguments(kit)
    f = mod.evotrak
    expected = path.error if path.fails else ()

    def once():
        try:
            call(f, args, kwargs)
        except expected:
            pass
        else:
            assert not path.fails, "the call did not fail"

    assert_no_leak(once, watched(kit, f, args, kwargs))


class Silent(Recorder):
    """A drawing stand-in that remembers the arguments of the first call of each name, so that the
    constants the module passes can be watched."""

    def __init__(self, names, kept):
        super().__init__(Discard(), names)
        for name in names:
            setattr(self, name, self._keeping(name, kept))

    @staticmethod
    def _keeping(name, kept):
        def call(*args, **kwargs):
            kept.setdefault(name, (args, kwargs))

        return call


class SilentMatplotlib:
    def __init__(self):
        self.rcParams = {}


def test_handed_out_constants_keep_their_counts(mod, monkeypatch):
    kept = {}
    kit = Kit(Discard(), flags=(Flag(False, False), Flag(True, True)))
    plt = Silent(PYPLOT_NAMES, kept)
    rc = SilentMatplotlib()
    monkeypatch.setattr(mod, "plt", plt)
    monkeypatch.setattr(mod, "matplotlib", rc)
    f = mod.evotrak
    saving = (kit.long, kit.label, kit.yes, None, 120, "t", kit.path)
    rejected = ((kit.two_columns, kit.label, kit.no, None), (kit.column, kit.label, kit.yes, kit.ax))

    def once():
        f(*saving)
        for args in rejected:
            try:
                f(*args)
            except RuntimeError as error:
                errors.append(error.args[0])

    errors = []
    once()
    fonts = rc.rcParams["font.sans-serif"]
    constants = [
        kept["xlabel"][0][0],
        kept["pause"][0][0],
        kept["savefig"][1]["dpi"],
        rc.rcParams["font.family"],
        *fonts,
        *errors,
    ]
    del fonts
    assert len(errors) == 2

    def again():
        f(*saving)
        for args in rejected:
            try:
                f(*args)
            except RuntimeError:
                pass

    assert_no_leak(again, constants + [o for args in (saving,) + rejected for o in args if o is not None])


# --- the record store (evokit._native.Records) --------------------------------------------

from store_paths import store_paths  # noqa: E402

@pytest.mark.parametrize("name", [name for name, _ in store_paths()[0]])
def test_record_store_paths_keep_counts_and_live_objects_flat(name):
    paths, watched = store_paths()
    assert_no_leak(dict(paths)[name], watched)


def test_a_record_store_in_a_cycle_is_collected():
    import weakref

    from evokit import _native

    def convert(generation, value, evaluations):
        return generation, float(value), evaluations

    store = _native.Records(convert)
    convert.store = store   # store -> convert -> its __dict__ -> store
    store.append(0, 1.0)
    view = store.values     # a view keeps its column, not the store
    gone = weakref.ref(store)
    del store, convert
    gc.collect()
    assert gone() is None
    assert view.tolist() == [1.0]
