"""Edits that must refuse, or do all they do, rather than lose content while
reporting success: replaces whose slice is open through a leaf, split and
can_split, set_node_markup, set_block_type, join, wrap, and the queries that
answer positions."""

import json

import pytest

from folioweave_rs import Editor, Fragment, Node, Schema, Slice, Step, Transform
from folioweave_rs import can_split, drop_point, insert_point
from support import BR, EDIT, EDIT_SPEC, HR, bq, edit_spec, img, li, p, ul
from support import doc as doc_json
from support import node as el

S = EDIT
NT = S.nodes
IDX = {name: i for i, name in enumerate(EDIT_SPEC["nodes"])}


def doc(*content, schema=S):
    return doc_json(*content, schema=schema)


def check_undo(tr):
    """The steps replay to the document and their inverses give the first one back."""
    tr.doc.check()
    d = tr.before
    for s in tr.steps:
        d = s.apply(d).doc
    assert d.eq(tr.doc)
    for s, before in reversed(list(zip(tr.steps, tr.docs))):
        d = s.invert(before).apply(d).doc
    assert d.eq(tr.before)


def cannot_join(joined, onto):
    return (f"Replace(CannotJoin(DynamicNodeType {{ idx: {IDX[joined]} }}, "
            f"DynamicNodeType {{ idx: {IDX[onto]} }}))")


def replace(frm, to, content, open_start=0, open_end=0):
    return {"stepType": "replace", "from": frm, "to": to,
            "slice": {"content": content, "openStart": open_start, "openEnd": open_end}}


QUOTED = (bq(p("abcd"), p("x")),)


@pytest.mark.parametrize(
    "content, step_json, failed",
    [
        # The slice's end edge opens a rule, which cannot take "cd".
        (QUOTED, replace(4, 4, [bq(p()), bq(HR)], 2, 2), cannot_join("paragraph", "horizontal_rule")),
        # The same at its start edge: "ab" has nowhere to go.
        (QUOTED, replace(4, 4, [bq(HR), bq(p())], 2, 2), cannot_join("horizontal_rule", "paragraph")),
        # Open edges that claim levels the content has not: no size, no map.
        ((p("ab"), p("cd")), replace(3, 6, [], 1, 1), "Replace(Resolve(RangeError { pos: 3 }))"),
        # The gap would go past the slice's open end and become its edge.
        (
            (p("x"), p("yz")),
            {"stepType": "replaceAround", "from": 0, "to": 5, "gapFrom": 0, "gapTo": 3, "insert": 4,
             "slice": {"content": [p("ab")], "openEnd": 1}},
            "GapNotFit",
        ),
        # An empty gap between the two halves of a character.
        (
            (p("a\U0001f600b"),),
            {"stepType": "replaceAround", "from": 0, "to": 6, "gapFrom": 3, "gapTo": 3, "insert": 0},
            "Slice(Resolve(Split))",
        ),
    ],
)
def test_step_that_would_lose_content_or_its_map_fails_everywhere(content, step_json, failed):
    d = doc(*content)
    step = Step.from_json(S, step_json)
    assert step.apply(d).failed == failed
    editor = Editor(json.dumps(EDIT_SPEC), json.dumps(d.to_json()))
    assert editor.apply_step(json.dumps(step_json)) is False
    assert json.loads(editor.doc_json()) == d.to_json()
    tr = Transform(d)
    assert tr.maybe_step(step) is not None
    assert tr.steps == [] and tr.doc.eq(d)


def test_deleting_into_a_deeper_node_than_the_start_fails():
    # From between the quote's paragraphs into the second one: the rest of
    # that paragraph would have nothing to join.
    d = doc(bq(p("ab"), p("cd")))
    with pytest.raises(ValueError, match="^Replace failed: Could not resolve an index$"):
        d.replace(5, 7, Slice(Fragment.from_array([]), 0, 1))


def test_split_into_a_leaf_fails_and_changes_nothing():
    d = doc(*QUOTED)
    tr = Transform(d)
    with pytest.raises(ValueError, match=r'^ApplyFailed\("Invalid resolve"\)$'):
        tr.split(4, 2, [NT["blockquote"], NT["horizontal_rule"]])
    assert tr.steps == [] and tr.doc.eq(d)


@pytest.mark.parametrize(
    "content, pos, depth, types_after, promised",
    [
        # The new paragraph would have to join the quote's (empty) rest.
        ((bq(p()),), 3, 1, ["paragraph"], False),
        # A leaf after the split.
        ((p("ab"),), 3, 1, ["horizontal_rule"], False),
        # Entry depth - 1 is the innermost level's type, in both.
        ((p("ab"),), 2, 1, ["bullet_list", "paragraph"], False),
        ((p("ab"),), 2, 1, ["heading", "bullet_list"], True),
        # A new list item whose first child would be a heading.
        ((ul(li(p("ab"))),), 4, 2, ["list_item", "heading"], False),
        ((ul(li(p("ab"))),), 4, 2, ["list_item", "paragraph"], True),
        # Between the two halves of a character.
        ((p("a\U0001f600"),), 3, 1, None, False),
        ((p("a\U0001f600"),), 4, 1, None, True),
    ],
)
def test_can_split_answers_what_split_does(content, pos, depth, types_after, promised):
    d = doc(*content)
    types = None if types_after is None else [NT[t] for t in types_after]
    assert can_split(d, pos, depth, types) is promised
    tr = Transform(d)
    if promised:
        tr.split(pos, depth, types)
        check_undo(tr)
    else:
        with pytest.raises(ValueError):
            tr.split(pos, depth, types)
        assert tr.steps == []


def test_can_split_of_no_levels_is_false():
    # A split there records a step that changes nothing.
    assert can_split(doc(p("a"), p("b")), 3, 0, [NT["blockquote"]]) is False


@pytest.mark.parametrize(
    "content, pos, type_name, expected",
    [
        # Inside text there is no node to change.
        ((p("hello"),), 2, "heading", None),
        # No element of the text type.
        ((p("a", img()),), 2, "text", None),
        # A leaf type replaces the whole (empty) node, so that it can be undone.
        ((p(), p("x")), 0, "horizontal_rule", (HR, p("x"))),
        # A leaf cannot keep the node's content.
        ((p("x"),), 0, "horizontal_rule", None),
    ],
)
def test_set_node_markup(content, pos, type_name, expected):
    d = doc(*content)
    tr = Transform(d).set_node_markup(pos, NT[type_name])
    if expected is None:
        assert tr.steps == [] and tr.doc.eq(d)
    else:
        assert tr.doc.eq(doc(*expected))
        check_undo(tr)


@pytest.mark.parametrize("type_name", ["blockquote", "horizontal_rule", "bullet_list"])
def test_set_block_type_to_a_type_that_is_no_textblock_does_nothing(type_name):
    d = doc(p("hello"), p("world"))
    tr = Transform(d).set_block_type(0, d.content.size, NT[type_name])
    assert tr.steps == [] and tr.doc.eq(d)


def test_join_that_cannot_join_keeps_its_clean_up_out():
    plain = Schema(edit_spec(linebreak=False))
    d = doc(p(), ul(li(p("ab")), li(p("cd"))), schema=plain)
    tr = Transform(d).join(2)
    assert tr.steps == [] and tr.doc.eq(d)


def test_join_into_a_code_block_clears_what_it_cannot_hold_and_joins():
    # The line break becomes a newline, the image goes, then the join.
    tr = Transform(doc(el("pre"), p(BR, img(), "a"))).join(2)
    assert tr.doc.eq(doc(el("pre", "\na")))
    check_undo(tr)


def test_wrap_in_a_leaf_does_nothing():
    d = doc(p("x"))
    tr = Transform(d).wrap(d.resolve(1).block_range(d.resolve(2)), [NT["horizontal_rule"]])
    assert tr.steps == [] and tr.doc.eq(d)


def test_queries_never_answer_a_position_inside_a_character():
    flat = doc(p("\U0001f600"))
    assert insert_point(flat, 2, NT["hard_break"]) is None
    x = Slice(Fragment.from_array([Node.from_json(S, {"type": "text", "text": "x"})]), 0, 0)
    assert drop_point(flat, 2, x) is None
    assert drop_point(flat, 2, Slice(Fragment.from_array([]), 0, 0)) is None
    # One level up the paragraph's edges still take a paragraph.
    quoted = doc(bq(p("\U0001f600")))
    para = Slice(Fragment.from_array([Node.from_json(S, p("y"))]), 0, 0)
    assert drop_point(quoted, 3, para) == 1
