"""The run-time schema: schema spec reading, content expressions, content
matching (fill and wrapping searches), mark rules and node JSON."""

import json

import pytest
from hypothesis import given, settings, strategies as st

import folioweave_rs as fw


def editor(spec, doc):
    Editor = fw.Editor
    return Editor(spec if isinstance(spec, str) else json.dumps(spec),
                  doc if isinstance(doc, str) else json.dumps(doc))


def schema(spec):
    return fw.Schema(spec)


BASIC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block",
                      "attrs": {"align": {"default": "left"},
                                "indent": {"default": 0},
                                "id": {}}},
        "heading": {"content": "text*", "group": "block",
                    "attrs": {"level": {"default": 1}}},
        "blockquote": {"content": "block+", "group": "block"},
        "bullet_list": {"content": "list_item+", "group": "block"},
        "list_item": {"content": "heading block*"},
        "image": {"inline": True, "group": "inline", "atom": True,
                  "attrs": {"src": {"default": ""}}},
        "text": {"group": "inline"},
    },
    "marks": {
        "em": {},
        "strong": {"attrs": {"weight": {"default": 700}}},
        "link": {"attrs": {"href": {}}, "inclusive": False, "group": "g"},
        "code": {"excludes": "_"},
    },
}

SIMPLE = {"nodes": {"doc": {"content": "paragraph+"},
                    "paragraph": {"content": "text*",
                                  "attrs": {"a": {"default": 1},
                                            "b": {"default": {"x": 1, "y": [1, 2]}},
                                            "c": {}}},
                    "text": {}},
          "marks": {"em": {"attrs": {"w": {"default": 1}}}, "strong": {}}}

EMPTY_DOC = {"type": "doc", "content": [{"type": "paragraph"}]}


# ---------------------------------------------------------------- reading schema specs

@pytest.mark.parametrize("spec, message", [
    ({}, "missing field `nodes`"),
    ([], "invalid length 0, expected struct SchemaSpec with 3 elements"),
    ({"nodes": {"doc": {}}, "topNode": "doc", "top_node": "doc"}, "duplicate field `top_node`"),
    ({"nodes": {"doc": {"definingAsContext": True, "defining_as_context": True}}},
     "duplicate field `defining_as_context`"),
    ({"nodes": {"doc": {}}, "topNode": None}, "invalid type: null, expected a string"),
    ({"nodes": {"doc": {}}, "marks": None}, "invalid type: null, expected a map"),
    # errors come in document order: the bad "marks" before the missing "nodes"
    ({"marks": 3}, "invalid type: integer `3`, expected a map"),
    ({"nodes": 2.5}, "invalid type: floating point `2.5`, expected a map"),
    ({"nodes": {"doc": "x"}}, 'invalid type: string "x", expected struct NodeSpec'),
    ({"nodes": {"doc": {"content": None}}}, "invalid type: null, expected a string"),
    ({"nodes": {"doc": {"inline": 1}}}, "invalid type: integer `1`, expected a boolean"),
    ({"nodes": {"doc": {"inline": None}}}, "invalid type: null, expected a boolean"),
    ({"nodes": {"doc": {"attrs": {"a": 1}}}},
     "invalid type: integer `1`, expected struct AttributeSpec"),
    ({"nodes": {"doc": ["", "", None, None] + [False] * 8 + [True, None, False, 1]}},
     "invalid length 16, expected fewer elements in array"),
    ({"nodes": {"doc": {}}, "marks": {"m": {"excludes": 5}}},
     "invalid type: integer `5`, expected a string"),
    ({"nodes": {"doc": {}}, "marks": {"m": []}, "topNode": 1},
     "invalid type: integer `1`, expected a string"),
])
def test_spec_reader_messages(spec, message):
    with pytest.raises(ValueError) as e:
        editor(spec, {"type": "doc"})
    assert str(e.value) == "Invalid schema: Invalid spec: " + message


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


@pytest.mark.parametrize("spec, message", [
    ({"nodes": {}}, "Unknown node type: doc"),
    ({"nodes": {"a": {}}, "marks": {"m": {}}, "topNode": "m"}, "Unknown node type: m"),
    # the name clash is found before the missing top node and the bad expression
    ({"nodes": {"x": {"content": "%"}}, "marks": {"x": {}}},
     "Invalid spec: schema item name `x` is used for both a node and a mark"),
    ({"nodes": {"doc": {"content": "a b %"}, "a": {}, "b": {}}},
     "Content expression error: Unexpected character: %"),
    ({"nodes": {"doc": {"content": "nope"}, "x": {"content": "("}}},
     "Content expression error: Unknown reference: nope"),
])
def test_schema_build_errors(spec, message):
    with pytest.raises(ValueError) as e:
        editor(spec, {"type": "doc"})
    assert str(e.value) == "Invalid schema: " + message


def test_node_order_decides_type_indices():
    # "text" listed first is node type 0: an unknown type name reads as it
    spec = {"nodes": {"text": {}, "doc": {"content": "text*"}}}
    s = schema(spec)
    node = fw.Node.from_json(s, {"type": "mystery"})
    assert node.type.name == "mystery"
    assert node.is_leaf  # judged as the text type: no content


# ---------------------------------------------------------------- derived flags

def test_derived_flags_and_whitespace():
    s = schema({"nodes": {
        "doc": {"content": "text*"},
        "blockquote": {"content": "context_x*", "marks": " _"},
        "context_x": {"inline": True},
        "code_block": {"content": "text*", "code": True},
        "pre_other": {"content": "text*", "code": True, "whitespace": "normal"},
        "spaces": {"content": "   "},
        "text": {"inline": False},
    }})
    n = s.nodes
    # "doc" with inline content is no textblock; "blockquote" neither
    assert (n["doc"].inline_content, n["doc"].is_textblock) == (True, False)
    assert (n["blockquote"].inline_content, n["blockquote"].is_textblock) == (True, False)
    # " _" is not "_": a list naming "_" only
    assert n["blockquote"].mark_set == []
    assert n["code_block"].whitespace == "pre"
    assert n["pre_other"].whitespace == "normal"
    # a content text of spaces is not empty, but has no inline content
    assert n["spaces"].inline_content is False
    assert n["text"].is_inline is True


def test_attribute_declaration_order_is_kept():
    s = schema({"nodes": {"doc": {"content": "text*",
                                  "attrs": {"z": {"default": 1}, "a": {}, "m": {"default": "x"}}},
                          "text": {}}})
    assert list(s.nodes["doc"].attrs) == ["z", "a", "m"]
    node = s.node("doc", {"new": 1, "a": 2})
    assert list(node.attrs.items()) == [("z", 1), ("a", 2), ("m", "x"), ("new", 1)]
    ed = editor({"nodes": {"doc": {"content": "text*",
                                   "attrs": {"z": {"default": 1}, "a": {}}},
                           "text": {}}}, {"type": "doc"})
    assert ed.doc_json() == '{"type":"doc"}'


# ---------------------------------------------------------------- content expressions

NAMES = {"nodes": {
    "doc": {"content": "block+"},
    "paragraph": {"group": "block"},
    "heading": {"group": "block"},
    "a": {}, "b": {}, "x": {}, "y": {},
    "heading-1": {}, "_x": {}, "-x": {}, "é2": {},
}}


@pytest.fixture(scope="module")
def names():
    return schema(NAMES)


def shape(cm, depth=2):
    """The automaton from `cm` as (valid_end, [(edge name, shape of target)])."""
    if depth == 0:
        return cm.valid_end
    return (cm.valid_end,
            [(cm.edge_type(i).name, shape(cm.edge_match(i), depth - 1))
             for i in range(cm.edge_count)])


def walk(cm, types, names_seq):
    for n in names_seq:
        cm = cm.match_type(types[n])
        if cm is None:
            return None
    return cm


@pytest.mark.parametrize("expr, expected", [
    ("", (True, [])),
    ("   ", (True, [])),
    ("paragraph", (False, [("paragraph", (True, []))])),
    # the higher NFA state is walked first: heading before paragraph
    ("paragraph? heading",
     (False, [("heading", (True, [])), ("paragraph", (False, [("heading", True)]))])),
    ("paragraph*", (True, [("paragraph", (True, [("paragraph", True)]))])),
    ("paragraph+", (False, [("paragraph", (True, [("paragraph", True)]))])),
    ("block+", (False, [("paragraph", (True, [("paragraph", True), ("heading", True)])),
                        ("heading", (True, [("paragraph", True), ("heading", True)]))])),
    ("x{2,1}", (False, [("x", (False, [("x", True)]))])),
    ("x{0,0}", (True, [])),
    ("(x)", (False, [("x", (True, []))])),
    ("(x | y)", (False, [("x", (True, [])), ("y", (True, []))])),
    ("x { 1 , 2 }", (False, [("x", (True, [("x", True)]))])),
])
def test_content_expression_automaton(names, expr, expected):
    cm = fw.ContentMatch.parse(expr, names.nodes)
    assert shape(cm) == expected


@pytest.mark.parametrize("expr, accepted, refused", [
    # a loop on the shared start state: "a a b" is accepted too
    ("a* | b", [[], ["a", "a"], ["b"], ["a", "a", "b"]], [["b", "a"], ["b", "b"]]),
    ("(a* | b)", [[], ["a", "a"], ["b"], ["a", "a", "b"]], [["b", "a"]]),
    ("x{2,1}", [["x", "x"]], [["x"], ["x", "x", "x"]]),
    ("(a b){2,3}", [["a", "b"] * 2, ["a", "b"] * 3], [["a", "b"], ["a", "b"] * 4]),
    ("a{1,} b?", [["a"], ["a"] * 7 + ["b"]], [[], ["b"]]),
    # names: any script, digits after the first character, "_" and "-"
    ("heading-1 _x -x é2", [["heading-1", "_x", "-x", "é2"]], [["heading-1", "_x"]]),
])
def test_content_expression_language(names, expr, accepted, refused):
    cm = fw.ContentMatch.parse(expr, names.nodes)
    types = names.nodes
    for seq in accepted:
        end = walk(cm, types, seq)
        assert end is not None and end.valid_end, seq
    for seq in refused:
        end = walk(cm, types, seq)
        assert end is None or not end.valid_end, seq


@pytest.mark.parametrize("expr, message", [
    ("a b %", "Unexpected character: %"),
    ("+a", "Unexpected character: ?"),
    ("a**", "Unexpected character: ?"),
    ("2a", "Unexpected character: ?"),
    ("(a", "Mismatched parentheses"),
    ("a)", "Mismatched parentheses"),
    ("(a b", "Mismatched parentheses"),
    ("()", "Empty expression"),
    ("a |", "Empty expression"),
    ("| a", "Empty expression"),
    ("a{", "Invalid operator"),
    ("a{b}", "Invalid operator"),
    ("a{2,b}", "Invalid operator"),
    ("a{2", "Invalid operator"),
    ("a{99999999999999999999}", "Invalid operator"),
    ("nope", "Unknown reference: nope"),
    # hostile sizes fail cleanly instead of exhausting memory or the stack
    ("a{100000}", "Invalid operator"),
    ("a{0,100000}", "Invalid operator"),
    ("((((a{10}){10}){10}){10}){10}", "Invalid operator"),
    ("(a|b)*a(a|b){40}", "Invalid operator"),
    ("(" * 300 + "a" + ")" * 300, "Mismatched parentheses"),
])
def test_content_expression_errors(names, expr, message):
    with pytest.raises(ValueError) as e:
        fw.ContentMatch.parse(expr, names.nodes)
    assert str(e.value) == "Content expression parse error: " + message


EXPR_MESSAGES = ("Unexpected character: ", "Unknown reference: ", "Mismatched parentheses",
                 "Empty expression", "Invalid operator")


@settings(max_examples=150, deadline=None)
@given(st.lists(st.sampled_from(["a", "b", "block", "x", "zz", "(", ")", "|", "+", "*", "?",
                                 "{", "}", ",", "2", "0", "12", " ", "\u3000", "%", "é"]),
                max_size=14))
def test_content_expression_parse_never_fails_badly(names, tokens):
    try:
        cm = fw.ContentMatch.parse("".join(tokens), names.nodes)
    except ValueError as e:
        assert str(e).startswith("Content expression parse error: ")
        assert str(e)[len("Content expression parse error: "):].startswith(EXPR_MESSAGES)
    else:
        assert cm.edge_count >= 0


def test_long_repetition_compiles(names):
    cm = fw.ContentMatch.parse("x{0,5000}", names.nodes)
    x = names.nodes["x"]
    for _ in range(5000):
        assert cm.valid_end
        cm = cm.match_type(x)
    assert cm.valid_end and cm.match_type(x) is None
    deep = fw.ContentMatch.parse("(" * 100 + "x" + ")" * 100, names.nodes)
    assert deep.match_type(x).valid_end


@pytest.mark.parametrize("expr", ["grp{0,9999}", "(grp? ){9999}", "(grp grp? ){5000}"])
def test_hostile_expression_hits_the_work_cap(expr):
    # A wide group repeated many times: refused by the compilation caps.
    nodes = {"doc": {"content": expr}, "g": {"group": "grp"}, "text": {}}
    nodes.update({"m%d" % i: {"group": "grp"} for i in range(30)})
    with pytest.raises(ValueError) as e:
        editor({"nodes": nodes}, {"type": "doc"})
    assert str(e.value) == "Invalid schema: Content expression error: Invalid operator"


def test_node_type_name_beats_group_name():
    s = schema({"nodes": {"doc": {"content": "block+"}, "block": {"group": "block"},
                          "paragraph": {"group": "block"}}})
    cm = s.nodes["doc"].content_match
    assert [cm.edge_type(i).name for i in range(cm.edge_count)] == ["block"]


# ---------------------------------------------------------------- fill and wrapping

def frag(*nodes):
    return fw.Fragment.from_(list(nodes))


def fill_types(result):
    return None if result is None else [n.type.name for n in result.content]


@pytest.fixture(scope="module")
def basic():
    return schema(BASIC)


def test_fill_before_heading_paragraph():
    s = schema({"nodes": {"doc": {"content": "heading paragraph+"},
                          "heading": {"content": "text*"},
                          "paragraph": {"content": "text*"}, "text": {}}})
    start = s.nodes["doc"].content_match
    para = s.nodes["paragraph"].create()
    empty = para.content  # an empty fragment bound to this schema
    assert fill_types(start.fill_before(frag(para), True)) == ["heading"]
    assert fill_types(start.fill_before(empty, True)) == ["heading", "paragraph"]
    # without to_end nothing is needed
    assert fill_types(start.fill_before(empty, False)) == []


@pytest.mark.parametrize("content, filled", [
    ("text+", None),   # the text edge is never used for filling
    ("text*", []),
    ("req", None),     # a type with a required attribute is never filled in
    ("atom_t", ["atom_t"]),  # an atom can be filled in
    ("a{50}", ["a"] * 50),
    ("a{60}", None),   # more than 50 nodes are never filled in
])
def test_create_and_fill(content, filled):
    s = schema({"nodes": {"doc": {"content": "wrap*"}, "wrap": {"content": content},
                          "req": {"attrs": {"id": {}}}, "atom_t": {"atom": True},
                          "a": {}, "text": {}}})
    node = s.nodes["wrap"].create_and_fill()
    if filled is None:
        assert node is None
    else:
        assert [c.type.name for c in node.content.content] == filled


def test_fill_needing_too_many_nodes_raises_from_content_match():
    s = schema({"nodes": {"doc": {"content": "a{60}"}, "a": {}}})
    empty = s.nodes["a"].create().content
    with pytest.raises(ValueError, match="^fill_before_search recursion too deep: depth=51"):
        s.nodes["doc"].content_match.fill_before(empty, True)


@pytest.mark.parametrize("nodes", [
    # types whose required contents require each other
    {"doc": {"content": "a"}, "a": {"content": "b"}, "b": {"content": "a"}},
    {"doc": {"content": "a"}, "a": {"content": "a"}},
    # a fill that would create an astronomically large tree
    {"doc": {"content": "a{50}"}, "a": {"content": "b{50}"}, "b": {"content": "c{50}"},
     "c": {"content": "d{50}"}, "d": {"content": "e{50}"}, "e": {}},
])
def test_create_and_fill_recursion_is_bounded(nodes):
    s = schema({"nodes": nodes})
    assert s.nodes["doc"].create_and_fill() is None


def test_default_type(basic):
    s = schema({"nodes": {"doc": {"content": "(text | req | x)*"}, "req": {"attrs": {"id": {}}},
                          "x": {}, "text": {}}})
    cm = s.nodes["doc"].content_match
    assert cm.default_type.name == "text"
    s2 = schema({"nodes": {"doc": {"content": "req? x"}, "req": {"attrs": {"id": {}}}, "x": {}}})
    # the first edge (x, walked first) qualifies
    assert s2.nodes["doc"].content_match.default_type.name == "x"
    s3 = schema({"nodes": {"doc": {"content": "req"}, "req": {"attrs": {"id": {}}}}})
    assert s3.nodes["doc"].content_match.default_type is None


def names_of(types):
    return None if types is None else [t.name for t in types]


def test_find_wrapping(basic):
    start = basic.nodes["doc"].content_match
    n = basic.nodes
    assert names_of(start.find_wrapping(n["list_item"])) == ["bullet_list"]
    assert names_of(start.find_wrapping(n["paragraph"])) == []
    # only paragraph holds images, and it has a required attribute
    assert start.find_wrapping(n["image"]) is None
    # nothing leads to doc itself
    assert start.find_wrapping(n["doc"]) is None


def test_find_wrapping_marks_names_seen_first():
    # B is first met inside A, where it does not end A's content; D is not
    # tried for it afterwards
    s = schema({"nodes": {"doc": {"content": "(A | D)"}, "A": {"content": "B C"},
                          "D": {"content": "B"}, "B": {"content": "T"}, "C": {}, "T": {}}})
    assert s.nodes["doc"].content_match.find_wrapping(s.nodes["T"]) is None


def test_find_wrapping_skips_atoms_and_required_attrs():
    s = schema({"nodes": {"doc": {"content": "(w1 | w2 | w3)"},
                          "w1": {"content": "t", "atom": True},
                          "w2": {"content": "t", "attrs": {"id": {}}},
                          "w3": {"content": "t"}, "t": {}}})
    assert names_of(s.nodes["doc"].content_match.find_wrapping(s.nodes["t"])) == ["w3"]


# ---------------------------------------------------------------- mark rules

MARKS = {"nodes": {"doc": {"content": "(p | q | r | s)*"},
                   "p": {"content": "text*"},
                   "q": {"content": "text*", "marks": ""},
                   "r": {"content": "text*", "marks": "em g nothing"},
                   "s": {"content": "block_child*"},
                   "block_child": {},
                   "text": {}},
         "marks": {"em": {}, "strong": {"excludes": ""},
                   "link": {"group": "g", "excludes": "g strong zz"},
                   "code": {"excludes": "_"}, "sub": {"group": "g"}}}


@pytest.fixture(scope="module")
def marks_schema():
    return schema(MARKS)


@pytest.mark.parametrize("a, b, excluded", [
    ("em", "em", True), ("em", "strong", False),        # default: only itself
    ("strong", "strong", False),                         # "": not even itself
    ("code", "em", True), ("code", "code", True),        # "_": everything
    ("link", "sub", True), ("link", "link", True), ("link", "strong", True),
    ("link", "em", False),
])
def test_mark_exclusions(marks_schema, a, b, excluded):
    m = marks_schema.marks
    assert m[a].excludes(m[b]) is excluded


@pytest.mark.parametrize("node, mark, allowed", [
    ("p", "code", True),     # inline content, no "marks": everything
    ("s", "em", False),      # no inline content, no "marks": nothing
    ("q", "em", False),      # "": nothing
    ("r", "em", True),
    ("r", "link", True),     # by its group
    ("r", "strong", False),
])
def test_allowed_mark_types(marks_schema, node, mark, allowed):
    assert marks_schema.nodes[node].allows_mark_type(marks_schema.marks[mark]) is allowed


def test_allows_marks_judges_unknown_names_as_first_mark_type(marks_schema):
    n = marks_schema.nodes
    unknown = marks_schema.mark("zz")
    assert n["r"].allows_marks([unknown])       # judged as "em"
    assert not n["q"].allows_marks([unknown])
    assert n["q"].allows_marks([])              # an empty list is always fine
    no_marks = schema({"nodes": {"doc": {"content": "x*", "marks": "em"}, "x": {}}})
    assert not no_marks.nodes["doc"].allows_marks([no_marks.mark("em")])


def test_valid_content_checks_child_marks(marks_schema):
    s = marks_schema
    em_text = s.text("x", [s.mark("em")])
    strong_text = s.text("x", [s.mark("strong")])
    assert s.nodes["r"].valid_content([em_text])
    assert not s.nodes["r"].valid_content([strong_text])
    assert s.nodes["p"].valid_content([strong_text])
    assert not s.nodes["q"].valid_content([em_text])
    assert not s.nodes["p"].valid_content([s.nodes["p"].create()])


def test_remove_from_set_first_type_takes_unknown_names(marks_schema):
    s = marks_schema
    marks = [s.mark("em"), s.mark("zz"), s.mark("strong")]
    assert [m.type.name for m in s.marks["em"].remove_from_set(marks)] == ["strong"]
    assert [m.type.name for m in s.marks["strong"].remove_from_set(marks)] == ["em", "zz"]


def test_marks_fold_when_read(marks_schema):
    doc = {"type": "doc", "content": [{"type": "p", "content": [
        {"type": "text", "text": "a",
         "marks": [{"type": "strong"}, {"type": "em"}, {"type": "em", "attrs": None},
                   {"type": "sub"}, {"type": "link"}]},
        {"type": "text", "text": "b", "marks": [{"type": "em"}, {"type": "code"}]}]}]}
    out = json.loads(editor(MARKS, doc).doc_json())
    texts = out["content"][0]["content"]
    # rank order, duplicates dropped, link pushes out sub and strong
    assert texts[0]["marks"] == [{"type": "em"}, {"type": "link"}]
    # code excludes em
    assert texts[1]["marks"] == [{"type": "code"}]


# ---------------------------------------------------------------- node JSON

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
    assert editor(SIMPLE, doc).doc_json() == written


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
        editor(SIMPLE, doc)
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
    ed = editor(SIMPLE, doc)
    assert ed.doc_json(skip_defaults=True) == written
    # reading compact JSON back does not restore the left-out attributes
    assert editor(SIMPLE, written).doc_json() == written


def test_deep_documents_are_refused_cleanly():
    s = schema({"nodes": {"doc": {"content": "doc*"}}})
    node = {"type": "doc"}
    for _ in range(100):
        node = {"type": "doc", "content": [node]}
    with pytest.raises(ValueError):
        fw.Node.from_json(s, node)
    shallow = {"type": "doc"}
    for _ in range(40):
        shallow = {"type": "doc", "content": [shallow]}
    assert fw.Node.from_json(s, shallow).to_json() == shallow


def test_node_from_json_unknown_mark_only_refused_in_context():
    s = schema(SIMPLE)
    with pytest.raises(ValueError) as e:
        s.mark_from_json({"type": "zz"})
    assert str(e.value) == "Invalid mark JSON: Invalid spec: Unknown mark type: zz"
    with pytest.raises(ValueError) as e:
        s.node_from_json({})
    assert str(e.value) == "Invalid node JSON: Invalid spec: missing field `type`"
    node = s.node_from_json({"type": "mystery", "attrs": None})
    assert node.type.name == "mystery" and node.attrs == {}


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
    text = editor(SIMPLE, doc).doc_json()
    # writing what was read gives the same text again, number kinds included
    assert editor(SIMPLE, text).doc_json() == text
    mini = editor(SIMPLE, text).doc_json(skip_defaults=True)
    assert editor(SIMPLE, mini).doc_json(skip_defaults=True) == mini
