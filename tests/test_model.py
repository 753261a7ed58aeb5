"""The document model through its Python faces: UTF-16 positions, cutting,
mark-set order, resolved positions and the replace algorithm."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

import folioweave_rs as fw
from support import text

SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block"},
        "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}}},
        "blockquote": {"content": "block+", "group": "block"},
        "text": {"group": "inline"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {}}},
    },
    "marks": {
        "link": {"attrs": {"href": {}}, "inclusive": False},
        "em": {},
        "strong": {},
        "code": {"excludes": "_"},
    },
}
# Node type indices follow the declaration order above.
PARAGRAPH, BLOCKQUOTE = 1, 3

GRIN, GRIN2 = "\U0001F600", "\U0001F601"  # two UTF-16 units each
SPLIT_MSG = "Can't split in the middle of a character"


@pytest.fixture(scope="module")
def schema():
    return fw.Schema(SPEC)


def para(*content):
    return {"type": "paragraph", "content": list(content)} if content else {"type": "paragraph"}


def quote(*blocks):
    return {"type": "blockquote", "content": list(blocks)}


def doc(*blocks):
    return {"type": "doc", "content": list(blocks)}


def link(href):
    return {"type": "link", "attrs": {"href": href}}


@pytest.fixture
def make(schema):
    return lambda js: fw.Node.from_json(schema, js)


def u16(s):
    return len(s.encode("utf-16-le")) // 2


# ---------------------------------------------------------------- UTF-16 text


@pytest.mark.parametrize(
    "s, a, b, expected",
    [
        ("abc", 0, 3, "abc"),
        ("abc", 1, 2, "b"),
        ("abc", 2, 1, ""),
        ("abc", 5, 9, ""),
        ("\u00e9a", 1, 2, "a"),  # two UTF-8 bytes, one unit
        (f"a{GRIN}b", 1, 3, GRIN),
        (f"a{GRIN}b", 3, 10, "b"),
        (f"a{GRIN}b", 2, 3, SPLIT_MSG),
        (f"a{GRIN}b", 0, 2, SPLIT_MSG),
    ],
)
def test_text_cut_counts_utf16_units(make, s, a, b, expected):
    node = make(text(s))
    assert node.node_size == u16(s)
    if expected == SPLIT_MSG:
        with pytest.raises(ValueError, match=SPLIT_MSG):
            node.cut(a, b)
    else:
        assert node.cut(a, b).text == expected


@given(st.text(alphabet=st.sampled_from(["a", "\u00e9", "\u4e2d", GRIN]), min_size=1, max_size=12), st.data())
def test_text_cut_matches_utf16_slicing(schema, s, data):
    node = fw.Node.from_json(schema, text(s))
    n = u16(s)
    a = data.draw(st.integers(0, n + 2))
    b = data.draw(st.integers(0, n + 2))
    units = s.encode("utf-16-le")
    end = min(b, n)

    def inside_pair(k):
        return 0 < k < n and 0xDC00 <= int.from_bytes(units[2 * k : 2 * k + 2], "little") <= 0xDFFF

    if a >= end:
        assert node.cut(a, b).text == ""
    elif inside_pair(a) or inside_pair(end):
        with pytest.raises(ValueError, match=SPLIT_MSG):
            node.cut(a, b)
    else:
        assert node.cut(a, b).text == units[2 * a : 2 * end].decode("utf-16-le")


def test_text_between_walks_blocks_and_refuses_surrogate_halves(make):
    d = make(doc(para(text("abc")), para(text("de"))))
    assert d.text_between(0, 9, "\n") == "abc\nde"
    assert d.text_between(0, 9) == "abcde"
    assert d.text_between(2, 7, "|") == "bc|d"
    assert d.text_between(2, 6, "|") == "bc|"
    assert d.text_between(7, 2, "|") == ""
    g = make(doc(para(text(f"a{GRIN}"))))
    with pytest.raises(ValueError, match=SPLIT_MSG):
        g.text_between(0, 3)


# ---------------------------------------------------------------- cutting


@pytest.mark.parametrize(
    "a, b, expected",
    [
        (0, 9, 'doc(paragraph("abc"), paragraph("de"))'),
        (0, 100, 'doc(paragraph("abc"), paragraph("de"))'),
        (2, 7, 'doc(paragraph("bc"), paragraph("d"))'),
        (2, 5, 'doc(paragraph("bc"))'),  # the paragraph keeps its closing
        (5, 5, "doc"),
        (4, 5, "doc(paragraph)"),
        (1, 4, 'doc(paragraph("abc"))'),
    ],
)
def test_cut_keeps_the_edges_of_partly_covered_nodes(make, a, b, expected):
    d = make(doc(para(text("abc")), para(text("de"))))
    assert str(d.cut(a, b)) == expected


def test_cut_of_an_element_inside_its_content(make):
    p = make(para(text("abc")))
    assert str(p.cut(1)) == 'paragraph("bc")'
    assert p.cut(0, 3) == p
    assert p.cut(0, 10) == p


# ---------------------------------------------------------------- fragments


def test_fragment_joins_text_with_equal_marks(make):
    a, b = make(text("ab", "em")), make(text("c", "em"))
    plain = make(text("d"))
    assert fw.Fragment.from_([a, b]).child_count == 1
    assert fw.Fragment.from_([a, b]).size == 3
    assert fw.Fragment.from_([a, plain, b]).child_count == 3
    fa, fb = fw.Fragment.from_(a), fw.Fragment.from_(b)
    joined = fa.append(fb)
    assert joined.child_count == 1 and joined.child(0).text == "abc"
    assert fa.add_to_end(b).child_count == 2


@pytest.mark.parametrize(
    "left, right, start, end",
    [
        ([para(text("abc"))], [para(text("abc"))], None, None),
        ([para(text("abc"))], [para(text("abd"))], 3, {"a": 4, "b": 4}),
        ([text("abc")], [text("xbc")], 0, {"a": 1, "b": 1}),
        # whole characters, counted in UTF-16 units, never inside a pair
        ([text(f"{GRIN}a")], [text(f"{GRIN}b")], 2, {"a": 3, "b": 3}),
        ([text(f"a{GRIN}")], [text(f"a{GRIN2}")], 1, {"a": 3, "b": 3}),
        ([text(f"{GRIN}a")], [text(f"{GRIN2}a")], 0, {"a": 2, "b": 2}),
        ([para(text("x")), para()], [para(text("x"))], 3, {"a": 4, "b": 2}),
    ],
)
def test_find_diff_counts_whole_characters(make, left, right, start, end):
    fa = fw.Fragment.from_([make(n) for n in left])
    fb = fw.Fragment.from_([make(n) for n in right])
    assert fa.find_diff_start(fb) == start
    assert fa.find_diff_end(fb) == end


@pytest.mark.parametrize("n", [63, 64, 65, 4095, 4096, 4097])
def test_wide_content_edited_at_block_edges_matches_a_list(make, n):
    # Long child lists are stored in blocks of 64 (and blocks of blocks):
    # cutting, inserting, replacing and appending at and around those edges
    # must agree with a plain list, and never change the original.
    def heading(level):
        return make({"type": "heading", "attrs": {"level": level}})  # size 2

    def levels(node):
        return [c["attrs"]["level"] for c in node.to_json().get("content", [])]

    ids = list(range(n))
    d = make(doc(*({"type": "heading", "attrs": {"level": i}} for i in ids)))
    mark = heading(-1)
    edges = sorted({k for k in (0, 1, 63, 64, 65, 127, 128, 4095, 4096, 4097, n - 1, n) if k <= n})
    for a in edges:
        for b in edges:
            if a <= b:
                cut = d.cut(2 * a, 2 * b)
                assert cut.child_count == b - a and cut.content.size == 2 * (b - a)
                if b - a <= 130:
                    assert levels(cut) == ids[a:b]
        if a < n:
            assert d.child(a).attrs["level"] == a and d.resolve(2 * a).index(0) == a
            assert levels(d.copy(d.content.replace_child(a, mark))) == ids[:a] + [-1] + ids[a + 1 :]
        inserted = d.replace(2 * a, 2 * a, fw.Slice(fw.Fragment.from_array([mark] * 65), 0, 0))
        assert levels(inserted) == ids[:a] + [-1] * 65 + ids[a:]
        if 0 < a < n:  # keeps the first child: the doc needs one
            removed = d.replace(2 * a, 2 * min(n, a + 65), fw.Slice(fw.Fragment.from_(None), 0, 0))
            assert levels(removed) == ids[:a] + ids[a + 65 :]
    for m in (1, 64, 65):
        more = fw.Fragment.from_array([heading(n + i) for i in range(m)])
        assert levels(d.copy(d.content.append(more))) == ids + list(range(n, n + m))
    assert levels(d) == ids


# ---------------------------------------------------------------- marks


def test_mark_sets_follow_rank_and_exclusion(schema):
    em, strong, code = schema.mark("em"), schema.mark("strong"), schema.mark("code")
    names = lambda ms: [m.to_json()["type"] for m in ms]  # noqa: E731
    s = strong.add_to_set([])
    s = em.add_to_set(s)
    assert names(s) == ["em", "strong"]  # rank is declaration order
    s = schema.mark("link", {"href": "a"}).add_to_set(s)
    assert names(s) == ["link", "em", "strong"]
    # a link of other attributes replaces the old one (a type excludes itself)
    s2 = schema.mark("link", {"href": "b"}).add_to_set(s)
    assert [m.to_json()["attrs"] for m in s2][0] == {"href": "b"} and len(s2) == 3
    # code excludes everything; nothing enters beside it
    only = code.add_to_set(s)
    assert names(only) == ["code"]
    assert names(strong.add_to_set(only)) == ["code"]
    assert names(em.add_to_set(s)) == names(s)
    twice = [em, strong, em]
    assert names(em.remove_from_set(twice)) == ["strong", "em"]
    assert names(code.remove_from_set(twice)) == ["em", "strong", "em"]


# ---------------------------------------------------------------- content checks


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda make, s: make(doc(para(text("a")))), None),
        (lambda make, s: make({"type": "doc", "content": [text("a")]}), "Invalid content for node doc"),
        # the node's own content is judged before its children's
        (
            lambda make, s: make({"type": "doc", "content": [text("a"), para(quote(para()))]}),
            "Invalid content for node doc",
        ),
        (lambda make, s: make(doc(para(quote(para())))), "Invalid content for node paragraph"),
        (
            lambda make, s: make(text("a")).mark([s.mark("strong"), s.mark("em")]),
            "Invalid collection of marks for node text",
        ),
        (
            lambda make, s: make(para()).copy(fw.Fragment.from_(make(text("a")).mark([s.mark("em"), s.mark("em")]))),
            "Invalid collection of marks for node text",
        ),
    ],
)
def test_check(schema, make, build, message):
    node = build(make, schema)
    if message is None:
        assert node.check() is None
    else:
        with pytest.raises(ValueError, match=f"^{message}$"):
            node.check()


def test_content_queries(schema, make):
    d = make(doc(para(text("ab"))))
    heading = make({"type": "heading", "content": [text("h")]})
    assert d.can_replace(0, 1, fw.Fragment.from_(heading))
    assert not d.can_replace(0, 1)  # doc needs at least one block
    assert not d.can_replace(0, 1, fw.Fragment.from_(make(text("x"))))
    assert not d.can_replace(0, 2, fw.Fragment.from_(heading))  # `to` beyond the children
    assert d.can_replace_with(0, 1, schema.nodes["heading"])
    assert not d.can_replace_with(0, 1, schema.nodes["text"])
    assert d.can_append(make(doc(para())))
    assert make(para(text("a"))).can_append(make(text("b")))
    assert not make(para(text("a"))).can_append(make(quote(para())))
    bad = make({"type": "doc", "content": [text("a"), para()]})
    with pytest.raises(ValueError, match="^Called contentMatchAt on a node with invalid content$"):
        bad.content_match_at(1)


def test_content_checks_refuse_a_type_the_installed_store_does_not_hold(make):
    # In OTHER, "paragraph" has SPEC's paragraph index (1) and "box" an index
    # (6) past SPEC's six node types.
    other = fw.Schema({
        "nodes": {"root": {"content": "box"}, "paragraph": {"content": "text*"}, "t2": {}, "t3": {},
                  "text": {}, "t5": {}, "box": {"content": "paragraph+"}},
        "topNode": "root",
    })
    boxed = fw.Node.from_json(other, {"type": "root", "content": [{"type": "box", "content": [
        {"type": "paragraph", "content": [text("a")]}, {"type": "paragraph", "content": [text("b")]}]}]})
    assert fw.can_join(boxed, 4)
    # Inside a walk of a SPEC document, SPEC's store answers: it has no
    # automaton for "box", so the join between its paragraphs is refused
    # instead of being judged by SPEC's first expression ("block+").
    seen = []
    make(doc(para(text("x")))).descendants(lambda *a: seen.append(fw.can_join(boxed, 4)) or False)
    assert seen == [False]


def test_create_and_fill_completes_required_content(schema, make):
    assert str(schema.nodes["blockquote"].create_and_fill()) == "blockquote(paragraph)"
    assert str(schema.nodes["paragraph"].create_and_fill()) == "paragraph"
    filled = schema.nodes["blockquote"].create_and_fill(None, fw.Fragment.from_(make(text("x"))))
    assert filled is None  # text cannot stand in a quote, whatever comes before it


# ---------------------------------------------------------------- resolve


@pytest.mark.parametrize(
    "pos, depth, parent_offset, text_offset, index, label",
    [
        (0, 0, 0, 0, 0, ":0"),
        (1, 1, 0, 0, 0, "paragraph_0:0"),
        (2, 1, 1, 1, 0, "paragraph_0:1"),
        (5, 0, 5, 0, 1, ":5"),
        (7, 1, 1, 1, 0, "paragraph_1:1"),
        (9, 0, 9, 0, 2, ":9"),
    ],
)
def test_resolve(make, pos, depth, parent_offset, text_offset, index, label):
    rp = make(doc(para(text("abc")), para(text("de")))).resolve(pos)
    assert (rp.depth, rp.parent_offset, rp.text_offset, rp.index()) == (depth, parent_offset, text_offset, index)
    assert str(rp) == label


def test_resolved_levels_are_bounds_checked(make):
    d = make(doc(para(text("abc")), para(text("de"))))
    rp = d.resolve(2)
    assert (rp.start(1), rp.end(1), rp.before(1), rp.after(1)) == (1, 4, 0, 5)
    assert (rp.before(2), rp.after(2), rp.start(2)) == (2, 2, 2)
    assert rp.before(0) is None and rp.after(0) is None
    assert (rp.index_after(1), d.resolve(1).index_after(1)) == (1, 0)
    assert rp.pos_at_index(5, 0) == 9
    assert (rp.shared_depth(7), rp.shared_depth(3)) == (0, 1)
    assert rp.node_before.text == "a" and rp.node_after.text == "bc"
    for bad in (lambda: rp.end(2), lambda: rp.node(2), lambda: rp.index(2), lambda: rp.before(3)):
        with pytest.raises(ValueError):
            bad()
    assert str(d.resolve(10)) == "invalid:10"
    g = make(doc(para(text(f"a{GRIN}b"))))
    with pytest.raises(ValueError, match=SPLIT_MSG):
        g.resolve(3).node_before


def test_marks_at_a_position_drop_non_inclusive_types_at_the_edge(make):
    d = make(doc(para(text("ab", link("x"), "strong"), text("c"))))
    types = lambda rp: [m.to_json()["type"] for m in rp.marks()]  # noqa: E731
    assert types(d.resolve(1)) == ["link", "strong"]  # start of the parent: all kept
    assert types(d.resolve(2)) == ["link", "strong"]  # inside the text
    assert types(d.resolve(3)) == ["strong"]  # after it: link is not inclusive
    e = make(doc(para(text("ab", link("x")))))
    assert types(e.resolve(3)) == []


def test_block_range(make):
    d = make(doc(para(text("abc")), para(text("de"))))
    r = d.resolve(2).block_range(d.resolve(7))
    assert (r.depth, r.start, r.end) == (0, 0, 9)
    r = d.resolve(2).block_range()
    assert (r.depth, r.start, r.end) == (0, 0, 5)


# ---------------------------------------------------------------- replace


@pytest.mark.parametrize(
    "blocks, a, b, expected",
    [
        # deleting across two paragraphs joins them; equal-mark text merges
        ([para(text("abc")), para(text("de"))], 2, 7, [para(text("ae"))]),
        ([para(text("abc", "em")), para(text("de", "em"))], 2, 7, [para(text("ae", "em"))]),
        ([para(text("abc", "em")), para(text("de"))], 2, 7, [para(text("a", "em"), text("e"))]),
        # a heading holds the same content as a paragraph: they join
        ([para(text("ab")), {"type": "heading", "content": [text("cd")]}], 2, 6, [para(text("ad"))]),
        # into a quote's paragraph from outside
        ([para(text("ab")), quote(para(text("cd")))], 2, 7, "inconsistent"),
    ],
)
def test_delete_joins_the_two_sides(make, blocks, a, b, expected):
    d = make(doc(*blocks))
    empty = fw.Slice(fw.Fragment.from_(None), 0, 0)
    if expected == "inconsistent":
        with pytest.raises(ValueError, match=r"Inconsistent open depths \(from depth 1 open 0, to depth 2 open 0\)"):
            d.replace(a, b, empty)
        return
    out = d.replace(a, b, empty)
    assert out.to_json() == doc(*expected)


def test_insert_merges_text_at_both_seams(make):
    d = make(doc(para(text("abc"))))
    piece = make(para(text("XY"))).slice(0, 2)
    assert (piece.open_start, piece.open_end) == (0, 0)
    out = d.replace(2, 3, piece)
    assert out.to_json() == doc(para(text("aXYc")))
    assert out.child(0).child_count == 1


def test_open_slice_splits_and_rejoins(make):
    d = make(doc(para(text("abc")), para(text("de"))))
    s = d.slice(2, 7)
    assert (s.open_start, s.open_end) == (1, 1)
    out = d.replace(7, 7, s)
    assert out.to_json() == doc(para(text("abc")), para(text("dbc")), para(text("de")))
    inner = d.slice(2, 3)
    assert (inner.open_start, inner.open_end) == (0, 0)
    with_parents = d.slice(2, 3, True)
    assert (with_parents.open_start, with_parents.open_end) == (1, 1)
    assert str(with_parents.content) == '<paragraph("b")>'


@given(st.data())
def test_replacing_a_range_by_its_own_slice_changes_nothing(schema, data):
    d = fw.Node.from_json(
        schema,
        doc(para(text("ab", "em"), text("c")), quote(para(text("de")), para()), para(text(f"f{GRIN}"))),
    )
    size = d.content.size
    a = data.draw(st.integers(0, size))
    b = data.draw(st.integers(a, size))
    inside_grin = 16  # between the two halves of the last character
    if inside_grin in (a, b):
        with pytest.raises(ValueError, match=SPLIT_MSG):
            d.replace(a, b, d.slice(a, b))
        return
    out = d.replace(a, b, d.slice(a, b))
    assert out.to_json() == d.to_json()


@pytest.mark.parametrize(
    "a, b, slice_spec, message",
    [
        (2, 2, ([text("x")], 2, 0), "Inserted content deeper than insertion position"),
        (2, 2, ([text("x")], 2**64 - 1, 2**64 - 1), "Inserted content deeper than insertion position"),
        (2, 2, ([text("x")], 1, 0), r"Inconsistent open depths \(from depth 1 open 1, to depth 1 open 0\)"),
        (
            2,
            2,
            ([text("x")], 1, 2**64 - 1),
            r"Inconsistent open depths \(from depth 1 open 1, to depth 1 open 18446744073709551615\)",
        ),
        (0, 100, ([], 0, 0), "Could not resolve an index"),
        (12, 12, ([], 0, 0), "Could not resolve an index"),
        # a range that ends before it starts is refused, never duplicated
        (7, 2, ([], 0, 0), "Could not resolve an index"),
        (7, 2, ([text("x")], 0, 0), "Could not resolve an index"),
        # edges shallower than the open depths claim
        (2, 2, ([text("x")], 1, 1), "Could not resolve an index"),
        (2, 7, ([text("x")], 1, 1), "Could not resolve an index"),
        (
            1,
            1,
            ([para(text("x"))], 0, 0),
            r"Invalid content for node DynamicNodeType \{ idx: 1 \}",
        ),
        (5, 5, ([text("x")], 0, 0), r"Invalid content for node DynamicNodeType \{ idx: 0 \}"),
    ],
)
def test_replace_errors(make, a, b, slice_spec, message):
    d = make(doc(para(text("abc")), para(text("de"))))
    before = d.to_json()
    nodes, open_start, open_end = slice_spec
    s = fw.Slice(fw.Fragment.from_([make(n) for n in nodes]), open_start, open_end)
    with pytest.raises(ValueError, match="^Replace failed: " + message + "$"):
        d.replace(a, b, s)
    assert d.to_json() == before


def test_replace_refuses_joins_of_incompatible_types(make):
    empty = fw.Slice(fw.Fragment.from_(None), 0, 0)
    d = make(doc(para(text("ab")), quote(para(text("cd")))))
    # the quote (to side) would be joined onto the paragraph (from side)
    with pytest.raises(ValueError, match=r"Cannot join DynamicNodeType \{ idx: 3 \} onto DynamicNodeType \{ idx: 1 \}$"):
        d.replace(2, 5, empty)
    # an empty slice open at its start, with from deeper than to, fails cleanly
    e = make(doc(quote(para(text("ab"))), para(text("cd"))))
    with pytest.raises(ValueError, match="Could not resolve an index"):
        e.replace(3, 5, fw.Slice(fw.Fragment.from_(None), 1, 0))


def test_replace_inside_a_surrogate_pair_is_refused(make):
    d = make(doc(para(text(f"a{GRIN}b"))))
    x = fw.Slice(fw.Fragment.from_(make(text("x"))), 0, 0)
    with pytest.raises(ValueError, match=SPLIT_MSG):
        d.replace(3, 3, x)
    assert d.replace(4, 4, x).child(0).text_content == f"a{GRIN}xb"


def test_slice_positions(make):
    d = make(doc(para(text("abc")), para(text("de"))))  # content size 9
    whole = d.slice(0, 9)
    assert (whole.open_start, whole.open_end, whole.content.size) == (0, 0, 9)
    for a, b in [(3, 3), (0, 11), (0, 100), (7, 2)]:
        s = d.slice(a, b)  # out of range or reversed: the empty slice
        assert (s.content.size, s.open_start, s.open_end) == (0, 0, 0)


def _nested(depth, inner):
    node = inner
    for _ in range(depth):
        node = quote(node)
    return node


def test_replace_refuses_documents_the_json_reader_could_not_read_back(make):
    # A text node at node depth k sits at JSON nesting 2k + 1; the reader
    # accepts 127, so 63 levels below the root is the deepest.
    d = make(doc(_nested(59, para(text("x")))))  # text at depth 61: nesting 123
    inner = 59  # inside the innermost quote, before its paragraph

    def quotes(k):
        return fw.Slice(fw.Fragment.from_(make(_nested(k, para(text("y"))))), 0, 0)

    with pytest.raises(ValueError, match="^Replace failed: Inserted content deeper than insertion position$"):
        d.replace(inner, inner, quotes(3))  # text at depth 64: nesting 129
    deeper = d.replace(inner, inner, quotes(2))  # text at depth 63: nesting 127, the limit
    assert deeper.content.size == d.content.size + 7
    # edits that do not deepen the document still work
    assert deeper.replace(inner, inner, fw.Slice(fw.Fragment.from_(None), 0, 0)) == deeper


# ---------------------------------------------------------------- step debug forms


@pytest.mark.parametrize(
    "a, b, slice_spec, failed",
    [
        (2, 2, ([text("x")], 2, 0), "Replace(InsertTooDeep)"),
        (
            2,
            2,
            ([text("x")], 1, 0),
            "Replace(InconsistentOpenDepths { from_depth: 1, open_start: 1, to_depth: 1, open_end: 0 })",
        ),
        (7, 2, ([], 0, 0), "Replace(Resolve(RangeError { pos: 2 }))"),
        (1, 1, ([para(text("x"))], 0, 0), "Replace(InvalidContent(DynamicNodeType { idx: 1 }))"),
    ],
)
def test_replace_step_failures_in_debug_form(make, a, b, slice_spec, failed):
    d = make(doc(para(text("abc")), para(text("de"))))
    nodes, open_start, open_end = slice_spec
    s = fw.Slice(fw.Fragment.from_([make(n) for n in nodes]), open_start, open_end)
    result = fw.Step.replace(a, b, s, False).apply(d)
    assert result.failed == failed


def test_cannot_join_step_debug_form(make):
    d = make(doc(para(text("ab")), quote(para(text("cd")))))
    result = fw.Step.replace(2, 5, None, False).apply(d)
    assert result.failed == "Replace(CannotJoin(DynamicNodeType { idx: 3 }, DynamicNodeType { idx: 1 }))"
