"""Content expressions and the ContentMatch class: the automaton an
expression compiles to and the order of its edges, the expression language,
parse errors and the caps on hostile expressions, matching, and the searches
built on it: filling required content (fill_before, create_and_fill),
default types and wrappings."""

import copy

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import folioweave_rs as fw
from support import CONTENT_NAMES_SPEC, FLAGS_SPEC, REQUIRED_ATTR_SPEC, editor

S = fw.Schema(copy.deepcopy(FLAGS_SPEC))
NT = S.nodes
NAMES = fw.Schema(CONTENT_NAMES_SPEC)
WRAPPING = fw.Schema(REQUIRED_ATTR_SPEC)


def edges(m):
    return [m.edge_type(i).name for i in range(m.edge_count)]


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


@pytest.mark.parametrize(
    "expr, expected, valid_end",
    [
        ("paragraph | heading", ["paragraph", "heading"], False),
        ("heading | paragraph", ["heading", "paragraph"], False),
        ("block", ["paragraph", "heading", "quote", "code", "rule"], False),
        ("quote | block", ["quote", "paragraph", "heading", "code", "rule"], False),
        ("heading? paragraph", ["paragraph", "heading"], False),
        ("paragraph* heading", ["heading", "paragraph"], False),
        ("(heading paragraph)*", ["heading"], True),
        ("inline*", ["image", "text"], True),
    ],
)
def test_content_expression_edge_order(expr, expected, valid_end):
    m = fw.ContentMatch.parse(expr, {"k": NT["doc"]})
    assert edges(m) == expected and m.valid_end == valid_end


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
def test_content_expression_automaton(expr, expected):
    cm = fw.ContentMatch.parse(expr, NAMES.nodes)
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
def test_content_expression_language(expr, accepted, refused):
    cm = fw.ContentMatch.parse(expr, NAMES.nodes)
    types = NAMES.nodes
    for seq in accepted:
        end = walk(cm, types, seq)
        assert end is not None and end.valid_end, seq
    for seq in refused:
        end = walk(cm, types, seq)
        assert end is None or not end.valid_end, seq


def test_node_type_name_beats_group_name():
    s = fw.Schema({"nodes": {"doc": {"content": "block+"}, "block": {"group": "block"},
                          "paragraph": {"group": "block"}}})
    cm = s.nodes["doc"].content_match
    assert [cm.edge_type(i).name for i in range(cm.edge_count)] == ["block"]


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
    # a count that fits a machine word but passes the cap names the cap; one
    # that does not fit (2^64 and up) is unreadable
    ("a{2,10001}", "Repeat count past the cap of 10000"),
    ("a{18446744073709551615}", "Repeat count past the cap of 10000"),
    ("a{18446744073709551616}", "Invalid operator"),
    ("a{2,99999999999999999999}", "Invalid operator"),
    ("a{18446744073709551616,}", "Invalid operator"),
    ("nope", "Unknown reference: nope"),
    # hostile sizes fail cleanly instead of exhausting memory or the stack
    ("a{100000}", "Repeat count past the cap of 10000"),
    ("(" * 300 + "a" + ")" * 300, "Parentheses nested past the cap of 128"),
    # the nesting cap is its own fault, found before a missing ")"; a real
    # mismatch just under the cap keeps its own words
    ("(" * 129 + "a" + ")" * 129, "Parentheses nested past the cap of 128"),
    ("(" * 300 + "a", "Parentheses nested past the cap of 128"),
    ("(" * 128 + "a" + ")" * 127, "Mismatched parentheses"),
    ("(" * 128 + "a" + ")" * 129, "Mismatched parentheses"),
])
def test_content_expression_errors(expr, message):
    with pytest.raises(ValueError) as e:
        fw.ContentMatch.parse(expr, NAMES.nodes)
    assert str(e.value) == "Content expression parse error: " + message


EXPR_MESSAGES = ("Unexpected character: ", "Unknown reference: ", "Mismatched parentheses",
                 "Empty expression", "Invalid operator", "Repeat count past the cap of 10000",
                 "Parentheses nested past the cap of 128", "Automaton past the ", "Construction past the ")


@settings(max_examples=150, deadline=None)
@given(st.lists(st.sampled_from(["a", "b", "block", "x", "zz", "(", ")", "|", "+", "*", "?",
                                 "{", "}", ",", "2", "0", "12", " ", "\u3000", "%", "é"]),
                max_size=14))
def test_content_expression_parse_never_fails_badly(tokens):
    try:
        cm = fw.ContentMatch.parse("".join(tokens), NAMES.nodes)
    except ValueError as e:
        assert str(e).startswith("Content expression parse error: ")
        assert str(e)[len("Content expression parse error: "):].startswith(EXPR_MESSAGES)
    else:
        assert cm.edge_count >= 0


def test_long_repetition_compiles():
    cm = fw.ContentMatch.parse("x{0,5000}", NAMES.nodes)
    x = NAMES.nodes["x"]
    for _ in range(5000):
        assert cm.valid_end
        cm = cm.match_type(x)
    assert cm.valid_end and cm.match_type(x) is None
    deep = fw.ContentMatch.parse("(" * 128 + "x" + ")" * 128, NAMES.nodes)
    assert deep.match_type(x).valid_end


# The work caps say what to change in the expression, not only the figure.
WORK_CAP = ("Construction past the cap of 120000000 units of work: "
            "lower its repeat counts, above all where items are optional (x{0,n}, x?)")
SCHEMA_WORK_CAP = ("Construction past the schema's cap of 150000000 units of work, shared by its "
                   "content expressions: lower their repeat counts, above all where items are "
                   "optional (x{0,n}, x?)")


@pytest.mark.parametrize("expr", ["grp{0,9999}", "(grp? ){9999}", "(grp grp? ){5000}"])
def test_hostile_expression_hits_the_work_cap(expr):
    # A wide group repeated many times: refused by the compilation caps.
    nodes = {"doc": {"content": expr}, "g": {"group": "grp"}, "text": {}}
    nodes.update({"m%d" % i: {"group": "grp"} for i in range(30)})
    with pytest.raises(ValueError) as e:
        editor({"nodes": nodes}, {"type": "doc"})
    assert str(e.value) == "Invalid schema: Content expression error: " + WORK_CAP


CAP_BASE = {"doc": {"content": "a*"}, "a": {}, "b": {}, "x": {}, "text": {}}


def _schema_with(expr, copies=1):
    return {**CAP_BASE, **{"n%d" % i: {"content": expr} for i in range(copies)}}


# One well-formed expression per construction cap, each refused within a
# fraction of a second; the message names the cap that refused it. The last
# two fit every cap of their own but not the allowance their schema shares.
@pytest.mark.parametrize("nodes, message", [
    pytest.param(_schema_with("((((a{10}){10}){10}){10}){10}"),
                 "Construction past the cap of 100000 intermediate states", id="nfa-states"),
    pytest.param({**_schema_with("grp{8001}"), **{"m%d" % i: {"group": "grp"} for i in range(500)}},
                 "Construction past the cap of 4000000 intermediate edges", id="nfa-edges"),
    pytest.param(_schema_with("(a|b)*a(a|b){40}"),
                 "Automaton past the cap of 50000 states", id="dfa-states"),
    pytest.param(_schema_with("(a|b)* (a b){3000}"),
                 "Construction past the cap of 15000000 stored state ranges", id="stored-runs"),
    pytest.param(_schema_with("x{0,9999}"),
                 WORK_CAP, id="dfa-work"),
    pytest.param(_schema_with("(a|b)*a(a|b){14}", 7),
                 "Automaton past the schema's cap of 200000 states", id="schema-states"),
    pytest.param(_schema_with("x{0,5000}", 2),
                 SCHEMA_WORK_CAP, id="schema-work"),
])
def test_expression_past_a_cap_names_it(nodes, message):
    with pytest.raises(ValueError) as e:
        fw.Schema({"nodes": nodes})
    assert str(e.value) == "Invalid schema: Content expression error: " + message
    if "schema's" in message:
        fw.Schema({"nodes": {**CAP_BASE, "n0": nodes["n0"]}})


@pytest.mark.parametrize("types", [{}, {"a": 1, 2: "x"}])
def test_content_match_parse_needs_a_node_type(types):
    with pytest.raises(ValueError) as e:
        fw.ContentMatch.parse("paragraph", types)
    assert str(e.value) == "No valid node types provided"


def test_content_match_parse_arguments():
    # The first NodeType among the values gives the schema; others are skipped.
    m = fw.ContentMatch.parse("heading", {1: "no", None: NT["text"]})
    assert edges(m) == ["heading"]
    with pytest.raises(TypeError, match="^argument 'node_types'"):
        fw.ContentMatch.parse("heading", [NT["doc"]])
    with pytest.raises(TypeError, match="^argument 'expr'"):
        fw.ContentMatch.parse(1, {"d": NT["doc"]})


def test_content_match_walks():
    m = fw.ContentMatch.parse("heading paragraph+", {"d": NT["doc"]})
    assert m.match_type(NT["paragraph"]) is None
    after = m.match_type(NT["heading"]).match_type(NT["paragraph"])
    assert after.valid_end and after is not m
    frag = fw.Fragment.from_([NT["heading"].create(), NT["paragraph"].create()])
    assert m.match_fragment(frag).valid_end
    assert m.match_fragment(fw.Fragment.from_([NT["paragraph"].create()])) is None
    same = m.match_fragment(fw.Fragment())
    assert same is not m and edges(same) == edges(m)
    assert m.edge_type(m.edge_count) is None and m.edge_match(m.edge_count) is None
    assert edges(m.edge_match(0)) == ["paragraph"]
    assert m.default_type.name == "heading"
    assert fw.ContentMatch.parse("inline", {"d": NT["doc"]}).default_type.name == "text"
    assert m == m and m != fw.ContentMatch.parse("heading paragraph+", {"d": NT["doc"]})


def frag(*nodes):
    return fw.Fragment.from_(list(nodes))


def fill_types(result):
    return None if result is None else [n.type.name for n in result.content]


def test_content_match_fill_before():
    doc = NT["doc"].content_match
    # The fragment comes from the default schema; the fill runs under the match'S.
    filled = doc.fill_before(fw.Fragment(), to_end=True)
    assert [c.type.name for c in filled.content] == ["paragraph"]
    assert doc.fill_before(fw.Fragment()).child_count == 0
    inline = fw.ContentMatch.parse("image text", {"d": NT["doc"]})
    assert inline.fill_before(fw.Fragment(), True) is None  # never text, nor required attrs
    done = fw.ContentMatch.parse("paragraph*", {"d": NT["doc"]})
    assert done.fill_before(fw.Fragment(), True).child_count == 0
    frag = fw.Fragment.from_([S.text("x"), NT["paragraph"].create()])
    assert doc.fill_before(frag, False, 1).child_count == 0
    with pytest.raises(TypeError):
        doc.fill_before(fw.Fragment(), None)


def test_fill_before_heading_paragraph():
    s = fw.Schema({"nodes": {"doc": {"content": "heading paragraph+"},
                          "heading": {"content": "text*"},
                          "paragraph": {"content": "text*"}, "text": {}}})
    start = s.nodes["doc"].content_match
    para = s.nodes["paragraph"].create()
    empty = para.content  # an empty fragment bound to this schema
    assert fill_types(start.fill_before(frag(para), True)) == ["heading"]
    assert fill_types(start.fill_before(empty, True)) == ["heading", "paragraph"]
    # without to_end nothing is needed
    assert fill_types(start.fill_before(empty, False)) == []


def test_fill_needing_too_many_nodes_raises_from_content_match():
    s = fw.Schema({"nodes": {"doc": {"content": "a{60}"}, "a": {}}})
    empty = s.nodes["a"].create().content
    with pytest.raises(ValueError, match="^fill_before_search recursion too deep: depth=51"):
        s.nodes["doc"].content_match.fill_before(empty, True)


@pytest.mark.parametrize("content, filled", [
    ("text+", None),   # the text edge is never used for filling
    ("text*", []),
    ("req", None),     # a type with a required attribute is never filled in
    ("atom_t", ["atom_t"]),  # an atom can be filled in
    ("a{50}", ["a"] * 50),
    ("a{60}", None),   # more than 50 nodes are never filled in
])
def test_create_and_fill(content, filled):
    s = fw.Schema({"nodes": {"doc": {"content": "wrap*"}, "wrap": {"content": content},
                          "req": {"attrs": {"id": {}}}, "atom_t": {"atom": True},
                          "a": {}, "text": {}}})
    node = s.nodes["wrap"].create_and_fill()
    if filled is None:
        assert node is None
    else:
        assert [c.type.name for c in node.content.content] == filled


@pytest.mark.parametrize("nodes", [
    # types whose required contents require each other
    {"doc": {"content": "a"}, "a": {"content": "b"}, "b": {"content": "a"}},
    {"doc": {"content": "a"}, "a": {"content": "a"}},
    # a fill that would create an astronomically large tree
    {"doc": {"content": "a{50}"}, "a": {"content": "b{50}"}, "b": {"content": "c{50}"},
     "c": {"content": "d{50}"}, "d": {"content": "e{50}"}, "e": {}},
])
def test_create_and_fill_recursion_is_bounded(nodes):
    s = fw.Schema({"nodes": nodes})
    assert s.nodes["doc"].create_and_fill() is None


def test_default_type():
    s = fw.Schema({"nodes": {"doc": {"content": "(text | req | x)*"}, "req": {"attrs": {"id": {}}},
                          "x": {}, "text": {}}})
    cm = s.nodes["doc"].content_match
    assert cm.default_type.name == "text"
    s2 = fw.Schema({"nodes": {"doc": {"content": "req? x"}, "req": {"attrs": {"id": {}}}, "x": {}}})
    # the first edge (x, walked first) qualifies
    assert s2.nodes["doc"].content_match.default_type.name == "x"
    s3 = fw.Schema({"nodes": {"doc": {"content": "req"}, "req": {"attrs": {"id": {}}}}})
    assert s3.nodes["doc"].content_match.default_type is None


def names_of(types):
    return None if types is None else [t.name for t in types]


@pytest.mark.parametrize(
    "schema, target, expected",
    [
        (S, "paragraph", []),
        (S, "text", ["paragraph"]),
        (S, "image", None),  # no block of S takes an inline node but text
        (S, "doc", None),  # nothing leads to doc itself
        (WRAPPING, "list_item", ["bullet_list"]),
        # only paragraph holds images, and it has a required attribute
        (WRAPPING, "image", None),
    ],
)
def test_find_wrapping(schema, target, expected):
    found = schema.nodes["doc"].content_match.find_wrapping(schema.nodes[target])
    assert names_of(found) == expected


def test_find_wrapping_marks_names_seen_first():
    # B is first met inside A, where it does not end A's content; D is not
    # tried for it afterwards
    s = fw.Schema({"nodes": {"doc": {"content": "(A | D)"}, "A": {"content": "B C"},
                          "D": {"content": "B"}, "B": {"content": "T"}, "C": {}, "T": {}}})
    assert s.nodes["doc"].content_match.find_wrapping(s.nodes["T"]) is None


def test_find_wrapping_skips_atoms_and_required_attrs():
    s = fw.Schema({"nodes": {"doc": {"content": "(w1 | w2 | w3)"},
                          "w1": {"content": "t", "atom": True},
                          "w2": {"content": "t", "attrs": {"id": {}}},
                          "w3": {"content": "t"}, "t": {}}})
    assert names_of(s.nodes["doc"].content_match.find_wrapping(s.nodes["t"])) == ["w3"]
