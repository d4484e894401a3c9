"""The README's examples run as written."""
import pathlib
import re

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"


def test_readme_examples_run():
    blocks = re.findall(r"```python\n(.*?)```", README.read_text(), re.S)
    assert blocks
    namespace = {}
    exec(compile("\n".join(blocks), str(README), "exec"), namespace)  # noqa: S102 - our own documentation
    assert namespace["qc"].decrypt(namespace["sealed"], namespace["keys"]["encryption_key"]) == "Maya prefers green tea"
