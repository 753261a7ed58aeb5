import importlib.util
import subprocess
import sys

import pytest

import folioweave_rs as fw

CLASSES = [
    "Editor", "Schema", "NodeType", "MarkType", "Node", "Fragment", "Slice", "ResolvedPos",
    "Mark", "MarkSet", "StepMap", "MapResult", "Mapping", "StepResult", "Step", "Transform",
    "NodeRange", "ContentMatch",
]


def test_all_lists_classes_in_registration_order():
    assert fw.__all__[: len(CLASSES)] == CLASSES
    for name in fw.__all__:
        assert hasattr(fw, name)


def test_import_is_warning_free():
    subprocess.run([sys.executable, "-W", "error", "-c", "import folioweave_rs"], check=True)


def test_executing_module_again_reuses_class_objects():
    spec = importlib.util.find_spec("folioweave_rs")
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not fw
    assert again.__all__ == fw.__all__
    for name in CLASSES:
        assert getattr(again, name) is getattr(fw, name)


@pytest.mark.parametrize("name", CLASSES)
def test_class_cannot_be_subclassed(name):
    with pytest.raises(TypeError):
        type("Sub", (getattr(fw, name),), {})


@pytest.mark.parametrize("name", CLASSES)
def test_module_of_class(name):
    expected = "folioweave_rs" if name == "Editor" else "builtins"
    assert getattr(fw, name).__module__ == expected
    assert getattr(fw, name).__name__ == name


WITHOUT_CONSTRUCTOR = ["NodeType", "MarkType", "Node", "ResolvedPos", "Mark", "MarkSet", "MapResult", "StepResult",
                       "Step", "ContentMatch"]


@pytest.mark.parametrize("name", WITHOUT_CONSTRUCTOR)
def test_class_without_constructor_refuses_call(name):
    with pytest.raises(TypeError):
        getattr(fw, name)()


@pytest.mark.parametrize("name", CLASSES)
def test_only_node_instances_have_dict_and_none_weakrefs(name):
    cls = getattr(fw, name)
    assert (cls.__dictoffset__ != 0) == (name == "Node")
    assert cls.__weakrefoffset__ == 0


FUNCTIONS = ["lift_target", "can_split", "find_wrapping", "can_join", "join_point", "insert_point", "drop_point"]


def test_functions_are_registered_in_order_after_the_classes():
    assert fw.__all__[len(CLASSES):] == FUNCTIONS
    for name in FUNCTIONS:
        assert getattr(fw, name).__name__ == name
