"""The typed stub shipped with the module agrees with the module, name for name and parameter for parameter."""
import ast
import inspect
import json
import os
import pathlib
import subprocess
import sys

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


DECISION = json.dumps({"ts": 1, "entity_id": "ent", "new_claim_id": "N", "existing_claim_id": "E", "similarity": 0.5,
                       "action": "supersede_existing", "reason": "new_wins", "mode": "active"})


@pytest.mark.parametrize("name, args", [
    ("classify_pin_intent", ["what is the weather"]),
    ("hex_blob_to_base64", ["not hex"]),
    ("find_decision_for_pin", ["F", "winner", ""]),
    ("find_loser_claim_in_decision_log", ["F", ""]),
    ("build_feedback_from_decision", [DECISION, "pin_loser", 0]),
    ("find_near_duplicate", [[1.0, 0.0], "[]", 0.5]),
    ("find_best_near_duplicate", ["[1, 0]", "[]", 0.5]),
    ("py_map_type_to_category", ["no-such-type"]),
])
def test_stub_admits_none_where_the_module_returns_it(stub, name, args):
    assert getattr(qc, name)(*args) is None
    assert ast.unparse(stub[name].returns) == "str | None"


def run_mypy_tool(args, tmp_path, child_env):
    # The stub under test goes first on mypy's search path, so a build tree (whose module has no stub beside it)
    # is checked against the repository's stub.
    # The tools run in tmp_path, so the module is found where this process found it, not through a relative path.
    (tmp_path / "quillmarrow_core.pyi").write_text(stub_path().read_text())
    env = dict(child_env, MYPYPATH=str(tmp_path))
    return subprocess.run([sys.executable, "-m", *args], cwd=tmp_path, env=env, capture_output=True, text=True)


def test_stubtest_finds_the_stub_true_to_the_module(tmp_path, child_env):
    pytest.importorskip("mypy")
    done = run_mypy_tool(["mypy.stubtest", "quillmarrow_core", "--mypy-config-file", os.devnull], tmp_path,
                         child_env)
    assert done.returncode == 0, done.stdout + done.stderr


def test_star_import_type_checks(tmp_path, child_env):
    pytest.importorskip("mypy")
    (tmp_path / "host.py").write_text(
        "from quillmarrow_core import *\n"
        "key: bytes = derive_keys_from_mnemonic('x')['encryption_key']\n"
        "sealed: str = encrypt('fact', key)\n"
        "category = py_map_type_to_category('fact')\n"
        "assert category is not None\n"
        "print(category.upper(), LshHasher(key, 4).tables)\n")
    done = run_mypy_tool(["mypy", "--strict", "--no-incremental", "host.py"], tmp_path, child_env)
    assert done.returncode == 0, done.stdout + done.stderr
