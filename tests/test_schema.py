"""The Schema class and the run-time schema it compiles: reading schema
specs (through Schema and through the Editor's schema text alike), build
errors, type indices, the factory methods, node and mark JSON, the handle
other objects give back, and the registry of specs and its collection."""

import copy
import gc
import weakref

import pytest

import folioweave_rs as fw
from support import FLAGS_SPEC, editor

S = fw.Schema(copy.deepcopy(FLAGS_SPEC))
NT = S.nodes


def test_callables_stripped_from_spec():
    spec = copy.deepcopy(FLAGS_SPEC)
    spec["nodes"]["paragraph"]["toDOM"] = lambda node: ["p", 0]
    spec["extra"] = {"f": len, "l": [None, print, 3], "s": "str"}
    schema = fw.Schema(spec)
    assert schema.spec["nodes"]["paragraph"]["toDOM"] is None
    assert schema.spec["extra"] == {"f": None, "l": [None, None, 3], "s": "str"}
    assert schema.raw_spec is spec and spec["extra"]["f"] is len


def test_schema_members():
    assert S.spec == FLAGS_SPEC
    assert S.raw_spec == FLAGS_SPEC
    assert S.top_node_type.name == "doc"
    assert set(NT) == set(FLAGS_SPEC["nodes"]) and set(S.marks) == set(FLAGS_SPEC["marks"])
    assert S.nodes["doc"] != S.nodes["doc"]
    minimal = fw.Schema({"nodes": {"doc": {"content": "text*"}, "text": {}}})
    assert minimal.marks == {}
    # Equal schema specs compile apart; nodes are judged by type index.
    twin = fw.Schema(copy.deepcopy(FLAGS_SPEC))
    assert twin.nodes["doc"].valid_content([S.node("paragraph")])


# What reading or building a schema spec reports, after "Invalid schema: ".
# Each spec is given to Schema as a dict and to the Editor as JSON text: the
# two read it the same way.
SPEC_ERRORS = [
    ({}, "Invalid spec: missing field `nodes`"),
    ([], "Invalid spec: invalid length 0, expected struct SchemaSpec with 3 elements"),
    ({"nodes": {"doc": {}}, "topNode": "doc", "top_node": "doc"}, "Invalid spec: duplicate field `top_node`"),
    ({"nodes": {"doc": {"definingAsContext": True, "defining_as_context": True}}},
     "Invalid spec: duplicate field `defining_as_context`"),
    ({"nodes": {"doc": {}}, "topNode": None}, "Invalid spec: invalid type: null, expected a string"),
    ({"nodes": {"doc": {}}, "marks": None}, "Invalid spec: invalid type: null, expected a map"),
    # errors come in document order: the bad "marks" before the missing "nodes"
    ({"marks": 3}, "Invalid spec: invalid type: integer `3`, expected a map"),
    ({"nodes": 2.5}, "Invalid spec: invalid type: floating point `2.5`, expected a map"),
    ({"nodes": []}, "Invalid spec: invalid type: sequence, expected a map"),
    ({"nodes": {"doc": "x"}}, 'Invalid spec: invalid type: string "x", expected struct NodeSpec'),
    ({"nodes": {"doc": {"content": None}}}, "Invalid spec: invalid type: null, expected a string"),
    ({"nodes": {"doc": {"content": 3}}}, "Invalid spec: invalid type: integer `3`, expected a string"),
    ({"nodes": {"doc": {"inline": 1}}}, "Invalid spec: invalid type: integer `1`, expected a boolean"),
    ({"nodes": {"doc": {"inline": None}}}, "Invalid spec: invalid type: null, expected a boolean"),
    ({"nodes": {"doc": {"attrs": {"a": 1}}}}, "Invalid spec: invalid type: integer `1`, expected struct AttributeSpec"),
    ({"nodes": {"doc": ["", "", None, None] + [False] * 8 + [True, None, False, 1]}},
     "Invalid spec: invalid length 16, expected fewer elements in array"),
    ({"nodes": {"doc": {}}, "marks": {"m": {"excludes": 5}}}, "Invalid spec: invalid type: integer `5`, expected a string"),
    ({"nodes": {"doc": {}}, "marks": {"m": []}, "topNode": 1}, "Invalid spec: invalid type: integer `1`, expected a string"),
    # building the schema
    ({"nodes": {}}, "Unknown node type: doc"),
    ({"nodes": {"top": {}}}, "Unknown node type: doc"),
    ({"nodes": {"doc": {}}, "topNode": "page"}, "Unknown node type: page"),
    ({"nodes": {"a": {}}, "marks": {"m": {}}, "topNode": "m"}, "Unknown node type: m"),
    # the name clash is found before the missing top node and the bad expression
    ({"nodes": {"x": {"content": "%"}}, "marks": {"x": {}}},
     "Invalid spec: schema item name `x` is used for both a node and a mark"),
    ({"nodes": {"doc": {"content": "a b %"}, "a": {}, "b": {}}}, "Content expression error: Unexpected character: %"),
    ({"nodes": {"doc": {"content": "(doc"}}}, "Content expression error: Mismatched parentheses"),
    ({"nodes": {"doc": {"content": "nope"}, "x": {"content": "("}}}, "Content expression error: Unknown reference: nope"),
]


@pytest.mark.parametrize("spec, message", SPEC_ERRORS)
def test_schema_spec_errors(spec, message):
    with pytest.raises(ValueError) as e:
        fw.Schema(spec)
    assert str(e.value) == "Invalid schema: " + message
    with pytest.raises(ValueError) as e:
        editor(spec, {"type": "doc"})
    assert str(e.value) == "Invalid schema: " + message


def test_schema_spec_must_be_a_value_not_json_text():
    with pytest.raises(ValueError) as e:
        fw.Schema('{"nodes": {}}')
    assert str(e.value) == ('Invalid schema: Invalid spec: invalid type: string "{\\"nodes\\": {}}", '
                            "expected struct SchemaSpec")


@pytest.mark.parametrize("spec", [
    # the positional form of the whole schema spec
    [{"doc": {"content": "text*"}, "text": {}}, {}, "doc"],
    # a node spec as an array: content and group
    {"nodes": {"doc": ["text*", "g"], "text": {}}},
    # unknown keys are skipped with any value
    {"nodes": {"doc": {"content": "text*", "toDOM": [1, {"x": None}]}, "text": {}},
     "junk": None},
    # null means "absent" for these optional fields
    {"nodes": {"doc": {"content": "text*", "attrs": None, "marks": None, "whitespace": None},
               "text": {}},
     "marks": {"em": {"attrs": None, "excludes": None}}},
])
def test_spec_reader_accepts(spec):
    ed = editor(spec, {"type": "doc", "content": [{"type": "text", "text": "x"}]})
    assert ed.doc_json() == '{"type":"doc","content":[{"type":"text","text":"x"}]}'


def test_node_order_decides_type_indices():
    # "text" listed first is node type 0: an unknown type name reads as it
    spec = {"nodes": {"text": {}, "doc": {"content": "text*"}}}
    s = fw.Schema(spec)
    node = fw.Node.from_json(s, {"type": "mystery"})
    assert node.type.name == "mystery"
    assert node.is_leaf  # judged as the text type: no content


def test_schema_node():
    p = S.node("heading", {"level": 2, "extra": "x"}, [S.text("a"), S.text("b")], [S.mark("em")])
    assert p.attrs == {"level": 2, "extra": "x"}
    assert p.child_count == 2  # content list taken exactly as given
    assert [m.type.name for m in p.marks] == ["em"]
    assert S.node("heading", [1, 2]).attrs == {"level": 1}
    assert S.node("paragraph", None, S.text("x")).content.size == 1
    assert S.node("paragraph", None, fw.Fragment()).content.size == 0


@pytest.mark.parametrize(
    "args, exc, text",
    [
        (("nope",), ValueError, "Unknown node type: nope"),
        ((3,), TypeError, None),
        (("paragraph", None, "text"), ValueError, "Expected Fragment, list of Node, or Node"),
        (("paragraph", None, [1]), TypeError, "'int' object is not an instance of 'Node'"),
        (("paragraph", None, None, (1,)), ValueError, "Expected MarkSet or list of Mark"),
        (("paragraph", None, None, [1]), TypeError, "'int' object is not an instance of 'Mark'"),
        (("paragraph", (1,)), ValueError, "Cannot convert tuple to JSON"),
    ],
)
def test_schema_node_errors(args, exc, text):
    with pytest.raises(exc) as e:
        S.node(*args)
    if text is not None:
        assert str(e.value) == text


def test_schema_text_mark_and_json():
    assert S.text("").node_size == 0
    assert S.text("x", None) == S.text("x", [])
    with pytest.raises(ValueError, match="^Expected MarkSet or list of Mark$"):
        S.text("x", (S.mark("em"),))
    assert S.mark("nope").attrs == {}
    assert S.marks["em"].create().attrs is None
    unknown = S.node_from_json({"type": "mystery", "attrs": None})
    assert unknown.type.name == "mystery" and unknown.attrs == {}
    assert S.mark_from_json({"type": "link", "attrs": {"href": "u"}}).attrs == {"href": "u"}


@pytest.mark.parametrize(
    "method, value, text",
    [
        ("node_from_json", {}, "Invalid node JSON: Invalid spec: missing field `type`"),
        ("mark_from_json", {"type": "nope"}, "Invalid mark JSON: Invalid spec: Unknown mark type: nope"),
    ],
)
def test_schema_json_errors(method, value, text):
    with pytest.raises(ValueError) as e:
        getattr(S, method)(value)
    assert str(e.value) == text


def test_schema_from_handle_shows_registered_spec():
    again = NT["paragraph"].schema
    assert again is not S and again.spec is None and again.raw_spec is S.raw_spec
    assert S.marks["em"].schema.raw_spec is S.raw_spec


class Spec(dict):
    """A schema spec that can be watched with a weak reference."""


def test_registry_entry_dropped_with_its_schema():
    spec = Spec(copy.deepcopy(FLAGS_SPEC))
    schema = fw.Schema(spec)
    watch = weakref.ref(spec)
    node = schema.node("paragraph")
    del spec, schema
    gc.collect()
    # The node still holds the schema: the entry lives and is found.
    assert node.type.schema.raw_spec is watch()
    del node
    gc.collect()
    assert watch() is None


# Ways a spec can lead back to its own schema: what `link(spec, schema)` puts
# into the spec after the schema is made.
SPEC_CYCLES = {
    "callable whose closure holds the schema": lambda spec, schema: spec["nodes"]["rule"].update(
        toDOM=lambda node: schema
    ),
    "the schema itself": lambda spec, schema: spec.update(schema=schema),
    "a node type": lambda spec, schema: spec.update(top=schema.top_node_type),
    "a mark type's schema": lambda spec, schema: spec.update(again=schema.marks["em"].schema),
    "a node": lambda spec, schema: spec.update(node=schema.node("paragraph")),
    "a mark": lambda spec, schema: spec.update(mark=schema.mark("em")),
    "a transform": lambda spec, schema: spec.update(tr=fw.Transform(schema.node("paragraph"))),
    "a content match": lambda spec, schema: spec.update(match=schema.nodes["doc"].content_match),
    "a resolved position": lambda spec, schema: spec.update(
        pos=schema.node("doc", None, [schema.node("paragraph")]).resolve(1)
    ),
}


@pytest.mark.parametrize("link", SPEC_CYCLES.values(), ids=list(SPEC_CYCLES))
def test_spec_that_leads_back_to_its_schema_is_collected(link):
    def make():
        box = []
        spec = Spec(copy.deepcopy(FLAGS_SPEC))
        # A callable given with the spec whose closure reaches the schema.
        marker = spec["nodes"]["paragraph"]["toDOM"] = lambda node: box
        schema = fw.Schema(spec)
        box.append(schema)
        link(spec, schema)
        assert schema.nodes["rule"].schema.raw_spec is spec
        return weakref.ref(spec), weakref.ref(marker)

    watches = make()
    gc.collect()
    assert [w() for w in watches] == [None, None]
