"""The README's examples run as written: every Python block, in order, in one namespace, as a reader would paste
them."""
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"


def python_blocks():
    """(first line number, code) of each ```python block."""
    text = README.read_text()
    return [(text.count("\n", 0, m.start(1)) + 1, m.group(1))
            for m in re.finditer(r"^```python\n(.*?)^```", text, flags=re.M | re.S)]


def test_readme_examples_run():
    blocks = python_blocks()
    assert blocks
    namespace = {}
    for line, code in blocks:
        # Padding keeps the README's own line numbers in a traceback.
        compiled = compile("\n" * (line - 1) + code, str(README), "exec")
        try:
            exec(compiled, namespace)  # noqa: S102 - our own documentation
        except Exception as error:  # noqa: BLE001 - any failure of an example is the finding
            pytest.fail(f"README.md block at line {line} raised {error!r}")
    qc = namespace["qc"]
    assert qc.decrypt(namespace["sealed"], namespace["keys"]["encryption_key"]) == "Maya prefers green tea"
    # The fact's owner is the smart account named in the example, not the signing key's address.
    assert namespace["SMART_ACCOUNT"] != namespace["address"]
    assert namespace["json"].loads(namespace["fact"])["owner"] == namespace["SMART_ACCOUNT"]
    assert [item["type"] for item in namespace["items"]] == ["context"]
