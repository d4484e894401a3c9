"""Fixtures shared by the test files."""
import os
import pathlib

import pytest

import quillmarrow_core as qc


@pytest.fixture
def child_env():
    """The environment for a child Python process that imports the module from where this process found it (an
    installed package or a build tree), whatever directory the child runs in."""
    module = pathlib.Path(qc.__file__).resolve()
    root = module.parent.parent if module.name.startswith("__init__.") else module.parent
    return dict(os.environ, PYTHONPATH=os.pathsep.join([str(root), *filter(None, [os.environ.get("PYTHONPATH")])]))
