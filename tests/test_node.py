"""The Node class: text forms and getters, children, cutting and slicing
counted in UTF-16 units, text between positions, the replace algorithm and
its errors, content checks and queries, markup and marks, node JSON and the
limits on depth, comparison. Walks and their callbacks: test_walks.py."""

import json

import pytest
from hypothesis import given
from hypothesis import strategies as st

from folioweave_rs import Fragment, Node, Slice
from support import ABC_DE, MODEL, NESTED, bq, doc, h, img, link, load, node, p, text

S = MODEL
ASTRAL = doc(p("a\U0001F600b"), schema=S)  # the emoji counts two positions
GRIN, GRIN2 = "\U0001F600", "\U0001F601"  # two UTF-16 units each
SPLIT_MSG = "Can't split in the middle of a character"
EMPTY = Slice(Fragment(), 0, 0)


def u16(s):
    return len(s.encode("utf-16-le")) // 2


# ---------------------------------------------------------------- text forms and getters


@pytest.mark.parametrize(
    "value, form",
    [
        (ABC_DE, 'doc(paragraph("abc"), paragraph("de"))'),
        (load(S, text("x", "strong", "em")), 'strong(em("x"))'),
        (load(S, p()), "paragraph"),
        (load(S, img("strong", src="a")), "strong(image)"),
    ],
)
def test_node_text_forms(value, form):
    assert str(value) == form
    assert repr(value) == f"<Node {form}>"


@pytest.mark.parametrize(
    "value, expected",
    [
        # child_count, node_size, is_text, is_block, is_leaf, is_inline, is_textblock, is_atom, inline_content
        (ABC_DE, (2, 11, False, True, False, False, False, False, False)),
        (ABC_DE.child(0), (1, 5, False, True, False, False, True, False, True)),
        (ABC_DE.child(0).child(0), (0, 3, True, False, True, True, False, True, False)),
        (load(S, img(src="x")), (0, 1, False, False, True, True, False, True, False)),
        (load(S, h()), (0, 2, False, True, False, False, True, False, True)),
    ],
)
def test_node_getters(value, expected):
    got = (
        value.child_count,
        value.node_size,
        value.is_text,
        value.is_block,
        value.is_leaf,
        value.is_inline,
        value.is_textblock,
        value.is_atom,
        value.inline_content,
    )
    assert got == expected


def test_text_node_has_no_content():
    t = ABC_DE.child(0).child(0)
    assert (t.content, t.first_child, t.last_child, t.text) == (None, None, None, "abc")
    assert ABC_DE.text is None and ABC_DE.text_content == "abcde"
    assert ABC_DE.content.size == 9 and ABC_DE.first_child == ABC_DE.child(0) and ABC_DE.last_child == ABC_DE.child(1)
    with pytest.raises(ValueError, match=r"^child index 0 out of bounds$"):
        t.child(0)
    assert t.maybe_child(0) is None and t.node_at(0) is None
    assert t.child_after(0) is None and t.child_before(1) is None


def test_type_and_attrs():
    heading = load(S, h(level=2))
    assert (heading.type.name, heading.type_.name, heading.attrs) == ("heading", "heading", {"level": 2})
    # A type name the schema lacks is kept, with the first type's index.
    unknown = load(S, {"type": "nope"})
    assert (unknown.type.name, str(unknown), unknown.node_size) == ("nope", "nope", 2)
    # Text made by the schema has null attributes; the same text read as JSON has {}.
    made, read = S.text("x"), load(S, text("x"))
    assert (made.attrs, read.attrs) == (None, {})
    assert not made.has_markup(S.nodes["text"], {}) and read.has_markup(S.nodes["text"], {})
    assert made == made and made != read


def test_getters_share_nothing_mutable():
    a, b = ABC_DE.content, ABC_DE.content
    assert a is not b and a == b
    heading = load(S, h(level=2))
    heading.attrs["level"] = 9
    assert heading.attrs == {"level": 2}


# ---------------------------------------------------------------- children


@pytest.mark.parametrize("index, ok", [(0, True), (1, True), (2, False)])
def test_child_bounds(index, ok):
    if ok:
        assert ABC_DE.child(index) == ABC_DE.maybe_child(index)
    else:
        with pytest.raises(ValueError, match=rf"^child index {index} out of bounds$"):
            ABC_DE.child(index)
        assert ABC_DE.maybe_child(index) is None


def test_negative_and_wrong_arguments():
    with pytest.raises(OverflowError):
        ABC_DE.child(-1)
    with pytest.raises(TypeError, match="argument 'from_'"):
        ABC_DE.cut(None)
    with pytest.raises(TypeError, match="argument 'slice'"):
        ABC_DE.replace(0, 0, ABC_DE.content)


@pytest.mark.parametrize(
    "pos, form",
    [(0, 'paragraph("abc")'), (1, '"abc"'), (2, '"abc"'), (5, 'paragraph("de")'), (9, None), (10, None)],
)
def test_node_at(pos, form):
    found = ABC_DE.node_at(pos)
    assert (str(found) if found is not None else None) == form


@pytest.mark.parametrize(
    "pos, before, after",
    [
        (0, None, (0, 0)),
        (1, (0, 0), (0, 0)),
        (4, (0, 0), (1, 4)),
        (5, (1, 4), (1, 4)),
        (8, (1, 4), None),
        (9, (1, 4), None),
    ],
)
def test_child_before_mirrors_child_after(pos, before, after):
    # Two children of size 4: child_before is the last child starting before pos.
    two = doc(p("ab"), p("cd"), schema=S)

    def info(d):
        return None if d is None else (d["index"], d["offset"])

    assert info(two.child_before(pos)) == before
    assert info(two.child_after(pos)) == after
    got = two.child_before(pos) or {}
    assert list(got) in ([], ["node", "index", "offset"])
    if got:
        assert got["node"] == two.child(got["index"])


# ---------------------------------------------------------------- cutting, counted in UTF-16 units


@pytest.mark.parametrize(
    "s, args, expected",
    [
        ("abc", (), ""),  # the default end of a text node is 0
        ("abc", (0, 3), "abc"),
        ("abc", (1, 2), "b"),
        ("abc", (2, 1), ""),
        ("abc", (5, 9), ""),
        ("\u00e9a", (1, 2), "a"),  # two UTF-8 bytes, one unit
        (f"a{GRIN}b", (1, 3), GRIN),
        (f"a{GRIN}b", (3, 10), "b"),
        (f"a{GRIN}b", (2, 3), SPLIT_MSG),
        (f"a{GRIN}b", (0, 2), SPLIT_MSG),
    ],
)
def test_text_cut_counts_utf16_units(s, args, expected):
    t = load(S, text(s))
    assert t.node_size == u16(s)
    if expected == SPLIT_MSG:
        with pytest.raises(ValueError, match=SPLIT_MSG):
            t.cut(*args)
    else:
        assert t.cut(*args).text == expected


@given(st.text(alphabet=st.sampled_from(["a", "\u00e9", "\u4e2d", GRIN]), min_size=1, max_size=12), st.data())
def test_text_cut_matches_utf16_slicing(s, data):
    t = load(S, text(s))
    n = u16(s)
    a = data.draw(st.integers(0, n + 2))
    b = data.draw(st.integers(0, n + 2))
    units = s.encode("utf-16-le")
    end = min(b, n)

    def inside_pair(k):
        return 0 < k < n and 0xDC00 <= int.from_bytes(units[2 * k : 2 * k + 2], "little") <= 0xDFFF

    if a >= end:
        assert t.cut(a, b).text == ""
    elif inside_pair(a) or inside_pair(end):
        with pytest.raises(ValueError, match=SPLIT_MSG):
            t.cut(a, b)
    else:
        assert t.cut(a, b).text == units[2 * a : 2 * end].decode("utf-16-le")


@pytest.mark.parametrize(
    "value, args, form",
    [
        (ABC_DE, (), 'doc(paragraph("abc"), paragraph("de"))'),
        (ABC_DE, (0, 9), 'doc(paragraph("abc"), paragraph("de"))'),
        (ABC_DE, (0, 100), 'doc(paragraph("abc"), paragraph("de"))'),
        (ABC_DE, (2, 7), 'doc(paragraph("bc"), paragraph("d"))'),
        (ABC_DE, (2, 5), 'doc(paragraph("bc"))'),  # the paragraph keeps its closing
        (ABC_DE, (5, 5), "doc"),
        (ABC_DE, (4, 5), "doc(paragraph)"),
        (ABC_DE, (1, 4), 'doc(paragraph("abc"))'),
        (ABC_DE.child(0), (1,), 'paragraph("bc")'),
    ],
)
def test_cut_keeps_the_edges_of_partly_covered_nodes(value, args, form):
    assert str(value.cut(*args)) == form


def test_cut_of_the_whole_content_is_an_equal_node():
    para = load(S, p("abc"))
    assert para.cut(0, 3) == para and para.cut(0, 10) == para


@pytest.mark.parametrize(
    "call",
    [
        lambda: ASTRAL.cut(0, 3),
        lambda: ASTRAL.slice(0, 3),
        lambda: ASTRAL.text_between(0, 3),
        lambda: ASTRAL.replace(3, 4, EMPTY),
        lambda: ASTRAL.resolve(3).node_before,
        lambda: ASTRAL.resolve(3).node_after,
    ],
)
def test_surrogate_pair_is_never_split(call):
    with pytest.raises(ValueError, match=f"^(Replace failed: )?{SPLIT_MSG}$"):
        call()


# ---------------------------------------------------------------- slicing and text


@pytest.mark.parametrize(
    "args, form",
    [
        ((2, 7), '<paragraph("bc"), paragraph("d")>(1,1)'),
        ((0,), '<paragraph("abc"), paragraph("de")>(0,0)'),
        ((2, 7, True), '<paragraph("bc"), paragraph("d")>(1,1)'),
        ((2, 3, True), '<paragraph("b")>(1,1)'),
        ((2, 3), '<"b">(0,0)'),
        # out of range or reversed: the empty slice
        ((3, 3), "<>(0,0)"),
        ((0, 11), "<>(0,0)"),
        ((0, 100), "<>(0,0)"),
        ((20, 30), "<>(0,0)"),
        ((7, 2), "<>(0,0)"),
    ],
)
def test_slice(args, form):
    assert str(ABC_DE.slice(*args)) == form


def test_slice_of_text_node_is_empty():
    assert ABC_DE.child(0).child(0).slice(0, 2) == EMPTY


@pytest.mark.parametrize(
    "args, expected",
    [
        ((0, 9, "\n"), "abc\nde"),
        ((0, 9), "abcde"),
        ((2, 7, "|"), "bc|d"),
        ((2, 6, "|"), "bc|"),
        ((7, 2, "|"), ""),
        ((0, 11, "|", "[img]"), "ab[img]|de"),
    ],
)
def test_text_between(args, expected):
    d = ABC_DE if len(args) < 4 else doc(p("ab", img(src="s")), p("de"), schema=S)
    assert d.text_between(*args) == expected


def test_text_between_of_text_node():
    assert S.text("abcdef").text_between(1, 4) == "bcd"
    assert S.text("abc").text_between(2, 1) == ""


# ---------------------------------------------------------------- replace


def test_slice_replace_round_trip():
    piece = ABC_DE.slice(2, 7)
    assert ABC_DE.replace(2, 7, piece) == ABC_DE
    assert str(ABC_DE.replace(2, 7, EMPTY)) == 'doc(paragraph("ae"))'
    assert str(ABC_DE.replace(1, 4, ABC_DE.slice(6, 8))) == 'doc(paragraph("de"), paragraph("de"))'


@pytest.mark.parametrize(
    "blocks, a, b, expected",
    [
        # deleting across two paragraphs joins them; equal-mark text merges
        ([p("abc"), p("de")], 2, 7, [p("ae")]),
        ([p(text("abc", "em")), p(text("de", "em"))], 2, 7, [p(text("ae", "em"))]),
        ([p(text("abc", "em")), p("de")], 2, 7, [p(text("a", "em"), "e")]),
        # the rest of a heading joins the paragraph the deletion starts in
        ([p("ab"), h("cd")], 2, 6, [p("ad")]),
        # into a quote's paragraph from outside
        ([p("ab"), bq(p("cd"))], 2, 7, "inconsistent"),
    ],
)
def test_delete_joins_the_two_sides(blocks, a, b, expected):
    d = doc(*blocks, schema=S)
    if expected == "inconsistent":
        with pytest.raises(ValueError, match=r"Inconsistent open depths \(from depth 1 open 0, to depth 2 open 0\)"):
            d.replace(a, b, EMPTY)
        return
    assert d.replace(a, b, EMPTY).to_json() == doc(*expected)


def test_insert_merges_text_at_both_seams():
    d = doc(p("abc"), schema=S)
    piece = load(S, p("XY")).slice(0, 2)
    assert (piece.open_start, piece.open_end) == (0, 0)
    out = d.replace(2, 3, piece)
    assert out.to_json() == doc(p("aXYc"))
    assert out.child(0).child_count == 1


def test_open_slice_splits_and_rejoins():
    s = ABC_DE.slice(2, 7)
    out = ABC_DE.replace(7, 7, s)
    assert out.to_json() == doc(p("abc"), p("dbc"), p("de"))


@given(st.data())
def test_replacing_a_range_by_its_own_slice_changes_nothing(data):
    d = doc(p(text("ab", "em"), "c"), bq(p("de"), p()), p(f"f{GRIN}"), schema=S)
    size = d.content.size
    a = data.draw(st.integers(0, size))
    b = data.draw(st.integers(a, size))
    inside_grin = 16  # between the two halves of the last character
    if inside_grin in (a, b):
        with pytest.raises(ValueError, match=SPLIT_MSG):
            d.replace(a, b, d.slice(a, b))
        return
    assert d.replace(a, b, d.slice(a, b)).to_json() == d.to_json()


U64_MAX = 2**64 - 1


@pytest.mark.parametrize(
    "a, b, slice_spec, message",
    [
        (2, 2, ([text("x")], 2, 0), "Inserted content deeper than insertion position"),
        (2, 2, ([text("x")], U64_MAX, U64_MAX), "Inserted content deeper than insertion position"),
        (0, 0, ([p("bc"), p("d")], 1, 1), "Inserted content deeper than insertion position"),
        (2, 2, ([text("x")], 1, 0), "Inconsistent open depths (from depth 1 open 1, to depth 1 open 0)"),
        (2, 2, ([text("x")], 1, U64_MAX), f"Inconsistent open depths (from depth 1 open 1, to depth 1 open {U64_MAX})"),
        (0, 100, ([], 0, 0), "Could not resolve an index"),
        (12, 12, ([], 0, 0), "Could not resolve an index"),
        # a range that ends before it starts is refused, never duplicated
        (7, 2, ([], 0, 0), "Could not resolve an index"),
        (7, 2, ([text("x")], 0, 0), "Could not resolve an index"),
        # edges shallower than the open depths claim
        (2, 2, ([text("x")], 1, 1), "Could not resolve an index"),
        (2, 7, ([text("x")], 1, 1), "Could not resolve an index"),
        (1, 1, ([p("x")], 0, 0), "Invalid content for node DynamicNodeType { idx: 1 }"),
        (5, 5, ([text("x")], 0, 0), "Invalid content for node DynamicNodeType { idx: 0 }"),
        # the quote would close onto the paragraph its open start lands in
        (4, 6, ([bq(p("h"))], 1, 1), "Cannot join DynamicNodeType { idx: 2 } onto DynamicNodeType { idx: 1 }"),
    ],
)
def test_replace_errors(a, b, slice_spec, message):
    before = ABC_DE.to_json()
    nodes, open_start, open_end = slice_spec
    s = Slice(Fragment.from_([load(S, n) for n in nodes]), open_start, open_end)
    with pytest.raises(ValueError) as info:
        ABC_DE.replace(a, b, s)
    assert str(info.value) == "Replace failed: " + message
    assert ABC_DE.to_json() == before


def test_text_node_replace_is_refused():
    with pytest.raises(ValueError, match=r"^Replace failed: Could not resolve an index$"):
        S.text("abc").replace(0, 1, EMPTY)


def test_replace_refuses_joins_of_incompatible_types():
    d = doc(p("ab"), bq(p("cd")), schema=S)
    # the quote (to side) would be joined onto the paragraph (from side)
    with pytest.raises(ValueError, match=r"Cannot join DynamicNodeType \{ idx: 2 \} onto DynamicNodeType \{ idx: 1 \}$"):
        d.replace(2, 5, EMPTY)
    # an empty slice open at its start, with from deeper than to, fails cleanly
    e = doc(bq(p("ab")), p("cd"), schema=S)
    with pytest.raises(ValueError, match="Could not resolve an index"):
        e.replace(3, 5, Slice(Fragment.from_(None), 1, 0))


def test_replace_inside_a_surrogate_pair_is_refused():
    d = doc(p(f"a{GRIN}b"), schema=S)
    x = Slice(Fragment.from_(S.text("x")), 0, 0)
    with pytest.raises(ValueError, match=SPLIT_MSG):
        d.replace(3, 3, x)
    assert d.replace(4, 4, x).child(0).text_content == f"a{GRIN}xb"


# ---------------------------------------------------------------- content checks and queries


@pytest.mark.parametrize(
    "value, message",
    [
        (ABC_DE, None),
        (load(S, doc(text("x"))), "Invalid content for node doc"),
        # the node's own content is judged before its children's
        (load(S, doc(text("a"), p(bq(p())))), "Invalid content for node doc"),
        (load(S, doc(p(p("x")))), "Invalid content for node paragraph"),
        # The JSON reader normalises marks; mark() does not.
        (S.text("x").mark([S.mark("strong"), S.mark("code")]), "Invalid collection of marks for node text"),
        (S.text("x").mark([S.mark("em"), S.mark("strong")]), "Invalid collection of marks for node text"),
        # a child's marks: the same mark twice
        (load(S, p()).copy(Fragment.from_(S.text("a").mark([S.mark("em"), S.mark("em")]))),
         "Invalid collection of marks for node text"),
        (load(S, doc(h(level=1, size=3))), "Unsupported attribute size for node of type heading"),
    ],
)
def test_check(value, message):
    if message is None:
        assert value.check() is None
        return
    with pytest.raises(ValueError) as info:
        value.check()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, expected",
    [
        ((0, 0), True),
        ((0, 2), False),  # a doc needs one block at least
        ((0, 2, Fragment.from_(ABC_DE.child(1))), True),
        ((0, 2, Fragment.from_(S.text("x"))), False),
        ((1, 1, Fragment.from_([ABC_DE.child(0), ABC_DE.child(1)]), 1), True),
        ((1, 1, Fragment.from_([ABC_DE.child(0), ABC_DE.child(1)]), 1, 0), False),  # end below start
        ((0, 3), False),  # `to` beyond the child count
    ],
)
def test_can_replace(args, expected):
    assert ABC_DE.can_replace(*args) is expected


def test_can_replace_checks_marks_and_match_errors():
    strong_text = Fragment.from_(load(S, text("x", "strong")))
    assert load(S, h()).can_replace(0, 0, strong_text) is True
    assert load(S, node("code_block")).can_replace(0, 0, strong_text) is False
    assert load(S, node("code_block")).can_replace(0, 0, Fragment.from_(S.text("x"))) is True
    # The node's own children before `from_` do not match its type: False, not an error.
    bad = load(S, doc(text("x"), text("y", "em")))
    assert bad.can_replace(2, 2) is False
    with pytest.raises(ValueError, match=r"^Called contentMatchAt on a node with invalid content$"):
        bad.content_match_at(1)


def test_can_replace_with_and_append():
    assert ABC_DE.can_replace_with(0, 1, S.nodes["blockquote"]) is True
    assert load(S, h("x")).can_replace_with(0, 1, S.nodes["image"]) is False
    assert ABC_DE.can_replace_with(0, 2, S.nodes["paragraph"]) is True
    assert ABC_DE.can_replace_with(0, 2, S.nodes["text"]) is False
    assert ABC_DE.can_append(ABC_DE) is True
    assert ABC_DE.child(0).can_append(ABC_DE) is False
    assert ABC_DE.child(0).can_append(S.text("x")) is True


def test_content_match_at():
    match = ABC_DE.content_match_at(2)
    assert match.valid_end and match.match_type(S.nodes["paragraph"]) is not None
    assert ABC_DE.content_match_at(0).valid_end is False


# ---------------------------------------------------------------- markup and marks


def test_markup_comparisons():
    a = load(S, h(level=2))
    assert a.same_markup(load(S, h("x", level=2)))
    assert not a.same_markup(load(S, h(level=2.0)))
    assert a.has_markup(S.nodes["heading"], {"level": 2})
    assert not a.has_markup(S.nodes["heading"], {"level": 2.0})
    assert not a.has_markup(S.nodes["paragraph"])
    linked = load(S, text("x", link("a")))
    assert linked.has_markup(S.nodes["text"], marks=[S.mark("link", {"href": "a"})])
    assert not linked.has_markup(S.nodes["text"], marks=[])
    with pytest.raises(ValueError, match="^Expected MarkSet or list of Mark$"):
        linked.has_markup(S.nodes["text"], marks=(S.mark("link", {"href": "a"}),))


def test_range_has_mark():
    d = NESTED  # the strong text sits deep below the top
    assert d.range_has_mark(0, d.content.size, S.marks["strong"]) is True
    assert d.range_has_mark(0, 4, S.marks["strong"]) is False
    assert d.range_has_mark(0, d.content.size, S.marks["em"]) is False
    # A mark name the schema does not know counts as its first mark type.
    odd = load(S, doc()).copy(Fragment.from_(load(S, p()).copy(Fragment.from_(S.text("q").mark([S.mark("strange")])))))
    assert odd.range_has_mark(0, 5, S.marks["strong"]) is True
    assert S.text("x").range_has_mark(0, 1, S.marks["strong"]) is False


def test_mark_and_copy():
    para = ABC_DE.child(0)
    marked = para.mark([S.mark("em"), S.mark("strong")])  # unchecked, order kept
    assert [m.type.name for m in marked.marks] == ["em", "strong"]
    assert para.mark(marked.marks) == marked
    copied = para.copy(ABC_DE.content)
    assert str(copied) == 'paragraph(paragraph("abc"), paragraph("de"))'
    assert str(S.text("t").copy(ABC_DE.content)) == '"t"'
    with pytest.raises(TypeError, match="argument 'content'"):
        para.copy([ABC_DE])


# ---------------------------------------------------------------- node JSON and depth limits


@pytest.mark.parametrize(
    "value, message",
    [
        ("{", "^Invalid JSON string: "),
        ("[1] x", "^Invalid JSON string: "),
        ({"text": "x"}, r"^Invalid node JSON: Invalid spec: missing field `type`$"),
        ((1, 2), r"^Cannot convert tuple to JSON$"),
    ],
)
def test_from_json_errors(value, message):
    with pytest.raises(ValueError, match=message):
        Node.from_json(S, value)


def test_from_json_and_to_json():
    js = doc(h(text("a", "strong"), level=3), p())
    d = Node.from_json(S, js)
    assert d.to_json() == {
        "type": "doc",
        "content": [
            {"type": "heading", "attrs": {"level": 3}, "content": [{"type": "text", "text": "a", "marks": [{"type": "strong"}]}]},
            {"type": "paragraph"},
        ],
    }
    assert Node.from_json(S, json.dumps(js)) == d
    with pytest.raises(TypeError, match="argument 'schema'"):
        Node.from_json(ABC_DE, js)


def nested_quotes(depth, inner):
    for _ in range(depth):
        inner = bq(inner)
    return inner


def test_trees_too_deep_to_read_back_are_refused():
    quote = load(S, bq(p("x")))
    inner = ABC_DE.child(0)
    levels = 1
    with pytest.raises(ValueError, match="too deep"):
        while True:
            inner = quote.copy(Fragment.from_(inner))
            levels += 1
            assert levels < 200
    # Everything that could be built still round-trips through node JSON.
    assert Node.from_json(S, inner.to_json()) == inner

    def deep_link(depth):
        value = []
        for _ in range(depth - 1):
            value = [value]
        return S.mark("link", {"href": value})

    # node object, "marks", mark object and "attrs" take four levels.
    fits = S.text("x").mark([deep_link(123)])
    assert Node.from_json(S, fits.to_json()).to_json() == fits.to_json()
    with pytest.raises(ValueError, match="too deep"):
        S.text("x").mark([deep_link(124)])
    too_deep = nested_quotes(80, doc())
    for form in (too_deep, json.dumps(too_deep)):
        with pytest.raises(ValueError, match="recursion limit exceeded"):
            Node.from_json(S, form)


def test_replace_refuses_documents_the_json_reader_could_not_read_back():
    # A text node at node depth k sits at JSON nesting 2k + 1; the reader
    # accepts 127, so 63 levels below the root is the deepest.
    d = doc(nested_quotes(59, p("x")), schema=S)  # text at depth 61: nesting 123
    inner = 59  # inside the innermost quote, before its paragraph

    def quotes(k):
        return Slice(Fragment.from_(load(S, nested_quotes(k, p("y")))), 0, 0)

    with pytest.raises(ValueError, match="^Replace failed: Inserted content deeper than insertion position$"):
        d.replace(inner, inner, quotes(3))  # text at depth 64: nesting 129
    deeper = d.replace(inner, inner, quotes(2))  # text at depth 63: nesting 127, the limit
    assert deeper.content.size == d.content.size + 7
    # edits that do not deepen the document still work
    assert deeper.replace(inner, inner, EMPTY) == deeper


# ---------------------------------------------------------------- comparison and instance attributes


def test_node_comparison_rules():
    same = Node.from_json(S, ABC_DE.to_json())
    assert same == ABC_DE and not (same != ABC_DE) and not (same < ABC_DE) and not (same >= ABC_DE)
    assert not (ABC_DE == "doc") and not (ABC_DE != "doc") and not (ABC_DE != 5)
    assert ABC_DE.eq(same) and not ABC_DE.eq(ABC_DE.child(0))
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Node'$"):
        ABC_DE.eq(5)
    with pytest.raises(TypeError):
        hash(ABC_DE)
    # Node equality is strict about a node's own null-vs-{} attributes, loose for children's.
    made, read = S.text("x"), load(S, text("x"))
    assert made != read
    assert Fragment.from_(made) == Fragment.from_(read)


def test_node_instance_dict_and_tag_fallback():
    a = load(S, p("x"))
    first, second = a.tag, a.tag
    assert first == {} and first is not second
    a.tag = 1
    a.other = "x"
    assert (a.tag, a.other, a.__dict__) == (1, "x", {"tag": 1, "other": "x"})
    assert a == load(S, p("x"))
    with pytest.raises(AttributeError, match=r"^'Node' object has no attribute 'nothing'$"):
        a.nothing
