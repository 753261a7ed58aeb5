"""Edits that must refuse, or do all they do, rather than lose content or
leave a document its schema refuses while reporting success: replaces whose
slice is open through a leaf or brings in invalid nodes (by the rule check
applies), steps that join text into content its node does not take or
drop a text that content counts,
structure steps that bring in content, split and can_split,
set_node_markup, set_block_type, join and the queries that promise it,
wrap, the replace fitter, and the queries that answer positions or
wrappings."""

import json

import pytest

from folioweave_rs import Fragment, Node, Schema, Slice, Step, Transform
from folioweave_rs import can_join, can_split, drop_point, find_wrapping, insert_point, join_point
from support import BOXES, BR, EDIT, EDIT_SPEC, HR, QUOTES, QUOTES_SPEC, SECTIONS, SECTIONS_SPEC, around_step, bq
from support import check_replay, doc, edit_spec, editor, img, keyed, li, mark_step, p, replace_step, slice_json, text
from support import ul
from support import node as el

S = EDIT
NT = S.nodes
IDX = {name: i for i, name in enumerate(EDIT_SPEC["nodes"])}


def cannot_join(joined, onto, idx=IDX):
    return (f"Replace(CannotJoin(DynamicNodeType {{ idx: {idx[joined]} }}, "
            f"DynamicNodeType {{ idx: {idx[onto]} }}))")


def invalid_content(name, idx=IDX):
    return f"Replace(InvalidContent(DynamicNodeType {{ idx: {idx[name]} }}))"


SECTION_IDX = {name: i for i, name in enumerate(SECTIONS_SPEC["nodes"])}

# Type 0 is a paragraph: a node read with a name no type has gets type 0,
# which the document takes.
FIRST_IS_PARAGRAPH = Schema({"nodes": {"paragraph": {"content": "text*"}, "doc": {"content": "paragraph+"},
                                       "text": {}}, "topNode": "doc"})


# Content that counts its texts: a pair holds exactly two, a line one or more.
COUNTED_SPEC = {"nodes": {"doc": {"content": "block+"}, "paragraph": {"content": "text*", "group": "block"},
                          "pair": {"content": "text{2}", "group": "block"},
                          "line": {"content": "text+", "group": "block"}, "text": {}},
                "marks": {"em": {}}}
COUNTED = Schema(COUNTED_SPEC)
COUNTED_IDX = {name: i for i, name in enumerate(COUNTED_SPEC["nodes"])}

QUOTED = (bq(p("abcd"), p("x")),)
AB = (p("ab"),)


@pytest.mark.parametrize(
    "schema, content, step_json, failed",
    [
        # The slice's end edge opens a rule, which cannot take "cd".
        (S, QUOTED, replace_step(4, 4, slice_json(bq(p()), bq(HR), open_start=2, open_end=2)), cannot_join("paragraph", "horizontal_rule")),
        # The same at its start edge: "ab" has nowhere to go.
        (S, QUOTED, replace_step(4, 4, slice_json(bq(HR), bq(p()), open_start=2, open_end=2)), cannot_join("horizontal_rule", "paragraph")),
        # Open edges that claim levels the content has not: no size, no map.
        (S, (p("ab"), p("cd")), replace_step(3, 6, slice_json(open_start=1, open_end=1)), "Replace(Resolve(RangeError { pos: 3 }))"),
        # The gap would go past the slice's open end and become its edge.
        (S, (p("x"), p("yz")), around_step(0, 5, 0, 3, 4, slice_json(p("ab"), open_end=1)), "GapNotFit"),
        # An empty gap between the two halves of a character.
        (S, (p("a\U0001f600b"),), around_step(0, 6, 3, 3, 0), "Slice(Resolve(Split))"),
        # An empty gap put in between the two halves of a character of the slice.
        (S, (p("x"),), around_step(0, 3, 0, 0, 3, slice_json(p("a\U0001f600b"))), "Insert(Split)"),
        # Closed nodes the replace takes in as they are must be valid: an
        # empty quote (block+) in place of the paragraph, a wrapper left
        # empty because the gap goes in before it, a paragraph holding a
        # quote.
        (S, AB, replace_step(0, 4, slice_json(bq())), invalid_content("blockquote")),
        (S, AB, around_step(0, 4, 0, 4, 0, slice_json(bq())), invalid_content("blockquote")),
        # The wrapper that takes the gap holds a node whose mark it refuses.
        (S, AB, around_step(0, 4, 0, 4, 1, slice_json(bq(el("horizontal_rule", marks=["em"])))), invalid_content("blockquote")),
        (S, AB, replace_step(4, 4, slice_json(p(bq(p("x"))))), invalid_content("paragraph")),
        # The figure's end would be joined into the title, which cannot take
        # a figure's content; the inverse could not split them again.
        (SECTIONS, ({"type": "section", "content": [{"type": "title", "content": [text("ab")]},
                                                    {"type": "figure", "content": [{"type": "image"},
                                                                                   {"type": "caption"}]}]},),
         replace_step(4, 9, slice_json(el("caption", "Q"), open_start=1, open_end=1)),
         cannot_join("figure", "title", SECTION_IDX)),
        # An empty gap goes in at an empty text of the node that takes it,
        # which drops that text: a pair left with one text, a line with none.
        (COUNTED, (p("q"),), around_step(0, 3, 1, 1, 3, slice_json(el("pair", "xy", text("", "em")), p())),
         invalid_content("pair", COUNTED_IDX)),
        (COUNTED, (p("q"),), around_step(0, 3, 1, 1, 1, slice_json(el("line", text("", "em")), p())),
         invalid_content("line", COUNTED_IDX)),
        # A structure step changes structure only: content around the gap
        # could not be taken away by its inverse.
        (S, AB, around_step(0, 4, 0, 4, 4, slice_json(bq(p("X"))), structure=True), "GapWouldOverwrite"),
    ],
)
def test_step_that_would_lose_content_or_leave_invalid_nodes_fails_everywhere(schema, content, step_json, failed):
    d = doc(*content, schema=schema)
    step = Step.from_json(schema, step_json)
    assert step.apply(d).failed == failed
    ed = editor(schema.spec, d.to_json())
    assert ed.apply_step(json.dumps(step_json)) is False
    # In a batch after a step that applies, nothing changes either.
    assert ed.apply_steps_json(json.dumps([replace_step(0, 0), step_json])) is False
    assert json.loads(ed.doc_json()) == d.to_json() and ed.version == 0
    tr = Transform(d)
    assert tr.maybe_step(step) is not None
    assert tr.steps == [] and tr.doc.eq(d)


@pytest.mark.parametrize("content, edit", [
    # The gap's text joins the text of the quote the step brings in.
    ((keyed("a"),), around_step(0, 1, 0, 1, 1, slice_json(bq(keyed("b"))))),
    # An empty gap goes in between two texts of the quote, which join.
    ((p("x"),), around_step(0, 3, 0, 0, 2, slice_json(bq(keyed("a"), keyed("b"))))),
    # The gap goes in inside the quote's text and cuts it.
    ((p("z"),), around_step(0, 3, 0, 3, 2, slice_json(bq(keyed("ab"))))),
    # The gap cuts the quote's text and its first text joins the piece
    # before it (or its last the piece after): a child more and a child
    # fewer, the count the quote would have had uncut.
    ((bq(keyed("x"), p("y")),), around_step(0, 6, 1, 5, 2, slice_json(bq(keyed("ab"))))),
    ((bq(p("y"), keyed("x")),), around_step(0, 6, 1, 5, 2, slice_json(bq(keyed("ab"))))),
    # The replace joins the slice's own texts in the quote it brings in open.
    ((bq(p("x")),), replace_step(0, 1, slice_json(bq(keyed("a"), keyed("b")), open_end=1))),
    # The replace joins the slice's text with the document's in the quote it
    # rebuilds.
    ((bq(keyed("x")),), replace_step(1, 1, slice_json(keyed("a")))),
    # A mark step rebuilds the quote, joining its texts.
    ((bq(keyed("a"), keyed("b")),), mark_step("addMark", 0, 4, "em")),
    # The fitter places the aside's text and then the text after it in the
    # quote, where they join: its step fails, and the transform makes none.
    ((bq(p("x")),), lambda tr: tr.replace(1, 1, doc(el("aside", keyed("a")), keyed("b"), schema=QUOTES).slice(1, 4))),
])
def test_a_step_that_joins_text_into_content_its_node_does_not_take_fails(content, edit):
    d = doc(*content, schema=QUOTES)
    d.check()
    tr = Transform(d)
    if callable(edit):
        edit(tr)
        assert tr.steps == [] and tr.doc.eq(d)
        return
    step = Step.from_json(QUOTES, edit)
    assert step.apply(d).failed == "Replace(InvalidContent(DynamicNodeType { idx: 2 }))"
    ed = editor(QUOTES_SPEC, d.to_json())
    assert ed.apply_step(json.dumps(edit)) is False
    assert json.loads(ed.doc_json()) == d.to_json()
    assert tr.maybe_step(step) is not None and tr.steps == []


@pytest.mark.parametrize("content, edit, result", [
    # An empty gap taken from inside the text: the step changes nothing, and
    # its inverse takes nothing out of that text and puts nothing back in.
    ((bq(keyed("aa")),), around_step(0, 3, 2, 2, 0, slice_json(bq(keyed("aa")), open_end=1)), (bq(keyed("aa")),)),
    # An empty gap put in inside the quote's text.
    ((p("z"),), around_step(0, 3, 0, 0, 2, slice_json(bq(keyed("ab")))), (bq(keyed("ab")),)),
])
def test_nothing_put_in_or_taken_out_inside_a_text_leaves_it_whole_and_undoes(content, edit, result):
    d = doc(*content, schema=QUOTES)
    step = Step.from_json(QUOTES, edit)
    applied = step.apply(d)
    assert applied.failed is None
    assert applied.doc.to_json() == doc(*result, schema=QUOTES).to_json()
    applied.doc.check()
    undone = step.invert(d).apply(applied.doc)
    assert undone.failed is None and undone.doc.to_json() == d.to_json()


# Type 0 is an inline mention, which a paragraph takes.
MENTION_FIRST = Schema({"nodes": {"mention": {"inline": True, "group": "inline"}, "doc": {"content": "block+"},
                                  "paragraph": {"content": "inline*", "group": "block"},
                                  "text": {"group": "inline"}}, "topNode": "doc"})


@pytest.mark.parametrize("schema, block", [
    (MENTION_FIRST, p({"type": "bogus", "text": "b"})),
    (MENTION_FIRST, p({"type": "bogus"})),
    (FIRST_IS_PARAGRAPH, el("bogus", "x")),
])
def test_a_step_takes_in_what_check_accepts_of_a_node_under_an_undeclared_name(schema, block):
    # One content rule for steps and check: the reader reads a name the
    # schema does not declare as type 0, and both take the node as one.
    d = doc(block, p("z"), schema=schema)
    d.check()
    first = d.child(0).node_size
    end = d.content.size
    result = Step.replace(end, end, d.slice(0, first), False).apply(d)
    assert result.failed is None
    result.doc.check()
    # A deletion and its inverse, which brings the block back.
    tr = Transform(d)
    tr.delete(0, first)
    ed = editor(schema.spec, d.to_json())
    assert ed.apply_step(json.dumps(tr.steps[0].to_json()))
    assert ed.apply_step(json.dumps(tr.steps[0].invert(d).to_json()))
    assert json.loads(ed.doc_json()) == d.to_json()


def test_step_bringing_in_marks_out_of_order_fails():
    # Only a node made in Python can hold them (the readers order marks).
    x = Node.from_json(S, text("x")).mark([S.mark("strong"), S.mark("em")])
    d = doc(*AB, schema=S)
    step = Step.replace(2, 2, Slice(Fragment.from_array([x]), 0, 0), False)
    assert step.apply(d).failed == invalid_content("paragraph")
    tr = Transform(d)
    assert tr.maybe_step(step) is not None and tr.steps == []


def test_deleting_into_a_deeper_node_than_the_start_fails():
    # From between the quote's paragraphs into the second one: the rest of
    # that paragraph would have nothing to join.
    d = doc(bq(p("ab"), p("cd")), schema=S)
    with pytest.raises(ValueError, match="^Replace failed: Could not resolve an index$"):
        d.replace(5, 7, Slice(Fragment.from_array([]), 0, 1))


def test_split_into_a_leaf_fails_and_changes_nothing():
    d = doc(*QUOTED, schema=S)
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
    d = doc(*content, schema=S)
    types = None if types_after is None else [NT[t] for t in types_after]
    assert can_split(d, pos, depth, types) is promised
    tr = Transform(d)
    if promised:
        tr.split(pos, depth, types)
        check_replay(tr)
    else:
        with pytest.raises(ValueError):
            tr.split(pos, depth, types)
        assert tr.steps == []


def test_can_split_of_no_levels_is_false():
    # A split there records a step that changes nothing.
    assert can_split(doc(p("a"), p("b"), schema=S), 3, 0, [NT["blockquote"]]) is False


@pytest.mark.parametrize(
    "content, pos, type_name, expected",
    [
        # Inside text, or at its start, there is no node to change: text
        # has no markup of its own, and a node in its place drops it.
        ((p("hello"),), 2, "heading", None),
        ((p("hello"),), 1, "heading", None),
        ((p("hello"),), 1, "image", None),
        ((p("hello"),), 1, "horizontal_rule", None),
        # No element of the text type.
        ((p("a", img()),), 2, "text", None),
        # A leaf type replaces the whole (empty) node, so that it can be undone.
        ((p(), p("x")), 0, "horizontal_rule", (HR, p("x"))),
        # A leaf cannot keep the node's content.
        ((p("x"),), 0, "horizontal_rule", None),
    ],
)
def test_set_node_markup(content, pos, type_name, expected):
    d = doc(*content, schema=S)
    tr = Transform(d).set_node_markup(pos, NT[type_name])
    if expected is None:
        assert tr.steps == [] and tr.doc.eq(d)
    else:
        assert tr.doc.eq(doc(*expected, schema=S))
        check_replay(tr)


@pytest.mark.parametrize("type_name", ["blockquote", "horizontal_rule", "bullet_list"])
def test_set_block_type_to_a_type_that_is_no_textblock_does_nothing(type_name):
    d = doc(p("hello"), p("world"), schema=S)
    tr = Transform(d).set_block_type(0, d.content.size, NT[type_name])
    assert tr.steps == [] and tr.doc.eq(d)


def test_join_that_cannot_join_keeps_its_clean_up_out():
    plain = Schema(edit_spec(linebreak=False))
    d = doc(p(), ul(li(p("ab")), li(p("cd"))), schema=plain)
    tr = Transform(d).join(2)
    assert tr.steps == [] and tr.doc.eq(d)


def test_join_into_a_code_block_clears_what_it_cannot_hold_and_joins():
    # The line break becomes a newline, the image goes, then the join.
    tr = Transform(doc(el("pre"), p(BR, img(), "a"), schema=S)).join(2)
    assert tr.doc.eq(doc(el("pre", "\na"), schema=S))
    check_replay(tr)


def test_wrap_in_a_leaf_does_nothing():
    d = doc(p("x"), schema=S)
    tr = Transform(d).wrap(d.resolve(1).block_range(d.resolve(2)), [NT["horizontal_rule"]])
    assert tr.steps == [] and tr.doc.eq(d)


def test_queries_never_answer_a_position_inside_a_character():
    flat = doc(p("\U0001f600"), schema=S)
    assert insert_point(flat, 2, NT["hard_break"]) is None
    x = Slice(Fragment.from_array([Node.from_json(S, {"type": "text", "text": "x"})]), 0, 0)
    assert drop_point(flat, 2, x) is None
    assert drop_point(flat, 2, Slice(Fragment.from_array([]), 0, 0)) is None
    # One level up the paragraph's edges still take a paragraph.
    quoted = doc(bq(p("\U0001f600")), schema=S)
    para = Slice(Fragment.from_array([Node.from_json(S, p("y"))]), 0, 0)
    assert drop_point(quoted, 3, para) == 1


@pytest.mark.parametrize(
    "edit",
    [
        lambda tr, fig: tr.replace(0, 0, Slice(Fragment.from_array([fig]), 0, 0)),
        lambda tr, fig: tr.replace_with(0, 0, fig),
        lambda tr, fig: tr.insert(0, fig),
        lambda tr, fig: tr.replace_range(0, 0, Slice(Fragment.from_array([fig]), 0, 0)),
        lambda tr, fig: tr.replace_range_with(0, 0, fig),
    ],
)
def test_the_fitter_builds_no_node_its_type_refuses(edit):
    # The figure cannot stand before the section: the fitter opens it, the
    # text goes into a new title, and the figure it then places must be an
    # image and a caption, not the completion of an empty one added on.
    d = doc({"type": "section", "content": [{"type": "title"}]}, schema=SECTIONS)
    fig = Node.from_json(SECTIONS, {"type": "figure", "content": [
        {"type": "image"}, {"type": "caption", "content": [text("b"), {"type": "image"}]}]})
    fig.check()
    tr = Transform(d)
    edit(tr, fig)
    assert len(tr.steps) == 1
    check_replay(tr)


@pytest.mark.parametrize(
    "content, pos, joins",
    [
        # A box holds one paragraph: two boxes have compatible content but
        # cannot be joined.
        ((el("box", p("a")), el("box", p("b"))), 5, False),
        # A pair holds two.
        ((el("pair", p("a")), el("box", p("b"))), 5, True),
        ((el("pair", p("a"), p("b")), el("box", p("c"))), 8, False),
    ],
)
def test_can_join_and_join_point_answer_what_join_does(content, pos, joins):
    d = doc(*content, schema=BOXES)
    assert can_join(d, pos) is joins
    # From inside the first node's paragraph, searching forward.
    assert join_point(d, 2, 1) == (pos if joins else None)
    tr = Transform(d).join(pos)
    assert (len(tr.steps) > 0) is joins
    if joins:
        check_replay(tr)


def small_schema(nodes, marks=None):
    return Schema({"nodes": dict(nodes, text={"group": "inline"}), "marks": marks or {}})


# An ordered list of at least two items; a quote whose content may carry no
# marks, in a document whose blocks may carry any.
def ordered_list(items):
    return small_schema({"doc": {"content": "block+"}, "paragraph": {"content": "text*", "group": "block"},
                         "ordered_list": {"content": items, "group": "block"}, "list_item": {"content": "paragraph"}})


QUOTE_NO_MARKS = small_schema({"doc": {"content": "block+", "marks": "_"},
                               "paragraph": {"content": "text*", "group": "block"},
                               "quote": {"content": "paragraph+", "group": "block", "marks": ""}}, {"em": {}})


@pytest.mark.parametrize(
    "schema, para, target, expected",
    [
        (ordered_list("list_item{2,}"), p("a"), "ordered_list", None),
        (ordered_list("list_item+"), p("a"), "ordered_list", ["ordered_list", "list_item"]),
        (QUOTE_NO_MARKS, el("paragraph", "a", marks=["em"]), "quote", None),
        (QUOTE_NO_MARKS, p("a"), "quote", ["quote"]),
    ],
)
def test_find_wrapping_answers_only_what_wrap_applies(schema, para, target, expected):
    d = doc(para, schema=schema)
    rng = d.resolve(1).block_range(d.resolve(2))
    found = find_wrapping(rng, schema.nodes[target])
    assert (found and [t.name for t in found]) == expected
    if expected:
        tr = Transform(d).wrap(rng, found)
        assert len(tr.steps) == 1
        check_replay(tr)


# A document ends with one footer (an atom); a chip is an inline atom.
FOOTED = small_schema({"doc": {"content": "para+ footer"}, "para": {"content": "inline*"}, "footer": {"atom": True},
                       "chip": {"inline": True, "atom": True, "group": "inline"}})
# Blocks of two kinds before a closing one; only `b` and `c` take any inline.
CLOSED = small_schema({"doc": {"content": "(a | b)+ c"}, "a": {"content": "text*"}, "b": {"content": "inline*"},
                       "c": {"content": "inline*"}})


@pytest.mark.parametrize(
    "schema, content, pos, nodes, opens, expected",
    [
        # The footer cannot follow the chip: no second footer fits.
        (FOOTED, (el("para", "ab"), el("footer")), 2, (el("chip"), el("footer")), (0, 0), None),
        (FOOTED, (el("para", "ab"), el("footer")), 2, (el("chip"),), (0, 0), 2),
        # The open a's text fits in the b, the closed c after it does not.
        (CLOSED, (el("b", "xy"), el("c")), 2, (el("a", "q"), el("c")), (1, 0), None),
        (CLOSED, (el("b", "xy"), el("c")), 2, (el("a", "q"),), (1, 0), 2),
        # An empty node open at both ends: nothing to place, and no step.
        (FOOTED, (el("para", "ab"), el("footer")), 2, (el("para"),), (1, 1), 2),
    ],
)
def test_drop_point_answers_only_where_replace_places_the_slice(schema, content, pos, nodes, opens, expected):
    d = doc(*content, schema=schema)
    sl = Slice(Fragment.from_array([Node.from_json(schema, n) for n in nodes]), *opens)
    assert drop_point(d, pos, sl) == expected
    if expected is not None and sl.size:
        tr = Transform(d).replace(expected, expected, sl)
        assert len(tr.steps) == 1
        check_replay(tr)
