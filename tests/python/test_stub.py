"""seamwright.pyi names every function of the module with its parameters."""

import ast
import os
import re

import pytest
import seamwright


def test_the_stub_matches_the_module():
    path = os.environ.get("SEAMWRIGHT_STUB")
    if not path:
        pytest.skip("SEAMWRIGHT_STUB is not set (run through CTest)")
    tree = ast.parse(open(path, encoding="utf-8").read())
    stubbed = {f.name: [a.arg for a in f.args.args] for f in tree.body
               if isinstance(f, ast.FunctionDef)}
    functions = {name for name in dir(seamwright)
                 if callable(getattr(seamwright, name)) and not isinstance(getattr(seamwright, name), type)}
    assert set(stubbed) == functions
    for name, params in stubbed.items():
        signature = getattr(seamwright, name).__doc__.splitlines()[0]
        assert re.findall(r"(\w+): ", signature) == params, name


def test_make_tiles_docstring_names_every_keyword_and_method():
    doc = seamwright.make_tile.__doc__
    params = re.findall(r"(\w+): ", doc.splitlines()[0])
    body = doc.split("\n", 1)[1]
    for keyword in params:
        assert re.search(rf"^{keyword}\b", body, re.M), keyword
    for method in seamwright.METHODS:
        assert f'"{method}"' in body, method
