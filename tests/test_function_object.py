"""The function object ``evotrak`` as a caller sees it: attributes, code object,
signature, documentation string, descriptor behaviour, weak references, gc and pickling."""

import copy
import gc
import inspect
import pickle
import sys
import types
import unicodedata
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
        ("__doc__", "func_doc", EXPECTED_DOC),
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


def test_defaults_hold_none_and_empty_strings(f):
    d = f.__defaults__
    assert d[0] is None and d[1] is None
    assert type(d[2]) is str and type(d[3]) is str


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


@pytest.mark.parametrize(
    "field, expected",
    [
        ("co_argcount", 7),
        ("co_posonlyargcount", 0),
        ("co_kwonlyargcount", 0),
        ("co_nlocals", 9),
        ("co_stacksize", 0),
        ("co_flags", 3),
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
    value = getattr(f.__code__, field)
    assert type(value) is type(expected)
    assert value == expected


def test_code_object_flags_are_optimised_and_new_locals(f):
    assert f.__code__.co_flags & inspect.CO_OPTIMIZED
    assert f.__code__.co_flags & inspect.CO_NEWLOCALS
    assert not f.__code__.co_flags & (inspect.CO_VARARGS | inspect.CO_VARKEYWORDS)


def test_code_object_file_name_has_one_backslash(f):
    name = f.__code__.co_filename
    assert name.count("\\") == 1
    assert name.split("\\") == ["evokit", "evotrak"]


def test_variable_names_are_interned(f):
    for name in f.__code__.co_varnames:
        assert sys.intern(name) is name


# --- signature --------------------------------------------------------------


def test_signature_text(f):
    assert str(inspect.signature(f)) == SIGNATURE


def test_signature_parameters(f):
    params = list(inspect.signature(f).parameters.values())
    assert [p.name for p in params] == list(VARNAMES[:7])
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params)
    assert [p.default for p in params[:3]] == [inspect.Parameter.empty] * 3
    assert params[3].default is None and params[4].default is None
    assert params[5].default == "" and params[6].default == ""


# --- documentation string ---------------------------------------------------


def test_doc_byte_for_byte(f):
    assert f.__doc__ == EXPECTED_DOC
    assert f.__doc__.encode("utf-8") == EXPECTED_DOC.encode("utf-8")


def test_doc_starts_and_ends_with_one_line_break(f):
    doc = f.__doc__
    assert doc.startswith("\nevotrak - ")
    assert doc.endswith("@author: lorvane\n")
    assert not doc.endswith("\n\n")


def test_doc_has_35_lines_and_no_tabs(f):
    lines = f.__doc__[1:-1].split("\n")
    assert len(lines) == 35
    assert "\t" not in f.__doc__
    assert "\r" not in f.__doc__


def test_doc_text_lines_have_no_trailing_spaces(f):
    for number, line in enumerate(f.__doc__[1:-1].split("\n"), start=1):
        if line.strip():
            assert line == line.rstrip(), number


@pytest.mark.parametrize(
    "number, spaces", [(2, 0), (5, 0), (12, 0), (15, 4), (17, 20), (20, 4), (25, 4), (28, 24), (30, 4), (32, 0), (34, 0)]
)
def test_doc_blank_lines(f, number, spaces):
    line = f.__doc__[1:-1].split("\n")[number - 1]
    assert line == " " * spaces


@pytest.mark.parametrize("number", [19, 22, 23, 24, 27])
def test_doc_continuation_lines_start_at_column_25(f, number):
    line = f.__doc__[1:-1].split("\n")[number - 1]
    assert line.startswith(" " * 25)
    assert line[25] != " "


def test_doc_indented_text_lines_start_with_four_spaces(f):
    for line in f.__doc__[1:-1].split("\n"):
        if line.strip() and line[0] == " ":
            assert line.startswith("    ")


def test_doc_non_ascii_punctuation(f):
    doc = f.__doc__
    non_ascii_punct = [c for c in doc if ord(c) > 127 and unicodedata.category(c).startswith("P")]
    assert sorted(non_ascii_punct) == sorted([FULLWIDTH_COLON] + [FULLWIDTH_COMMA] * 5)
    lines = doc[1:-1].split("\n")
    assert [n for n, line in enumerate(lines, 1) if FULLWIDTH_COLON in line] == [13]
    assert [n for n, line in enumerate(lines, 1) if FULLWIDTH_COMMA in line] == [14, 21, 23, 26, 27]
    assert lines[20].endswith("None,")  # the ASCII comma after None on line 21
    assert "; False" in lines[18]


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
