"""The Python surface in one table: the text signature of every class's
constructor, method and static method, of every module function, and their
docstrings; the argument names that keywords reach. A member added to a
class must be added here."""

import inspect

import pytest

import folioweave_rs as fw
from folioweave_rs import Editor, Fragment
from support import ABC_DE, MODEL

# Per class: the constructor's text signature (None: the class has none) and
# each method's, by name; a static method's has no $self.
SIGNATURES = {
    "Editor": ("(schema_json, doc_json)", {
        "apply_step": "($self, step_json)",
        "apply_steps": "($self, steps)",
        "apply_steps_json": "($self, steps_json)",
        "doc_json": "($self, skip_defaults=False)",
        "reset": "($self, doc_json)",
    }),
    "Schema": ("(spec)", {
        "mark": "($self, type_name, attrs=None)",
        "mark_from_json": "($self, json)",
        "node": "($self, type_name, attrs=None, content=None, marks=None)",
        "node_from_json": "($self, json)",
        "text": "($self, text, marks=None)",
    }),
    "NodeType": (None, {
        "allowed_marks": "($self, marks)",
        "allows_mark_type": "($self, mark_type)",
        "allows_marks": "($self, marks)",
        "compatible_content": "($self, other)",
        "create": "($self, attrs=None, content=None, marks=None)",
        "create_and_fill": "($self, attrs=None, content=None, marks=None)",
        "create_checked": "($self, attrs=None, content=None, marks=None)",
        "is_in_group": "($self, group)",
        "valid_content": "($self, fragment)",
    }),
    "MarkType": (None, {
        "create": "($self, attrs=None)",
        "excludes": "($self, other)",
        "is_in_set": "($self, set)",
        "remove_from_set": "($self, set)",
    }),
    "Node": (None, {
        "can_append": "($self, other)",
        "can_replace": "($self, from_, to, replacement=None, start=0, end=None)",
        "can_replace_with": "($self, from_, to, type_)",
        "check": "($self)",
        "child": "($self, index)",
        "child_after": "($self, pos)",
        "child_before": "($self, pos)",
        "content_match_at": "($self, index)",
        "copy": "($self, content)",
        "cut": "($self, from_=0, to=None)",
        "descendants": "($self, f)",
        "eq": "($self, other)",
        "for_each": "($self, f)",
        "from_json": "(schema, json)",
        "has_markup": "($self, type_, attrs=None, marks=None)",
        "mark": "($self, marks)",
        "maybe_child": "($self, index)",
        "node_at": "($self, pos)",
        "nodes_between": "($self, from_, to, f, start_pos=0)",
        "range_has_mark": "($self, from, to, mark_type)",
        "replace": "($self, from, to, slice)",
        "resolve": "($self, pos)",
        "same_markup": "($self, other)",
        "slice": "($self, from_, to=None, include_parents=False)",
        "text_between": "($self, from_, to, block_separator=None, leaf_text=None)",
        "to_json": "($self)",
    }),
    "Fragment": ("()", {
        "add_to_end": "($self, node)",
        "add_to_start": "($self, node)",
        "append": "($self, other)",
        "child": "($self, index)",
        "descendants": "($self, f)",
        "eq": "($self, other)",
        "find_diff_end": "($self, other, pos_a=None, pos_b=None)",
        "find_diff_start": "($self, other, pos=0)",
        "for_each": "($self, f)",
        "from_": "(input)",
        "from_array": "(nodes)",
        "maybe_child": "($self, index)",
        "nodes_between": "($self, from_, to, f, node_start=0)",
        "replace_child": "($self, index, node)",
        "text_between": "($self, from_, to, block_separator=None, leaf_text=None)",
    }),
    "Slice": ("(content, open_start, open_end)", {
        "eq": "($self, other)",
    }),
    "ResolvedPos": (None, {
        "after": "($self, depth)",
        "before": "($self, depth)",
        "block_range": "($self, other=None)",
        "end": "($self, depth)",
        "index": "($self, depth=None)",
        "index_after": "($self, depth=None)",
        "marks": "($self)",
        "marks_across": "($self, end)",
        "max": "($self, other)",
        "min": "($self, other)",
        "node": "($self, depth)",
        "pos_at_index": "($self, index, depth)",
        "same_parent": "($self, other)",
        "shared_depth": "($self, pos)",
        "start": "($self, depth)",
    }),
    "Mark": (None, {
        "add_to_set": "($self, set)",
        "eq": "($self, other)",
        "is_in_set": "($self, set)",
        "remove_from_set": "($self, set)",
        "same_set": "(a, b)",
        "set_from": "(schema, marks)",
        "to_json": "($self)",
    }),
    "MarkSet": (None, {
    }),
    "StepMap": ("(ranges)", {
        "for_each": "($self, f)",
        "invert": "($self)",
        "map": "($self, pos, assoc=1)",
        "map_result": "($self, pos, assoc=1)",
        "recover": "($self, value)",
    }),
    "MapResult": (None, {
    }),
    "Mapping": ("(maps=None)", {
        "append_map": "($self, map, mirrors=None)",
        "append_mapping": "($self, mapping)",
        "append_mapping_inverted": "($self, mapping)",
        "copy": "($self)",
        "get_mirror": "($self, n)",
        "invert": "($self)",
        "map": "($self, pos, assoc=1)",
        "map_result": "($self, pos, assoc=1)",
        "set_mirror": "($self, n, m)",
        "slice": "($self, from, to)",
    }),
    "StepResult": (None, {
    }),
    "Step": (None, {
        "add_mark": "(from, to, mark)",
        "apply": "($self, doc)",
        "from_json": "(schema, json)",
        "get_map": "($self)",
        "invert": "($self, doc)",
        "map": "($self, mapping)",
        "merge": "($self, other)",
        "remove_mark": "(from, to, mark)",
        "replace": "(from, to, slice, structure)",
        "to_json": "($self)",
    }),
    "Transform": ("(doc)", {
        "add_mark": "($self, from, to, mark)",
        "add_node_mark": "($self, pos, mark)",
        "changed_range": "($self)",
        "clear_incompatible": "($self, pos, node_type, clear_newlines)",
        "copy_mapping": "($self)",
        "delete": "($self, from, to)",
        "delete_range": "($self, from, to)",
        "doc_changed": "($self)",
        "insert": "($self, pos, content)",
        "join": "($self, pos, depth=1)",
        "lift": "($self, range, target)",
        "maybe_step": "($self, step)",
        "remove_mark": "($self, from, to, mark)",
        "remove_node_mark": "($self, pos, mark)",
        "replace": "($self, from, to, slice)",
        "replace_range": "($self, from, to, slice)",
        "replace_range_with": "($self, from, to, node)",
        "replace_with": "($self, from, to, content)",
        "set_block_type": "($self, from, to, node_type, attrs=None)",
        "set_doc_attribute": "($self, attr, value)",
        "set_node_attribute": "($self, pos, attr, value)",
        "set_node_markup": "($self, pos, node_type=None, attrs=None, marks=None)",
        "split": "($self, pos, depth=1, types_after=None)",
        "step": "($self, step)",
        "wrap": "($self, range, wrappers)",
    }),
    "NodeRange": ("(from, to, depth)", {
    }),
    "ContentMatch": (None, {
        "edge_match": "($self, n)",
        "edge_type": "($self, n)",
        "fill_before": "($self, fragment, to_end=False, start_index=0)",
        "find_wrapping": "($self, target)",
        "match_fragment": "($self, fragment)",
        "match_type": "($self, node_type)",
        "parse": "(expr, node_types)",
    }),
}

FUNCTIONS = {
    "lift_target": "(range)",
    "can_split": "(doc, pos, depth, types_after)",
    "find_wrapping": "(range, node_type)",
    "can_join": "(doc, pos)",
    "join_point": "(doc, pos, dir)",
    "insert_point": "(doc, pos, node_type)",
    "drop_point": "(doc, pos, slice)",
}

# Docstrings other than the text signature alone, exact. Every other class
# has the empty docstring, every other method none.
DOCS = {
    "Fragment.from_": "Polymorphic constructor: accepts None, a Node, a list of Nodes, or an existing Fragment.",
    "StepMap.for_each": "Call `f(old_start, old_end, new_start, new_end)` for each range in this map.",
    "Transform.copy_mapping": "Return a deep copy of the mapping.",
    "Transform.clear_incompatible": "Remove content incompatible with `node_type` at `pos`.",
    # getters; every other getter has none
    "NodeRange.from_": "The resolved start position of this range (trailing underscore because `from` is a Python "
                       "keyword).",
    "NodeRange.to": "The resolved end position of this range.",
    "NodeRange.from_pos": "The start position of this range.",
    "NodeRange.to_pos": "The end position of this range.",
}

# The Editor documents itself in prose: the first line of each docstring.
EDITOR_DOCS = {
    "Editor": "A stateful editor: one document under one schema, with a version counter.",
    "Editor.apply_step": "Apply a single step to the document.",
    "Editor.apply_steps": "Apply a batch of steps from a Python list of JSON strings, atomically.",
    "Editor.apply_steps_json": "Apply a batch of steps supplied as a single JSON array string, atomically.",
    "Editor.reset": "Reset the document to a new state, reusing the already-parsed schema.",
    "Editor.doc_json": "Serialize the current document to a JSON string.",
    "Editor.version": "Number of steps successfully applied since construction (or last",
}


def kind(member):
    return type(member).__name__


def public(cls, kinds):
    return {n for n, m in vars(cls).items() if not n.startswith("_") and kind(m) in kinds}


def expected_doc(key):
    if key in EDITOR_DOCS:
        return EDITOR_DOCS[key]
    return DOCS.get(key)


def check_doc(key, doc):
    expected = expected_doc(key)
    if key in EDITOR_DOCS:
        assert doc.split("\n")[0] == expected
    else:
        assert doc == expected


def test_the_table_holds_every_class_and_member():
    classes = [n for n in fw.__all__ if isinstance(getattr(fw, n), type)]
    assert list(SIGNATURES) == classes
    for name, (_, methods) in SIGNATURES.items():
        cls = getattr(fw, name)
        assert public(cls, ("method_descriptor", "builtin_function_or_method", "staticmethod")) == set(methods), name
    assert [n for n in fw.__all__ if n not in SIGNATURES] == list(FUNCTIONS)


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_class_signature_and_docstring(name):
    cls = getattr(fw, name)
    assert cls.__text_signature__ == SIGNATURES[name][0]
    if name in EDITOR_DOCS:
        check_doc(name, cls.__doc__)
    else:
        assert cls.__doc__ == ""  # the signature section is all there is


@pytest.mark.parametrize(
    "name, method", [(c, m) for c, (_, methods) in SIGNATURES.items() for m in methods], ids=lambda x: x
)
def test_method_signature_and_docstring(name, method):
    member = getattr(getattr(fw, name), method)
    assert member.__text_signature__ == SIGNATURES[name][1][method]
    # the signature section is not part of __doc__
    check_doc(f"{name}.{method}", member.__doc__)


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_getter_docstrings(name):
    cls = getattr(fw, name)
    for getter in public(cls, ("getset_descriptor",)):
        check_doc(f"{name}.{getter}", getattr(cls, getter).__doc__)


@pytest.mark.parametrize("name, sig", FUNCTIONS.items())
def test_function_signature(name, sig):
    f = getattr(fw, name)
    assert f.__text_signature__ == sig
    assert f.__doc__ in ("", None)


def test_keyword_arguments_by_their_names():
    doc = ABC_DE
    assert doc.replace(**{"from": 2, "to": 7, "slice": doc.slice(from_=2, to=7)}) == doc
    assert doc.range_has_mark(**{"from": 0, "to": 9, "mark_type": MODEL.marks["strong"]}) is False
    assert Fragment.from_(input=None) == Fragment()
    with pytest.raises(TypeError):
        doc.replace(from_=2, to=7, slice=doc.slice(2, 7))
    assert str(inspect.signature(Editor.doc_json)) == "(self, /, skip_defaults=False)"
