"""The type stub module/_vesk_renderer.pyi against the live module: the same
public names, per function the same parameters, defaults and types, and per
dictionary type the keys and value types the module gives or reads."""

import ast
import inspect
import typing
from pathlib import Path

import numpy as np
import numpy.typing
import pytest

import _vesk_renderer as vr
from module_scenes import IDENTITY, RecordingMaterial, cube, new_context, quad, ready_context, textured_material
from module_scenes import material as material_entry

STUB = Path(__file__).resolve().parents[2] / "module" / "_vesk_renderer.pyi"


def stub_tree():
    return ast.parse(STUB.read_text(), filename=str(STUB))


def stub_namespace():
    """The stub run as Python, for its dictionary types."""
    namespace = {}
    exec(compile(STUB.read_text(), str(STUB), "exec"), namespace)
    return namespace


def stub_class(tree, name):
    return next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == name)


def is_typed_dict(node):
    return isinstance(node, ast.ClassDef) and [ast.unparse(base) for base in node.bases] == ["typing.TypedDict"]


TYPED_DICTS = {node.name for node in stub_tree().body if is_typed_dict(node)}


def as_bound(annotation):
    """An annotation in source text as the binding renders it: a dictionary
    type is a plain dict at run time, and a list of them a plain list."""
    text = ast.unparse(annotation)
    if text in TYPED_DICTS:
        return "dict"
    if isinstance(annotation, ast.Subscript) and ast.unparse(annotation.value) == "list":
        return "list" if ast.unparse(annotation.slice) in TYPED_DICTS else text
    return text


def signature_of(function):
    """(name, parameters, return type) of a function definition, each
    parameter as (name, annotation, default) in source text; `self` is kept
    by name only, since the stub does not annotate it."""
    arguments = function.args
    defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + list(arguments.defaults)
    parameters = []
    for argument, default in zip(arguments.args, defaults, strict=True):
        annotation = None if argument.arg == "self" else as_bound(argument.annotation)
        parameters.append((argument.arg, annotation, None if default is None else ast.unparse(default)))
    assert not (arguments.vararg or arguments.kwarg or arguments.kwonlyargs or arguments.posonlyargs)
    return function.name, parameters, as_bound(function.returns)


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
    names = []
    for node in stub_tree().body:
        if isinstance(node, ast.AnnAssign):
            names.append(node.target.id)
            assert ast.unparse(node.annotation) == type(getattr(vr, node.target.id)).__name__
        elif isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not is_typed_dict(node):
            names.append(node.name)
    # Which name comes first is not part of the interface.
    assert sorted(names) == sorted(name for name in vars(vr) if not name.startswith("_"))


def test_the_dictionary_types_are_the_stubs_own():
    assert TYPED_DICTS
    assert not [name for name in TYPED_DICTS if hasattr(vr, name)]


def test_stub_context_methods_match_the_class():
    methods = stub_functions(stub_class(stub_tree(), "Context").body)
    live = [name for name in vars(vr.Context) if not name.startswith("_") or name == "__init__"]
    assert sorted(methods) == sorted(live)


@pytest.mark.parametrize("name", [name for name in vars(vr.Context) if not name.startswith("_") or name == "__init__"])
def test_stub_method_signature_matches(name):
    stub = stub_functions(stub_class(stub_tree(), "Context").body)[name]
    assert signature_of(stub) == live_signature(getattr(vr.Context, name))


MODULE_FUNCTIONS = [name for name, value in vars(vr).items() if inspect.isbuiltin(value)]


@pytest.mark.parametrize("name", MODULE_FUNCTIONS)
def test_stub_module_function_matches(name):
    stub = stub_functions(stub_tree().body)[name]
    function = getattr(vr, name)
    assert signature_of(stub) == live_signature(function)
    assert ast.get_docstring(stub) == inspect.getdoc(function).split("\n\n", 1)[1]


def conforms(value, hint):
    """Whether a value the module gave is of the type the stub names for it."""
    origin, arguments = typing.get_origin(hint), typing.get_args(hint)
    if origin is numpy.typing.NDArray:
        return isinstance(value, np.ndarray) and value.dtype == arguments[0]
    if origin is list:
        return type(value) is list and all(conforms(item, arguments[0]) for item in value)
    if origin is tuple:
        return type(value) is tuple and len(value) == len(arguments) and all(map(conforms, value, arguments))
    return type(value) is hint


def assert_typed_as(entry, name):
    hints = typing.get_type_hints(stub_namespace()[name])
    assert list(entry) == list(hints)
    assert {key: conforms(entry[key], hint) for key, hint in hints.items()} == dict.fromkeys(hints, True)


@pytest.mark.parametrize("call", ["render_view", "render_silhouette"])
def test_sprite_dict_is_what_a_view_returns(call):
    assert_typed_as(getattr(ready_context(cube()), call)(IDENTITY), "SpriteDict")


@pytest.mark.parametrize("region", vr.palette_regions(), ids=lambda region: f"region {region['region']}")
def test_region_dict_is_what_palette_regions_returns(region):
    assert_typed_as(region, "RegionDict")


def keys_read(entry):
    read = []
    context = new_context()
    context.begin_render()
    context.add_mesh(**dict(quad(), materials=[RecordingMaterial(read, entry)] * 2))
    return set(read)


def test_material_dict_names_the_keys_add_mesh_reads():
    untextured = keys_read(material_entry())
    textured = keys_read(textured_material(np.zeros((2, 2, 3), dtype=np.float32)))
    alpha_tested = keys_read(
        material_entry(flags=vr.MATERIAL_ALPHA_TEST, alpha=np.ones((2, 2), dtype=np.float32), alpha_cutoff=0.5)
    )
    material_dict = stub_namespace()["MaterialDict"]
    assert material_dict.__required_keys__ == untextured & textured & alpha_tested
    assert material_dict.__optional_keys__ == (untextured | textured | alpha_tested) - (
        untextured & textured & alpha_tested
    )
