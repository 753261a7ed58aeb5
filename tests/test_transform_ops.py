"""What the transform's editing operations do to documents: replace
fitting, range replacement and deletion, marks, node markup, block types
with newline conversion, joins, content clean-up, lift, wrap and split. The
Python surface itself (argument errors, getters) is covered by
test_transform.py, the structure functions by test_structure_functions.py."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

import folioweave_rs as fw
from folioweave_rs import Fragment, Node, Slice, Transform
from support import BR, HR, STRUCTURE, block_range, bq, check_replay, h, img, li, load, p, structure_doc, ul
from support import node as el
from support import structure_slice as sl
from support import text as t

S = STRUCTURE
NT = S.nodes
DOC_DEPTH_LIMIT = 64


def kinds(tr):
    return [s.to_json()["stepType"] for s in tr.steps]


def check(tr, expected_doc):
    """The document equals the expected one, and the transform's history
    replays to it and undoes."""
    assert tr.doc.to_json() == expected_doc.to_json()
    check_replay(tr)


D2 = structure_doc(p("hello"), p("world"))  # paragraphs at 0 and 7, size 14


# ------------------------------------------------------------------ replace fitting


@pytest.mark.parametrize(
    "start, frm, to, slice_, expected, step_kinds",
    [
        # Closed inline content inside one paragraph: a plain replace.
        (D2, 2, 4, sl([t("XY")]), structure_doc(p("hXYlo"), p("world")), ["replace"]),
        # Two open paragraphs split the paragraph they land in.
        (D2, 3, 3, sl([p("A"), p("B")], 1, 1), structure_doc(p("heA"), p("Bllo"), p("world")), ["replace"]),
        # Deleting from one paragraph into the next joins them.
        (D2, 3, 10, sl([]), structure_doc(p("herld")), ["replace"]),
        # A list item where only blocks go is wrapped in a list.
        (D2, 7, 7, sl([li(p("x"))]), structure_doc(p("hello"), ul(li(p("x"))), p("world")), ["replace"]),
        # A node that fits nowhere is dropped; what follows it is placed.
        (D2, 3, 3, sl([{"type": "orphan"}, t("x")]), structure_doc(p("hexllo"), p("world")), ["replace"]),
        # A list whose last paragraph is open takes the rest of the paragraph with it.
        (
            D2,
            3,
            3,
            sl([ul(li(p("x")))], 0, 3),
            structure_doc(p("he"), ul(li(p("xllo"))), p("world")),
            ["replaceAround"],
        ),
        # A block inserted mid-paragraph splits it around itself.
        (D2, 3, 3, sl([HR]), structure_doc(p("he"), HR, p("llo"), p("world")), ["replace"]),
        # Required content is created around text placed where blocks go.
        (structure_doc(p("a")), 3, 3, sl([el("caption", "c")]), structure_doc(p("a"), el("figure", el("caption", "c"))), ["replace"]),
        # Empty slice at one point: nothing.
        (D2, 3, 3, sl([]), D2, []),
        # Open depths beyond the content: refused, nothing changes.
        (D2, 3, 3, sl([t("x")], 2, 2), D2, []),
        # Beyond the document: nothing.
        (D2, 3, 99, sl([t("x")]), D2, []),
    ],
)
def test_replace_fits_the_slice(start, frm, to, slice_, expected, step_kinds):
    tr = Transform(start).replace(frm, to, slice_)
    check(tr, expected)
    assert kinds(tr) == step_kinds


def test_plain_fit_step_and_move_inline_step_fields():
    tr = Transform(D2).replace(2, 4, sl([t("XY")]))
    assert tr.steps[0].to_json() == {
        "stepType": "replace", "from": 2, "to": 4, "slice": {"content": [t("XY")], "openStart": 0, "openEnd": 0}, "structure": False,
    }
    tr = Transform(D2).replace(3, 3, sl([ul(li(p("x")))], 0, 3))
    s = tr.steps[0].to_json()
    # The rest of the paragraph (4..6) moves into the new paragraph, after
    # the 5 positions placed in front of it (close, open list, item, paragraph, "x").
    assert (s["from"], s["to"], s["gapFrom"], s["gapTo"], s["insert"]) == (3, 7, 3, 6, 5)


def nest(inner, levels):
    for _ in range(levels):
        inner = bq(inner)
    return inner


@pytest.mark.parametrize("op", ["replace", "replace_range"])
def test_result_deeper_than_a_document_can_be_is_refused(op):
    d = structure_doc(nest(p("a"), 12))
    pos = 14  # inside the innermost paragraph
    assert d.resolve(pos).parent.type.name == "paragraph"
    tr = getattr(Transform(d), op)(pos, pos, sl([nest(p("x"), 50)]))
    assert tr.steps == [] and tr.doc == d


# ------------------------------------------------------------------ range operations


@pytest.mark.parametrize(
    "start, frm, to, expected",
    [
        # The whole content of a paragraph: the paragraph stays, emptied.
        (D2, 1, 6, structure_doc(p(), p("world"))),
        # The whole content of a quote, which needs content: the quote goes.
        (structure_doc(bq(p("a")), p("b")), 1, 4, structure_doc(p("b"))),
        # From the start of one textblock to the start of the next: the first goes whole.
        (D2, 1, 8, structure_doc(p("world"))),
        # Inside one paragraph.
        (D2, 2, 4, structure_doc(p("hlo"), p("world"))),
        # Across blocks into a quote: the rest of the quoted paragraph joins the first.
        (structure_doc(p("ab"), bq(p("cd"))), 2, 6, structure_doc(p("acd"))),
    ],
)
def test_delete_range(start, frm, to, expected):
    check(Transform(start).delete_range(frm, to), expected)


@pytest.mark.parametrize("empty", [sl([]), Slice(Fragment(), 0, 0)])
def test_replace_range_with_an_empty_slice_deletes_like_delete_range(empty):
    a = Transform(D2).replace_range(1, 8, empty)
    b = Transform(D2).delete_range(1, 8)
    assert a.doc == b.doc and [s.to_json() for s in a.steps] == [s.to_json() for s in b.steps]


@pytest.mark.parametrize(
    "start, frm, to, slice_, expected",
    [
        # Inline content over a paragraph's whole content: one plain step.
        (D2, 1, 6, sl([t("new")]), structure_doc(p("new"), p("world"))),
        # A defining heading open on both sides replaces the paragraph it lands in.
        (D2, 1, 6, sl([h("H")], 1, 1), structure_doc(h("H"), p("world"))),
        # A paragraph open on both sides keeps the list item around it.
        (structure_doc(ul(li(p("ab")))), 3, 5, sl([p("X")], 1, 1), structure_doc(ul(li(p("X"))))),
        # Blocks over a partly covered paragraph.
        (D2, 3, 3, sl([p("A"), p("B")], 1, 1), structure_doc(p("heA"), p("Bllo"), p("world"))),
    ],
)
def test_replace_range(start, frm, to, slice_, expected):
    check(Transform(start).replace_range(frm, to, slice_), expected)


def test_replace_range_trivial_fit_is_one_plain_step():
    tr = Transform(D2).replace_range(1, 6, sl([t("new")]))
    assert [s.to_json()["structure"] for s in tr.steps] == [False] and kinds(tr) == ["replace"]


def test_replace_range_open_deeper_than_its_content_changes_nothing():
    tr = Transform(D2).replace_range(1, 6, sl([t("abc")], 2, 0))
    assert tr.steps == []


@pytest.mark.parametrize(
    "pos, n, expected",
    [
        (1, HR, structure_doc(HR, p("hello"), p("world"))),  # start of a paragraph: before it
        (6, HR, structure_doc(p("hello"), HR, p("world"))),  # end of a paragraph: after it
        (3, img(), structure_doc(p("he", img(), "llo"), p("world"))),  # inline: the point is kept
    ],
)
def test_replace_range_with(pos, n, expected):
    check(Transform(D2).replace_range_with(pos, pos, load(S, n, fill=True)), expected)


# ------------------------------------------------------------------ marks


def test_add_mark_one_step_per_inline_node_and_none_where_present():
    d = structure_doc(p(t("ab"), t("cd", "strong"), t("ef", "em")))
    tr = Transform(d).add_mark(1, 7, S.mark("em"))
    assert [(s.to_json()["from"], s.to_json()["to"]) for s in tr.steps] == [(1, 3), (3, 5)]
    check(tr, structure_doc(p(t("ab", "em"), t("cd", "em", "strong"), t("ef", "em"))))


def test_add_mark_removes_excluded_marks_first():
    d = structure_doc(p(t("ab", "em"), t("cd", "strong")))
    tr = Transform(d).add_mark(1, 5, S.mark("code"))
    assert kinds(tr) == ["removeMark", "removeMark", "addMark", "addMark"]
    check(tr, structure_doc(p(t("abcd", "code"))))


def test_add_mark_where_the_parent_forbids_it_keeps_the_excluded_marks():
    # code_block allows no marks: its text keeps what it has, nothing is recorded.
    d = structure_doc(el("code_block", "xy"), p(t("ab", "em")))
    tr = Transform(d).add_mark(0, 9, S.mark("code"))
    check(tr, structure_doc(el("code_block", "xy"), p(t("ab", "code"))))
    assert kinds(tr) == ["removeMark", "addMark"]


@pytest.mark.parametrize(
    "content, expected_ranges, expected",
    [
        # One mark running over three nodes with different other marks: one step.
        ([t("a", "em"), t("b", "em", "strong"), t("c", "em")], [(1, 4)], p("a", t("b", "strong"), "c")),
        # A node without it in between: two steps.
        ([t("a", "em"), t("b"), t("c", "em")], [(1, 2), (3, 4)], p("abc")),
    ],
)
def test_remove_mark_merges_consecutive_nodes(content, expected_ranges, expected):
    tr = Transform(structure_doc(p(*content))).remove_mark(0, 5, S.mark("em"))
    assert [(s.to_json()["from"], s.to_json()["to"]) for s in tr.steps] == expected_ranges
    check(tr, structure_doc(expected))


@pytest.mark.parametrize(
    "which, expected",
    [
        (None, p("abc")),
        ("link-type", p(t("a", "em"), "bc")),
    ],
)
def test_remove_mark_all_or_by_type(which, expected):
    d = structure_doc(p(t("a", "em"), {"type": "text", "text": "b", "marks": [{"type": "link", "attrs": {"href": "x"}}]},
              {"type": "text", "text": "c", "marks": [{"type": "link", "attrs": {"href": "y"}}]}))
    arg = None if which is None else S.marks["link"]
    tr = Transform(d).remove_mark(0, 5, arg)
    check(tr, structure_doc(expected))


def test_node_marks():
    d = structure_doc(p(img()))
    tr = Transform(d).add_node_mark(1, S.mark("em")).add_node_mark(1, S.mark("em"))
    assert kinds(tr) == ["addNodeMark"]  # the second finds the mark present
    tr.add_node_mark(1, S.mark("strong")).remove_node_mark(1, S.marks["em"])
    check(tr, structure_doc(p({"type": "image", "marks": [{"type": "strong"}]})))
    tr.add_node_mark(9, S.mark("em"))  # no node there: nothing, no error
    assert len(tr.steps) == 3


def test_remove_node_mark_by_type_goes_last_first():
    d = structure_doc(p({"type": "image", "marks": [{"type": "link", "attrs": {"href": "a"}}]}))
    tr = Transform(d).remove_node_mark(1, S.marks["link"])
    check(tr, structure_doc(p(img())))
    assert kinds(tr) == ["removeNodeMark"]


# ------------------------------------------------------------------ markup and attributes


@pytest.mark.parametrize(
    "pos, kwargs, expected, steps",
    [
        # A new type starts from its defaults.
        (0, {"node_type": NT["heading"]}, structure_doc(h("hello"), p("world")), 1),
        (0, {"node_type": NT["heading"], "attrs": {"level": 3}}, structure_doc(h("hello", level=3), p("world")), 1),
        # Content the new type does not take: nothing.
        (0, {"node_type": NT["bullet_list"]}, D2, 0),
        # Nothing at the position: nothing.
        (99, {"node_type": NT["heading"]}, D2, 0),
    ],
)
def test_set_node_markup(pos, kwargs, expected, steps):
    tr = Transform(D2).set_node_markup(pos, **kwargs)
    check(tr, expected)
    assert len(tr.steps) == steps


def test_set_node_markup_keeps_attributes_when_only_marks_change():
    d = structure_doc(h("x", level=4))
    tr = Transform(d).set_node_markup(0, marks=[])
    check(tr, structure_doc(h("x", level=4)))


def test_set_node_markup_on_a_leaf_replaces_it_and_refuses_a_type_needing_content():
    d = structure_doc(HR, p("a"))
    check(Transform(d).set_node_markup(0, node_type=NT["paragraph"]), structure_doc(p(), p("a")))
    tr = Transform(d).set_node_markup(0, node_type=NT["list_item"])
    assert tr.steps == []


def test_deeply_nested_attribute_value_is_refused():
    value = 1
    for _ in range(130):
        value = [value]
    tr = Transform(D2)
    try:
        tr.set_doc_attribute("x", value)
    except ValueError:
        return  # the conversion refused it first
    assert tr.steps == []
    Node.from_json(S, tr.doc.to_json())


# ------------------------------------------------------------------ block types


def test_set_block_type_changes_every_textblock_at_mapped_positions():
    d = structure_doc(p("a"), bq(p("b")), p("c"))
    tr = Transform(d).set_block_type(0, 10, NT["heading"])
    assert kinds(tr) == ["replaceAround"] * 3
    check(tr, structure_doc(h("a"), bq(h("b")), h("c")))


def test_set_block_type_gives_defaults_and_skips_blocks_that_cannot_change():
    d = structure_doc(ul(li(p("a"))), h("b", level=2))
    tr = Transform(d).set_block_type(0, 10, NT["heading"])
    # A list item must start with a paragraph.
    check(tr, structure_doc(ul(li(p("a"))), h("b")))


def test_set_block_type_to_pre_turns_line_breaks_into_newlines():
    d = structure_doc(p(t("a", "em"), BR, "b"))
    tr = Transform(d).set_block_type(1, 1, NT["code_block"])
    check(tr, structure_doc(el("code_block", "a\nb")))


def test_set_block_type_from_pre_turns_newlines_into_line_breaks():
    d = structure_doc(el("code_block", "a\nb\r\nc"))
    tr = Transform(d).set_block_type(1, 1, NT["paragraph"])
    check(tr, structure_doc(p("a", BR, "b", BR, BR, "c")))


def test_newline_conversion_reaches_nested_textblocks():
    d = structure_doc(bq(el("code_block", "a\nb")))
    tr = Transform(d).set_block_type(2, 2, NT["paragraph"])
    check(tr, structure_doc(bq(p("a", BR, "b"))))


# ------------------------------------------------------------------ clear_incompatible and join


def test_clear_incompatible_deletes_children_and_marks_the_type_rejects():
    d = structure_doc(p(t("a", "em"), img(), t("b")))
    tr = Transform(d).clear_incompatible(0, NT["code_block"], True)
    check(tr, structure_doc(p("ab")))
    assert kinds(tr)[0] == "removeMark"  # marks go before any deletion


@pytest.mark.parametrize(
    "text, type_, clear, expected",
    [
        ("a\r\nb", "paragraph", True, "a  b"),
        ("é😀\nx", "paragraph", True, "é😀 x"),
        ("a\nb", "paragraph", False, "a\nb"),
        ("a\nb", "code_block", True, "a\nb"),  # "pre" keeps them
    ],
)
def test_clear_incompatible_newlines(text, type_, clear, expected):
    tr = Transform(structure_doc(p(text))).clear_incompatible(0, NT[type_], clear)
    assert tr.doc.child(0).text_content == expected


def test_clear_incompatible_fills_required_content_and_ignores_leaves():
    d = structure_doc(bq(HR), HR)
    tr = Transform(d).clear_incompatible(0, NT["note"], False)
    # the rule goes, and the heading that a note needs is added at the end
    check(tr, structure_doc(bq(h()), HR))
    assert kinds(tr) == ["replace", "replace"]
    assert Transform(d).clear_incompatible(3, NT["note"], True).steps == []


def test_join_two_paragraphs_is_one_structure_step():
    tr = Transform(D2).join(7)
    assert [s.to_json() for s in tr.steps] == [
        {"stepType": "replace", "from": 6, "to": 8, "slice": {"content": [], "openStart": 0, "openEnd": 0}, "structure": True}
    ]
    check(tr, structure_doc(p("helloworld")))


def test_join_cleans_the_following_node_for_the_type_before():
    # title takes text only and is not "pre": the image goes, the newline
    # becomes a space, marks stay.
    d = structure_doc(el("title", "a"), p(t("b", "em"), img(), "c\nd"))
    tr = Transform(d).join(3)
    check(tr, structure_doc(el("title", "a", t("b", "em"), "c d")))


def test_join_into_pre_block_turns_line_breaks_into_newlines():
    d = structure_doc(el("code_block", "a"), p("b", BR, "c"))
    check(Transform(d).join(3), structure_doc(el("code_block", "ab\nc")))


def test_join_into_block_taking_line_breaks_turns_newlines_into_them():
    d = structure_doc(p("a"), el("code_block", "b\nc"))
    check(Transform(d).join(3), structure_doc(p("ab", BR, "c")))


@pytest.mark.parametrize("pos, depth", [(0, 1), (1, 5), (99, 1), (3, 1)])
def test_join_where_nothing_joins_changes_nothing(pos, depth):
    assert Transform(D2).join(pos, depth).steps == []


# ------------------------------------------------------------------ lift, wrap, split


def test_lift_only_paragraph_of_a_list_item_out_of_the_list():
    d = structure_doc(ul(li(p("a"))))
    tr = Transform(d).lift(block_range(d, 3), 0)
    s = tr.steps[0].to_json()
    assert (s["from"], s["to"], s["gapFrom"], s["gapTo"], s["insert"]) == (0, 7, 2, 5, 0)
    check(tr, structure_doc(p("a")))


def test_lift_middle_item_splits_the_list():
    d = structure_doc(ul(li(p("a")), li(p("b")), li(p("c"))))
    r = block_range(d, 8)  # the middle item's paragraph
    tr = Transform(d).lift(r, fw.lift_target(r))
    check(tr, structure_doc(ul(li(p("a"))), p("b"), ul(li(p("c")))))


def test_wrap():
    tr = Transform(D2).wrap(block_range(D2, 1), [NT["blockquote"]])
    assert tr.steps[0].to_json()["insert"] == 1
    check(tr, structure_doc(bq(p("hello")), p("world")))
    # An invalid nest (a paragraph cannot hold a blockquote): nothing.
    assert Transform(D2).wrap(block_range(D2, 1), [NT["paragraph"], NT["blockquote"]]).steps == []
    # More wrappers than a document can nest: nothing.
    assert Transform(D2).wrap(block_range(D2, 1), [NT["blockquote"]] * (DOC_DEPTH_LIMIT + 1)).steps == []


def test_split():
    check(Transform(D2).split(3), structure_doc(p("he"), p("llo"), p("world")))
    d = structure_doc(ul(li(p("ab"))))
    check(Transform(d).split(4, 2), structure_doc(ul(li(p("a")), li(p("b")))))
    check(Transform(D2).split(6, 1, [NT["heading"]]), structure_doc(p("hello"), h(), p("world")))
    check(Transform(d).split(4, 2, [NT["list_item"]]), structure_doc(ul(li(p("a")), li(p("b")))))


@pytest.mark.parametrize(
    "pos, depth, message",
    [(99, 1, 'ApplyFailed("RangeError { pos: 99 }")'), (3, 5, 'ApplyFailed("Invalid resolve")')],
)
def test_split_failure(pos, depth, message):
    tr = Transform(D2)
    with pytest.raises(ValueError) as e:
        tr.split(pos, depth)
    assert str(e.value) == message and tr.steps == []


# ------------------------------------------------------------------ invariants under random edits


BLOCKS = [p("ab"), p(t("c", "em"), BR, "d"), bq(p("e"), p("fg")), ul(li(p("h")), li(p("i"), p("j"))),
          el("code_block", "k\nl"), HR, h("m")]


@st.composite
def edits(draw):
    d = structure_doc(*draw(st.lists(st.sampled_from(BLOCKS), min_size=1, max_size=4)))
    size = d.content.size + 2
    ops = draw(st.lists(st.tuples(st.integers(0, 13), st.integers(0, size), st.integers(0, size),
                                  st.sampled_from(BLOCKS), st.integers(0, 2)), max_size=5))
    return d, ops


@given(edits())
def test_random_edits_keep_the_document_valid_and_replayable(case):
    d, ops = case
    tr = Transform(d)
    for op, a, b, blk, k in ops:
        a, b = min(a, b), max(a, b)
        other = structure_doc(blk)
        piece = other.slice(min(k, other.content.size), other.content.size)
        cur = tr.doc
        if op == 0:
            tr.replace(a, b, piece)
        elif op == 1:
            tr.replace_range(a, b, piece)
        elif op == 2:
            tr.delete_range(a, b)
        elif op == 3:
            tr.replace_range_with(a, a, load(S, blk, fill=True))
        elif op == 4:
            tr.add_mark(a, b, S.mark("code" if k else "em"))
        elif op == 5:
            tr.remove_mark(a, b, None)
        elif op == 6:
            tr.set_block_type(a, b, NT[["paragraph", "heading", "code_block"][k]])
        elif op == 7:
            tr.join(a, k)
        elif op == 8:
            try:
                tr.split(a, k)
            except ValueError:
                pass
        elif op in (9, 10):
            try:
                r = cur.resolve(a).block_range(cur.resolve(b))
            except ValueError:
                r = None
            if r is not None and op == 9:
                target = fw.lift_target(r)
                if target is not None:
                    tr.lift(r, target)
            elif r is not None:
                w = fw.find_wrapping(r, NT["blockquote"])
                if w is not None:
                    tr.wrap(r, w)
        elif op == 11:
            tr.clear_incompatible(a, NT[["paragraph", "code_block", "blockquote"][k]], bool(k))
        elif op == 12:
            tr.set_node_markup(a, NT[["paragraph", "heading", "horizontal_rule"][k]])
        else:
            tr.insert(a, piece.content)
    check_replay(tr)
