"""The ResolvedPos class: a position's depth, offsets and indices at every
level, its text form, the nodes around it, positions that do not resolve,
shared depth, marks at and across positions, and block ranges."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

from folioweave_rs import Node, Schema
from support import ABC_DE, MODEL, MODEL_SPEC, QUOTED_AB_CD, bq, doc, img, link, p, text

FLAT = ABC_DE  # paragraphs at 0 and 5; content size 9
QUOTE = QUOTED_AB_CD  # content size 10

# Per depth d: (node type, index, index_after, start, end, before, after).
ROWS = [
    (FLAT, 0, 0, 0, ":0", [("doc", 0, 0, 0, 9, None, None)]),
    (FLAT, 1, 1, 0, "paragraph_0:0", [("doc", 0, 1, 0, 9, None, None), ("paragraph", 0, 0, 1, 4, 0, 5)]),
    (FLAT, 2, 1, 1, "paragraph_0:1", [("doc", 0, 1, 0, 9, None, None), ("paragraph", 0, 1, 1, 4, 0, 5)]),
    (FLAT, 5, 0, 0, ":5", [("doc", 1, 1, 0, 9, None, None)]),
    (FLAT, 6, 1, 0, "paragraph_1:0", [("doc", 1, 2, 0, 9, None, None), ("paragraph", 0, 0, 6, 8, 5, 9)]),
    (FLAT, 7, 1, 1, "paragraph_1:1", [("doc", 1, 2, 0, 9, None, None), ("paragraph", 0, 1, 6, 8, 5, 9)]),
    (FLAT, 9, 0, 0, ":9", [("doc", 2, 2, 0, 9, None, None)]),
    (QUOTE, 5, 1, 0, "blockquote_0:4",
     [("doc", 0, 1, 0, 10, None, None), ("blockquote", 1, 1, 1, 9, 0, 10)]),
    (QUOTE, 7, 2, 1, "blockquote_0/paragraph_1:1",
     [("doc", 0, 1, 0, 10, None, None), ("blockquote", 1, 2, 1, 9, 0, 10), ("paragraph", 0, 1, 6, 8, 5, 9)]),
    (QUOTE, 10, 0, 0, ":10", [("doc", 1, 1, 0, 10, None, None)]),
]


@pytest.mark.parametrize("root, pos, depth, text_offset, text, per_depth", ROWS)
def test_resolved_positions(root, pos, depth, text_offset, text, per_depth):
    r = root.resolve(pos)
    assert (r.pos, r.depth, r.text_offset) == (pos, depth, text_offset)
    assert r.parent_offset == pos - r.start(depth)
    assert (str(r), repr(r)) == (text, f"<ResolvedPos {text}>")
    got = [
        (r.node(d).type.name, r.index(d), r.index_after(d), r.start(d), r.end(d), r.before(d), r.after(d))
        for d in range(depth + 1)
    ]
    assert got == per_depth
    assert r.index() == r.index(None) == r.index(depth) and r.index_after() == r.index_after(depth)
    assert r.parent == r.node(depth) and r.doc == root
    # One level below the position: start is just inside the child, before and after are pos itself.
    assert (r.before(depth + 1), r.after(depth + 1)) == (pos, pos)
    for d in range(depth + 1):
        assert r.pos_at_index(0, d) == r.start(d)
        assert r.pos_at_index(10**18, d) == r.end(d)
    assert r.pos_at_index(0, None) == r.start(depth)


texts = st.text(alphabet="ab\u00e9\U0001F600", min_size=1, max_size=4)
paragraphs = st.lists(texts, max_size=2).map(lambda ts: p(*ts))
blocks = st.recursive(paragraphs, lambda inner: st.lists(inner, min_size=1, max_size=3).map(
    lambda bs: bq(*bs)), max_leaves=6)
documents = st.lists(blocks, min_size=1, max_size=3).map(lambda bs: doc(*bs, schema=MODEL))


@given(documents)
def test_every_position_resolves_consistently(root):
    size = root.content.size
    for pos in range(size + 1):
        r = root.resolve(pos)
        depth = r.depth
        assert all(r.start(d) <= pos <= r.end(d) for d in range(depth + 1))
        assert r.parent_offset == pos - r.start(depth)
        assert r.pos_at_index(r.index(), None) + r.text_offset == pos
        assert str(r).count("/") == max(depth - 1, 0) and str(r).endswith(f":{r.parent_offset}")
        assert r.parent == r.node(depth) and not r.parent.is_text
        if r.text_offset:
            try:
                before, after = r.node_before, r.node_after
            except ValueError:  # between the halves of a surrogate pair
                continue
            assert before.text + after.text == r.parent.child(r.index()).text
    assert str(root.resolve(size + 1)) == f"invalid:{size + 1}"


@pytest.mark.parametrize("root, pos, depth", [(FLAT, 0, 0), (FLAT, 2, 1), (QUOTE, 7, 2)])
def test_depth_bounds(root, pos, depth):
    r = root.resolve(pos)
    for call in (r.node, r.index, r.index_after, r.end, lambda d: r.pos_at_index(0, d)):
        with pytest.raises(ValueError, match=rf"^Depth {depth + 1} out of range \(at most {depth}\)$"):
            call(depth + 1)
    assert r.start(depth + 1) > r.start(depth)
    for call in (r.start, r.before, r.after):
        with pytest.raises(ValueError, match=rf"^Depth {depth + 2} out of range \(at most {depth + 1}\)$"):
            call(depth + 2)
    with pytest.raises(OverflowError):
        r.node(-1)
    with pytest.raises(TypeError, match="argument 'depth'"):
        r.start(None)


def test_start_one_level_below():
    # Inside the text of the second paragraph: the text child starts at 6.
    assert QUOTE.resolve(7).start(3) == 7
    assert FLAT.resolve(5).start(1) == 6


@pytest.mark.parametrize(
    "pos, before, after",
    [(0, None, 'paragraph("abc")'), (1, None, '"abc"'), (2, '"a"', '"bc"'), (4, '"abc"', None),
     (5, 'paragraph("abc")', 'paragraph("de")'), (9, 'paragraph("de")', None)],
)
def test_nodes_around(pos, before, after):
    r = FLAT.resolve(pos)
    assert (str(r.node_before) if r.node_before else None, str(r.node_after) if r.node_after else None) == (
        before,
        after,
    )


@pytest.mark.parametrize(
    "r",
    [FLAT.resolve(10), FLAT.resolve(2**64 - 1), Node.from_json(MODEL, text("abc")).resolve(1)],
    ids=["past-end", "huge", "text-root"],
)
def test_positions_that_do_not_resolve(r):
    root = r.doc
    assert str(r) == f"invalid:{r.pos}"
    assert (r.depth, r.parent_offset, r.text_offset) == (0, 0, 0)
    assert r.parent == root and r.node(7) == root
    assert (r.index(), r.index(3), r.index_after(3), r.start(9), r.end(9), r.pos_at_index(5, 9)) == (0,) * 6
    assert (r.before(4), r.after(4), r.node_before, r.node_after) == (None,) * 4
    assert (r.shared_depth(0), r.marks(), r.marks_across(FLAT.resolve(0)), r.block_range()) == (0, [], None, None)
    assert r.same_parent(r) is False and FLAT.resolve(0).same_parent(r) is False


def test_position_keeps_its_document():
    r = doc(p("xyz"), schema=Schema(MODEL_SPEC)).resolve(2)
    # Schema and document objects are gone; the position still answers.
    assert (str(r), str(r.parent), r.end(1)) == ("paragraph_0:1", 'paragraph("xyz")', 4)


def test_shared_depth_and_same_parent():
    r = FLAT.resolve(2)
    assert (r.shared_depth(3), r.shared_depth(7), r.shared_depth(10**6)) == (1, 0, 0)
    assert QUOTE.resolve(7).shared_depth(3) == 1
    assert r.same_parent(FLAT.resolve(4)) and not r.same_parent(FLAT.resolve(7))
    # Other documents: only where the parents' contents start counts.
    assert r.same_parent(QUOTE.resolve(1)) and not r.same_parent(QUOTE.resolve(2))


def test_max_min_make_new_objects():
    a, b = FLAT.resolve(2), FLAT.resolve(7)
    assert (a.max(b).pos, a.min(b).pos, b.max(a).pos, b.min(a).pos) == (7, 2, 7, 2)
    same = a.max(a)
    assert same.pos == a.pos and same != a and not (same == a)
    assert a.max(FLAT.resolve(2)).doc == FLAT
    with pytest.raises(TypeError, match="argument 'other'"):
        a.max(2)
    assert hash(a) != hash(same)


LINK = link("u")
MARKED = doc(
    p(text("ab", "strong"), text("cd", LINK), "ef"),
    p(),
    p(text("x", LINK), img(LINK)),
    p(text("y", LINK)),
    schema=MODEL,
)
# A text carrying an inclusive and a non-inclusive mark: only the latter ends with it.
BOTH = doc(p(text("ab", LINK, "strong"), "c"), schema=MODEL)


@pytest.mark.parametrize(
    "root, pos, marks",
    [
        (MARKED, 0, []),  # before a block without marks
        (MARKED, 1, ["strong"]),  # start of the content: the first child's marks
        (MARKED, 2, ["strong"]),
        (MARKED, 3, ["strong"]),  # inclusive mark before the position
        (MARKED, 4, ["link"]),  # inside the text
        (MARKED, 5, []),  # non-inclusive link ends here
        (MARKED, 7, []),
        (MARKED, 9, []),  # empty paragraph
        (MARKED, 12, ["link"]),  # the image after the position carries the link too
        (MARKED, 15, ["link"]),  # start of content: kept whole even though not inclusive
        (MARKED, 16, []),  # end of content: non-inclusive marks go
        (BOTH, 1, ["strong", "link"]),  # start of the parent: all kept
        (BOTH, 2, ["strong", "link"]),  # inside the text
        (BOTH, 3, ["strong"]),  # after it: the link is not inclusive
    ],
)
def test_marks(root, pos, marks):
    got = root.resolve(pos).marks()
    assert [m.type.name for m in got] == marks
    assert all(m.type.name != "link" or m.attrs == {"href": "u"} for m in got)


@pytest.mark.parametrize("pos, marks", [(0, None), (1, ["strong"]), (3, ["link"]), (7, None), (12, ["link"])])
def test_marks_across(pos, marks):
    r = MARKED.resolve(pos)
    for end in (MARKED.resolve(0), MARKED.resolve(17), FLAT.resolve(9)):
        got = r.marks_across(end)
        assert (None if got is None else [m.type.name for m in got]) == marks
    assert r.marks_across(MARKED.resolve(99)) is None
    with pytest.raises(TypeError, match="argument 'end'"):
        r.marks_across(None)


# (document, position, other or None, (depth, from_pos, to_pos, start, end, start_index, end_index, parent))
BLOCK_RANGES = [
    (FLAT, 2, 7, (0, 2, 7, 0, 9, 0, 2, "doc")),
    (FLAT, 7, 2, (0, 2, 7, 0, 9, 0, 2, "doc")),
    (FLAT, 2, None, (0, 2, 2, 0, 5, 0, 1, "doc")),
    (FLAT, 2, 2, (0, 2, 2, 0, 5, 0, 1, "doc")),
    (FLAT, 2, 3, (0, 2, 3, 0, 5, 0, 1, "doc")),
    (FLAT, 5, None, (0, 5, 5, 5, 5, 1, 1, "doc")),
    (FLAT, 2, 50, (0, 2, 2, 0, 5, 0, 1, "doc")),  # other does not resolve: ignored
    (QUOTE, 2, 7, (1, 2, 7, 1, 9, 0, 2, "blockquote")),
    (QUOTE, 2, 10, (0, 2, 10, 0, 10, 0, 1, "doc")),
]


@pytest.mark.parametrize("root, pos, other, expected", BLOCK_RANGES)
def test_block_range(root, pos, other, expected):
    r = root.resolve(pos)
    rng = r.block_range(None if other is None else root.resolve(other))
    got = (rng.depth, rng.from_pos, rng.to_pos, rng.start, rng.end, rng.start_index, rng.end_index, rng.parent.type.name)
    assert got == expected
    assert (rng.from_.pos, rng.to.pos, rng.from_.doc) == (rng.from_pos, rng.to_pos, root)


def test_block_range_needs_a_position():
    assert FLAT.resolve(10).block_range(FLAT.resolve(2)) is None
    with pytest.raises(TypeError, match="argument 'other'"):
        FLAT.resolve(2).block_range(2)


