"""Walks over nodes and fragments (descendants, nodes_between, for_each):
what the callback is given, where the walk descends, how an exception ends
it, and the type context a callback runs in, where objects of another schema
are judged by the walked document's schema; content of another schema
measured outside a walk."""

import pytest

from folioweave_rs import Fragment, Schema, Slice, can_join
from support import ABC_DE, FOREIGN, MODEL, MODEL_SPEC, NESTED, doc, load, node, p

S = MODEL


def visits(call, answer=lambda node: None):
    seen = []

    def f(node, pos, parent, index):
        seen.append((str(node), pos, None if parent is None else parent.type.name, index))
        return answer(node)

    call(f)
    return seen


NESTED_ALL = [
    ('blockquote(paragraph("x"), blockquote(paragraph(strong("y"))))', 0, "doc", 0),
    ('paragraph("x")', 1, "blockquote", 0),
    ('"x"', 2, "paragraph", 0),
    ('blockquote(paragraph(strong("y")))', 4, "blockquote", 1),
    ('paragraph(strong("y"))', 5, "blockquote", 0),
    ('strong("y")', 6, "paragraph", 0),
    ('paragraph("z")', 10, "doc", 1),
    ('"z"', 11, "paragraph", 0),
]


@pytest.mark.parametrize(
    "answer, expected",
    [
        (lambda node: None, NESTED_ALL),
        (lambda node: 0, NESTED_ALL),
        (lambda node: "", NESTED_ALL),
        (lambda node: node.type.name != "blockquote", [NESTED_ALL[0], NESTED_ALL[6], NESTED_ALL[7]]),
    ],
)
def test_descendants_descends_unless_false(answer, expected):
    assert visits(NESTED.descendants, answer) == expected


def test_nodes_between_range_and_start():
    assert visits(lambda f: NESTED.nodes_between(5, 7, f)) == NESTED_ALL[:1] + NESTED_ALL[3:6]
    shifted = visits(lambda f: NESTED.nodes_between(10, 12, f, 100))
    assert shifted == [('paragraph("z")', 110, "doc", 1), ('"z"', 111, "paragraph", 0)]
    assert visits(lambda f: ABC_DE.nodes_between(5, 5, f)) == []  # a boundary touches nothing
    assert visits(lambda f: ABC_DE.nodes_between(2, 2, f)) == [('paragraph("abc")', 0, "doc", 0), ('"abc"', 1, "paragraph", 0)]
    assert visits(ABC_DE.child(0).child(0).descendants) == []
    with pytest.raises(TypeError, match="argument 'start_pos'"):
        ABC_DE.nodes_between(0, 1, print, None)


def test_fragment_walks_have_no_top_parent():
    top = [(s, pos, None if par == "doc" else par, i) for s, pos, par, i in NESTED_ALL]
    assert visits(NESTED.content.descendants) == top
    shifted = visits(lambda f: NESTED.content.nodes_between(10, 12, f, 7))
    assert shifted == [('paragraph("z")', 17, None, 1), ('"z"', 18, "paragraph", 0)]


@pytest.mark.parametrize("walk", ["descendants", "nodes_between"])
@pytest.mark.parametrize("target", [NESTED, NESTED.content], ids=["Node", "Fragment"])
def test_first_exception_stops_the_walk(walk, target):
    calls = []

    def f(node, pos, parent, index):
        calls.append(pos)
        if len(calls) == 2:
            raise KeyError("stop")
        if len(calls) > 2:
            raise AssertionError("called after an exception")
        return True

    with pytest.raises(KeyError, match="stop"):
        if walk == "descendants":
            target.descendants(f)
        else:
            target.nodes_between(0, 13, f)
    assert calls == [0, 1]


def test_callbacks_may_drop_everything():
    holder = [doc(p("a"), p("b"), schema=Schema(MODEL_SPEC))]
    got = []

    def f(node, pos, parent, index):
        holder.clear()  # the last reference to the walked node and its schema
        got.append((str(node), node.node_size))
        return True

    holder[0].descendants(f)
    assert got == [('paragraph("a")', 3), ('"a"', 1), ('paragraph("b")', 3), ('"b"', 1)]


# ---------------------------------------------------------------- the type context of callbacks

# FOREIGN's first type (index 0) is a leaf; MODEL's is not. WIDE's type
# index (7) lies beyond MODEL's seven node types.
LEAF_ROOT = load(FOREIGN, node("atom_doc"))
WIDE = load(FOREIGN, node("wide", "ab"))


def foreign_answers():
    return (LEAF_ROOT.node_size, LEAF_ROOT.is_leaf, WIDE.node_size, WIDE.is_leaf, WIDE.is_inline, WIDE.is_block,
            WIDE.can_append(WIDE), WIDE.can_replace(0, 0), Fragment.from_(WIDE).size)


OWN_SCHEMAS = (1, True, 4, False, True, False, True, True, 4)
UNDER_MODEL = (2, False, 1, True, False, True, False, False, 1)


def test_walk_callbacks_run_in_the_walked_schema():
    assert foreign_answers() == OWN_SCHEMAS
    seen = []
    ABC_DE.descendants(lambda *a: seen.append(foreign_answers()) or False)
    ABC_DE.content.nodes_between(0, 9, lambda *a: seen.append(foreign_answers()) or False)
    assert seen == [UNDER_MODEL] * 4

    def probe(*a):
        with pytest.raises(ValueError, match="^Called contentMatchAt on a node with invalid content$"):
            WIDE.content_match_at(0)
        with pytest.raises(ValueError):
            WIDE.check()
        seen.append("probed")
        return False

    ABC_DE.descendants(probe)
    assert seen[-2:] == ["probed", "probed"]
    assert WIDE.content_match_at(1).valid_end and WIDE.check() is None


def test_content_checks_refuse_a_type_the_installed_store_does_not_hold():
    # "box" (8) lies past MODEL's types; its paragraphs have MODEL's paragraph index.
    boxed = load(FOREIGN, node("root", node("box", node("paragraph", "a"), node("paragraph", "b"))))
    assert can_join(boxed, 4)
    # Inside a walk of a MODEL document, MODEL's store answers: it has no
    # automaton for "box", so the join between its paragraphs is refused
    # instead of being judged by MODEL's first expression ("block+").
    seen = []
    doc(p("x"), schema=S).descendants(lambda *a: seen.append(can_join(boxed, 4)) or False)
    assert seen == [False]


def test_for_each_runs_after_the_type_context():
    seen = []

    def f(child, offset, index):
        seen.append((str(child), offset, index, foreign_answers()))

    ABC_DE.for_each(f)
    ABC_DE.content.for_each(f)
    assert seen == [('paragraph("abc")', 0, 0, OWN_SCHEMAS), ('paragraph("de")', 5, 1, OWN_SCHEMAS)] * 2
    S.text("x").for_each(5)  # no children: never called
    Fragment().for_each(5)
    with pytest.raises(ZeroDivisionError):
        ABC_DE.for_each(lambda *a: 1 / 0)
    # Inside a walk, for_each runs under the store the walk installed.
    seen.clear()
    ABC_DE.descendants(lambda *a: ABC_DE.for_each(lambda *b: seen.append(foreign_answers())) or False)
    assert seen == [UNDER_MODEL] * 4


def test_nested_walk_of_another_schema_inside_a_callback():
    inner = []

    def f(node, pos, parent, index):
        WIDE.descendants(lambda nd, ps, pa, ix: inner.append((str(nd), ps, pa.type.name)))
        return False

    ABC_DE.descendants(f)
    assert inner == [('"ab"', 0, "wide")] * 2


def test_content_measured_in_another_schema_never_aborts():
    # WIDE's cached size (4) disagrees with its size measured in MODEL (1).
    odd = ABC_DE.copy(Fragment.from_(WIDE))
    assert odd.content.size == 4 and odd.node_size == 6
    assert odd.node_at(3) is None and str(odd.node_at(0)) == 'wide("ab")'
    assert str(odd.resolve(2)) == "wide_0:1" and odd.text_between(0, 4) == "ab"
    with pytest.raises(ValueError):
        odd.check()
    assert str(odd.slice(0, 3)) == '<wide("ab")>(0,1)'
    with pytest.raises(ValueError, match="^Replace failed: Invalid content for node DynamicNodeType { idx: 7 }$"):
        odd.replace(1, 2, Slice(Fragment(), 0, 0))
