"""The Python step classes: Step and StepResult, and the class surface of
StepMap, Mapping and MapResult (mapping arithmetic itself: test_mapping.py)."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

from folioweave_rs import Fragment, Mapping, MapResult, Schema, Slice, Step, StepMap, StepResult
from support import DECLARED_ATTRS, DECLARED_ATTRS_SPEC, bq, doc, filled, h, img, load, p, text

SCHEMA = DECLARED_ATTRS


def fill(j):
    """Node JSON with every declared attribute written out, so that an
    attribute step and its inverse leave the same JSON behind."""
    return filled(SCHEMA, j)


def node(j):
    return load(SCHEMA, j)


def step(j):
    return Step.from_json(SCHEMA, j)


# doc(p("hello"), p("ab", img)): "hello" spans 1..6, the second paragraph
# opens at 7, "ab" spans 8..10, the image sits at 10; content size 12.
BASE = fill(doc(p(text("hello")), p(text("ab"), img(src="x.png"))))


# ---------------------------------------------------------------- class surface


@pytest.mark.parametrize(
    "obj,sig",
    [
        (StepMap, "(ranges)"),
        (StepMap.map, "($self, pos, assoc=1)"),
        (StepMap.map_result, "($self, pos, assoc=1)"),
        (StepMap.recover, "($self, value)"),
        (StepMap.invert, "($self)"),
        (StepMap.for_each, "($self, f)"),
        (Mapping, "(maps=None)"),
        (Mapping.map, "($self, pos, assoc=1)"),
        (Mapping.map_result, "($self, pos, assoc=1)"),
        (Mapping.slice, "($self, from, to)"),
        (Mapping.copy, "($self)"),
        (Mapping.invert, "($self)"),
        (Mapping.append_map, "($self, map, mirrors=None)"),
        (Mapping.set_mirror, "($self, n, m)"),
        (Mapping.get_mirror, "($self, n)"),
        (Mapping.append_mapping, "($self, mapping)"),
        (Mapping.append_mapping_inverted, "($self, mapping)"),
        (Step.from_json, "(schema, json)"),
        (Step.replace, "(from, to, slice, structure)"),
        (Step.add_mark, "(from, to, mark)"),
        (Step.remove_mark, "(from, to, mark)"),
        (Step.to_json, "($self)"),
        (Step.apply, "($self, doc)"),
        (Step.invert, "($self, doc)"),
        (Step.map, "($self, mapping)"),
        (Step.merge, "($self, other)"),
        (Step.get_map, "($self)"),
    ],
)
def test_text_signatures(obj, sig):
    assert obj.__text_signature__ == sig


def test_docstrings():
    assert StepMap.for_each.__doc__ == (
        "Call `f(old_start, old_end, new_start, new_end)` for each range in this map."
    )
    # the signature alone: nothing left once the interpreter takes it off
    assert not StepMap.map.__doc__
    assert not Step.__doc__ and not StepResult.__doc__ and not MapResult.__doc__


@pytest.mark.parametrize("cls", [MapResult, Step, StepResult])
def test_classes_without_constructor_cannot_be_called(cls):
    with pytest.raises(TypeError):
        cls()


def test_hashing_and_identity():
    with pytest.raises(TypeError):
        hash(StepMap([1, 2, 3]))
    m = Mapping()
    assert hash(m) == hash(m)
    assert m == m and m != Mapping()
    s = step({"stepType": "docAttr", "attr": "a", "value": 1})
    assert s != step({"stepType": "docAttr", "attr": "a", "value": 1})
    assert hash(s) == hash(s)


@pytest.mark.parametrize(
    "ranges,exc,msg",
    [
        ("123", TypeError, "argument 'ranges': Can't extract `str` to `Vec`"),
        (5, TypeError, "argument 'ranges': 'int' object cannot be converted to 'Sequence'"),
        (iter([1, 2, 3]), TypeError, "argument 'ranges': 'list_iterator' object cannot be converted to 'Sequence'"),
        ({1: 2}, TypeError, "argument 'ranges': 'dict' object cannot be converted to 'Sequence'"),
        ([1, "2", 3], TypeError, "argument 'ranges': 'str' object cannot be interpreted as an integer"),
        ([1, -1, 3], OverflowError, None),
        ([1, 2**64, 3], OverflowError, None),
    ],
)
def test_step_map_refuses_bad_ranges(ranges, exc, msg):
    with pytest.raises(exc) as e:
        StepMap(ranges)
    if msg is not None:
        assert str(e.value) == msg


def test_step_map_takes_any_sequence_of_ints():
    assert StepMap(range(2, 5)).ranges == [2, 3, 4]
    assert StepMap([]).ranges == []
    assert StepMap([2**64 - 1]).ranges == [2**64 - 1]
    assert StepMap(ranges=(1, 2, 3)) == StepMap([1, 2, 3])


@pytest.mark.parametrize("obj", [StepMap([2, 3, 1]), Mapping([StepMap([2, 3, 1])])], ids=["StepMap", "Mapping"])
def test_position_and_assoc_arguments(obj):
    assert obj.map(pos=5, assoc=-1) == 3
    assert obj.map_result(5, assoc=-(2**31)).pos == 3
    assert obj.map(5, 2**31 - 1) == 3
    for pos, assoc in [(-1, 1), (2**64, 1), (5, 2**31), (5, -(2**31) - 1)]:
        with pytest.raises(OverflowError):
            obj.map(pos, assoc)
        with pytest.raises(OverflowError):
            obj.map_result(pos, assoc)
    with pytest.raises(TypeError, match=r"^argument 'pos': "):
        obj.map("5")
    with pytest.raises(TypeError, match=r"^argument 'assoc': "):
        obj.map(5, 1.0)
    with pytest.raises(TypeError):
        obj.map()


def test_map_result_is_read_only():
    r = StepMap([2, 3, 1]).map_result(3)
    assert type(r.pos) is int and type(r.recover) is int and type(r.deleted_across) is bool
    for name in ("pos", "deleted", "recover"):
        with pytest.raises(AttributeError):
            setattr(r, name, 1)


def test_for_each_callback_may_use_the_same_map():
    m = StepMap([2, 3, 1, 10, 0, 4])
    seen = []
    m.for_each(lambda a, b, c, d: seen.append((a, b, c, d, m.map(b), len(m.ranges))))
    assert seen == [(2, 5, 2, 3, 3, 6), (10, 10, 8, 12, 12, 6)]
    with pytest.raises(TypeError):
        m.for_each(5)  # not callable: refused at the first range


def test_mapping_constructor():
    assert Mapping().maps == [] and Mapping(None).maps == []
    assert Mapping(maps=None).map(7) == 7

    class MapList(list):
        pass

    m = Mapping(MapList([StepMap([1, 1, 0]), StepMap([0, 0, 2])]))
    assert m.maps == [StepMap([1, 1, 0]), StepMap([0, 0, 2])]
    assert m.map(5) == 6
    # the window covers every map given
    assert m.slice(0, None).map(5) == 6


@pytest.mark.parametrize(
    "maps,msg",
    [
        ((StepMap([1, 1, 0]),), "argument 'maps': 'tuple' object cannot be converted to 'list'"),
        (StepMap([1, 1, 0]), "argument 'maps': 'StepMap' object cannot be converted to 'list'"),
        ([StepMap([1, 1, 0]), 3], "'int' object is not an instance of 'StepMap'"),
        ([Mapping()], "'Mapping' object is not an instance of 'StepMap'"),
    ],
)
def test_mapping_constructor_refuses(maps, msg):
    with pytest.raises(TypeError) as e:
        Mapping(maps)
    assert str(e.value) == msg


def state(m):
    return m.maps, [m.get_mirror(i) for i in range(4)], m.map(10), m.map(2, -1)


@pytest.mark.parametrize(
    "call,exc,msg",
    [
        (lambda m: m.append_map(Mapping()), TypeError, "argument 'map': 'Mapping' object is not an instance of 'StepMap'"),
        (lambda m: m.append_map([1, 1, 0]), TypeError, "argument 'map': 'list' object is not an instance of 'StepMap'"),
        (lambda m: m.append_map(StepMap([0, 0, 1]), -1), OverflowError, None),
        (lambda m: m.append_map(StepMap([0, 0, 1]), "0"), TypeError, None),
        (lambda m: m.set_mirror(0, -1), OverflowError, None),
        (lambda m: m.append_mapping(StepMap([1, 1, 1])), TypeError, "argument 'mapping': 'StepMap' object is not an instance of 'Mapping'"),
        (lambda m: m.append_mapping_inverted(None), TypeError, "argument 'mapping': 'NoneType' object is not an instance of 'Mapping'"),
        (lambda m: m.slice(0), TypeError, None),
    ],
)
def test_refused_changes_leave_the_mapping_as_it_was(call, exc, msg):
    m = Mapping([StepMap([1, 2, 0]), StepMap([3, 0, 1])])
    m.set_mirror(0, 1)
    before = state(m)
    with pytest.raises(exc) as e:
        call(m)
    if msg is not None:
        assert str(e.value) == msg
    assert state(m) == before
    # and it is free again afterwards
    m.append_map(StepMap([0, 0, 1]))
    assert len(m.maps) == 3


def test_maps_getter_gives_fresh_copies():
    m = Mapping([StepMap([1, 2, 0])])
    a, b = m.maps[0], m.maps[0]
    assert a == b and a is not b
    other = Mapping()
    other.append_map(a)
    other.append_map(a, mirrors=None)
    assert other.maps == [a, a] and other.get_mirror(0) is None


# ---------------------------------------------------------------- Step
# Apply, invert, map, merge and get_map per kind, step JSON and the debug
# texts of failures are covered in test_steps.py; here the class's own part.

AROUND = {"stepType": "replaceAround", "from": 0, "to": 7, "gapFrom": 0, "gapTo": 7,
          "slice": {"content": [bq()], "openStart": 0, "openEnd": 0}, "insert": 1, "structure": True}
DOC_ATTR = {"stepType": "docAttr", "attr": "a", "value": 1}


def test_static_constructors():
    d = node(BASE)
    built = Step.replace(2, 4, d.slice(1, 3), True)
    assert built.to_json() == {
        "stepType": "replace", "from": 2, "to": 4,
        "slice": {"content": [text("he")], "openStart": 0, "openEnd": 0}, "structure": True,
    }
    # None: the empty slice and no structure; nothing is checked
    assert Step.replace(**{"from": 9, "to": 3, "slice": None, "structure": None}).to_json() == {
        "stepType": "replace", "from": 9, "to": 3, "slice": {"content": [], "openStart": 0, "openEnd": 0},
        "structure": False,
    }
    # open depths are copied with the content: the two open paragraphs split the one at 3
    split = Step.replace(3, 3, Slice(Fragment.from_array([node(fill(p())), node(fill(p()))]), 1, 1), False)
    assert split.to_json()["slice"] == {"content": [fill(p()), fill(p())], "openStart": 1, "openEnd": 1}
    assert split.apply(d).doc.to_json() == fill(doc(p(text("he")), p(text("llo")), p(text("ab"), img(src="x.png"))))

    link = SCHEMA.mark("link", {"href": "/x"})
    mark_json = {"type": "link", "attrs": {"href": "/x"}}
    assert Step.add_mark(1, 3, link).to_json() == {"stepType": "addMark", "from": 1, "to": 3, "mark": mark_json}
    assert Step.remove_mark(0, 2**64 - 1, mark=link).to_json() == {
        "stepType": "removeMark", "from": 0, "to": 2**64 - 1, "mark": mark_json,
    }


@pytest.mark.parametrize(
    "call,exc,msg",
    [
        (lambda: Step.replace(1, 2, None, 1), TypeError, "argument 'structure': 'int' object is not an instance of 'bool'"),
        (lambda: Step.replace(1, 2, "x", False), TypeError, "argument 'slice': 'str' object is not an instance of 'Slice'"),
        (lambda: Step.replace(-1, 2, None, False), OverflowError, None),
        (lambda: Step.replace(1, 2**64, None, False), OverflowError, None),
        (lambda: Step.replace(1, 2, None), TypeError, "replace() missing 1 required positional argument: 'structure'"),
        (lambda: Step.add_mark(1, 2, "em"), TypeError, "argument 'mark': 'str' object is not an instance of 'Mark'"),
        (lambda: Step.remove_mark(1, 2, None), TypeError, "argument 'mark': 'NoneType' object is not an instance of 'Mark'"),
        (lambda: Step.from_json(DECLARED_ATTRS_SPEC, {}), TypeError, "argument 'schema': 'dict' object is not an instance of 'Schema'"),
        (lambda: step(DOC_ATTR).apply(BASE), TypeError, "argument 'doc': 'dict' object is not an instance of 'Node'"),
        (lambda: step(DOC_ATTR).invert(None), TypeError, "argument 'doc': 'NoneType' object is not an instance of 'Node'"),
        (lambda: step(DOC_ATTR).map(StepMap([])), TypeError, "argument 'mapping': 'StepMap' object is not an instance of 'Mapping'"),
        (lambda: step(DOC_ATTR).merge(1), TypeError, "argument 'other': 'int' object is not an instance of 'Step'"),
    ],
)
def test_argument_errors(call, exc, msg):
    with pytest.raises(exc) as e:
        call()
    if msg is not None:
        assert msg in str(e.value)


def test_from_json_conversion_errors_pass_unchanged():
    with pytest.raises(ValueError) as e:
        step({"stepType": "docAttr", "attr": "a", "value": {1, 2}})
    assert str(e.value).startswith("Cannot convert")
    with pytest.raises(TypeError):
        step({"stepType": "docAttr", "attr": "a", "value": {1: 2}})


def test_merge_with_itself():
    # two shared borrows of one object
    s = step({"stepType": "addMark", "from": 1, "to": 3, "mark": {"type": "em"}})
    assert s.merge(s).to_json() == s.to_json()
    r = step({"stepType": "replace", "from": 2, "to": 2})
    assert r.merge(r).to_json() == r.to_json()


def test_step_applies_in_the_type_context_of_the_document():
    # Read with SCHEMA, applied to a document of a schema whose paragraphs
    # allow no marks: the document's own rules decide.
    spec = {**DECLARED_ATTRS_SPEC, "nodes": {**DECLARED_ATTRS_SPEC["nodes"],
                                           "paragraph": {**DECLARED_ATTRS_SPEC["nodes"]["paragraph"], "marks": ""}}}
    other_schema = Schema(spec)
    other = other_schema.node_from_json(BASE)
    s = step({"stepType": "addMark", "from": 1, "to": 3, "mark": {"type": "em"}})
    r = s.apply(other)
    assert r.doc.to_json() == BASE
    assert s.apply(node(BASE)).doc.to_json() == fill(doc(
        p(text("he", "em"), text("llo")), p(text("ab"), img(src="x.png"))
    ))
    # the result stays bound to the document's schema
    em = SCHEMA.marks["em"]
    assert not r.doc.child(0).type.allows_mark_type(em)
    assert node(BASE).child(0).type.allows_mark_type(em)


def nested(levels):
    v = 0
    for _ in range(levels):
        v = [v]
    return v


@pytest.mark.parametrize(
    "make,ok_levels",
    [
        # doc object 1, its "attrs" 2, then the value
        (lambda v: {"stepType": "docAttr", "attr": "version", "value": v}, 125),
        # doc 1, "content" 2, paragraph 3, its "attrs" 4
        (lambda v: {"stepType": "attr", "pos": 0, "attr": "align", "value": v}, 123),
    ],
    ids=["docAttr", "attr"],
)
def test_attribute_value_too_deep_to_read_back_is_refused(make, ok_levels):
    before = node(BASE)
    ok = step(make(nested(ok_levels))).apply(before)
    assert ok.failed is None
    assert node(ok.doc.to_json()) == ok.doc
    r = step(make(nested(ok_levels + 1))).apply(before)
    assert r.doc is None
    assert r.failed == 'InvalidAttr("node tree too deep: its JSON form would nest beyond the reader\'s limit")'


# ---------------------------------------------------------------- invert, at random

MARKS = [{"type": "em"}, {"type": "strong"}, {"type": "link", "attrs": {"href": "/a"}},
         {"type": "link", "attrs": {"href": "/b"}}]


RANK = {"em": 0, "strong": 1, "link": 2}


def mark_key(m):
    return (m["type"], m.get("attrs", {}).get("href"))


@st.composite
def mark_sets(draw):
    chosen = draw(st.lists(st.sampled_from(MARKS), max_size=3))
    out, types = [], set()
    for m in chosen:  # one mark per type
        if m["type"] not in types:
            types.add(m["type"])
            out.append(m)
    return sorted(out, key=lambda m: RANK[m["type"]])  # the order a mark set keeps


@st.composite
def inline_content(draw):
    items = draw(st.lists(
        st.one_of(
            st.tuples(st.just("text"), st.text("abcxy ", min_size=1, max_size=4), mark_sets()),
            st.tuples(st.just("image"), st.sampled_from(["a.png", "b.png"]), mark_sets()),
        ),
        max_size=4,
    ))
    out = []
    for kind, value, marks in items:
        n = {"type": "text", "text": value} if kind == "text" else {"type": "image", "attrs": {"src": value, "alt": ""}}
        if marks:
            n["marks"] = marks
        prev = out[-1] if out else None
        # adjacent text with the same marks is one node in a normalised document
        if (kind == "text" and prev is not None and prev["type"] == "text"
                and sorted(map(mark_key, prev.get("marks", []))) == sorted(map(mark_key, marks))):
            prev["text"] += value
        else:
            out.append(n)
    return out


def blocks(depth):
    leaf_blocks = st.one_of(
        st.builds(lambda c, a: {"type": "paragraph", "attrs": {"align": a}, "content": c},
                  inline_content(), st.sampled_from(["left", "center"])),
        st.builds(lambda c, lv: {"type": "heading", "attrs": {"level": lv}, "content": c},
                  inline_content(), st.integers(1, 3)),
        st.just({"type": "horizontal_rule"}),
    )
    if depth == 0:
        return leaf_blocks
    return st.one_of(
        leaf_blocks,
        st.builds(lambda c: {"type": "blockquote", "content": c}, st.lists(blocks(depth - 1), min_size=1, max_size=2)),
    )


def strip_empty(n):
    if "content" in n:
        n["content"] = [strip_empty(c) for c in n["content"]]
        if not n["content"]:
            del n["content"]
    return n


# Every declared attribute written out: nodes a step creates carry theirs.
docs = st.builds(lambda c, v: fill(strip_empty({"type": "doc", "attrs": {"version": v}, "content": c})),
                 st.lists(blocks(2), min_size=1, max_size=4), st.integers(0, 3))

LEAVES = {"image", "horizontal_rule"}


def size_of(n):
    if n["type"] == "text":
        return len(n["text"])
    if n["type"] in LEAVES:
        return 1
    return 2 + sum(size_of(c) for c in n.get("content", []))


def walk(n, pos, out):
    """(start, json) of every node inside `n`, whose content starts at `pos`."""
    for c in n.get("content", []):
        out.append((pos, c))
        if "content" in c:
            walk(c, pos + 1, out)
        pos += size_of(c)
    return out


def inline_overlapping(doc, frm, to):
    return [c for p, c in walk(doc, 0, []) if c["type"] in ("text", "image") and p < to and p + size_of(c) > frm]


def has_type(c, m):
    return any(x["type"] == m["type"] for x in c.get("marks", []))


def has_mark(c, m):
    return any(mark_key(x) == mark_key(m) for x in c.get("marks", []))


@st.composite
def valid_steps(draw, doc):
    """A step that undoes exactly when inverted: mark steps only where every
    inline node in range lacks (add) or holds (remove) the mark, attribute
    steps on declared attributes only."""
    size = size_of(doc) - 2
    nodes = walk(doc, 0, [])
    pos = st.integers(0, size)
    kind = draw(st.sampled_from(["replace", "replaceAround", "wrap", "addMark", "removeMark",
                                 "addNodeMark", "removeNodeMark", "attr", "docAttr"]))
    if kind == "replace":
        a, b = sorted((draw(pos), draw(pos)))
        src = node(draw(docs))
        c, d = sorted((draw(st.integers(0, src.content.size)), draw(st.integers(0, src.content.size))))
        return Step.replace(a, b, src.slice(c, d), draw(st.booleans()))
    if kind == "replaceAround":
        a, b, c, d = sorted(draw(pos) for _ in range(4))
        content = draw(st.sampled_from([[], [bq()], [h(level=2)], [p(align="center")]]))
        insert = draw(st.integers(0, 2))
        # A structure step may only add the markup around the gap: a step
        # that puts a node beside the gap has an inverse that refuses to
        # remove it as content.
        structure = insert == len(content) and draw(st.booleans())
        return step({"stepType": "replaceAround", "from": a, "to": d, "gapFrom": b, "gapTo": c,
                     "slice": {"content": content, "openStart": 0, "openEnd": 0},
                     "insert": insert, "structure": structure})
    if kind == "wrap":
        # top-level blocks i..j into a blockquote, or a top-level node's markup changed
        tops, at = [], 0
        for c in doc["content"]:
            tops.append((at, c))
            at += size_of(c)
        i = draw(st.integers(0, len(tops) - 1))
        j = draw(st.integers(i, len(tops) - 1))
        frm, to = tops[i][0], tops[j][0] + size_of(tops[j][1])
        if draw(st.booleans()):
            return step({**AROUND, "from": frm, "to": to, "gapFrom": frm, "gapTo": to})
        if tops[i][1]["type"] == "horizontal_rule":
            return None
        new = draw(st.sampled_from([h(level=3), p(align="center"), bq()]))
        end = frm + size_of(tops[i][1])
        return step({**AROUND, "from": frm, "to": end, "gapFrom": frm + 1, "gapTo": end - 1,
                     "slice": {"content": [new], "openStart": 0, "openEnd": 0}})
    if kind in ("addMark", "removeMark"):
        if kind == "removeMark":
            marked = [(at, c) for at, c in nodes if c.get("marks") and c["type"] in ("text", "image")]
            if not marked:
                return None
            at, c = draw(st.sampled_from(marked))
            m = draw(st.sampled_from(c["marks"]))
            a, b = sorted((draw(st.integers(at, at + size_of(c))), draw(st.integers(at, at + size_of(c)))))
            if not all(has_mark(x, m) for x in inline_overlapping(doc, a, b)):
                return None
            return step({"stepType": "removeMark", "from": a, "to": b, "mark": m})
        m = draw(st.sampled_from(MARKS))
        lacking = [(at, c) for at, c in nodes if c["type"] in ("text", "image") and not has_type(c, m)]
        if lacking and draw(st.booleans()):
            # inside one node without the mark, else anywhere
            at, c = draw(st.sampled_from(lacking))
            pos = st.integers(at, at + size_of(c))
        a, b = sorted((draw(pos), draw(pos)))
        if any(has_type(x, m) for x in inline_overlapping(doc, a, b)):
            return None
        return step({"stepType": "addMark", "from": a, "to": b, "mark": m})
    elements = [(at, c) for at, c in nodes if c["type"] != "text"]
    if kind in ("addNodeMark", "removeNodeMark"):
        at, c = draw(st.sampled_from(elements))
        return step({"stepType": kind, "pos": at, "mark": draw(st.sampled_from(MARKS))})
    if kind == "attr":
        with_attrs = [(at, c) for at, c in elements if c.get("attrs")]
        if not with_attrs:
            return None
        at, c = draw(st.sampled_from(with_attrs))
        attr = draw(st.sampled_from(sorted(c["attrs"])))
        return step({"stepType": "attr", "pos": at, "attr": attr,
                     "value": draw(st.one_of(st.none(), st.integers(-5, 5), st.text("ab", max_size=2)))})
    return step({"stepType": "docAttr", "attr": "version", "value": draw(st.integers(0, 9))})


@given(data=st.data(), j=docs)
def test_inverted_step_gives_back_the_document(data, j):
    d = node(j)
    assert d.to_json() == j
    assert size_of(j) - 2 == d.content.size
    s = data.draw(valid_steps(j))
    if s is None:
        return
    r = s.apply(d)
    if r.failed is not None:
        assert r.doc is None
        return
    inv = s.invert(d)
    back = inv.apply(r.doc)
    assert back.failed is None, (s.to_json(), inv.to_json(), back.failed)
    assert back.doc.to_json() == j, (s.to_json(), inv.to_json())
