"""Node JSON as the schema reads and writes it: the written form and its
key order, the positional forms, reader messages, marks folded into a set
when read, the compact form without defaults, and round trips of generated
documents."""

import json

import pytest
from hypothesis import given, settings, strategies as st

from support import COMPACT_JSON_SPEC, MARK_RULES_SPEC, editor

def test_marks_fold_when_read():
    doc = {"type": "doc", "content": [{"type": "p", "content": [
        {"type": "text", "text": "a",
         "marks": [{"type": "strong"}, {"type": "em"}, {"type": "em", "attrs": None},
                   {"type": "sub"}, {"type": "link"}]},
        {"type": "text", "text": "b", "marks": [{"type": "em"}, {"type": "code"}]}]}]}
    out = json.loads(editor(MARK_RULES_SPEC, doc).doc_json())
    texts = out["content"][0]["content"]
    # rank order, duplicates dropped, link pushes out sub and strong
    assert texts[0]["marks"] == [{"type": "em"}, {"type": "link"}]
    # code excludes em
    assert texts[1]["marks"] == [{"type": "code"}]


@pytest.mark.parametrize("doc, written", [
    # keys are written in a fixed order whatever the input order
    ({"marks": [], "content": [{"text": "x", "type": "text"}], "attrs": {}, "type": "doc"},
     '{"type":"doc","content":[{"type":"text","text":"x"}]}'),
    # number kinds are kept: 1.0 stays 1.0; attribute key order is kept
    ({"type": "doc", "content": [{"type": "paragraph",
                                  "attrs": {"c": 1.0, "a": 1, "b": -1, "n": None}}]},
     '{"type":"doc","content":[{"type":"paragraph","attrs":{"c":1.0,"a":1,"b":-1,"n":null}}]}'),
    # attributes that are not objects are kept as they are
    ({"type": "doc", "attrs": "s", "content": [{"type": "paragraph", "attrs": 5}]},
     '{"type":"doc","attrs":"s","content":[{"type":"paragraph","attrs":5}]}'),
    # an unknown type name is kept by name
    ({"type": "doc", "content": [{"type": "mystery", "extra": {"ignored": True}}]},
     '{"type":"doc","content":[{"type":"mystery"}]}'),
    # "text": null makes an element, "" a text node, text wins over content
    ({"type": "doc", "content": [{"type": "paragraph", "text": None},
                                 {"type": "text", "text": ""},
                                 {"type": "paragraph", "text": "t", "content": []}]},
     '{"type":"doc","content":[{"type":"paragraph"},{"type":"text","text":""},'
     '{"type":"paragraph","text":"t"}]}'),
    # the positional forms
    (["doc", None, [["paragraph"], ["text", None, [], "hi", [["em"]]]]],
     '{"type":"doc","content":[{"type":"paragraph"},'
     '{"type":"text","text":"hi","marks":[{"type":"em"}]}]}'),
    # text outside the Basic Multilingual Plane and escapes round-trip
    ({"type": "doc", "content": [{"type": "text", "text": "a😀\"\\\n\u0001é"}]},
     '{"type":"doc","content":[{"type":"text","text":"a😀\\"\\\\\\n\\u0001é"}]}'),
])
def test_node_json_written_form(doc, written):
    assert editor(COMPACT_JSON_SPEC, doc).doc_json() == written


@pytest.mark.parametrize("doc, message", [
    ({}, "missing field `type`"),
    ([], "invalid length 0, expected struct DynamicNodeHelper with 5 elements"),
    (["doc", None, [], None, [], 1], "invalid length 6, expected fewer elements in array"),
    (3, "invalid type: integer `3`, expected struct DynamicNodeHelper"),
    ({"type": 1}, "invalid type: integer `1`, expected a string"),
    ({"type": "doc", "content": None}, "invalid type: null, expected a sequence"),
    ({"type": "doc", "marks": {}}, "invalid type: map, expected a sequence"),
    ({"type": "doc", "text": 1.5}, "invalid type: floating point `1.5`, expected a string"),
    # a failure deep down, also inside a discarded "content"
    ({"type": "doc", "content": [{"type": "p", "content": [{"type": "t", "marks": [{"type": "zz"}]}]}]},
     "Unknown mark type: zz"),
    ({"type": "text", "text": "x", "content": [{}]}, "missing field `type`"),
    ({"type": "doc", "marks": [["em"], []]},
     "invalid length 0, expected struct DynamicMarkHelper with 2 elements"),
    ({"type": "doc", "marks": [{"attrs": {}}]}, "missing field `type`"),
    ({"type": "doc", "marks": [5]}, "invalid type: integer `5`, expected struct DynamicMarkHelper"),
    ({"type": "doc", "marks": [["em", None, 1]]},
     "invalid length 3, expected fewer elements in array"),
])
def test_node_json_reader_messages(doc, message):
    with pytest.raises(ValueError) as e:
        editor(COMPACT_JSON_SPEC, doc)
    assert str(e.value) == "Invalid document: Invalid spec: " + message


@pytest.mark.parametrize("doc, written", [
    # every default left out; a default object in another key order too
    ({"type": "doc", "content": [{"type": "paragraph",
                                  "attrs": {"b": {"y": [1, 2], "x": 1}, "a": 1, "c": None}}]},
     '{"type":"doc","content":[{"type":"paragraph"}]}'),
    # 1.0 is no default 1; undeclared keys stay; a required attribute with a value stays
    ({"type": "doc", "content": [{"type": "paragraph",
                                  "attrs": {"a": 1.0, "zz": 1, "c": "v", "b": {"x": 1}}}]},
     '{"type":"doc","content":[{"type":"paragraph","attrs":{"a":1.0,"zz":1,"c":"v","b":{"x":1}}}]}'),
    # non-object attributes are not written in this form
    ({"type": "doc", "attrs": "s", "content": [{"type": "paragraph", "attrs": [1]}]},
     '{"type":"doc","content":[{"type":"paragraph"}]}'),
    # unknown types are judged as node type 0 ("doc": no declared attributes)
    ({"type": "doc", "content": [{"type": "mystery", "attrs": {"a": 1}}]},
     '{"type":"doc","content":[{"type":"mystery","attrs":{"a":1}}]}'),
    # marks: defaults of the mark type left out, text always written
    ({"type": "doc", "content": [{"type": "text", "text": "",
                                  "marks": [{"type": "em", "attrs": {"w": 1}},
                                            {"type": "strong", "attrs": {"w": 1}}]}]},
     '{"type":"doc","content":[{"type":"text","text":"",'
     '"marks":[{"type":"em"},{"type":"strong","attrs":{"w":1}}]}]}'),
])
def test_compact_node_json(doc, written):
    ed = editor(COMPACT_JSON_SPEC, doc)
    assert ed.doc_json(skip_defaults=True) == written
    # reading compact JSON back does not restore the left-out attributes
    assert editor(COMPACT_JSON_SPEC, written).doc_json() == written


json_scalars = (st.none() | st.booleans() | st.integers(-2**63, 2**64 - 1)
                | st.floats(allow_nan=False, allow_infinity=False) | st.text(max_size=8))


json_values = st.recursive(json_scalars,
                           lambda inner: st.lists(inner, max_size=3)
                           | st.dictionaries(st.text(max_size=4), inner, max_size=3),
                           max_leaves=8)


text_nodes = st.builds(
    lambda t, ms: {"type": "text", "text": t, **({"marks": ms} if ms else {})},
    st.text(min_size=1, max_size=6),
    st.lists(st.sampled_from([{"type": "em", "attrs": {"w": 2}}, {"type": "strong"}]),
             max_size=2, unique_by=lambda m: m["type"]))


paragraphs = st.builds(
    lambda attrs, content: {"type": "paragraph",
                            **({"attrs": attrs} if attrs else {}),
                            **({"content": content} if content else {})},
    st.dictionaries(st.sampled_from(["a", "b", "c", "d"]), json_values, max_size=3),
    st.lists(text_nodes, max_size=3))


@settings(max_examples=60, deadline=None)
@given(st.lists(paragraphs, min_size=1, max_size=4))
def test_node_json_round_trip(paras):
    doc = {"type": "doc", "content": paras}
    text = editor(COMPACT_JSON_SPEC, doc).doc_json()
    # writing what was read gives the same text again, number kinds included
    assert editor(COMPACT_JSON_SPEC, text).doc_json() == text
    mini = editor(COMPACT_JSON_SPEC, text).doc_json(skip_defaults=True)
    assert editor(COMPACT_JSON_SPEC, mini).doc_json(skip_defaults=True) == mini
