"""Schema, NodeType, MarkType, ContentMatch and the Python <-> JSON conversions."""

import collections
import copy
import gc
import weakref

import pytest

import folioweave_rs as fw

SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "text*", "group": "block", "marks": "_"},
        "heading": {"content": "text*", "group": "block", "attrs": {"level": {"default": 1}}},
        "quote": {"content": "block+", "group": "block container", "marks": ""},
        "code": {"content": "text*", "group": "block", "code": True, "marks": "em emphasis nope"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {}}},
        "rule": {"group": "block", "atom": True},
        "text": {"group": "inline"},
    },
    "marks": {
        "em": {"group": "emphasis"},
        "strong": {"excludes": "_", "inclusive": False, "group": "emphasis loud"},
        "link": {"attrs": {"href": {}, "title": {"default": None}}, "excludes": ""},
    },
}


def make_schema():
    return fw.Schema(copy.deepcopy(SPEC))


@pytest.fixture(scope="module")
def s():
    return make_schema()


@pytest.fixture(scope="module")
def nt(s):
    return s.nodes


@pytest.fixture(scope="module")
def mt(s):
    return s.marks


def message(excinfo):
    return str(excinfo.value)


# ---------------------------------------------------------------- conversions


class IntSub(int):
    pass


class StrSub(str):
    pass


class Index:
    def __index__(self):
        return 7


class Floaty:
    def __float__(self):
        return 2.5


ROUND_TRIP = [
    (None, None),
    (True, True),
    (False, False),
    (0, 0),
    (-1, -1),
    (1.0, 1.0),
    (2**63 - 1, 2**63 - 1),
    # 64-bit identifiers stay ints both ways
    (2**63, 2**63),
    (2**64 - 1, 2**64 - 1),
    (-(2**63), -(2**63)),
    # beyond 64 bits: the nearest double
    (2**64, float(2**64)),
    (-(2**63) - 1, float(-(2**63) - 1)),
    ("é\U0001F600", "é\U0001F600"),
    ([1, [2.5, None], "x"], [1, [2.5, None], "x"]),
    ({"b": 1, "a": {"c": []}}, {"b": 1, "a": {"c": []}}),
    (collections.OrderedDict([("z", 1), ("a", 2)]), {"z": 1, "a": 2}),
    (collections.defaultdict(int, {"k": True}), {"k": True}),
    (IntSub(5), 5),
    (StrSub("s"), "s"),
    (Index(), 7),
    (Floaty(), 2.5),
]


def same_json(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_json(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same_json(x, y) for x, y in zip(a, b))
    return a == b


@pytest.mark.parametrize("value, back", ROUND_TRIP)
def test_value_round_trip(mt, value, back):
    got = mt["em"].create({"v": value}).attrs["v"]
    assert same_json(got, back), (got, back)


@pytest.mark.parametrize(
    "value, exc, text",
    [
        (float("nan"), ValueError, "Invalid float for JSON"),
        (float("inf"), ValueError, "Invalid float for JSON"),
        (-float("inf"), ValueError, "Invalid float for JSON"),
        ((1, 2), ValueError, "Cannot convert tuple to JSON"),
        ({1}, ValueError, "Cannot convert set to JSON"),
        (b"x", ValueError, "Cannot convert bytes to JSON"),
        ([1, {"k": (2,)}], ValueError, "Cannot convert tuple to JSON"),
        (10**400, ValueError, "Cannot convert int to JSON"),
        ("\ud800", ValueError, "Cannot convert str to JSON"),
        ({1: 2}, TypeError, None),
    ],
)
def test_value_conversion_errors(mt, value, exc, text):
    with pytest.raises(exc) as e:
        mt["em"].create({"v": value})
    if text is not None:
        assert message(e) == text


def nested(depth):
    x = []
    for _ in range(depth - 1):
        x = [x]
    return x


def cyclic_list():
    x = [1]
    x.append(x)
    return x


def cyclic_dict():
    d = {}
    d["d"] = [d]
    return d


def shared_tree():
    x = [1]
    for _ in range(80):
        x = [x, x]
    return x


@pytest.mark.parametrize("value", [nested(128), cyclic_list(), cyclic_dict(), shared_tree()])
def test_unbounded_structures_refused(mt, value):
    with pytest.raises(ValueError):
        mt["em"].create(value)


def test_nesting_up_to_reader_limit_accepted(mt):
    assert mt["em"].create(nested(127)).attrs == nested(127)


class Clears:
    def __init__(self, target):
        self.target = target

    def __index__(self):
        self.target.clear()
        return 1


class Grows:
    def __init__(self, target):
        self.target = target

    def __float__(self):
        self.target["new"] = 1
        return 1.0


def test_list_changed_by_hook_raises(mt):
    lst = [0, None, 2, 3]
    lst[1] = Clears(lst)
    with pytest.raises(RuntimeError):
        mt["em"].create(lst)


def test_dict_changed_by_hook_raises(mt):
    d = {"a": None, "b": 2}
    d["a"] = Grows(d)
    with pytest.raises(RuntimeError) as e:
        mt["em"].create(d)
    assert message(e) == "dictionary changed size during iteration"


def test_callables_stripped_from_spec():
    spec = copy.deepcopy(SPEC)
    spec["nodes"]["paragraph"]["toDOM"] = lambda node: ["p", 0]
    spec["extra"] = {"f": len, "l": [None, print, 3], "s": "str"}
    schema = fw.Schema(spec)
    assert schema.spec["nodes"]["paragraph"]["toDOM"] is None
    assert schema.spec["extra"] == {"f": None, "l": [None, None, 3], "s": "str"}
    assert schema.raw_spec is spec and spec["extra"]["f"] is len


# ---------------------------------------------------------------- Schema


def test_schema_members(s, nt):
    assert s.spec == SPEC
    assert s.raw_spec == SPEC
    assert s.top_node_type.name == "doc"
    assert set(nt) == set(SPEC["nodes"]) and set(s.marks) == set(SPEC["marks"])
    assert s.nodes["doc"] != s.nodes["doc"]
    minimal = fw.Schema({"nodes": {"doc": {"content": "text*"}, "text": {}}})
    assert minimal.marks == {}
    # Equal schema specs compile apart; nodes are judged by type index.
    twin = make_schema()
    assert twin.nodes["doc"].valid_content([s.node("paragraph")])


@pytest.mark.parametrize(
    "spec, text",
    [
        ({}, "Invalid schema: Invalid spec: missing field `nodes`"),
        ('{"nodes": {}}', 'Invalid schema: Invalid spec: invalid type: string "{\\"nodes\\": {}}", expected struct SchemaSpec'),
        ({"nodes": []}, "Invalid schema: Invalid spec: invalid type: sequence, expected a map"),
        ({"nodes": {"doc": {"content": 3}}}, "Invalid schema: Invalid spec: invalid type: integer `3`, expected a string"),
        ({"nodes": {"top": {}}}, "Invalid schema: Unknown node type: doc"),
        ({"nodes": {"doc": {}}, "topNode": "page"}, "Invalid schema: Unknown node type: page"),
        ({"nodes": {"doc": {"content": "para"}}}, "Invalid schema: Content expression error: Unknown reference: para"),
        ({"nodes": {"doc": {"content": "(doc"}}}, "Invalid schema: Content expression error: Mismatched parentheses"),
        (
            {"nodes": {"doc": {}}, "marks": {"doc": {}}},
            "Invalid schema: Invalid spec: schema item name `doc` is used for both a node and a mark",
        ),
    ],
)
def test_schema_errors(spec, text):
    with pytest.raises(ValueError) as e:
        fw.Schema(spec)
    assert message(e) == text


def test_schema_node(s):
    p = s.node("heading", {"level": 2, "extra": "x"}, [s.text("a"), s.text("b")], [s.mark("em")])
    assert p.attrs == {"level": 2, "extra": "x"}
    assert p.child_count == 2  # content list taken exactly as given
    assert [m.type.name for m in p.marks] == ["em"]
    assert s.node("heading", [1, 2]).attrs == {"level": 1}
    assert s.node("paragraph", None, s.text("x")).content.size == 1
    assert s.node("paragraph", None, fw.Fragment()).content.size == 0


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
def test_schema_node_errors(s, args, exc, text):
    with pytest.raises(exc) as e:
        s.node(*args)
    if text is not None:
        assert message(e) == text


def test_schema_text_mark_and_json(s):
    assert s.text("").node_size == 0
    assert s.text("x", None) == s.text("x", [])
    with pytest.raises(ValueError, match="^Expected MarkSet or list of Mark$"):
        s.text("x", (s.mark("em"),))
    assert s.mark("nope").attrs == {}
    assert s.marks["em"].create().attrs is None
    assert s.node_from_json({"type": "nope"}).type.name == "nope"
    assert s.mark_from_json({"type": "link", "attrs": {"href": "u"}}).attrs == {"href": "u"}


@pytest.mark.parametrize(
    "method, value, text",
    [
        ("node_from_json", {}, "Invalid node JSON: Invalid spec: missing field `type`"),
        ("mark_from_json", {"type": "nope"}, "Invalid mark JSON: Invalid spec: Unknown mark type: nope"),
    ],
)
def test_schema_json_errors(s, method, value, text):
    with pytest.raises(ValueError) as e:
        getattr(s, method)(value)
    assert message(e) == text


def test_schema_from_handle_shows_registered_spec(s, nt):
    again = nt["paragraph"].schema
    assert again is not s and again.spec is None and again.raw_spec is s.raw_spec
    assert s.marks["em"].schema.raw_spec is s.raw_spec


class Spec(dict):
    """A schema spec that can be watched with a weak reference."""


def test_registry_entry_dropped_with_its_schema():
    spec = Spec(copy.deepcopy(SPEC))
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
        spec = Spec(copy.deepcopy(SPEC))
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


# ---------------------------------------------------------------- NodeType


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
def test_node_type_getters(nt, name, getter, expected):
    value = getattr(nt[name], getter)
    if expected == "<ContentMatch>":
        assert isinstance(value, fw.ContentMatch) and value is not getattr(nt[name], getter)
    else:
        assert value == expected


def test_node_type_spec_and_groups(nt):
    assert nt["quote"].spec == {"inline": False, "atom": False, "group": "block container", "attrs": {}}
    assert nt["code"].spec["whitespace"] == "pre"
    assert "whitespace" not in nt["paragraph"].spec and nt["doc"].spec["group"] is None
    assert nt["paragraph"].is_in_group("block") and not nt["paragraph"].is_in_group("Block")
    assert [m.name for m in nt["code"].mark_set] == ["em"]
    assert str(nt["paragraph"]) == "paragraph" and repr(nt["paragraph"]) == "<NodeType paragraph>"


def test_node_type_create(s, nt):
    quote = nt["quote"]
    assert quote.create().child_count == 0
    assert nt["heading"].create(3).attrs == {"level": 1}
    with pytest.raises(ValueError) as e:
        quote.create_checked()
    assert message(e) == "Invalid content for node quote"
    filled = quote.create_and_fill()
    assert [c.type.name for c in filled.content.content] == ["paragraph"]
    assert nt["doc"].create_and_fill(None, s.text("x")) is None
    para = nt["paragraph"].create_checked(None, [s.text("a")], [])
    assert para.text_content == "a"
    with pytest.raises(ValueError, match="^Expected MarkSet or list of Mark$"):
        nt["paragraph"].create(None, None, (s.mark("em"),))


def test_node_type_marks(s, nt, mt):
    em, strong, link = s.mark("em"), s.mark("strong"), s.mark("link", {"href": "u"})
    code = nt["code"]
    assert code.allows_marks([]) and nt["quote"].allows_marks([])
    assert code.allows_marks([em]) and not code.allows_marks([em, link])
    assert not nt["quote"].allows_marks([em])
    assert code.allowed_marks([strong, em, link, em]) == [strong, em, em]
    assert nt["paragraph"].allowed_marks([link, em]) == [link, em]
    assert code.allows_mark_type(mt["strong"]) and not code.allows_mark_type(mt["link"])
    with pytest.raises(TypeError, match="^argument 'mark_type'"):
        code.allows_mark_type("em")


def test_node_type_content_checks(s, nt):
    para = nt["paragraph"].create()
    assert nt["doc"].valid_content([para]) and not nt["doc"].valid_content(None)
    assert not nt["doc"].valid_content(s.text("x"))
    assert nt["quote"].valid_content(fw.Fragment.from_([para]))
    assert nt["paragraph"].compatible_content(nt["heading"])
    assert not nt["paragraph"].compatible_content(nt["doc"])
    bigger = fw.Schema(
        {"nodes": {f"n{i}": {} for i in range(20)} | {"doc": {"content": "n0*"}}, "marks": {f"m{i}": {} for i in range(9)}}
    )
    assert not nt["doc"].compatible_content(bigger.nodes["n19"])
    assert not nt["code"].allows_mark_type(bigger.marks["m8"])
    with pytest.raises(TypeError, match="^argument 'other'"):
        nt["doc"].compatible_content(None)


# ---------------------------------------------------------------- MarkType


def test_mark_type_members(s, mt):
    em, strong, link = mt["em"], mt["strong"], mt["link"]
    assert em.excludes(em) and not em.excludes(strong)
    assert strong.excludes(em) and strong.excludes(strong) and not link.excludes(link)
    assert strong.spec == {"inclusive": False, "group": "emphasis loud", "attrs": {}}
    assert link.spec == {"inclusive": True, "group": None, "attrs": {"href": None, "title": None}}
    assert link.create({"x": [1]}).attrs == {"x": [1]} and link.create([1]).attrs == [1]
    assert str(em) == "em" and repr(em) == "<MarkType em>" and s.marks["em"] != s.marks["em"]

    e1, e2, st = s.mark("em", {"a": 1}), s.mark("em", {"a": 2}), s.mark("strong")
    assert em.is_in_set([st, e1, e2]).attrs == {"a": 1}
    assert em.is_in_set([]) is None
    assert em.remove_from_set([e1, st, e2]) == [st]
    stranger = s.mark("stranger")  # a name the schema lacks counts as the first mark type
    assert em.is_in_set([stranger]) == stranger and strong.is_in_set([stranger]) is None
    assert em.remove_from_set([stranger]) == [] and strong.remove_from_set([stranger]) == [stranger]
    with pytest.raises(ValueError, match="^Expected MarkSet or list of Mark$"):
        em.is_in_set((e1,))
    with pytest.raises(TypeError, match="^argument 'other'"):
        em.excludes("em")


def test_mark_type_outside_table():
    bare = fw.Schema({"nodes": {"doc": {"content": "text*"}, "text": {}}})
    t = bare.mark("any").type
    assert t.name == "any" and not t.excludes(t)
    with pytest.raises(ValueError):
        t.spec


# ---------------------------------------------------------------- ContentMatch


def edges(m):
    return [m.edge_type(i).name for i in range(m.edge_count)]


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
        ("", [], True),
        ("   ", [], True),
    ],
)
def test_content_expression_edge_order(nt, expr, expected, valid_end):
    m = fw.ContentMatch.parse(expr, {"k": nt["doc"]})
    assert edges(m) == expected and m.valid_end == valid_end


@pytest.mark.parametrize(
    "expr, types, text",
    [
        ("paragraph", {}, "No valid node types provided"),
        ("paragraph", {"a": 1, 2: "x"}, "No valid node types provided"),
        ("para", "NT", "Content expression parse error: Unknown reference: para"),
        ("paragraph %", "NT", "Content expression parse error: Unexpected character: %"),
        ("(paragraph", "NT", "Content expression parse error: Mismatched parentheses"),
    ],
)
def test_content_match_parse_errors(nt, expr, types, text):
    if types == "NT":
        types = {"x": nt["doc"]}
    with pytest.raises(ValueError) as e:
        fw.ContentMatch.parse(expr, types)
    assert message(e) == text


def test_content_match_parse_arguments(nt):
    # The first NodeType among the values gives the schema; others are skipped.
    m = fw.ContentMatch.parse("heading", {1: "no", None: nt["text"]})
    assert edges(m) == ["heading"]
    with pytest.raises(TypeError, match="^argument 'node_types'"):
        fw.ContentMatch.parse("heading", [nt["doc"]])
    with pytest.raises(TypeError, match="^argument 'expr'"):
        fw.ContentMatch.parse(1, {"d": nt["doc"]})


def test_content_match_walks(s, nt):
    m = fw.ContentMatch.parse("heading paragraph+", {"d": nt["doc"]})
    assert m.match_type(nt["paragraph"]) is None
    after = m.match_type(nt["heading"]).match_type(nt["paragraph"])
    assert after.valid_end and after is not m
    frag = fw.Fragment.from_([nt["heading"].create(), nt["paragraph"].create()])
    assert m.match_fragment(frag).valid_end
    assert m.match_fragment(fw.Fragment.from_([nt["paragraph"].create()])) is None
    same = m.match_fragment(fw.Fragment())
    assert same is not m and edges(same) == edges(m)
    assert m.edge_type(m.edge_count) is None and m.edge_match(m.edge_count) is None
    assert edges(m.edge_match(0)) == ["paragraph"]
    assert m.default_type.name == "heading"
    assert fw.ContentMatch.parse("inline", {"d": nt["doc"]}).default_type.name == "text"
    assert m == m and m != fw.ContentMatch.parse("heading paragraph+", {"d": nt["doc"]})


def test_content_match_fill_before(s, nt):
    doc = nt["doc"].content_match
    # The fragment comes from the default schema; the fill runs under the match's.
    filled = doc.fill_before(fw.Fragment(), to_end=True)
    assert [c.type.name for c in filled.content] == ["paragraph"]
    assert doc.fill_before(fw.Fragment()).child_count == 0
    inline = fw.ContentMatch.parse("image text", {"d": nt["doc"]})
    assert inline.fill_before(fw.Fragment(), True) is None  # never text, nor required attrs
    done = fw.ContentMatch.parse("paragraph*", {"d": nt["doc"]})
    assert done.fill_before(fw.Fragment(), True).child_count == 0
    frag = fw.Fragment.from_([s.text("x"), nt["paragraph"].create()])
    assert doc.fill_before(frag, False, 1).child_count == 0
    with pytest.raises(TypeError):
        doc.fill_before(fw.Fragment(), None)
    deep = fw.ContentMatch.parse("paragraph{60}", {"d": nt["doc"]})
    with pytest.raises(ValueError, match="^fill_before_search recursion too deep: depth="):
        deep.fill_before(fw.Fragment(), True)


def test_content_match_find_wrapping(nt):
    doc = nt["doc"].content_match
    assert doc.find_wrapping(nt["paragraph"]) == []
    assert [t.name for t in doc.find_wrapping(nt["text"])] == ["paragraph"]
    assert doc.find_wrapping(nt["image"]) is None
    assert doc.find_wrapping(nt["doc"]) is None
