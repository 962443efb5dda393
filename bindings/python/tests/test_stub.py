"""The type stub of the extension module (_rheo.pyi) names what the module defines, no more and
no less, class members included; the package's __all__ is its public names; and its error kinds
are the library's."""
import ast
import os
import re
import types

import rheo
from rheo import _rheo


def stub_names(body):
    names = {}
    for node in body:
        if isinstance(node, ast.FunctionDef):
            names[node.name] = None
        elif isinstance(node, ast.ClassDef):
            names[node.name] = stub_names(node.body)
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = None
    return names


def test_the_stub_names_what_the_module_defines():
    with open(os.path.join(os.path.dirname(_rheo.__file__), "_rheo.pyi")) as file:
        stub = stub_names(ast.parse(file.read()).body)
    public = {name for name in dir(_rheo) if not name.startswith("_")}
    assert sorted(set(stub)) == sorted(public)
    for name, members in stub.items():
        if members is not None:
            defined = {m for m in dir(getattr(_rheo, name)) if not m.startswith("_")}
            assert sorted(members) == sorted(defined), name


def test_all_is_the_packages_public_names():
    public = {name for name in dir(rheo) if not name.startswith("_")
              and not isinstance(getattr(rheo, name), types.ModuleType)}
    assert sorted(rheo.__all__) == sorted(public)
    assert len(rheo.__all__) == len(set(rheo.__all__))


def test_the_error_codes_are_those_of_error_h():
    # Each kind the library defines has its name and number in rheo.ErrorCode and a class in the
    # one table: a kind added to error.h and not here would be raised as of no kind.
    header = os.path.join(os.path.dirname(__file__), "..", "..", "..", "include", "rheo", "error.h")
    with open(header) as file:
        defined = dict((name, int(value)) for name, value in
                       re.findall(r"RHEO_ERROR_([A-Z_]+)\s*=\s*(\d+)", file.read()))
    assert {code.name: code.value for code in rheo.ErrorCode} == defined
    from rheo._errors import _BY_CODE
    assert sorted(_BY_CODE) == sorted(c for c in rheo.ErrorCode
                                      if c.name not in ("NONE", "SIGNALS_MISSING"))
