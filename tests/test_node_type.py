"""The NodeType class: its flags and getters, derived flags and
whitespace, attribute defaults in declaration order, node creation, and the
rules for marks and content it applies."""

import copy

import pytest

import folioweave_rs as fw
from support import FLAGS_SPEC, MANY_TYPES, MARK_RULES_SPEC, editor

S = fw.Schema(copy.deepcopy(FLAGS_SPEC))
NT, MT = S.nodes, S.marks
MARK_RULES = fw.Schema(MARK_RULES_SPEC)


@pytest.mark.parametrize(
    "name, getter, expected",
    [
        ("paragraph", "is_block", True),
        ("paragraph", "is_textblock", True),
        ("paragraph", "inline_content", True),
        ("paragraph", "is_atom", False),
        ("paragraph", "is_leaf", False),
        ("doc", "is_atom", False),
        ("doc", "is_leaf", False),
        ("text", "is_text", True),
        ("text", "is_inline", True),
        ("text", "is_atom", True),
        ("text", "is_leaf", True),
        ("rule", "is_atom", True),
        ("rule", "is_leaf", True),
        ("image", "has_required_attrs", True),
        ("heading", "has_required_attrs", False),
        ("code", "whitespace", "pre"),
        ("code", "is_code", True),
        ("paragraph", "whitespace", "normal"),
        ("paragraph", "is_code", False),
        ("heading", "attrs", {"level": 1}),
        ("image", "attrs", {"src": None}),
        ("paragraph", "mark_set", None),
        ("quote", "mark_set", []),
        ("doc", "content_match", "<ContentMatch>"),
        ("rule", "content_match", "<ContentMatch>"),
    ],
)
def test_node_type_getters(name, getter, expected):
    value = getattr(NT[name], getter)
    if expected == "<ContentMatch>":
        assert isinstance(value, fw.ContentMatch) and value is not getattr(NT[name], getter)
    else:
        assert value == expected


def test_node_type_spec_and_groups():
    assert NT["quote"].spec == {"inline": False, "atom": False, "group": "block container", "attrs": {}}
    assert NT["code"].spec["whitespace"] == "pre"
    assert "whitespace" not in NT["paragraph"].spec and NT["doc"].spec["group"] is None
    assert NT["paragraph"].is_in_group("block") and not NT["paragraph"].is_in_group("Block")
    assert [m.name for m in NT["code"].mark_set] == ["em"]
    assert str(NT["paragraph"]) == "paragraph" and repr(NT["paragraph"]) == "<NodeType paragraph>"


def test_derived_flags_and_whitespace():
    s = fw.Schema({"nodes": {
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
    s = fw.Schema({"nodes": {"doc": {"content": "text*",
                                  "attrs": {"z": {"default": 1}, "a": {}, "m": {"default": "x"}}},
                          "text": {}}})
    assert list(s.nodes["doc"].attrs) == ["z", "a", "m"]
    node = s.node("doc", {"new": 1, "a": 2})
    assert list(node.attrs.items()) == [("z", 1), ("a", 2), ("m", "x"), ("new", 1)]
    ed = editor({"nodes": {"doc": {"content": "text*",
                                   "attrs": {"z": {"default": 1}, "a": {}}},
                           "text": {}}}, {"type": "doc"})
    assert ed.doc_json() == '{"type":"doc"}'


def test_node_type_create():
    quote = NT["quote"]
    assert quote.create().child_count == 0
    assert NT["heading"].create(3).attrs == {"level": 1}
    with pytest.raises(ValueError) as e:
        quote.create_checked()
    assert str(e.value) == "Invalid content for node quote"
    filled = quote.create_and_fill()
    assert [c.type.name for c in filled.content.content] == ["paragraph"]
    assert NT["doc"].create_and_fill(None, S.text("x")) is None
    para = NT["paragraph"].create_checked(None, [S.text("a")], [])
    assert para.text_content == "a"
    with pytest.raises(ValueError, match="^Expected MarkSet or list of Mark$"):
        NT["paragraph"].create(None, None, (S.mark("em"),))


def test_node_type_marks():
    em, strong, link = S.mark("em"), S.mark("strong"), S.mark("link", {"href": "u"})
    code = NT["code"]
    assert code.allows_marks([]) and NT["quote"].allows_marks([])
    assert code.allows_marks([em]) and not code.allows_marks([em, link])
    assert not NT["quote"].allows_marks([em])
    assert code.allowed_marks([strong, em, link, em]) == [strong, em, em]
    assert NT["paragraph"].allowed_marks([link, em]) == [link, em]
    assert code.allows_mark_type(MT["strong"]) and not code.allows_mark_type(MT["link"])
    with pytest.raises(TypeError, match="^argument 'mark_type'"):
        code.allows_mark_type("em")


@pytest.mark.parametrize("node, mark, allowed", [
    ("p", "code", True),     # inline content, no "marks": everything
    ("s", "em", False),      # no inline content, no "marks": nothing
    ("q", "em", False),      # "": nothing
    ("r", "em", True),
    ("r", "link", True),     # by its group
    ("r", "strong", False),
])
def test_allowed_mark_types(node, mark, allowed):
    assert MARK_RULES.nodes[node].allows_mark_type(MARK_RULES.marks[mark]) is allowed


def test_allows_marks_judges_unknown_names_as_first_mark_type():
    n = MARK_RULES.nodes
    unknown = MARK_RULES.mark("zz")
    assert n["r"].allows_marks([unknown])       # judged as "em"
    assert not n["q"].allows_marks([unknown])
    assert n["q"].allows_marks([])              # an empty list is always fine
    no_marks = fw.Schema({"nodes": {"doc": {"content": "x*", "marks": "em"}, "x": {}}})
    assert not no_marks.nodes["doc"].allows_marks([no_marks.mark("em")])


def test_node_type_content_checks():
    para = NT["paragraph"].create()
    assert NT["doc"].valid_content([para]) and not NT["doc"].valid_content(None)
    assert not NT["doc"].valid_content(S.text("x"))
    assert NT["quote"].valid_content(fw.Fragment.from_([para]))
    assert NT["paragraph"].compatible_content(NT["heading"])
    assert not NT["paragraph"].compatible_content(NT["doc"])
    # types whose indices lie beyond S's tables
    assert not NT["doc"].compatible_content(MANY_TYPES.nodes["n19"])
    assert not NT["code"].allows_mark_type(MANY_TYPES.marks["m8"])
    with pytest.raises(TypeError, match="^argument 'other'"):
        NT["doc"].compatible_content(None)


def test_valid_content_checks_child_marks():
    s = MARK_RULES
    em_text = s.text("x", [s.mark("em")])
    strong_text = s.text("x", [s.mark("strong")])
    assert s.nodes["r"].valid_content([em_text])
    assert not s.nodes["r"].valid_content([strong_text])
    assert s.nodes["p"].valid_content([strong_text])
    assert not s.nodes["q"].valid_content([em_text])
    assert not s.nodes["p"].valid_content([s.nodes["p"].create()])
