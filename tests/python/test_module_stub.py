"""The type stub module/_vesk_renderer.pyi against the live module: the same
public names, and per function the same parameters, defaults and types."""

import ast
import inspect
from pathlib import Path

import pytest

import _vesk_renderer as vr

STUB = Path(__file__).resolve().parents[2] / "module" / "_vesk_renderer.pyi"


def stub_tree():
    return ast.parse(STUB.read_text(), filename=str(STUB))


def stub_class(tree, name):
    return next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == name)


def signature_of(function):
    """(name, parameters, return type) of a function definition, each
    parameter as (name, annotation, default) in source text; `self` is kept
    by name only, since the stub does not annotate it."""
    arguments = function.args
    defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + list(arguments.defaults)
    parameters = []
    for argument, default in zip(arguments.args, defaults):
        annotation = None if argument.arg == "self" else ast.unparse(argument.annotation)
        parameters.append((argument.arg, annotation, None if default is None else ast.unparse(default)))
    assert not (arguments.vararg or arguments.kwarg or arguments.kwonlyargs or arguments.posonlyargs)
    return function.name, parameters, ast.unparse(function.returns)


def live_signature(function):
    """The same, parsed from the signature line the binding library writes
    at the head of every docstring."""
    line = inspect.getdoc(function).splitlines()[0]
    return signature_of(ast.parse(f"def {line}: ...").body[0])


def stub_functions(body):
    return {node.name: node for node in body if isinstance(node, ast.FunctionDef)}


def test_stub_has_the_module_docstring():
    assert ast.get_docstring(stub_tree()) == vr.__doc__


def test_stub_names_match_the_module():
    tree = stub_tree()
    names = []
    for node in tree.body:
        if isinstance(node, ast.AnnAssign):
            names.append(node.target.id)
            assert ast.unparse(node.annotation) == "int"
        elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.append(node.name)
    assert names == [name for name in vars(vr) if not name.startswith("_")]
    for name in names:
        if name not in ("palette_rgb", "Context"):
            assert type(getattr(vr, name)) is int


def test_stub_context_methods_match_the_class():
    methods = stub_functions(stub_class(stub_tree(), "Context").body)
    live = [name for name in vars(vr.Context) if not name.startswith("_") or name == "__init__"]
    assert list(methods) == live


@pytest.mark.parametrize(
    "name", [name for name in vars(vr.Context) if not name.startswith("_") or name == "__init__"]
)
def test_stub_method_signature_matches(name):
    stub = stub_functions(stub_class(stub_tree(), "Context").body)[name]
    assert signature_of(stub) == live_signature(getattr(vr.Context, name))


def test_stub_palette_rgb_matches():
    stub = stub_functions(stub_tree().body)["palette_rgb"]
    assert signature_of(stub) == live_signature(vr.palette_rgb)
    assert ast.get_docstring(stub) == inspect.getdoc(vr.palette_rgb).split("\n\n", 1)[1]
