"""The Editor reads a document text in one pass of its own; Node.from_json
reads the same text through the general JSON reader and the node JSON rules.
On any text, generated or mutated, the two agree: the same document (compared
as JSON) or both refuse it."""

import json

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
