"""The text signatures, docstrings and argument names of the classes and
functions."""

import pytest

import folioweave_rs as fw
from folioweave_rs import Fragment, Mark, Node, Slice
from support import ABC_DE, MODEL

DOC = ABC_DE


@pytest.mark.parametrize(
    "member, signature",
    [
        (Node.replace, "($self, from, to, slice)"),
        (Node.range_has_mark, "($self, from, to, mark_type)"),
        (Node.slice, "($self, from_, to=None, include_parents=False)"),
        (Node.cut, "($self, from_=0, to=None)"),
        (Node.can_replace, "($self, from_, to, replacement=None, start=0, end=None)"),
        (Node.nodes_between, "($self, from_, to, f, start_pos=0)"),
        (Node.from_json, "(schema, json)"),
        (Fragment.nodes_between, "($self, from_, to, f, node_start=0)"),
        (Fragment.find_diff_end, "($self, other, pos_a=None, pos_b=None)"),
        (Fragment.from_array, "(nodes)"),
        (Mark.same_set, "(a, b)"),
        (Mark.set_from, "(schema, marks)"),
    ],
)
def test_text_signatures(member, signature):
    assert member.__text_signature__ == signature
    assert not member.__doc__


def test_class_signatures():
    assert Fragment.__text_signature__ == "()"
    assert Slice.__text_signature__ == "(content, open_start, open_end)"


def test_keyword_arguments_by_their_names():
    assert DOC.replace(**{"from": 2, "to": 7, "slice": DOC.slice(from_=2, to=7)}) == DOC
    assert DOC.range_has_mark(**{"from": 0, "to": 9, "mark_type": MODEL.marks["strong"]}) is False
    assert Fragment.from_(input=None) == Fragment()
    assert Fragment.from_.__doc__.startswith("Polymorphic")
    with pytest.raises(TypeError):
        DOC.replace(from_=2, to=7, slice=DOC.slice(2, 7))


@pytest.mark.parametrize(
    "name, sig",
    [
        ("lift_target", "(range)"),
        ("can_split", "(doc, pos, depth, types_after)"),
        ("find_wrapping", "(range, node_type)"),
        ("can_join", "(doc, pos)"),
        ("join_point", "(doc, pos, dir)"),
        ("insert_point", "(doc, pos, node_type)"),
        ("drop_point", "(doc, pos, slice)"),
    ],
)
def test_function_signature(name, sig):
    f = getattr(fw, name)
    assert f.__text_signature__ == sig
    assert f.__doc__ in ("", None)
