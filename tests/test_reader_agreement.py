"""The Editor reads a document text in one pass of its own; Node.from_json
reads the same text through the general JSON reader and the node JSON rules.
On any text, generated or mutated, the two agree: the same document (compared
as JSON) or both refuse it."""

import json

import pytest
from hypothesis import given
from hypothesis import strategies as st

from folioweave_rs import Editor, Node, Schema

SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block", "attrs": {"align": {"default": "left"}}},
        "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}}},
        "quote": {"content": "block+", "group": "block"},
        "text": {"group": "inline"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {}, "alt": {"default": ""}}},
    },
    "marks": {
        "em": {},
        "strong": {"excludes": "_"},
        "link": {"attrs": {"href": {}, "title": {"default": ""}}, "inclusive": False},
    },
}
SCHEMA = Schema(SPEC)
SCHEMA_TEXT = json.dumps(SPEC)


def editor_reads(text):
    try:
        return json.loads(Editor(SCHEMA_TEXT, text).doc_json())
    except ValueError:
        return "refused"


def node_reads(text):
    try:
        return Node.from_json(SCHEMA, text).to_json()
    except ValueError:
        return "refused"


# Text of every kind: ASCII, controls, Latin-1, the BMP, astral characters and
# lone surrogates (which have no UTF-8 form).
texts = st.text(
    alphabet=st.one_of(
        st.characters(max_codepoint=0x7F),
        st.characters(min_codepoint=0x80, max_codepoint=0x7FF),
        st.characters(min_codepoint=0x800),
        st.sampled_from('"\\/\b\f\n\r\t\x00\x1f\x7f\u2028\ufeff\U0001F600'),
    ),
    max_size=12,
)
numbers = st.one_of(
    st.integers(min_value=-(2**70), max_value=2**70),
    st.floats(allow_nan=False, allow_infinity=False),
)
json_values = st.recursive(
    st.one_of(st.none(), st.booleans(), numbers, texts),
    lambda inner: st.one_of(
        st.lists(inner, max_size=3), st.dictionaries(st.one_of(texts, st.sampled_from(["href", "level"])), inner, max_size=3)
    ),
    max_leaves=6,
)
node_names = st.sampled_from(["doc", "paragraph", "heading", "quote", "text", "image", "nope", ""])
mark_names = st.sampled_from(["em", "strong", "link", "nope"])
marks = st.one_of(
    st.builds(lambda t: {"type": t}, mark_names),
    st.builds(lambda t, a: {"type": t, "attrs": a}, mark_names, json_values),
    json_values,  # not a mark at all
)


def node(children):
    def build(type_, attrs, content, mark_list, text, extra):
        n = {"type": type_}
        for key, value in (("attrs", attrs), ("content", content), ("marks", mark_list), ("text", text)):
            if value is not None:
                n[key] = value
        n.update(extra)
        return n

    return st.builds(
        build,
        st.one_of(node_names, node_names, node_names, json_values),
        st.one_of(st.none(), st.dictionaries(st.sampled_from(["align", "level", "src", "alt", "x"]), json_values,
                                             max_size=3), json_values),
        st.one_of(st.none(), st.lists(children, max_size=3), json_values) if children is not None
        else st.one_of(st.none(), json_values),
        st.one_of(st.none(), st.lists(marks, max_size=3)),
        st.one_of(st.none(), texts, json_values),
        st.dictionaries(st.sampled_from(["extra", "Type", "typ"]), json_values, max_size=1),
    )


def text_node():
    return st.builds(
        lambda s, m: {"type": "text", "text": s, **({"marks": m} if m else {})},
        texts,
        st.lists(st.builds(lambda t: {"type": t}, mark_names), max_size=2),
    )


nodes = st.recursive(st.one_of(text_node(), node(None)), node, max_leaves=12)


@st.composite
def documents(draw):
    """A node's JSON text: any escape form (all ASCII, or non-ASCII kept), any
    spacing; sometimes cut, spliced or with characters put in."""
    value = draw(nodes)
    text = json.dumps(value, ensure_ascii=draw(st.booleans()), indent=draw(st.sampled_from([None, 0, 1])))
    for _ in range(draw(st.integers(0, 2))):
        at = draw(st.integers(0, len(text)))
        kind = draw(st.sampled_from(["insert", "delete", "cut"]))
        if kind == "insert":
            piece = draw(st.sampled_from(
                ['"', "\\", "\\u", "\\ud83d", "\\ude00", "\\u00e9", "\\/", ",", ":", "{", "}", "[", "]", " ", "1e999",
                 "-0", "é", "\U0001F600", "\x00", "null", '"type":"text"']
            ))
            text = text[:at] + piece + text[at:]
        elif kind == "delete":
            text = text[:at] + text[at + 1:]
        else:
            text = text[:at]
    return text


@given(documents())
def test_editor_reader_and_node_from_json_agree(text):
    assert editor_reads(text) == node_reads(text)


def texts_missing_one_value(value, spacing):
    """The JSON text of `value` once for each member of each object in it,
    with that member's value left out: its key and colon stand right before
    the comma or brace that follows (random mutations almost never remove
    exactly one whole value)."""
    comma, colon = spacing
    members = []  # the text of each member's value, by member number

    def write(v, skip):
        if isinstance(v, dict):
            parts = []
            for k, item in v.items():
                here = len(members)
                members.append(None)
                inner = write(item, skip)
                parts.append(json.dumps(k) + colon + ("" if here == skip else inner))
            return "{" + comma.join(parts) + "}"
        if isinstance(v, list):
            return "[" + comma.join(write(x, skip) for x in v) + "]"
        return json.dumps(v)

    write(value, None)
    count = len(members)
    for skip in range(count):
        members.clear()
        yield write(value, skip)


@given(nodes, st.sampled_from([(",", ":"), (", ", ": "), (",\n", ":\n "), (" ,", " :")]))
def test_a_member_without_its_value_is_refused_by_both(value, spacing):
    # Node keys the Editor's reader knows (type, attrs, content, text, marks)
    # and keys it skips, in nodes, marks and attribute objects alike.
    for text in texts_missing_one_value(value, spacing):
        assert (editor_reads(text), node_reads(text)) == ("refused", "refused"), text


# Strings whose length puts their end, an escape or a multi-byte character on
# either side of every block edge the readers scan by (8, 16, 32 and 64 bytes).
EDGE_PIECES = ['\\"', "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0041", "\\u00e9", "\\u4e2d", "\\ud83d\\ude00",
               "é", "中", "😀", "\x7f", "\\u0000", "\\u001f", "\\ud800", "\\udc00", "\\ud83dx", "\\x", "\\u12", "\x01", "\x1f"]


@pytest.mark.parametrize("length", [7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65])
@pytest.mark.parametrize("piece", EDGE_PIECES)
def test_strings_with_escapes_and_wide_characters_at_block_edges(length, piece):
    for at in sorted({0, 1, length - 2, length - 1, length}):
        body = "a" * at + piece + "b" * (length - at)
        # as a text, as a type name and as the value of a key no reader keeps
        for node in ('{"type":"text","text":"%s"}', '{"type":"%s"}', '{"type":"text","text":"x","extra":"%s"}'):
            text = '{"type":"doc","content":[{"type":"paragraph","content":[%s]}]}' % (node % body)
            assert editor_reads(text) == node_reads(text), (length, piece, at, node)


ATTRS_POOL = ['{"level":1}', '{"level":2}', '{"level":1.0}', '{"level":10}', '{ "level":1}', '{"level":1,"level":2}',
              '{"align":"left"}', '{"align":"lefT"}', '{"align":"left\\u0000"}', '{"align":"l\\u00e9ft"}', '{"align":"léft"}',
              '{"align":"left","x":[1,2]}', '{"x":[1,2],"align":"left"}', '{"x":[1,3],"align":"left"}', 'null', '{}',
              '[]', '"left"', '{"src":"a.png","alt":""}', '{"src":"b.png","alt":""}', '{"src":"a.png","alt":" "}',
              '{"level":1e400}', '{"level":-0}', '{"level":0}', '{"align":"left",}', '{"align":"left"']
MARKS_POOL = ['[{"type":"em"}]', '[{"type":"strong"}]', '[{"type":"em"},{"type":"strong"}]',
              '[{"type":"strong"},{"type":"em"}]', '[{"type":"em"},{"type":"em"}]', '[{"type":"emm"}]',
              '[{"type":"em","attrs":null}]', '[{"type":"em","attrs":{}}]', '[{"type":"em","attrs":{"a":1}}]',
              '[{"type":"link","attrs":{"href":"x","title":""}}]', '[{"type":"link","attrs":{"href":"y","title":""}}]',
              '[{"type":"link","attrs":{"href":"x","title":"","href":"z"}}]', '[{"type":"em","type":"strong"}]',
              '[{"type":"em"} ]', '[ {"type":"em"}]', '[]', 'null', '[{"attrs":{},"type":"em"}]', '[{"type":"em","x":[]}]',
              '[{"type":"em"},{"type":"link","attrs":{"href":"x"}}]', '[{"type":"e\\u006d"}]', '[{"type":"em"}']


@given(st.lists(st.tuples(st.sampled_from(ATTRS_POOL), st.sampled_from(MARKS_POOL), st.booleans()), min_size=1,
                max_size=120))
def test_attributes_and_mark_sets_that_repeat_with_small_differences(items):
    # Readers may reuse a value whose text repeats byte for byte: texts that
    # differ in one byte, in spacing or in key order must still read apart.
    nodes = []
    for attrs, mark_list, image in items:
        if image:
            nodes.append('{"type":"image","attrs":%s,"marks":%s}' % (attrs, mark_list))
        else:
            nodes.append('{"type":"text","text":"t","attrs":%s,"marks":%s}' % (attrs, mark_list))
    paragraphs = ['{"type":"paragraph","attrs":%s,"content":[%s]}' % (items[i][0], nodes[i]) for i in range(len(nodes))]
    text = '{"type":"doc","content":[%s]}' % ",".join(paragraphs)
    assert editor_reads(text) == node_reads(text)


@pytest.mark.parametrize("levels", [62, 63, 64, 65])
@pytest.mark.parametrize("inner", ['{"type":"text","text":"x"}', '{"type":"paragraph","attrs":{"a":[[[1]]]}}',
                                   '{"type":"text","text":"x","marks":[{"type":"em","attrs":{"a":[[1]]}}]}',
                                   '{"type":"paragraph","x":[[[[]]]]}'])
def test_nesting_at_the_limits(levels, inner):
    text = inner
    for _ in range(levels - 1):
        text = '{"type":"quote","content":[%s]}' % text
    assert editor_reads(text) == node_reads(text)


def test_documents_with_more_types_than_the_reader_keeps_at_hand():
    # Past its first few type names the Editor's reader finds names by hash:
    # every name, spelled plainly or with escapes, must still give its type
    # (the defaults left out below are those of the type read).
    spec = {"nodes": {"doc": {"content": "block+"}, "text": {"group": "inline"}}}
    names = ["block_%02d" % i for i in range(24)]
    for k, name in enumerate(names):
        spec["nodes"][name] = {"content": "inline*", "group": "block", "attrs": {"n": {"default": k}}}
    order = [names[(i * 7) % len(names)] for i in range(150)]

    def block(i):
        name = order[i].replace("_", "\\u005f") if i % 3 == 0 else order[i]
        return '{"type":"%s","attrs":{"n":%d},"content":[{"type":"text","text":"t"}]}' % (name, i % len(names))

    text = '{"type":"doc","content":[%s]}' % ",".join(block(i) for i in range(150))
    editor = Editor(json.dumps(spec), text)
    assert json.loads(editor.doc_json()) == Node.from_json(Schema(spec), text).to_json()
    expected = []
    for i, name in enumerate(order):
        n = {"type": name, "content": [{"type": "text", "text": "t"}]}
        if i % len(names) != names.index(name):
            n["attrs"] = {"n": i % len(names)}
        expected.append(n)
    assert json.loads(editor.doc_json(True)) == {"type": "doc", "content": expected}
