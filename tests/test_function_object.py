"""The function object ``evotrak`` as a caller sees it: attributes, code object,
signature, documentation string, descriptor behaviour, weak references, gc and pickling."""

import copy
import gc
import inspect
import pickle
import sys
import types
import weakref

import numpy as np
import pytest

FULLWIDTH_COLON = "\uff1a"
FULLWIDTH_COMMA = "\uff0c"

# The documentation string, line by line. Whitespace-only lines are spelled out
# as counts so that an editor cannot strip them.
DOC_LINES = [
    "evotrak - 单目标进化动态绘图函数",  # 1
    "",  # 2
    "描述:",  # 3
    "    该函数根据传入的数据集和进化代数gen绘制动态图或进化结束后的静态图",  # 4
    "",  # 5
    "语法:",  # 6
    "    newAx = evotrak(ValueSet, Label, saveFlag)",  # 7
    "    newAx = evotrak(ValueSet, Label, saveFlag, ax)",  # 8
    "    newAx = evotrak(ValueSet, Label, saveFlag, ax, gen)",  # 9
    "    newAx = evotrak(ValueSet, Label, saveFlag, ax, gen, title)",  # 10
    "    newAx = evotrak(ValueSet, Label, saveFlag, ax, gen, title, save_path)",  # 11
    "",  # 12
    "输入参数" + FULLWIDTH_COLON,  # 13
    "    ValueSet  : array  - 数据集列向量" + FULLWIDTH_COMMA + "其含义由label确定",  # 14
    " " * 4,  # 15
    "    Label     : string - 代表数据集ValueSet含义的字符串",  # 16
    " " * 20,  # 17
    "    saveFlag  : bool   - (可选参数)是否保存图片",  # 18
    " " * 25 + "True表示保存; False表示不保存",  # 19
    " " * 4,  # 20
    "    ax        :        - (可选参数)表示旧的图形" + FULLWIDTH_COMMA + "默认为None,",  # 21
    " " * 25 + "该参数为非None时可以实现动画绘制",  # 22
    " " * 25 + "在绘制动画效果前" + FULLWIDTH_COMMA + "最好执行python命令:",  # 23
    " " * 25 + "matplotlib qt5使图片在窗口中显示",  # 24
    " " * 4,  # 25
    "    gen       : int    - (可选参数)表示当前进化代数" + FULLWIDTH_COMMA + "默认为None",  # 26
    " " * 25 + "该参数没有缺省或为非None时" + FULLWIDTH_COMMA + "图片将绘制动态图",  # 27
    " " * 24,  # 28
    "    title     : str    - (可选参数)图片的名称",  # 29
    " " * 4,  # 30
    "    save_path : str    - (可选参数)图片保存路径",  # 31
    "",  # 32
    "Created on Mon Oct 15 23:04:07 2018",  # 33
    "",  # 34
    "@author: lorvane",  # 35
]
EXPECTED_DOC = "\n" + "\n".join(DOC_LINES) + "\n"

SIGNATURE = "(ValueSet, Label, saveFlag, ax=None, gen=None, title='', save_path='')"
VARNAMES = ("ValueSet", "Label", "saveFlag", "ax", "gen", "title", "save_path", "x", "y")


@pytest.fixture
def f(mod):
    return mod.evotrak


# --- attributes -------------------------------------------------------------


@pytest.mark.parametrize(
    "name, alias, expected",
    [
        ("__name__", "func_name", "evotrak"),
        ("__qualname__", None, "evotrak"),
        ("__module__", None, "evotrak"),
        ("__defaults__", "func_defaults", (None, None, "", "")),
        ("__annotations__", None, {}),
    ],
)
def test_attribute_values(f, name, alias, expected):
    value = getattr(f, name)
    assert type(value) is type(expected)
    assert value == expected
    if alias is not None:
        assert getattr(f, alias) == value


@pytest.mark.parametrize("name, alias", [("__kwdefaults__", None), ("__closure__", "func_closure"), ("__self__", None)])
def test_attributes_that_are_none(f, name, alias):
    assert getattr(f, name) is None
    if alias is not None:
        assert getattr(f, alias) is None


def test_globals_is_the_module_namespace(f, mod):
    assert f.__globals__ is vars(mod)
    assert f.func_globals is vars(mod)
    assert f.__globals__["evotrak"] is f


def test_code_alias_is_the_same_object(f):
    assert isinstance(f.__code__, types.CodeType)
    assert f.func_code is f.__code__


def test_dict_stores_attributes_set_by_a_caller(f, monkeypatch):
    assert isinstance(f.__dict__, dict)
    assert f.func_dict is f.__dict__
    assert "note_for_test" not in f.__dict__
    marker = object()
    monkeypatch.setattr(f, "note_for_test", marker, raising=False)
    assert f.__dict__["note_for_test"] is marker
    assert f.note_for_test is marker
    monkeypatch.undo()
    assert "note_for_test" not in f.__dict__


def test_reduce_returns_the_global_name(f):
    assert f.__reduce__() == "evotrak"
    assert f.__reduce_ex__(pickle.HIGHEST_PROTOCOL) == "evotrak"


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_round_trip_yields_the_same_object(f, mod, protocol):
    # __reduce__ gives the global name "evotrak", looked up in the module named by __module__.
    assert sys.modules.get("evotrak") is mod
    data = pickle.dumps(f, protocol)
    assert b"evotrak" in data
    assert pickle.loads(data) is f


def test_copy_and_deepcopy_return_the_object_itself(f):
    assert copy.copy(f) is f
    assert copy.deepcopy(f) is f


# --- code object ------------------------------------------------------------


def plain_twin(ValueSet, Label, saveFlag, ax=None, gen=None, title="", save_path=""):
    """A plain function of the same parameters and locals."""
    x = y = None
    return x, y


CODE_FIELDS_37 = ("co_argcount", "co_kwonlyargcount", "co_nlocals", "co_stacksize", "co_flags", "co_code",
                  "co_consts", "co_names", "co_varnames", "co_filename", "co_name", "co_firstlineno", "co_lnotab",
                  "co_freevars", "co_cellvars")


def as_the_interpreter_makes_it(**fields):
    """A code object that the running interpreter made with these field values. Some versions adjust
    fields on the way in (CO_NOFREE added to the flags before 3.11, a stack size of at least 1 from
    3.13), and the module's code object is made through the same door."""
    code = plain_twin.__code__
    if hasattr(code, "replace"):
        return code.replace(**fields)
    values = {name: getattr(code, name) for name in CODE_FIELDS_37}
    values.update(fields)
    return types.CodeType(*(values[name] for name in CODE_FIELDS_37))


@pytest.mark.parametrize(
    "field, expected",
    [
        ("co_argcount", 7),
        ("co_posonlyargcount", 0),
        ("co_kwonlyargcount", 0),
        ("co_nlocals", 9),
        ("co_code", b""),
        ("co_consts", ()),
        ("co_names", ()),
        ("co_varnames", VARNAMES),
        ("co_freevars", ()),
        ("co_cellvars", ()),
        ("co_filename", "evokit\\evotrak"),
        ("co_name", "evotrak"),
        ("co_firstlineno", 7),
    ],
)
def test_code_object_fields(f, field, expected):
    if not hasattr(plain_twin.__code__, field):  # a field that this interpreter's code objects do not have
        assert not hasattr(f.__code__, field)
        return
    value = getattr(f.__code__, field)
    assert type(value) is type(expected)
    assert value == expected


@pytest.mark.parametrize("field, given", [("co_stacksize", 0), ("co_flags", 3)])
def test_code_object_fields_the_interpreter_adjusts(f, field, given):
    # made with stack size 0 and the flags optimised and new-locals (1 | 2)
    expected = getattr(as_the_interpreter_makes_it(**{field: given}), field)
    value = getattr(f.__code__, field)
    assert type(value) is int
    assert value == expected


def test_variable_names_are_interned(f):
    for name in f.__code__.co_varnames:
        assert sys.intern(name) is name


# --- signature --------------------------------------------------------------


def test_signature_text(f):
    assert str(inspect.signature(f)) == SIGNATURE


# --- documentation string ---------------------------------------------------


def test_doc_byte_for_byte(f):
    assert type(f.__doc__) is str
    assert f.__doc__ == EXPECTED_DOC
    assert f.func_doc is f.__doc__


# --- descriptor behaviour ---------------------------------------------------


class Column(np.ndarray):
    """An array type that carries the function as a method."""


def test_stored_on_a_class_binds_the_instance_to_valueset(mod, f, fake_plt, fake_mpl, log):
    Column.draw = f
    try:
        values = np.arange(5.0).reshape(5, 1).view(Column)
        method = values.draw
        assert isinstance(method, types.MethodType)
        assert method.__self__ is values
        assert method.__func__ is f
        assert str(inspect.signature(method)) == "(Label, saveFlag, ax=None, gen=None, title='', save_path='')"
        assert method("series", False) is fake_plt
        (plot,) = [entry for entry in log if entry[0] == "plt.plot"]
        x, y = plot[1]
        assert list(x) == [0, 1, 2, 3, 4]
        assert np.shares_memory(y, values)
        assert plot[2] == {"label": "series"}
    finally:
        del Column.draw


def test_fetched_through_the_class_is_the_function_itself(f):
    class Holder:
        draw = f

    assert Holder.draw is f
    assert vars(Holder)["draw"] is f


def test_descriptor_get_with_none_instance_gives_itself(f):
    class Holder:
        pass

    assert f.__get__(None, Holder) is f
    bound = f.__get__(Holder(), Holder)
    assert isinstance(bound, types.MethodType)
    obj = Holder()
    assert f.__get__(obj).__self__ is obj


# --- weak references and gc -------------------------------------------------


def test_weak_reference(f):
    ref = weakref.ref(f)
    assert ref() is f
    proxy = weakref.proxy(f)
    assert proxy.__name__ == "evotrak"
    assert weakref.getweakrefcount(f) >= 1


def test_takes_part_in_cyclic_gc(f, mod):
    assert gc.is_tracked(f)
    assert any(r is vars(mod) for r in gc.get_referents(f))
    assert any(r is f for r in gc.get_referents(vars(mod)))


# --- the call slot ----------------------------------------------------------

HAVE_VECTORCALL = 1 << 11  # Py_TPFLAGS_HAVE_VECTORCALL


def test_type_has_a_call_slot_and_no_vectorcall(f):
    # with vectorcall the interpreter would reject non-string keywords before the function ran
    assert not type(f).__flags__ & HAVE_VECTORCALL
    assert "__call__" in vars(type(f))  # its own tp_call
    with pytest.raises(TypeError) as info:
        f(None, None, None, **{1: 2})
    assert str(info.value) == "evotrak() keywords must be strings"
