"""Exact reference and memory-block totals on a debug interpreter.

Every success path and every failure path of ``evotrak`` runs 1,000 times with
recording fakes and arrays made before the loop. The growth of
``sys.gettotalrefcount()`` and ``sys.getallocatedblocks()`` over the loop must
not exceed what the same loop costs with a plain Python function of the same
signature and steps in place of ``evotrak`` (reading the same module globals).
Each path prints its figures (references and blocks per repetition); run with
``-s`` to see them.

Only a debug build of the interpreter (Py_REF_DEBUG) has ``gettotalrefcount``;
elsewhere the whole file is skipped. The extension must be compiled against
that interpreter's own configuration (Py_DEBUG defined), or its reference
operations are not counted. Release builds of numpy and matplotlib import under
the debug interpreter, but their own reference operations are not counted
either, so a loop that calls numpy moves the total by a fixed amount per call;
the plain Python loop makes exactly the same numpy calls, which is why the two
loops are compared rather than the module's loop with zero.
"""

import gc
import sys

import pytest

from helpers import FUNCTION_NAME, module_entries, python_twin
from paths import PATHS, Kit, call, install, params

pytestmark = pytest.mark.skipif(
    not hasattr(sys, "gettotalrefcount"), reason="needs a debug interpreter (sys.gettotalrefcount)"
)

REPETITIONS = 1000
WARMUP = 50
# Whole-loop slack, in references and in blocks, over the plain-Python loop:
# far below one object per repetition.
SLACK = 20


def make_loop(function, args, kwargs, exc, log):
    """One repetition: call, let any expected exception and its traceback be made and dropped."""
    expected = exc if exc is not None else ()

    if kwargs is None:
        def once():
            log.clear()
            try:
                function(*args)
            except expected:
                pass
    else:
        def once():
            log.clear()
            try:
                function(*args, **kwargs)
            except expected:
                pass

    return once


def growth(once):
    """(references, blocks) that REPETITIONS runs of `once` leave behind, after a warm-up."""
    for _ in range(WARMUP):
        once()
    gc.collect()
    refs_before = sys.gettotalrefcount()
    blocks_before = sys.getallocatedblocks()
    for _ in range(REPETITIONS):
        once()
    gc.collect()
    refs_after = sys.gettotalrefcount()
    blocks_after = sys.getallocatedblocks()
    return refs_after - refs_before, blocks_after - blocks_before


def settled(measure, within):
    """``measure()``, and once more if ``within`` refuses it; the second window decides. The
    interpreter fills some caches of its own once, at times after the warm-up (3.15's debug build:
    about 15 objects, around the hundredth refusal of a huge generation, then never again), and
    that may land in a window. A leak grows in every window."""
    first = measure()
    return first if within(first) else measure()


def call_once(function, args, kwargs):
    try:
        result = call(function, args, kwargs)
    except Exception as error:  # noqa: BLE001 -- the path under test decides what is expected
        return None, error
    return result, None


@pytest.mark.parametrize("path", params(PATHS))
def test_path_leaves_no_references_or_blocks(mod, monkeypatch, request, path):
    kit = Kit()
    install(mod, monkeypatch, kit, path)
    args, kwargs = path.arguments(kit)
    twin = python_twin(mod.__dict__)
    exc = path.error if path.fails else None

    # The path is the one named: the module's outcome, then the twin's kind of outcome.
    result, error = call_once(mod.evotrak, args, kwargs)
    if exc is None:
        assert error is None, f"unexpected {error!r}"
        assert result is path.target(kit, args, kwargs)
        assert kit.log.names()[-1] == "plt.show"
    else:
        assert type(error) is exc, f"expected {exc.__name__}, got {error!r}"
        assert module_entries(error) == [(FUNCTION_NAME, path.line)]
        if path.message is not None:
            assert str(error) == path.message
        if path.prefix is not None:
            assert str(error).startswith(path.prefix)
    del result, error
    _, twin_error = call_once(twin, args, kwargs)
    assert (type(twin_error) if twin_error is not None else None) is exc
    del twin_error

    def within(pair):
        (module_refs, module_blocks), (twin_refs, twin_blocks) = pair
        return module_refs <= twin_refs + SLACK and module_blocks <= twin_blocks + SLACK

    (module_refs, module_blocks), (twin_refs, twin_blocks) = settled(
        lambda: (growth(make_loop(mod.evotrak, args, kwargs, exc, kit.log)),
                 growth(make_loop(twin, args, kwargs, exc, kit.log))), within)

    print(
        f"\n[refs] {request.node.callspec.id:<40} "
        f"evotrak {module_refs / REPETITIONS:+.4f} refs {module_blocks / REPETITIONS:+.4f} blocks per call; "
        f"plain Python {twin_refs / REPETITIONS:+.4f} refs {twin_blocks / REPETITIONS:+.4f} blocks per call; "
        f"difference over {REPETITIONS} calls {module_refs - twin_refs:+d} refs {module_blocks - twin_blocks:+d} blocks"
    )
    assert module_refs <= twin_refs + SLACK, (module_refs, twin_refs)
    assert module_blocks <= twin_blocks + SLACK, (module_blocks, twin_blocks)


# --- the record store (evokit._native.Records) --------------------------------------------

from store_paths import CALLING_NUMPY, store_paths  # noqa: E402


@pytest.mark.parametrize("name", [name for name, _ in store_paths()[0] if name not in CALLING_NUMPY])
def test_record_store_path_leaves_no_reference_or_block(name):
    # The store holds no Python object per record: every path leaves the totals as they were.
    paths, _ = store_paths()
    def flat(totals):
        refs, blocks = totals
        return refs <= SLACK and blocks <= SLACK

    refs, blocks = settled(lambda: growth(dict(paths)[name]), flat)
    print(f"\n{name}: {refs / REPETITIONS:+.4f} references, {blocks / REPETITIONS:+.4f} blocks per repetition")
    assert flat((refs, blocks)), (refs, blocks)
