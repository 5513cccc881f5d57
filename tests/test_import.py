"""Module initialisation: the namespace, the module table, a second call of the init entry,
and imports in fresh processes (no version warning, a module table key that is already taken)."""

import builtins
import ctypes
import importlib
import json
import sys
import warnings
from pathlib import Path

import matplotlib
import matplotlib.pyplot
import numpy
import pytest

from helpers import run_python

OWN = {"__builtins__", "matplotlib", "plt", "np", "evotrak", "__test__"}
# what the interpreter gives every module, and what its import machinery adds
INTERPRETER = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__cached__", "__path__"}


def test_namespace_holds_exactly_the_own_bindings(mod):
    names = set(vars(mod))
    assert OWN <= names
    assert names - INTERPRETER == OWN


@pytest.mark.parametrize(
    "name, expected",
    [("__builtins__", builtins), ("matplotlib", matplotlib), ("plt", matplotlib.pyplot), ("np", numpy)],
)
def test_bound_modules(mod, name, expected):
    assert vars(mod)[name] is expected


def test_plt_is_the_submodule_not_the_package(mod):
    assert mod.plt.__name__ == "matplotlib.pyplot"


def test_module_has_no_doc(mod):
    assert "__doc__" in vars(mod)
    assert mod.__doc__ is None


def test_test_dict_is_an_empty_dict(mod):
    assert type(mod.__test__) is dict
    assert mod.__test__ == {}


def test_function_is_bound_under_its_name(mod):
    assert callable(mod.evotrak)
    assert mod.evotrak.__globals__ is vars(mod)


def test_module_table_entries(mod):
    assert sys.modules["evokit.evotrak"] is mod
    assert sys.modules["evotrak"] is mod
    assert importlib.import_module("evokit.evotrak") is mod
    assert mod.__name__ == "evokit.evotrak"


def test_second_call_of_the_init_entry_returns_the_same_module(mod):
    library = ctypes.PyDLL(mod.__file__)
    init = library.PyInit_evotrak
    init.restype = ctypes.py_object
    init.argtypes = []
    function, plt_binding = mod.evotrak, vars(mod)["plt"]
    before = sys.getrefcount(mod)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        again = init()
    assert again is mod
    del again
    assert sys.getrefcount(mod) == before  # one new reference, taken over by ctypes and released
    assert [str(w.message) for w in caught] == []
    # nothing was made or imported again
    assert mod.evotrak is function
    assert vars(mod)["plt"] is plt_binding


def run_child(code, tmp_path, *options):
    """Run ``code`` in a fresh interpreter; it prints one JSON line last."""
    result = run_python(code, tmp_path, *options)
    return json.loads(result.stdout.strip().splitlines()[-1]), result


FRESH = """
    import json, sys, warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        import evokit.evotrak as m
    report = {
        "warnings": [f"{w.category.__name__}: {w.message}" for w in caught
                     if issubclass(w.category, RuntimeWarning) or "evotrak" in str(w.message)],
        "names": sorted(vars(m)),
        "doc": repr(m.__doc__),
        "test": repr(m.__test__),
        "same": sys.modules.get("evotrak") is m,
        "dict": repr(m.evotrak.__dict__),
        "plt": m.plt.__name__,
    }
    print(json.dumps(report))
"""


def test_fresh_import_on_a_matching_interpreter(tmp_path):
    report, result = run_child(FRESH, tmp_path)
    assert report["warnings"] == []
    assert "compiletime version" not in result.stderr
    assert set(report["names"]) - INTERPRETER == OWN
    assert report["doc"] == "None"
    assert report["test"] == "{}"
    assert report["same"] is True
    assert report["dict"] == "{}"
    assert report["plt"] == "matplotlib.pyplot"


def test_fresh_import_with_runtime_warnings_as_errors(tmp_path):
    report, _ = run_child(
        """
        import json, evokit.evotrak as m
        print(json.dumps({"ok": callable(m.evotrak)}))
        """,
        tmp_path,
        "-W",
        "error::RuntimeWarning",
    )
    assert report == {"ok": True}


def test_taken_module_table_key_is_left_alone(tmp_path):
    report, _ = run_child(
        """
        import json, sys
        sentinel = type(sys)("placeholder")
        sys.modules["evotrak"] = sentinel
        import evokit.evotrak as m
        print(json.dumps({"kept": sys.modules["evotrak"] is sentinel, "works": m.evotrak.__name__}))
        """,
        tmp_path,
    )
    assert report == {"kept": True, "works": "evotrak"}


def test_top_of_the_checkout_imports_the_installed_package():
    # A script or `python -c` started at the top of a checkout puts it first on the path; the sources
    # live under src/, so what it imports is still the installed, built package.
    checkout = Path(__file__).resolve().parent.parent
    result = run_python(
        """
        import os, sys
        from evokit.evotrak import evotrak
        import evokit.evotrak as m
        print(os.path.dirname(os.path.abspath(m.__file__)))
        """,
        checkout,
    )
    assert result.stdout.strip() != str(checkout / "evokit")
    assert not (checkout / "evokit").exists()
