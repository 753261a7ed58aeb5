"""The seven structure functions (can_join, join_point, can_split,
insert_point, drop_point, lift_target, find_wrapping): their answers, their
argument rules and errors. That the edits they guide do what they promise:
test_edit_properties.py."""

import pytest

import folioweave_rs as fw
from folioweave_rs import Fragment, NodeRange, Schema, Slice
from support import HR, MANY_TYPES, STRUCTURE, STRUCTURE_SPEC, WithType, block_range, bq, doc, li, p, structure_doc, ul
from support import structure_slice as sl

S = STRUCTURE
NT = S.nodes
OTHER_NT = MANY_TYPES.nodes["n19"]  # index beyond S's node-type table


FLAT = structure_doc(p("abc"), p("de"))  # paragraphs at 0 and 5, size 9
HELLO_WORLD = structure_doc(p("hello"), p("world"))  # paragraphs at 0 and 7, size 14
LIST2 = structure_doc(ul(li(p("a")), li(p("b"))))  # items at 1 and 6
IN_QUOTE = structure_doc(bq(p("ab"), p("cd")))
QUOTES = structure_doc(bq(p("a")), bq(p("b")))  # joinable at 5


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: fw.can_join(doc=FLAT, pos=5), True),
        (lambda: fw.can_split(FLAT, 2, None, None), True),
        (lambda: fw.can_split(doc=FLAT, pos=2, depth=2, types_after=None), False),
        # the list's types are used: a list cannot hold the text after the split
        (lambda: fw.can_split(FLAT, 2, None, [NT["bullet_list"]]), False),
        (lambda: fw.can_split(FLAT, 2, None, []), True),
        # None searches backwards like -1; forwards finds the join after the quote
        (lambda: fw.join_point(QUOTES, 2, None), None),
        (lambda: fw.join_point(QUOTES, 2, -1), None),
        (lambda: fw.join_point(QUOTES, 2, 1), 5),
        (lambda: fw.join_point(FLAT, 99, None), None),
        (lambda: fw.insert_point(doc=FLAT, pos=4, node_type=NT["horizontal_rule"]), 5),
        # an empty slice answers pos whatever its open depths, without a size check
        (lambda: fw.drop_point(FLAT, 3, Slice(Fragment(), 0, 5)), 3),
        # an open start skips the size check
        (lambda: fw.drop_point(FLAT, 2, FLAT.slice(1, 2)), 2),
        (lambda: fw.lift_target(range=block_range(IN_QUOTE, 7)), 0),
    ],
)
def test_function_answers(call, expected):
    assert call() == expected


@pytest.mark.parametrize(
    "d, pos, expected",
    [(HELLO_WORLD, 7, True), (HELLO_WORLD, 0, False), (structure_doc(p("a"), HR), 3, False), (HELLO_WORLD, 99, False), (LIST2, 6, True)],
)
def test_can_join(d, pos, expected):
    assert fw.can_join(d, pos) is expected


@pytest.mark.parametrize(
    "d, pos, dir_, expected",
    [
        (LIST2, 8, -1, 6),  # from the second item's paragraph back to the item boundary
        (LIST2, 8, 1, None),
        (HELLO_WORLD, 8, -1, None),  # paragraphs are textblocks: never joined here
        (HELLO_WORLD, 99, None, None),
    ],
)
def test_join_point(d, pos, dir_, expected):
    assert fw.join_point(d, pos, dir_) == expected


@pytest.mark.parametrize(
    "pos, depth, types_after, expected",
    [
        (3, None, None, True),
        (3, 2, None, False),  # deeper than the position
        (6, 1, ["heading"], True),
        (99, None, None, False),
        (0, 1, None, False),
    ],
)
def test_can_split(pos, depth, types_after, expected):
    ta = None if types_after is None else [NT[n] for n in types_after]
    assert fw.can_split(HELLO_WORLD, pos, depth, ta) is expected


@pytest.mark.parametrize(
    "pos, type_, expected",
    [(3, "image", 3), (1, "horizontal_rule", 0), (6, "horizontal_rule", 7), (3, "horizontal_rule", None),
     (99, "image", None)],
)
def test_insert_point(pos, type_, expected):
    assert fw.insert_point(HELLO_WORLD, pos, NT[type_]) == expected


@pytest.mark.parametrize(
    "d, pos, expected",
    [
        (structure_doc(bq(p("abcd"))), 3, 1),  # first half (middle included): before the paragraph
        (structure_doc(bq(p("abcd"))), 4, 1),
        (structure_doc(bq(p("abcd"))), 5, 7),
        (structure_doc(p("abcd")), 3, None),  # depth 0 is never a drop target
    ],
)
def test_drop_point(d, pos, expected):
    assert fw.drop_point(d, pos, sl([p("x")])) == expected


def test_drop_point_empty_slice_answers_pos_even_outside():
    assert fw.drop_point(HELLO_WORLD, 500, Slice(Fragment(), 0, 0)) == 500


@pytest.mark.parametrize(
    "d, a, b, expected",
    [
        (structure_doc(bq(p("a"), p("b"))), 2, 5, 0),
        (structure_doc(bq(p("a"), p("b"), p("c"))), 5, 5, 0),
        (structure_doc(ul(li(p("a")), li(p("b")))), 2, 7, None),  # would put list items into the doc
    ],
)
def test_lift_target(d, a, b, expected):
    r = block_range(d, a, b)
    if expected is None and r.depth == 1:
        r = NodeRange(d.resolve(a), d.resolve(b), 1)
    assert fw.lift_target(r) == expected


def test_lift_target_ignores_isolating_nodes():
    spec = {**STRUCTURE_SPEC,
            "nodes": {**STRUCTURE_SPEC["nodes"], "blockquote": {**STRUCTURE_SPEC["nodes"]["blockquote"], "isolating": True}}}
    s = Schema(spec)
    d = doc(bq(p("a"), p("b")), schema=s)
    assert fw.lift_target(d.resolve(2).block_range(d.resolve(5))) == 0


@pytest.mark.parametrize(
    "range_, type_, expected",
    [
        (block_range(HELLO_WORLD, 1, 8), "bullet_list", ["bullet_list", "list_item"]),
        (block_range(HELLO_WORLD, 1, 8), "list_item", ["bullet_list", "list_item"]),
        (block_range(HELLO_WORLD, 1, 8), "blockquote", ["blockquote"]),
        (block_range(HELLO_WORLD, 1, 8), "heading", None),
        (block_range(FLAT, 2), "horizontal_rule", None),
    ],
)
def test_find_wrapping(range_, type_, expected):
    got = fw.find_wrapping(range_, NT[type_])
    if expected is None:
        assert got is None
        return
    assert [type(x) for x in got] == [fw.NodeType] * len(expected)
    assert [x.name for x in got] == expected and [str(x) for x in got] == expected


def test_find_wrapping_names_come_from_the_node_types_schema():
    # Same indices, other names: the query and the names follow `node_type`.
    twin = Schema({**STRUCTURE_SPEC,
                   "nodes": {("quote" if k == "blockquote" else k): v for k, v in STRUCTURE_SPEC["nodes"].items()}})
    got = fw.find_wrapping(block_range(FLAT, 2), twin.nodes["quote"])
    assert [x.name for x in got] == ["quote"]


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: fw.can_join(FLAT.to_json(), 1), TypeError, "argument 'doc'"),
        (lambda: fw.can_join(FLAT, -1), OverflowError, None),
        (lambda: fw.can_join(FLAT, "1"), TypeError, "argument 'pos'"),
        (lambda: fw.can_join(FLAT), TypeError, None),
        (lambda: fw.can_split(FLAT, 2), TypeError, None),
        (lambda: fw.can_split(FLAT, 2, "1", None), TypeError, "argument 'depth'"),
        (lambda: fw.can_split(FLAT, 2, -1, None), OverflowError, None),
        (lambda: fw.can_split(FLAT, 2, None, (NT["heading"],)), TypeError, "argument 'types_after'"),
        (lambda: fw.can_split(FLAT, 2, None, ["heading"]), TypeError, "^'str' object is not an instance of 'NodeType'$"),
        (lambda: fw.can_split(FLAT, 2, None, [WithType(NT["heading"])]), TypeError, "^'WithType' object is not an instance of 'NodeType'$"),
        (lambda: fw.can_split(FLAT, 2, None, [OTHER_NT]), ValueError, "index 19"),
        (lambda: fw.join_point(FLAT, 5), TypeError, None),
        (lambda: fw.join_point(FLAT, 5, 2**31), OverflowError, None),
        (lambda: fw.join_point(FLAT, 5, "up"), TypeError, "argument 'dir'"),
        (lambda: fw.insert_point(FLAT, 1, "paragraph"), TypeError, "argument 'node_type'"),
        (lambda: fw.insert_point(FLAT, 1, OTHER_NT), ValueError, "index 19"),
        (lambda: fw.drop_point(FLAT, 1, None), TypeError, "argument 'slice'"),
        (lambda: fw.drop_point(FLAT, 1, Slice(Fragment.from_array([S.text("x")]), 0, 2)), ValueError, "^invalid slice open depth$"),
        (lambda: fw.lift_target(FLAT), TypeError, "argument 'range'"),
        (lambda: fw.lift_target(NodeRange(FLAT.resolve(1), FLAT.resolve(20), 0)), ValueError, "^Position 20 out of range$"),
        (lambda: fw.lift_target(NodeRange(FLAT.resolve(7), FLAT.resolve(2), 0)), ValueError, None),
        (lambda: fw.lift_target(NodeRange(FLAT.resolve(2), FLAT.resolve(7), 1)), ValueError, None),
        (lambda: fw.find_wrapping(block_range(FLAT, 2), "blockquote"), TypeError, "argument 'node_type'"),
        (lambda: fw.find_wrapping(NodeRange(FLAT.resolve(2), FLAT.resolve(3), 2), NT["blockquote"]), ValueError, None),
        (lambda: fw.find_wrapping(NodeRange(FLAT.resolve(2), FLAT.resolve(30), 0), NT["blockquote"]), ValueError, "^Position 30 out of range$"),
    ],
)
def test_function_errors(call, exc, message):
    with pytest.raises(exc, match=message):
        call()
