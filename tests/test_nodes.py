"""Node, Fragment, Slice, Mark and MarkSet through the Python API."""

import json

import pytest

from folioweave_rs import Fragment, Mark, MarkSet, Node, Schema, Slice
from support import text as t

SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block"},
        "blockquote": {"content": "block+", "group": "block"},
        "heading": {"content": "text*", "group": "block", "attrs": {"level": {"default": 1}}},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {}}},
        "text": {"group": "inline"},
        "code_block": {"content": "text*", "marks": "", "group": "block"},
    },
    "marks": {
        "strong": {},
        "em": {},
        "link": {"attrs": {"href": {}}, "inclusive": False},
        "code": {"excludes": "_"},
    },
}

S = Schema(SPEC)
# A second, small schema whose first node type is a leaf.
OTHER = Schema({"nodes": {"atom_doc": {"content": ""}, "box": {"content": "text*"}, "text": {}}, "topNode": "box"})


def n(type_, *content, attrs=None, marks=None):
    d = {"type": type_}
    if attrs is not None:
        d["attrs"] = attrs
    if content:
        d["content"] = list(content)
    if marks:
        d["marks"] = [{"type": m} for m in marks]
    return d


def node(js, schema=S):
    return Node.from_json(schema, js)


def p(*content):
    return n("paragraph", *[t(c) if isinstance(c, str) else c for c in content])


DOC = node(n("doc", p("abc"), p("de")))  # content size 9
NESTED = node(n("doc", n("blockquote", p("x"), n("blockquote", p(t("y", "strong")))), p("z")))
ASTRAL = node(n("doc", p("a\U0001F600b")))  # the emoji counts two positions


# ---------------------------------------------------------------- Node


@pytest.mark.parametrize(
    "value, text",
    [
        (DOC, 'doc(paragraph("abc"), paragraph("de"))'),
        (node(t("x", "strong", "em")), 'strong(em("x"))'),
        (node(n("paragraph")), "paragraph"),
        (node(n("image", attrs={"src": "a"}, marks=["strong"])), "strong(image)"),
    ],
)
def test_node_text_forms(value, text):
    assert str(value) == text
    assert repr(value) == f"<Node {text}>"


@pytest.mark.parametrize(
    "value, expected",
    [
        # child_count, node_size, is_text, is_block, is_leaf, is_inline, is_textblock, is_atom, inline_content
        (DOC, (2, 11, False, True, False, False, False, False, False)),
        (DOC.child(0), (1, 5, False, True, False, False, True, False, True)),
        (DOC.child(0).child(0), (0, 3, True, False, True, True, False, True, False)),
        (node(n("image", attrs={"src": "x"})), (0, 1, False, False, True, True, False, True, False)),
        (node(n("heading")), (0, 2, False, True, False, False, True, False, True)),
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
    text = DOC.child(0).child(0)
    assert (text.content, text.first_child, text.last_child, text.text) == (None, None, None, "abc")
    assert DOC.text is None and DOC.text_content == "abcde"
    assert DOC.content.size == 9 and DOC.first_child == DOC.child(0) and DOC.last_child == DOC.child(1)
    with pytest.raises(ValueError, match=r"^child index 0 out of bounds$"):
        text.child(0)
    assert text.maybe_child(0) is None and text.node_at(0) is None
    assert text.child_after(0) is None and text.child_before(1) is None


def test_type_and_attrs():
    h = node(n("heading", attrs={"level": 2}))
    assert (h.type.name, h.type_.name, h.attrs) == ("heading", "heading", {"level": 2})
    # A type name the schema lacks is kept, with the first type's index.
    unknown = node({"type": "nope"})
    assert (unknown.type.name, str(unknown), unknown.node_size) == ("nope", "nope", 2)
    # Text made by the schema has null attributes; the same text read as JSON has {}.
    made, read = S.text("x"), node(t("x"))
    assert (made.attrs, read.attrs) == (None, {})
    assert not made.has_markup(S.nodes["text"], {}) and read.has_markup(S.nodes["text"], {})
    assert made == made and made != read


def test_getters_share_nothing_mutable():
    a, b = DOC.content, DOC.content
    assert a is not b and a == b
    h = node(n("heading", attrs={"level": 2}))
    h.attrs["level"] = 9
    assert h.attrs == {"level": 2}


@pytest.mark.parametrize("index, ok", [(0, True), (1, True), (2, False)])
def test_child_bounds(index, ok):
    if ok:
        assert DOC.child(index) == DOC.maybe_child(index)
    else:
        with pytest.raises(ValueError, match=rf"^child index {index} out of bounds$"):
            DOC.child(index)
        assert DOC.maybe_child(index) is None


def test_negative_and_wrong_arguments():
    with pytest.raises(OverflowError):
        DOC.child(-1)
    with pytest.raises(TypeError, match="argument 'from_'"):
        DOC.cut(None)
    with pytest.raises(TypeError, match="argument 'slice'"):
        DOC.replace(0, 0, DOC.content)
    with pytest.raises(TypeError):
        Node()


@pytest.mark.parametrize(
    "value, args, text",
    [
        (DOC, (), 'doc(paragraph("abc"), paragraph("de"))'),
        (DOC, (2, 7), 'doc(paragraph("bc"), paragraph("d"))'),
        (DOC.child(0), (1,), 'paragraph("bc")'),
        (DOC.child(0).child(0), (), '""'),  # the default end of a text node is 0
        (DOC.child(0).child(0), (1, 2), '"b"'),
        (DOC.child(0).child(0), (2, 1), '""'),
        (ASTRAL.child(0).child(0), (1, 3), '"\U0001F600"'),
    ],
)
def test_cut(value, args, text):
    assert str(value.cut(*args)) == text


@pytest.mark.parametrize(
    "call",
    [
        lambda: ASTRAL.child(0).child(0).cut(0, 2),
        lambda: ASTRAL.cut(0, 3),
        lambda: ASTRAL.slice(0, 3),
        lambda: ASTRAL.text_between(0, 3),
        lambda: ASTRAL.replace(3, 4, Slice(Fragment(), 0, 0)),
        lambda: ASTRAL.resolve(3).node_before,
        lambda: ASTRAL.resolve(3).node_after,
    ],
)
def test_surrogate_pair_is_never_split(call):
    with pytest.raises(ValueError, match="^(Replace failed: )?Can't split in the middle of a character$"):
        call()


@pytest.mark.parametrize(
    "args, text",
    [
        ((2, 7), '<paragraph("bc"), paragraph("d")>(1,1)'),
        ((0,), '<paragraph("abc"), paragraph("de")>(0,0)'),
        ((2, 7, True), '<paragraph("bc"), paragraph("d")>(1,1)'),
        ((2, 3, True), '<paragraph("b")>(1,1)'),
        ((2, 3), '<"b">(0,0)'),
        ((20, 30), "<>(0,0)"),  # does not resolve: the empty slice
        ((7, 2), "<>(0,0)"),
    ],
)
def test_slice(args, text):
    assert str(DOC.slice(*args)) == text


def test_slice_of_text_node_is_empty():
    assert DOC.child(0).child(0).slice(0, 2) == Slice(Fragment(), 0, 0)


def test_slice_replace_round_trip():
    piece = DOC.slice(2, 7)
    assert DOC.replace(2, 7, piece) == DOC
    assert str(DOC.replace(2, 7, Slice(Fragment(), 0, 0))) == 'doc(paragraph("ae"))'
    assert str(DOC.replace(1, 4, DOC.slice(6, 8))) == 'doc(paragraph("de"), paragraph("de"))'


@pytest.mark.parametrize(
    "args, message",
    [
        ((20, 20, Slice(Fragment(), 0, 0)), "Could not resolve an index"),
        ((0, 0, DOC.slice(2, 7)), "Inserted content deeper than insertion position"),
        ((2, 2, Slice(Fragment.from_(DOC.child(0)), 1, 0)),
         "Inconsistent open depths (from depth 1 open 1, to depth 1 open 0)"),
        ((1, 1, Slice(Fragment.from_(DOC.child(0)), 0, 0)), "Invalid content for node DynamicNodeType { idx: 1 }"),
        ((0, 0, Slice(Fragment.from_(S.text("q")), 0, 0)), "Invalid content for node DynamicNodeType { idx: 0 }"),
        ((4, 6, Slice(Fragment.from_(node(n("blockquote", p("h")))), 1, 1)),
         "Cannot join DynamicNodeType { idx: 2 } onto DynamicNodeType { idx: 1 }"),
    ],
)
def test_replace_errors(args, message):
    with pytest.raises(ValueError) as info:
        DOC.replace(*args)
    assert str(info.value) == f"Replace failed: {message}"


def test_text_node_replace_is_refused():
    with pytest.raises(ValueError, match=r"^Replace failed: Could not resolve an index$"):
        S.text("abc").replace(0, 1, Slice(Fragment(), 0, 0))


@pytest.mark.parametrize(
    "args, text",
    [
        ((0, 9, "\n"), "abc\nde"),
        ((0, 9), "abcde"),
        ((2, 7, "|"), "bc|d"),
        ((2, 6, "|"), "bc|"),
        ((7, 2, "|"), ""),
        ((0, 11, "|", "[img]"), "ab[img]|de"),
    ],
)
def test_text_between(args, text):
    doc = DOC if len(args) < 4 else node(n("doc", p("ab", n("image", attrs={"src": "s"})), p("de")))
    assert doc.text_between(*args) == text


def test_text_between_of_text_node():
    assert S.text("abcdef").text_between(1, 4) == "bcd"
    assert S.text("abc").text_between(2, 1) == ""


@pytest.mark.parametrize(
    "pos, text",
    [(0, 'paragraph("abc")'), (1, '"abc"'), (2, '"abc"'), (5, 'paragraph("de")'), (9, None), (10, None)],
)
def test_node_at(pos, text):
    found = DOC.node_at(pos)
    assert (str(found) if found is not None else None) == text


@pytest.mark.parametrize(
    "value, message",
    [
        (DOC, None),
        (node(n("doc", t("x"))), "Invalid content for node doc"),
        (node(n("doc", n("paragraph", p("x")))), "Invalid content for node paragraph"),
        # The JSON reader normalises marks; mark() does not.
        (S.text("x").mark([S.mark("strong"), S.mark("code")]), "Invalid collection of marks for node text"),
        (S.text("x").mark([S.mark("em"), S.mark("strong")]), "Invalid collection of marks for node text"),
        (node(n("doc", n("heading", attrs={"level": 1, "size": 3}))), "Unsupported attribute size for node of type heading"),
    ],
)
def test_check(value, message):
    if message is None:
        assert value.check() is None
        return
    with pytest.raises(ValueError) as info:
        value.check()
    assert str(info.value).startswith(message)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((0, 0), True),
        ((0, 2), False),  # a doc needs one block at least
        ((0, 2, Fragment.from_(DOC.child(1))), True),
        ((0, 2, Fragment.from_(S.text("x"))), False),
        ((1, 1, Fragment.from_([DOC.child(0), DOC.child(1)]), 1), True),
        ((1, 1, Fragment.from_([DOC.child(0), DOC.child(1)]), 1, 0), False),  # end below start
        ((0, 3), False),  # `to` beyond the child count
    ],
)
def test_can_replace(args, expected):
    assert DOC.can_replace(*args) is expected


def test_can_replace_checks_marks_and_match_errors():
    strong_text = Fragment.from_(node(t("x", "strong")))
    assert node(n("heading")).can_replace(0, 0, strong_text) is True
    assert node(n("code_block")).can_replace(0, 0, strong_text) is False
    assert node(n("code_block")).can_replace(0, 0, Fragment.from_(S.text("x"))) is True
    # The node's own children before `from_` do not match its type: False, not an error.
    bad = node(n("doc", t("x"), t("y", "em")))
    assert bad.can_replace(2, 2) is False
    with pytest.raises(ValueError, match=r"^Called contentMatchAt on a node with invalid content$"):
        bad.content_match_at(1)


def test_can_replace_with_and_append():
    assert DOC.can_replace_with(0, 1, S.nodes["blockquote"]) is True
    assert node(n("heading", t("x"))).can_replace_with(0, 1, S.nodes["image"]) is False
    assert DOC.can_replace_with(0, 2, S.nodes["paragraph"]) is True
    assert DOC.can_replace_with(0, 2, S.nodes["text"]) is False
    assert DOC.can_append(DOC) is True
    assert DOC.child(0).can_append(DOC) is False
    assert DOC.child(0).can_append(S.text("x")) is True


def test_content_match_at():
    match = DOC.content_match_at(2)
    assert match.valid_end and match.match_type(S.nodes["paragraph"]) is not None
    assert DOC.content_match_at(0).valid_end is False


def test_markup_comparisons():
    a = node(n("heading", attrs={"level": 2}))
    assert a.same_markup(node(n("heading", t("x"), attrs={"level": 2})))
    assert not a.same_markup(node(n("heading", attrs={"level": 2.0})))
    assert a.has_markup(S.nodes["heading"], {"level": 2})
    assert not a.has_markup(S.nodes["heading"], {"level": 2.0})
    assert not a.has_markup(S.nodes["paragraph"])
    bold = node(t("x", {"type": "link", "attrs": {"href": "a"}}))
    assert bold.has_markup(S.nodes["text"], marks=[S.mark("link", {"href": "a"})])
    assert not bold.has_markup(S.nodes["text"], marks=[])
    with pytest.raises(ValueError, match="^Expected MarkSet or list of Mark$"):
        bold.has_markup(S.nodes["text"], marks=(S.mark("link", {"href": "a"}),))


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
    two = node(n("doc", p("ab"), p("cd")))

    def info(d):
        return None if d is None else (d["index"], d["offset"])

    assert info(two.child_before(pos)) == before
    assert info(two.child_after(pos)) == after
    got = two.child_before(pos) or {}
    assert list(got) in ([], ["node", "index", "offset"])
    if got:
        assert got["node"] == two.child(got["index"])


def test_range_has_mark():
    doc = NESTED  # the strong text sits deep below the top
    assert doc.range_has_mark(0, doc.content.size, S.marks["strong"]) is True
    assert doc.range_has_mark(0, 4, S.marks["strong"]) is False
    assert doc.range_has_mark(0, doc.content.size, S.marks["em"]) is False
    # A mark name the schema does not know counts as its first mark type.
    odd = node(n("doc")).copy(Fragment.from_(node(p()).copy(Fragment.from_(S.text("q").mark([S.mark("strange")])))))
    assert odd.range_has_mark(0, 5, S.marks["strong"]) is True
    assert S.text("x").range_has_mark(0, 1, S.marks["strong"]) is False


def test_mark_and_copy():
    para = DOC.child(0)
    marked = para.mark([S.mark("em"), S.mark("strong")])  # unchecked, order kept
    assert [m.type.name for m in marked.marks] == ["em", "strong"]
    assert para.mark(marked.marks) == marked
    copied = para.copy(DOC.content)
    assert str(copied) == 'paragraph(paragraph("abc"), paragraph("de"))'
    assert str(S.text("t").copy(DOC.content)) == '"t"'
    with pytest.raises(TypeError, match="argument 'content'"):
        para.copy([DOC])


def test_trees_too_deep_to_read_back_are_refused():
    quote = node(n("blockquote", p("x")))
    inner = DOC.child(0)
    levels = 1
    with pytest.raises(ValueError, match="too deep"):
        while True:
            inner = quote.copy(Fragment.from_(inner))
            levels += 1
            assert levels < 200
    # Everything that could be built still round-trips through node JSON.
    assert Node.from_json(S, inner.to_json()) == inner

    def link(depth):
        value = []
        for _ in range(depth - 1):
            value = [value]
        return S.mark("link", {"href": value})

    # node object, "marks", mark object and "attrs" take four levels.
    fits = S.text("x").mark([link(123)])
    assert Node.from_json(S, fits.to_json()).to_json() == fits.to_json()
    with pytest.raises(ValueError, match="too deep"):
        S.text("x").mark([link(124)])
    too_deep = {"type": "doc"}
    for _ in range(80):
        too_deep = {"type": "blockquote", "content": [too_deep]}
    for form in (too_deep, json.dumps(too_deep)):
        with pytest.raises(ValueError, match="recursion limit exceeded"):
            Node.from_json(S, form)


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
    js = n("doc", n("heading", t("a", "strong"), attrs={"level": 3}), p())
    doc = Node.from_json(S, js)
    assert doc.to_json() == {
        "type": "doc",
        "content": [
            {"type": "heading", "attrs": {"level": 3}, "content": [{"type": "text", "text": "a", "marks": [{"type": "strong"}]}]},
            {"type": "paragraph"},
        ],
    }
    assert Node.from_json(S, json.dumps(js)) == doc
    with pytest.raises(TypeError, match="argument 'schema'"):
        Node.from_json(DOC, js)


def test_node_comparison_rules():
    same = Node.from_json(S, DOC.to_json())
    assert same == DOC and not (same != DOC) and not (same < DOC) and not (same >= DOC)
    assert not (DOC == "doc") and not (DOC != "doc") and not (DOC != 5)
    assert DOC.eq(same) and not DOC.eq(DOC.child(0))
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Node'$"):
        DOC.eq(5)
    with pytest.raises(TypeError):
        hash(DOC)
    # Node equality is strict about a node's own null-vs-{} attributes, loose for children's.
    made, read = S.text("x"), node(t("x"))
    assert made != read
    assert Fragment.from_(made) == Fragment.from_(read)


def test_node_instance_dict_and_tag_fallback():
    a = Node.from_json(S, p("x"))
    first, second = a.tag, a.tag
    assert first == {} and first is not second
    a.tag = 1
    a.other = "x"
    assert (a.tag, a.other, a.__dict__) == (1, "x", {"tag": 1, "other": "x"})
    assert a == Node.from_json(S, p("x"))
    with pytest.raises(AttributeError, match=r"^'Node' object has no attribute 'nothing'$"):
        a.nothing


# ---------------------------------------------------------------- callbacks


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
    assert visits(lambda f: DOC.nodes_between(5, 5, f)) == []  # a boundary touches nothing
    assert visits(lambda f: DOC.nodes_between(2, 2, f)) == [('paragraph("abc")', 0, "doc", 0), ('"abc"', 1, "paragraph", 0)]
    assert visits(DOC.child(0).child(0).descendants) == []
    with pytest.raises(TypeError, match="argument 'start_pos'"):
        DOC.nodes_between(0, 1, print, None)


def test_fragment_walks_have_no_top_parent():
    top = [(s, pos, None if par == "doc" else par, i) for s, pos, par, i in NESTED_ALL]
    assert visits(NESTED.content.descendants) == top
    shifted = visits(lambda f: NESTED.content.nodes_between(10, 12, f, 7))
    assert shifted == [('paragraph("z")', 17, None, 1), ('"z"', 18, "paragraph", 0)]


@pytest.mark.parametrize("walk", ["descendants", "nodes_between"])
@pytest.mark.parametrize("target", [NESTED, NESTED.content])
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


# OTHER's first type (index 0) is a leaf; S's first type is not.
LEAF_ROOT = Node.from_json(OTHER, {"type": "atom_doc"})
# A node whose type index (7) lies beyond S's six node types.
BIG = Schema(
    {
        "nodes": {"top": {"content": "wide*"}, "a1": {}, "a2": {}, "a3": {}, "a4": {}, "a5": {}, "text": {},
                  "wide": {"content": "text*", "inline": True}},
        "topNode": "top",
    }
)
WIDE = Node.from_json(BIG, {"type": "wide", "content": [{"type": "text", "text": "ab"}]})


def foreign_answers():
    return (LEAF_ROOT.node_size, LEAF_ROOT.is_leaf, WIDE.node_size, WIDE.is_leaf, WIDE.is_inline, WIDE.is_block,
            WIDE.can_append(WIDE), WIDE.can_replace(0, 0), Fragment.from_(WIDE).size)


OWN_SCHEMAS = (1, True, 4, False, True, False, True, True, 4)
UNDER_S = (2, False, 1, True, False, True, False, False, 1)


def test_walk_callbacks_run_in_the_walked_schema():
    assert foreign_answers() == OWN_SCHEMAS
    seen = []
    DOC.descendants(lambda *a: seen.append(foreign_answers()) or False)
    DOC.content.nodes_between(0, 9, lambda *a: seen.append(foreign_answers()) or False)
    assert seen == [UNDER_S] * 4

    def probe(*a):
        with pytest.raises(ValueError, match="^Called contentMatchAt on a node with invalid content$"):
            WIDE.content_match_at(0)
        with pytest.raises(ValueError):
            WIDE.check()
        seen.append("probed")
        return False

    DOC.descendants(probe)
    assert seen[-2:] == ["probed", "probed"]
    assert WIDE.content_match_at(1).valid_end and WIDE.check() is None


def test_for_each_runs_after_the_type_context():
    seen = []

    def f(child, offset, index):
        seen.append((str(child), offset, index, foreign_answers()))

    DOC.for_each(f)
    DOC.content.for_each(f)
    assert seen == [('paragraph("abc")', 0, 0, OWN_SCHEMAS), ('paragraph("de")', 5, 1, OWN_SCHEMAS)] * 2
    S.text("x").for_each(5)  # no children: never called
    Fragment().for_each(5)
    with pytest.raises(ZeroDivisionError):
        DOC.for_each(lambda *a: 1 / 0)
    # Inside a walk, for_each runs under the store the walk installed.
    seen.clear()
    DOC.descendants(lambda *a: DOC.for_each(lambda *b: seen.append(foreign_answers())) or False)
    assert seen == [UNDER_S] * 4


def test_nested_walk_of_another_schema_inside_a_callback():
    inner = []

    def f(node, pos, parent, index):
        WIDE.descendants(lambda nd, ps, pa, ix: inner.append((str(nd), ps, pa.type.name)))
        return False

    DOC.descendants(f)
    assert inner == [('"ab"', 0, "wide")] * 2


def test_callbacks_may_drop_everything():
    holder = [Node.from_json(Schema(SPEC), n("doc", p("a"), p("b")))]
    got = []

    def f(node, pos, parent, index):
        holder.clear()  # the last reference to the walked node and its schema
        got.append((str(node), node.node_size))
        return True

    holder[0].descendants(f)
    assert got == [('paragraph("a")', 3), ('"a"', 1), ('paragraph("b")', 3), ('"b"', 1)]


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


def test_keyword_arguments_by_their_names():
    assert DOC.replace(**{"from": 2, "to": 7, "slice": DOC.slice(from_=2, to=7)}) == DOC
    assert DOC.range_has_mark(**{"from": 0, "to": 9, "mark_type": S.marks["strong"]}) is False
    assert Fragment.from_(input=None) == Fragment()
    assert Fragment.from_.__doc__.startswith("Polymorphic")
    with pytest.raises(TypeError):
        DOC.replace(from_=2, to=7, slice=DOC.slice(2, 7))


def test_content_measured_in_another_schema_never_aborts():
    # WIDE's cached size (4) disagrees with its size measured in S (1).
    odd = DOC.copy(Fragment.from_(WIDE))
    assert odd.content.size == 4 and odd.node_size == 6
    assert odd.node_at(3) is None and str(odd.node_at(0)) == 'wide("ab")'
    assert str(odd.resolve(2)) == "wide_0:1" and odd.text_between(0, 4) == "ab"
    with pytest.raises(ValueError):
        odd.check()
    assert str(odd.slice(0, 3)) == '<wide("ab")>(0,1)'
    with pytest.raises(ValueError, match="^Replace failed: Invalid content for node DynamicNodeType { idx: 7 }$"):
        odd.replace(1, 2, Slice(Fragment(), 0, 0))


# ---------------------------------------------------------------- Fragment


def test_fragment_constructor_and_text_forms():
    f = Fragment()
    assert (f.size, f.child_count, f.content, f.first_child, f.last_child) == (0, 0, [], None, None)
    assert (str(f), repr(f)) == ("<>", "<Fragment <>>")
    assert str(DOC.content) == '<paragraph("abc"), paragraph("de")>'
    assert Fragment.empty is Fragment.empty and Fragment.empty == Fragment()
    assert Fragment.__text_signature__ == "()"
    with pytest.raises(TypeError):
        Fragment(1)


def test_fragment_comparison_rules():
    assert Fragment() == Fragment() and not (Fragment() != Fragment()) and not (Fragment() < Fragment())
    assert not (Fragment() == 0) and not (Fragment() != 0)
    assert DOC.content == Node.from_json(Schema(SPEC), DOC.to_json()).content
    assert DOC.content != NESTED.content
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Fragment'$"):
        Fragment().eq(0)
    with pytest.raises(TypeError):
        hash(Fragment())


def test_fragment_construction_joins_text():
    a, b = S.text("ab"), S.text("cd")
    assert str(Fragment.from_([a, b])) == '<"abcd">'
    assert str(Fragment.from_array([a, b])) == '<"abcd">'
    assert str(Fragment.from_(a).add_to_end(b)) == '<"ab", "cd">'
    assert str(Fragment.from_(b).add_to_start(a)) == '<"ab", "cd">'
    assert str(Fragment.from_(a).append(Fragment.from_(b))) == '<"abcd">'
    strong = node(t("cd", "strong"))
    assert str(Fragment.from_([a, strong])) == '<"ab", strong("cd")>'
    assert Fragment.from_(None) == Fragment() and Fragment.from_([]) == Fragment()
    frag = Fragment.from_(DOC.content)
    assert frag == DOC.content and frag is not DOC.content


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: Fragment.from_((S.text("a"),)), ValueError,
         r"^Fragment\.from_: expected Node, list of Nodes, Fragment, or None$"),
        (lambda: Fragment.from_([S.text("a"), 3]), TypeError, r"^'int' object is not an instance of 'Node'$"),
        (lambda: Fragment.from_array((S.text("a"),)), TypeError, r"^argument 'nodes': "),
        (lambda: Fragment.from_array([DOC.content]), TypeError, r"^'Fragment' object is not an instance of 'Node'$"),
        (lambda: DOC.content.child(2), ValueError, r"^child index 2 out of bounds$"),
        (lambda: DOC.content.replace_child(2, DOC), ValueError, r"^child index 2 out of bounds$"),
        (lambda: DOC.content.child(-1), OverflowError, None),
        (lambda: DOC.content.append(DOC), TypeError, r"^argument 'other': "),
        (lambda: DOC.content.add_to_end(DOC.content), TypeError, r"^argument 'node': "),
        (lambda: DOC.content.text_between(0, 1, 5), TypeError, r"^argument 'block_separator': "),
        (lambda: DOC.content.find_diff_start(DOC), TypeError, r"^argument 'other': "),
    ],
)
def test_fragment_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_fragment_children():
    f = DOC.content
    assert f.maybe_child(2) is None and f.child(1) == DOC.child(1)
    assert [str(c) for c in f.content] == ['paragraph("abc")', 'paragraph("de")']
    assert f.replace_child(1, DOC.child(1)) == f
    replaced = f.replace_child(0, DOC.child(1))
    assert str(replaced) == '<paragraph("de"), paragraph("de")>' and replaced.size == 8
    assert f.first_child == DOC.child(0) and f.last_child == DOC.child(1)


def test_fragment_text_between_owes_a_first_separator():
    assert DOC.content.text_between(0, 9, "|") == "|abc|de"
    assert DOC.text_between(0, 9, "|") == "abc|de"
    assert DOC.content.text_between(0, 9) == "abcde"
    leafy = node(n("doc", p("a", n("image", attrs={"src": "s"}))))
    assert leafy.content.text_between(0, leafy.content.size, None, "*") == "a*"


@pytest.mark.parametrize(
    "a, b, start, end",
    [
        (DOC.content, DOC.content, None, None),
        (DOC.content, Fragment(), 0, {"a": 9, "b": 0}),
        (Fragment.from_(node(p("abc"))), Fragment.from_(node(p("abd"))), 3, {"a": 4, "b": 4}),
        (Fragment.from_(S.text("abc")), Fragment.from_(S.text("xbc")), 0, {"a": 1, "b": 1}),
        # Astral text counts two positions per character, as positions do.
        (Fragment.from_(S.text("\U0001F600a")), Fragment.from_(S.text("\U0001F600b")), 2, {"a": 3, "b": 3}),
        (Fragment.from_(S.text("x\U0001F600")), Fragment.from_(S.text("yy\U0001F600")), 0, {"a": 1, "b": 2}),
        (Fragment.from_(S.text("\u00e9\u00e9a")), Fragment.from_(S.text("\u00e9\u00e9b")), 2, {"a": 3, "b": 3}),
    ],
)
def test_find_diff(a, b, start, end):
    assert a.find_diff_start(b) == start
    assert a.find_diff_end(b) == end
    if start is not None:
        assert a.find_diff_start(b, 10) == start + 10
        assert a.find_diff_start(b, None) == start


def test_find_diff_end_wraps_below_zero():
    a, b = Fragment.from_(S.text("xab")), Fragment.from_(S.text("yab"))
    assert a.find_diff_end(b, 0, 1) == {"a": 2**64 - 2, "b": 2**64 - 1}


# ---------------------------------------------------------------- Slice


def test_slice_class():
    s = Slice(DOC.content, 1, 1)
    assert (s.open_start, s.open_end, s.size) == (1, 1, 7)
    assert str(s) == '<paragraph("abc"), paragraph("de")>(1,1)'
    assert repr(s) == '<Slice <paragraph("abc"), paragraph("de")>(1,1)>'
    assert s.content == DOC.content and s.content is not s.content
    assert Slice.__text_signature__ == "(content, open_start, open_end)"
    assert Slice(content=Fragment(), open_start=0, open_end=0).size == 0
    broken = Slice(Fragment(), 1, 0)
    assert str(broken) == "<>(1,0)"
    with pytest.raises(ValueError, match="^invalid slice open depth$"):
        broken.size
    assert Slice(Fragment.from_(DOC.child(0)), 3, 3).open_end == 3
    with pytest.raises(ValueError, match="^invalid slice open depth$"):
        Slice(Fragment.from_(DOC.child(0)), 3, 3).size


def test_slice_comparison_and_errors():
    other = Node.from_json(Schema(SPEC), DOC.to_json())
    assert Slice(DOC.content, 1, 1) == Slice(other.content, 1, 1)
    assert Slice(DOC.content, 1, 1) != Slice(DOC.content, 1, 0)
    s = Slice(DOC.content, 0, 0)
    assert not (s == s.content) and not (s != s.content)
    with pytest.raises(TypeError, match="^'Fragment' object is not an instance of 'Slice'$"):
        s.eq(s.content)
    assert s.eq(Slice(DOC.content, 0, 0))
    with pytest.raises(TypeError):
        hash(s)
    with pytest.raises(TypeError, match="argument 'content'"):
        Slice(DOC, 0, 0)
    with pytest.raises(OverflowError):
        Slice(Fragment(), -1, 0)
    with pytest.raises(TypeError):
        Slice(Fragment(), 0)


# ---------------------------------------------------------------- Mark and MarkSet

STRONG, EM = S.mark("strong"), S.mark("em")
LINK = S.mark("link", {"href": "a"})


def test_mark_text_forms_and_getters():
    assert (str(STRONG), repr(STRONG)) == ("strong(...)", "<Mark strong>")
    assert (STRONG.type.name, STRONG.type_.name, LINK.attrs) == ("strong", "strong", {"href": "a"})
    assert LINK.to_json() == {"type": "link", "attrs": {"href": "a"}}
    # A name the schema lacks keeps its name and takes the first mark type's index.
    stray = S.mark("nameless")
    assert (stray.type.name, stray.type.excludes(S.marks["strong"])) == ("nameless", True)


def test_mark_null_attrs_equal_empty_attrs():
    bare = S.marks["strong"].create()
    read = S.mark("strong")
    assert bare.attrs is None and read.attrs == {} and bare.to_json() == {"type": "strong", "attrs": None}
    assert bare == read and bare.eq(read) and Mark.same_set([bare], [read])


def test_mark_comparison_rules():
    assert not (STRONG == 1) and not (STRONG != 1) and not (STRONG < STRONG)
    assert STRONG != EM
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Mark'$"):
        STRONG.eq(1)
    with pytest.raises(TypeError):
        hash(STRONG)
    with pytest.raises(TypeError):
        Mark()
    assert Mark.none == [] and Mark.none is Mark.none


@pytest.mark.parametrize(
    "mark, given, added, removed, member",
    [
        (STRONG, [], ["strong"], [], False),
        (STRONG, [STRONG], ["strong"], [], True),
        (STRONG, [EM], ["strong", "em"], ["em"], False),
        (EM, [STRONG, LINK], ["strong", "em", "link"], ["strong", "link"], False),
        (S.mark("code"), [STRONG, EM], ["code"], ["strong", "em"], False),
        (STRONG, [S.mark("code")], ["code"], ["code"], False),
    ],
)
def test_mark_set_rules(mark, given, added, removed, member):
    names = lambda marks: [m.type.name for m in marks]  # noqa: E731
    assert names(mark.add_to_set(given)) == added
    assert names(mark.remove_from_set(given)) == removed
    assert mark.is_in_set(given) is member
    holder = node(t("x")).mark(given)
    assert names(mark.add_to_set(holder.marks)) == added  # a MarkSet works too


def test_mark_set_argument_errors():
    with pytest.raises(ValueError, match="^Expected MarkSet or list of Mark$"):
        STRONG.is_in_set((STRONG,))
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Mark'$"):
        STRONG.add_to_set([STRONG, 1])


def test_same_set_and_set_from():
    held = node(t("x", "strong")).marks
    assert Mark.same_set([STRONG, EM], [STRONG, EM])
    assert not Mark.same_set([STRONG, EM], [EM, STRONG])
    assert Mark.same_set(held, [STRONG]) and not Mark.same_set(held, [])  # a MarkSet's marks are read
    assert Mark.same_set(None, (STRONG,))
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Mark'$"):
        Mark.same_set([1], [])
    assert [m.type.name for m in Mark.set_from(S, [LINK, EM, STRONG, EM])] == ["strong", "em", "link"]
    assert [m.type.name for m in Mark.set_from(S, [STRONG, S.mark("code")])] == ["code"]
    assert Mark.set_from(S, None) == [] and Mark.set_from(S, (STRONG,)) == []
    unordered = S.text("x").mark([EM, STRONG, EM]).marks
    assert [m.type.name for m in Mark.set_from(S, unordered)] == ["strong", "em"]
    with pytest.raises(TypeError, match="argument 'schema'"):
        Mark.set_from(DOC, [])


def test_markset_class():
    empty = DOC.marks
    assert len(empty) == 0 and not empty and list(empty) == []
    held = node(t("x", "strong", "em")).marks
    first, second = list(held), list(held)
    assert len(held) == 2 and first == second and first[0] is not second[0]
    assert STRONG in held and LINK not in held
    assert held == node(t("y", "strong", "em")).marks and not (held != node(t("y", "strong", "em")).marks)
    assert held != S.text("y").mark([EM, STRONG]).marks
    assert not (held == first) and not (held != first)
    nulls = S.text("y").mark([S.marks["strong"].create(), S.marks["em"].create()]).marks
    assert nulls == held
    with pytest.raises(TypeError):
        hash(held)
    with pytest.raises(TypeError):
        held[0]
    with pytest.raises(TypeError):
        MarkSet()

