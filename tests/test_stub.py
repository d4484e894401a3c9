"""The typed stub shipped with the module agrees with the module, name for name and parameter for parameter."""
import ast
import inspect
import pathlib

import pytest

import quillmarrow_core as qc

REPO_STUB = pathlib.Path(__file__).resolve().parent.parent / "python" / "quillmarrow_core.pyi"


def stub_path():
    installed = pathlib.Path(qc.__file__).with_name("__init__.pyi")
    return installed if installed.exists() else REPO_STUB


@pytest.fixture(scope="module")
def stub():
    tree = ast.parse(stub_path().read_text())
    return {n.name: n for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}


def stub_params(node, skip_first=False):
    args = node.args.args[1:] if skip_first else node.args.args
    defaults = [None] * (len(args) - len(node.args.defaults)) + list(node.args.defaults)
    return [(a.arg, None if d is None else ast.literal_eval(d)) for a, d in zip(args, defaults)]


def module_params(obj):
    return [(p.name, None if p.default is inspect.Parameter.empty else p.default)
            for p in inspect.signature(obj).parameters.values()]


def test_stub_names_match_the_module(stub):
    assert sorted(stub) == sorted(qc.__all__)


def test_stub_parameters_match_text_signatures(stub):
    for name in qc.__all__:
        node, obj = stub[name], getattr(qc, name)
        if isinstance(node, ast.ClassDef):
            methods = {m.name: m for m in node.body if isinstance(m, ast.FunctionDef)}
            assert stub_params(methods["__new__"], skip_first=True) == module_params(obj), name
            assert stub_params(methods["hash"], skip_first=True) == module_params(obj.hash)[-1:], name
            props = {m.name for m in node.body if isinstance(m, ast.FunctionDef) and m.decorator_list}
            assert props == {"tables", "bits", "dimensions"}
        else:
            assert stub_params(node) == module_params(obj), name
